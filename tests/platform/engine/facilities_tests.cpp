/*
 * Exercises the engine's supporting services one by one: JSON records, preferences, scripted
 * input, resources, random numbers, the device loop and clock, quitting, and the HUD's call
 * record. Tests that need running frames add a device to a Simulation, make their engine calls
 * inside Device::Run or under a DeviceScope, and then advance with Step or RunFor before checking.
 * The preference tests work on a database file instead, written by Prefs itself or by raw SQL, and
 * check what a later reader finds in it.
 */
#include "engine_fixture.h"

#include "common/temp_dir.h"

#include "platform/engine/hud.h"
#include "platform/engine/input.h"
#include "platform/engine/json.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/presentation.h"
#include "platform/engine/random.h"
#include "platform/engine/resources.h"
#include "platform/engine/time.h"

#include <filesystem>
#include <fstream>

#include <sqlite3.h>

using namespace Kelt;
using kelt_test::TempResources;

namespace {

// The defaults are mostly non-zero, so a field left alone by a read can be told from one that was
// overwritten with zero.
struct Loadout {
  std::string name = "default";
  int slots = 4;
  std::vector<int> weapons;
  Vector3 offset{0.f, 1.f, 0.f};
  // The order here is the order in the written text, so moving a name breaks the exact comparison
  // in the first test.
  KELT_RECORD(Loadout, name, slots, weapons, offset)
};

TEST(JsonRecordTest, WritesFieldsInOrderWithoutSpaceAndKeepsDefaultsForMissingMembers) {
  Loadout l;
  l.weapons = {3, 1};
  // The comparison is on the whole text, so it also fixes that a whole-number float is written as
  // 0.0 while an int is written as 4.
  EXPECT_EQ(ToJsonText(l), R"({"name":"default","slots":4,"weapons":[3,1],"offset":{"x":0.0,"y":1.0,"z":0.0}})");
  Loadout r;
  // A member with no matching field is ignored rather than failing the read.
  ASSERT_TRUE(FromJsonText(R"({"slots":2,"unknown":true})", r));
  EXPECT_EQ(r.slots, 2);
  EXPECT_EQ(r.name, "default");
  Loadout bad;
  std::string err;
  EXPECT_FALSE(FromJsonText(R"({"slots":"two"})", bad, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(FromJsonText("{not json", bad));
}

// A number that does not fit the field it fills is refused naming the field,
// inside arrays as well; fitting numbers read as before.
TEST(JsonRecordTest, NumbersOutsideTheFieldsRangeAreRefusedWithTheFieldNamed) {
  struct Case {
    const char* text;
    const char* error;  // "" when it reads
  } cases[] = {
      {R"({"slots": 1e308})", "slots: 1e+308 is outside the range of a 32-bit integer"},
      {R"({"slots": -1e308})", "slots: -1e+308 is outside the range"},
      {R"({"slots": 18000000000000000000})", "slots: 18000000000000000000 is outside"},
      {R"({"slots": -2147483649})", "slots: -2147483649 is outside"},
      {R"({"slots": 2147483648.0})", "slots: 2147483648.0 is outside"},
      {R"({"weapons": [1, 2, 1e19]})", "weapons: [2]: 1e+19 is outside"},
      {R"({"offset": [0, 1e39, 0]})", "offset: 1e+39 is outside the range of a float"},
      {R"({"slots": -2147483648, "weapons": [2147483647]})", ""},
      {R"({"slots": 7.9})", ""},  // truncated, as a cast would
  };
  for (auto& c : cases) {
    Loadout l;
    std::string err;
    // The expected error is empty exactly when the read should succeed, so one expression covers
    // both outcomes.
    EXPECT_EQ(FromJsonText(c.text, l, &err), !*c.error) << c.text;
    // This is a substring search, so the table may give just the start of a message. An empty
    // expectation is found at position 0 and passes.
    EXPECT_NE(err.find(c.error), std::string::npos) << c.text << " gave " << err;
  }
  // The table shows that 7.9 is accepted; this shows that it becomes 7 and not 8.
  Loadout l;
  ASSERT_TRUE(FromJsonText(R"({"slots": 7.9})", l));
  EXPECT_EQ(l.slots, 7);
}

TEST(JsonRecordTest, NestingDeeperThanTheLimitIsRefusedBeforeParsing) {
  std::string err;
  // The brackets balance, so depth is the one thing wrong with the text. The 128 permitted
  // brackets sit at bytes 0 to 127, which puts the first one too many at byte 128, as the message
  // says.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_FALSE(ParseJson(deep, &err));
  EXPECT_NE(err.find("nested deeper than 128 levels (at byte 128)"), std::string::npos) << err;
  // Brackets inside strings do not count; the limit itself is fine.
  EXPECT_TRUE(ParseJson(R"({"s": ")" + std::string(500, '[') + R"("})"));
  EXPECT_TRUE(ParseJson(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')));
}

TEST(PrefsTest, FileStoreKeepsEveryValueSetAcrossRestartsAndTypesStaySeparate) {
  // The process id keeps test processes that run at the same time on separate files. The remove
  // clears a file left under the same id by an earlier run, whose values would otherwise be read
  // back.
  auto path = (std::filesystem::temp_directory_path() / ("kelt-prefs-" + std::to_string(::getpid()) + ".db")).string();
  std::filesystem::remove(path);
  {
    // The inner scope closes this store before another opens the same path, which stands in for a
    // restart.
    Prefs p(path);
    p.SetInt("kelt.settings.quality", 3);
    p.SetFloat("kelt.settings.volume", 0.25f);
    // A single quote would end an SQL literal if values were pasted into statements, so this text
    // must survive the round trip.
    p.SetString("nick", "Zed's \"quote\"");
    p.SetInt("gone", 1);
    p.DeleteKey("gone");
  }  // no Save(): every set is already durable
  Prefs p(path);
  EXPECT_EQ(p.GetInt("kelt.settings.quality"), 3);
  EXPECT_FLOAT_EQ(p.GetFloat("kelt.settings.volume"), 0.25f);
  EXPECT_EQ(p.GetString("nick"), "Zed's \"quote\"");
  EXPECT_FALSE(p.HasKey("gone"));
  // Reading a key as another type gives the default.
  EXPECT_EQ(p.GetInt("kelt.settings.volume", -1), -1);
  std::filesystem::remove(path);
  // SQLite's write-ahead mode keeps these two files beside the database. Removing one that does
  // not exist is not an error.
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
}

TEST(InputTest, ScriptDrivesKeyEdgesAndAxes) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  InputScript script;
  // The second number is the release time, not a duration. With frames 0.025 s apart, a key held
  // from 0.05 to 0.1 covers two frames: the first adds "down" and "held", the second "held", and
  // the next one "up" alone.
  script.Hold(0.05, 0.1, KeyCode::Space).At(0.05, [](InputState& s) { s.SetAxis("Horizontal", 1.f); });
  d.input().SetDriver(script.driver());
  std::vector<std::string> seen;
  struct Reader : Component {
    std::vector<std::string>* seen;
    void Update() override {
      if (Input::GetKeyDown(KeyCode::Space)) seen->push_back("down");
      if (Input::GetKey(KeyCode::Space)) seen->push_back("held");
      if (Input::GetKeyUp(KeyCode::Space)) seen->push_back("up");
    }
  };
  // The pointer is filled in after AddComponent returns, which is early enough because Update
  // first runs in RunFor below.
  d.Run([&] { GameObject::Create("r").AddComponent<Reader>().seen = &seen; });
  sim.RunFor(0.2, 0.025);
  EXPECT_EQ(seen, (std::vector<std::string>{"down", "held", "held", "up"}));
  // The script does not set the axis back, so it keeps its value after the key is released.
  d.Run([] { EXPECT_FLOAT_EQ(Input::GetAxis("Horizontal"), 1.f); });
}

TEST(ResourcesTest, AsyncLoadCompletesNextFrameAndUnsafeNamesAreRefused) {
  TempResources res;
  res.Write("GameData.json", R"({"version":"1.2"})");
  Simulation sim;
  // The first option is the resource root. The second, empty here, is the preferences file that
  // the Prefs tests pass.
  Device& d = sim.AddDevice("A", DeviceOptions{res.root(), {}, 0.0, 0, false});
  std::shared_ptr<ResourceRequest> req;
  d.Run([&] {
    req = Resources::LoadAsync("GameData");
    EXPECT_FALSE(Resources::LoadText("../etc/passwd"));
    EXPECT_FALSE(Resources::LoadText("/etc/passwd"));
    EXPECT_EQ(Resources::LoadJson("GameData")->value("version", ""), "1.2");
  });
  // The same resource has already been read synchronously by LoadJson, yet the request stays open
  // until a frame has run.
  EXPECT_FALSE(req->IsDone());
  sim.Step();
  ASSERT_TRUE(req->IsDone());
  EXPECT_NE(req->text->find("1.2"), std::string::npos);
}

TEST(RandomTest, RangesStayInsideTheirBounds) {
  RandomSource r(9);
  for (int i = 0; i < 10000; ++i) {
    // The integer range leaves out its upper bound, giving 0 to 2, while the float check below
    // accepts both ends.
    int v = r.Range(0, 3);
    ASSERT_TRUE(v >= 0 && v < 3);
    float f = r.Range(-1.f, 1.f);
    ASSERT_TRUE(f >= -1.f && f <= 1.f);
    ASSERT_LE(glm::length(r.insideUnitSphere()), 1.f + 1e-5f);
    ASSERT_NEAR(glm::length(r.onUnitSphere()), 1.f, 1e-4f);
  }
  // Equal bounds leave no integer to choose from; the bound itself comes back.
  EXPECT_EQ(r.Range(5, 5), 5);
}

TEST(DeviceTest, PostedWorkRunsOnTheDeviceLoopAndServicesSeeEveryPhaseInOrder) {
  struct Recorder : DeviceService {
    std::vector<std::string> phases;
    void OnNetworkPhase() override { phases.push_back("net"); }
    void OnFixedStep(float) override { phases.push_back("fixed"); }
    void OnFrame(float) override { phases.push_back("frame"); }
    void OnLateFrame() override { phases.push_back("late"); }
  };
  Simulation sim;
  Device& d = sim.AddDevice("A");
  auto& rec = d.AddService<Recorder>();
  bool ran = false;
  // The join guarantees that the work is queued before Step. The flag becomes true only if the
  // work runs with this device as the current one.
  std::thread([&] { d.Post([&] { ran = Device::CurrentOrNull() == &d; }); }).join();
  sim.Step(0.02);
  EXPECT_TRUE(ran);
  EXPECT_EQ(rec.phases, (std::vector<std::string>{"net", "fixed", "frame", "late"}));
  EXPECT_EQ(d.GetService<Recorder>(), &rec);
}

TEST(DeviceTest, TimeQuantitiesFollowTheFrames) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  sim.RunFor(1.0, 0.1);
  d.Run([] {
    EXPECT_NEAR(Time::time(), 1.0, 1e-5);
    EXPECT_NEAR(Time::deltaTime(), 0.1f, 1e-6f);
    EXPECT_EQ(Time::frameCount(), 10u);
    // The scale is set after ten frames, so it affects just the next step: 0.1 s adds 0.05 to
    // time(), giving 1.05, and the full 0.1 to unscaledTime(), giving 1.1.
    Time::SetTimeScale(0.5f);
  });
  sim.Step(0.1);
  d.Run([] {
    EXPECT_NEAR(Time::time(), 1.05, 1e-5);
    EXPECT_NEAR(Time::unscaledTime(), 1.1, 1e-5);
  });
}

}  // namespace

namespace {
TEST(DeviceTest, QuitReachesEveryComponentOnceAndEndingADeviceQuitsIt) {
  struct Quitter : Kelt::Component {
    int* count;
    void OnApplicationQuit() override { ++*count; }
  };
  // The counters are declared before the simulation and so outlive it; components may still write
  // to them while it is torn down.
  int a = 0, b = 0;
  Kelt::Simulation sim;
  Kelt::Device& da = sim.AddDevice("A");
  Kelt::Device& db = sim.AddDevice("B");
  da.Run([&] { Kelt::GameObject::Create("q").AddComponent<Quitter>().count = &a; });
  db.Run([&] { Kelt::GameObject::Create("q").AddComponent<Quitter>().count = &b; });
  da.Run([] { Kelt::Application::Quit(); });
  sim.Step();
  // A second frame would raise the count to 2 if the quit were delivered again.
  sim.Step();
  EXPECT_EQ(a, 1);
  EXPECT_TRUE(da.hasQuit());
  // No Quit was called on this device, so the count of 1 comes from its removal.
  sim.RemoveDevice(db);
  EXPECT_EQ(b, 1);
}
}  // namespace

TEST(HudTest, CallHistoryFollowsTheDeviceSettingAndVisibleStateStays) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  DeviceScope scope(d);
  HudPiece& hud = GameObject::Create("Hud").AddComponent<HudPiece>();
  // One play makes six recordable calls: five "Set" and the "Hide" that Show(false) is recorded
  // as. SetValue changes visible state without adding a call, so a history of three holds Set 3,
  // Set 4 and Hide.
  auto play = [&] {
    for (int i = 0; i < 5; ++i) {
      hud.Record("Set", i);
      hud.SetValue("text", std::to_string(i));
    }
    hud.Show(false);
  };
  // Off by default: nothing recorded, the state kept.
  play();
  EXPECT_TRUE(hud.calls().empty());
  EXPECT_EQ(hud.Value("text"), "4");
  EXPECT_FALSE(hud.shown());
  // Bounded: the latest calls, oldest first.
  d.presentation().hudCallHistory = 3;
  play();
  ASSERT_EQ(hud.calls().size(), 3u);
  EXPECT_EQ(hud.calls().front().args, (std::vector<std::string>{"3"}));
  EXPECT_EQ(hud.Last("Set")->args, (std::vector<std::string>{"4"}));
  EXPECT_EQ(hud.calls().back().name, "Hide");
  // Everything.
  hud.ClearCalls();
  d.presentation().hudCallHistory = Presentation::kAllHudCalls;
  play();
  EXPECT_EQ(hud.CountOf("Set"), 5u);
}

namespace {
// Runs a string of one or more statements on its own connection. It returns void because the
// ASSERT macros need that; a failed one leaves this helper and not the calling test.
void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}
}  // namespace

