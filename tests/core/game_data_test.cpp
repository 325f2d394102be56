/*
 * Checks the game data from its built-in defaults to what a device loads from GameData.json. The
 * first fixture builds a qn_GameData directly and fills it by hand to test look-ups, staff names,
 * password digests and coins. The loading tests write a JSON text into a private directory, open a
 * device on it and let the first Instance() call read it. Instance() keeps its result per device,
 * so a changed text needs a new device or an Unload(). Two rules recur: a text that cannot be
 * decoded gives way to the defaults, while a single bad entry is mended or dropped and logged.
 */
#include "core/game_data.h"
#include "core/properties_keys.h"
#include "core/settings_keys.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/resources.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

using namespace Kelt;

namespace {

qn_GunInfo Gun(const char* name) {
  qn_GunInfo g;
  g.Name = name;
  return g;
}

// Member order matters: scope opens on device, so device is built first and destroyed last.
class GameDataTest : public ::testing::Test {
 protected:
  Device device{"d"};
  DeviceScope scope{device};
  qn_GameData data;
};

TEST_F(GameDataTest, DefaultsAreTheConstructorValues) {
  // defaultFrameRate is a position in frameRateOptions, not a rate, hence the look-up.
  EXPECT_EQ(data.DefaultSettings.frameRateOptions[static_cast<size_t>(data.DefaultSettings.defaultFrameRate)], 120);
  EXPECT_EQ(data.ScoreReward.ScorePerKill, 50);
  EXPECT_EQ(data.lobbyJoinMethod, LobbyJoinMethod::WaitingRoom);
  GameModesEnabled m;
  EXPECT_EQ(m.GetGoalFullName(1), "100 Kills");
  // An index without a goal gives an empty text, and the index is named in the log.
  EXPECT_EQ(m.GetGoalFullName(4), "");
  EXPECT_TRUE(device.log().ContainsSubstring("goal index 4"));
}

TEST_F(GameDataTest, WeaponLookUps) {
  EXPECT_EQ(data.GetWeapon(0), nullptr);  // empty catalogue: none, not a crash
  EXPECT_TRUE(device.log().Contains(LogLevel::Error, "GameData: the weapon catalogue is empty; no weapon for id 0."));
  data.AllWeapons = {Gun("M4"), Gun("Pistol"), Gun("Knife")};
  struct {
    int id;
    // -1, 3 and 1000 lie outside 0..2 and fall back to entry 0. GetWeaponID instead answers -1 for
    // an unknown name, so passing its result straight to GetWeapon would turn "pistol" into an M4.
    const char* name;
  } cases[] = {{-1, "M4"}, {0, "M4"}, {2, "Knife"}, {3, "M4"}, {1000, "M4"}};
  for (auto& c : cases) EXPECT_EQ(data.GetWeapon(c.id)->Name, c.name) << c.id;
  EXPECT_EQ(data.GetWeaponID("Pistol"), 1);
  EXPECT_EQ(data.GetWeaponID("pistol"), -1);
  EXPECT_EQ(data.AllWeaponStringList(), (std::vector<std::string>{"M4", "Pistol", "Knife"}));
}

TEST_F(GameDataTest, StaffNamesAreReservedAndProvedOnlyByTheirDigest) {
  GameTeamInfo mod;
  mod.UserName = "Bob";
  mod.m_Role = Role::Moderator;
  mod.m_Color = {1.f, 0.f, 0.f, 1.f};
  mod.PasswordDigest = StaffPassword::MakeDigest("s3cret!", 1000);
  GameTeamInfo noDigest;
  noDigest.UserName = "Eve";
  data.GameTeam = {mod, noDigest};

  struct {
    const char* name;
    // 1 is a staff name, 2 stands here for the names with brackets or braces, 0 is free to use.
    // Line breaks are dropped even inside a name, so "B\rob" is Bob, but case counts and "bob"
    // stays free.
    int expected;
  } cases[] = {{"Bob", 1}, {"Bob\n", 1}, {"  Bob ", 1}, {"B\rob", 1}, {"Eve", 1},
               {"[Admin] Al", 2}, {"{0}", 2}, {"Alice", 0}, {"bob", 0}};
  for (auto& c : cases) EXPECT_EQ(data.CheckPlayerName(c.name), c.expected) << c.name;

  EXPECT_FALSE(data.CheckPasswordUse("Bob", "wrong"));
  EXPECT_FALSE(data.CurrentTeamUser);
  EXPECT_FALSE(data.CheckPasswordUse("Eve", ""));  // no digest: never proved
  // The name is cleaned here too, so "Bob\n" proves Bob. Success sets CurrentTeamUser, and
  // RolePrefix then shows that entry's role in its colour: {1, 0, 0, 1} becomes FF0000FF.
  EXPECT_TRUE(data.CheckPasswordUse("Bob\n", "s3cret!"));
  ASSERT_TRUE(data.CurrentTeamUser);
  EXPECT_EQ(data.RolePrefix(), "<color=#FF0000FF>[Moderator]</color>");
  EXPECT_FALSE(device.log().ContainsSubstring("s3cret!"));
  // A plain name forgets the proved entry.
  EXPECT_EQ(data.CheckPlayerName("Alice"), 0);
  EXPECT_EQ(data.RolePrefix(), "");
}

TEST_F(GameDataTest, DigestsAreSaltedAndMalformedOnesNeverMatch) {
  std::string a = StaffPassword::MakeDigest("pw", 1000);
  std::string b = StaffPassword::MakeDigest("pw", 1000);
  // The same password and count give different texts because of the salt, so digests must be
  // compared through Verify and not as strings.
  EXPECT_NE(a, b);
  // rfind with position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(a.rfind("pbkdf2-sha256$1000$", 0), 0u);
  EXPECT_TRUE(StaffPassword::Verify("pw", a));
  EXPECT_FALSE(StaffPassword::Verify("pw ", a));
  // The fourth text swaps the count for 1: the first '$' of a is at 13, so the search from 15
  // finds the second one, at 18, and the salt and hash after it stay as they were. The fifth has a
  // count too large for 32 bits, the last one field too many.
  for (std::string bad : {std::string(), std::string("pw"), std::string("md5$1000$abc$def"),
                          std::string("pbkdf2-sha256$1$") + a.substr(a.find('$', 15) + 1),
                          std::string("pbkdf2-sha256$99999999999$xx$yy"), a + "$extra"})
    EXPECT_FALSE(StaffPassword::Verify("pw", bad)) << bad;
}

TEST_F(GameDataTest, CoinsAddToTheStoredBalance) {
  PlayerPrefs::SetString(SettingsKeys::UserName, "ann");
  VirtualCoin& coins = data.VirtualCoins;
  EXPECT_EQ(VirtualCoin::StoreKey("ann"), "ann.ann.kelt.coins");
  coins.LoadCoins("ann");
  // Nothing is stored for ann yet, so the load yields the starting balance.
  EXPECT_EQ(coins.UserCoins, 1000);
  // SetCoins adds to the balance rather than replacing it: 1000 + 25 + 5 = 1030, in memory and in
  // the store.
  coins.SetCoins(25, "ann");
  coins.SetCoins(5, "ann");
  EXPECT_EQ(coins.UserCoins, 1030);
  EXPECT_EQ(PlayerPrefs::GetInt("ann.ann.kelt.coins"), 1030);
  // Additions saturate: a wrapped balance would turn a rich player poor.
  coins.SetCoins(std::numeric_limits<int>::max(), "ann");
  EXPECT_EQ(coins.UserCoins, std::numeric_limits<int>::max());
  coins.SetCoins(1, "ann");
  EXPECT_EQ(PlayerPrefs::GetInt("ann.ann.kelt.coins"), std::numeric_limits<int>::max());
  // Two calls are needed to reach the lower end: the maximum plus the minimum is -1, which still
  // fits, and the second addition is the one that saturates.
  coins.SetCoins(std::numeric_limits<int>::min(), "ann");
  coins.SetCoins(std::numeric_limits<int>::min(), "ann");
  EXPECT_EQ(coins.UserCoins, std::numeric_limits<int>::min());
}

// The iteration count is bounded both ways: too few is no protection, too
// many lets a damaged asset stall every name check.
TEST_F(GameDataTest, DigestIterationCountsOutsideTheirBoundsAreRefused) {
  const std::string atMin = StaffPassword::MakeDigest("pw", 1000);
  EXPECT_TRUE(StaffPassword::Verify("pw", atMin));
  // One below the lowest accepted count: whatever MakeDigest returns for 999, neither check takes
  // it.
  const std::string below = StaffPassword::MakeDigest("pw", 999);
  EXPECT_FALSE(StaffPassword::IsWellFormed(below));
  EXPECT_FALSE(StaffPassword::Verify("pw", below));
  // Same salt and hash with another count: the form alone decides.
  const std::string tail = atMin.substr(atMin.find('$', atMin.find('$') + 1));
  EXPECT_TRUE(StaffPassword::IsWellFormed("pbkdf2-sha256$10000000" + tail));
  EXPECT_FALSE(StaffPassword::IsWellFormed("pbkdf2-sha256$10000001" + tail));
  // This count still fits a 32-bit int, so it is the upper bound of 10000000 that refuses it, not
  // a failed conversion.
  EXPECT_FALSE(StaffPassword::IsWellFormed("pbkdf2-sha256$2147483647" + tail));
}

TEST(GameDataLoading, ShippedConfigurationLoadsCleanly) {
  Device d("d");
  DeviceScope scope(d);
  // The first Instance() call on a fresh device does the loading, so it has to come before the
  // error count is read.
  qn_GameData& g = qn_GameData::Instance();
  EXPECT_EQ(d.log().Count(LogLevel::Error), 0u);
  EXPECT_EQ(&g, &qn_GameData::Instance());
  ASSERT_EQ(g.AllScenes.size(), 2u);
  for (const SceneInfo& s : g.AllScenes) EXPECT_TRUE(Resources::LoadText("scenes/" + s.RealSceneName)) << s.RealSceneName;
  for (GameMode m : {GameMode::TDM, GameMode::FFA, GameMode::CTF, GameMode::DM, GameMode::CP})
    EXPECT_NE(g.GetModeInfo(m), nullptr) << EnumName(m);
  EXPECT_GE(g.GetWeaponID("Knife"), 0);
  EXPECT_EQ(g.CheckPlayerName("Admin"), 1);
}

// Gives each test its own resource root. The process id and test name in the path keep tests that
// run at the same time from writing to or removing each other's directory. A device reads from
// here when it is built with Options().
class TempResources : public ::testing::Test {
 protected:
  void SetUp() override {
    root = std::filesystem::temp_directory_path() / ("kelt_core_res_" + std::to_string(::getpid()) + "_" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(root);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void Write(const std::string& text) { std::ofstream(root / "GameData.json") << text; }
  DeviceOptions Options() {
    DeviceOptions o;
    o.resourceRoot = root.string();
    return o;
  }
  std::filesystem::path root;
};

TEST_F(TempResources, MissingOrDamagedResourceYieldsDefaultsWithAnError) {
  // Nesting this deep would exhaust the stack of a parser that recurses without a limit; it must
  // end as an ordinary load error.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (std::string text : {std::string(), std::string("{ not json"), std::string("{\"SpawnProtectedTime\": \"five\"}"),
                           std::string("[1,2]"), std::string(R"({"ScoreReward": {"ScorePerKill": 1e308}})"),
                           std::string(R"({"SpawnProtectedTime": -1.8e19})"),
                           std::string(R"({"DefaultSettings": {"frameRateOptions": [30, 1e10]}})"),
                           R"({"AllWeapons": )" + deep + "}"}) {
    // The empty text stands for a missing file. It has to stay first, because Write leaves its
    // file in place for the later rounds.
    if (!text.empty()) Write(text);
    Device d("d", Options());
    DeviceScope scope(d);
    qn_GameData& g = qn_GameData::Instance();
    // Numbers such as 1e10 or -1.8e19 must count as damage rather than be converted: in C++ a
    // floating-point value outside the integer's range makes the conversion undefined.
    EXPECT_EQ(g.SpawnProtectedTime, 5) << text;
    EXPECT_EQ(d.log().Count(LogLevel::Error), 1u) << text.substr(0, 80);
    EXPECT_EQ(g.ScoreReward.ScorePerKill, 50);
  }
}

TEST_F(TempResources, OutOfRangeNumbersAreNamedInTheLoadError) {
  Write(R"({"ScoreReward": {"ScorePerKill": 1e308}})");
  Device d("d", Options());
  DeviceScope scope(d);
  qn_GameData::Instance();
  EXPECT_TRUE(d.log().ContainsSubstring(
      "GameData: GameData.json is damaged (ScoreReward: ScorePerKill: 1e+308 is outside the range of a 32-bit integer)"));
}

TEST_F(TempResources, AStaffEntryWithAMalformedDigestIsLoggedAtLoad) {
  Write(R"({"GameTeam": [{"UserName": "Bob", "PasswordDigest": "pbkdf2-sha256$1$AAAA$BBBB"}]})");
  Device d("d", Options());
  DeviceScope scope(d);
  // The entry is kept although its count of 1 is below the minimum, so the name stays reserved
  // while nobody can prove it.
  EXPECT_EQ(qn_GameData::Instance().GameTeam.size(), 1u);
  EXPECT_TRUE(d.log().Contains(
      LogLevel::Error, "GameData: GameData.json: GameTeam[0] (Bob) has no valid password digest; it can never be proved."));
}

TEST_F(TempResources, RepeatedModeEntriesKeepTheFirst) {
  // A mode may be given by name or by number. 0 is TDM, so B repeats A's mode and is dropped,
  // which leaves A and C.
  Write(R"({"gameModes":[{"ModeName":"A","gameMode":"TDM"},{"ModeName":"B","gameMode":0},{"ModeName":"C","gameMode":"CP"}]})");
  Device d("d", Options());
  DeviceScope scope(d);
  auto& g = qn_GameData::Instance();
  ASSERT_EQ(g.gameModes.size(), 2u);
  EXPECT_EQ(g.GetModeInfo(GameMode::TDM)->ModeName, "A");
  EXPECT_TRUE(d.log().Contains(LogLevel::Error, "GameData: GameData.json: gameModes[1] repeats mode TDM; the entry is ignored."));
}

TEST_F(TempResources, ACatalogueThatWouldDivideOrNeverEndIsNamedAndMended) {
  Write(R"({"AllWeapons":[{"Name":"Rifle","FireRate":-0.1},{"Name":"Pistol","ReloadTime":-2,"Damage":-5}]})");
  Device d("d", Options());
  DeviceScope scope(d);
  auto& g = qn_GameData::Instance();
  // A negative value costs just that field, which becomes 0; the weapon and the rest of the
  // catalogue still load.
  EXPECT_FLOAT_EQ(g.AllWeapons[0].FireRate, 0.f);
  EXPECT_FLOAT_EQ(g.AllWeapons[1].ReloadTime, 0.f);
  EXPECT_EQ(g.AllWeapons[1].Damage, 0);
  EXPECT_TRUE(d.log().Contains(LogLevel::Error,
                               "GameData: GameData.json: AllWeapons[0] (Rifle): FireRate must be 0 or more; 0 is used."));
  EXPECT_TRUE(d.log().Contains(LogLevel::Error,
                               "GameData: GameData.json: AllWeapons[1] (Pistol): Damage must be 0 or more; 0 is used."));
  Write(R"({"AllWeapons":[]})");
  // Device d already holds its data, so the rewritten file is read through a second device.
  Device e("e", Options());
  DeviceScope scope2(e);
  qn_GameData::Instance();
  EXPECT_TRUE(e.log().Contains(LogLevel::Error, "GameData: GameData.json: AllWeapons is empty; no weapon can be used."));
}

// Adds nothing to Component; it is there to own the loading coroutine.
class Host : public Component {};

TEST_F(TempResources, AsyncLoadSetsCachedFlagAndInstanceCompletesAPendingLoad) {
  Write(R"({"GameVersion":"2.5"})");
  Simulation sim;
  Device& d = sim.AddDevice("d", Options());
  DeviceScope scope(d);
  auto& go = GameObject::Create("host");
  auto& host = go.AddComponent<Host>();
  host.StartCoroutine(qn_GameData::AsyncLoadData());
  // Loading is reported before the simulation has taken a step, so callers can test the flag right
  // after starting the coroutine.
  EXPECT_TRUE(qn_GameData::isLoading());
  EXPECT_FALSE(qn_GameData::isDataCached());
  // Asked for while loading: completed at once rather than none.
  EXPECT_EQ(qn_GameData::Instance().GameVersion, "2.5");
  // The coroutine still has to run out after Instance() cut in, and the cached flag must be set
  // once it has.
  sim.RunFor(0.1);
  EXPECT_TRUE(qn_GameData::isDataCached());
  qn_GameData::OnDisable();
  EXPECT_FALSE(qn_GameData::isDataCached());

  // Dropping the data first makes this second round load through the coroutine alone, with no
  // Instance() call before the flag is set.
  qn_GameData::Unload();
  host.StartCoroutine(qn_GameData::AsyncLoadData());
  sim.RunUntil([] { return qn_GameData::isDataCached(); }, 1);
  EXPECT_TRUE(qn_GameData::isDataCached());
  EXPECT_EQ(qn_GameData::Instance().GameVersion, "2.5");
}

// A nickname that only looks like a staff name (Unicode breaks and blanks
// around it) must still be recognised as that staff name.
TEST(StaffNames, LookAlikeNamesAreCleanedBeforeTheCheck) {
  Device device{"d"};
  DeviceScope scope{device};
  qn_GameData data;
  GameTeamInfo staff;
  staff.UserName = "Bob";
  data.GameTeam = {staff};
  // Some literals are split after an escape because b and B are hex digits and would be read as
  // part of it. The last case cleans to nothing and still checks as 0, so CheckPlayerName does not
  // refuse an empty name.
  struct {
    std::string typed;
    std::string cleaned;
    int check;
  } cases[] = {
      {"Bob", "Bob", 1},
      {" Bob\t\n", "Bob", 1},
      {"\xC2\xA0" "Bob", "Bob", 1},                  // no-break space
      {"Bob\xE2\x80\x8B", "Bob", 1},                 // zero-width space
      {"\xEF\xBB\xBF" "Bob\xE3\x80\x80", "Bob", 1},  // byte-order mark, ideographic space
      {"Bo\xE2\x80\xA8" "b", "Bob", 1},              // line separator inside
      {"Bo\xC2\x85" "b", "Bob", 1},                  // next-line control inside
      {"Bo\xC2\xA0" "b", "Bo\xC2\xA0" "b", 0},       // a blank inside is part of the name
      {"Bob\xFF", "Bob\xFF", 0},                     // a malformed byte is kept as typed
      {"J\xC3\xBCrgen ", "J\xC3\xBCrgen", 0},
      {"\xE2\x80\x83", "", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qn_GameData::CleanPlayerName(c.typed), c.cleaned) << c.typed;
    EXPECT_EQ(data.CheckPlayerName(c.typed), c.check) << c.typed;
  }
}

}  // namespace