// Rows the store never writes (a NULL key, a value of the wrong kind, numbers
// beyond their type) are skipped with a warning; every other row stays, the
// file stays the store, and its statements are released (the sanitizer build
// reports a leaked connection otherwise).
TEST(PrefsTest, BadRowsAreSkippedAndTheRestIsKept) {
  kelt_test::TempDir dir;
  const std::string path = dir.File("bad-rows.db");
  // SQLite accepts NULL in a TEXT primary key, and the value column has no declared type, so it
  // stores what it is given. Types 0, 1 and 2 are int, float and string. Of the nine rows three
  // are good, which leaves the six in the warning.
  Sql(path,
      "CREATE TABLE prefs (key TEXT PRIMARY KEY, type INTEGER NOT NULL, value);"
      "INSERT INTO prefs VALUES (NULL, 0, 5), ('good.int', 0, 7), ('good.text', 2, 'hi'),"
      "('huge.int', 0, 9000000000), ('huge.float', 1, 1e308), ('blob', 2, x'00ff'),"
      "('text.as.int', 0, 'seven'), ('good.float', 1, 0.5), ('odd.type', 9, 1);");
  Device d("d", DeviceOptions{{}, path, 0.0, 0, false});
  EXPECT_TRUE(d.prefs().persistent());
  EXPECT_FALSE(d.log().ContainsSubstring("Local store unavailable"));
  EXPECT_TRUE(d.log().Contains(LogLevel::Warning, "Local store: 6 unreadable entries skipped in " + path));
  EXPECT_EQ(d.prefs().GetInt("good.int"), 7);
  EXPECT_EQ(d.prefs().GetString("good.text"), "hi");
  EXPECT_FLOAT_EQ(d.prefs().GetFloat("good.float"), 0.5f);
  for (const char* skipped : {"huge.int", "huge.float", "blob", "text.as.int", "odd.type"})
    EXPECT_FALSE(d.prefs().HasKey(skipped)) << skipped;
  d.prefs().SetInt("after", 1);  // still written through
  // A second store opened on the same file proves that the value reached the disk and not just the
  // device's memory.
  EXPECT_EQ(Prefs(path).GetInt("after"), 1);
}

// A damaged page ends the read; the rows before it stay and so does the file.
TEST(PrefsTest, ADamagedPageKeepsTheRowsReadBeforeIt) {
  kelt_test::TempDir dir;
  const std::string path = dir.File("damaged.db");
  // The page size has to be set before the first table is created, and the offset used below
  // depends on it.
  std::string sql = "PRAGMA page_size=4096; CREATE TABLE prefs (key TEXT PRIMARY KEY, type INTEGER NOT NULL, value);";
  // Short keys keep the key index on one page; each long value fills most of a table page.
  for (int i = 0; i < 20; ++i)
    sql += "INSERT INTO prefs VALUES ('k" + std::to_string(100 + i) + "', 2, '" + std::string(3000, 'v') + "');";
  Sql(path, sql);
  {
    // Opening for both input and output keeps the existing contents; output alone would truncate
    // the file.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(4096 * 12);  // a table page in the middle of the file
    const std::string garbage(4096, '\xff');
    f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  Device d("d", DeviceOptions{{}, path, 0.0, 0, false});
  EXPECT_TRUE(d.prefs().persistent());
  EXPECT_TRUE(d.log().ContainsSubstring("is damaged"));
  // Rows are read in the order they were inserted, so the first key lies before the damage and the
  // last one beyond it.
  EXPECT_TRUE(d.prefs().HasKey("k100"));
  EXPECT_FALSE(d.prefs().HasKey("k119"));
}
