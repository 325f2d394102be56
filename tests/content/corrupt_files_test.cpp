// Every kind of data file the game and the account server read, corrupted one
// member at a time (wrong types, missing members, huge and non-finite
// numbers, deep nesting, truncation) from the shipped file, through the real
// loader. Each variant gives an error or a logged default, never a crash
// (the sanitizer build also catches undefined behaviour on the way), and a
// variant that cannot be valid JSON always gives an error.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <fstream>
#include <functional>
#include <sstream>

#include "accounts/qn_PortaProDataBase.h"
#include "common/corrupt_variants.h"
#include "common/temp_resources.h"
#include "core/game_data.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"
#include "platform/physics/map.h"
#include "server_config.h"

namespace {

using namespace Kelt;
using kelt_test::Corrupted;
using Kind = Corrupted::Kind;

std::string Shipped(const std::string& name) {
  std::ifstream in(Resources::DefaultRoot() + "/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A loader run on one variant: true when it refused it (an error returned or
// logged); a throw out of the loader fails the test.
using Loader = std::function<bool(const Corrupted&)>;

// `only` picks some kinds of corruption (none: all), to split a slow table.
void RunTable(const std::string& file, const Loader& load, std::initializer_list<Kind> only = {},
              size_t maxMembers = 300) {
  const std::string valid = Shipped(file);
  ASSERT_FALSE(valid.empty()) << file;
  size_t refused = 0, total = 0;
  kelt_test::ForEachCorruptVariant(valid, [&](const Corrupted& c) {
    ++total;
    bool wasRefused = false;
    EXPECT_NO_THROW(wasRefused = load(c)) << file << ": " << KindName(c.kind) << " " << c.where;
    if (c.kind == Kind::Deep || c.kind == Kind::Truncated) {
      EXPECT_TRUE(wasRefused) << file << ": " << KindName(c.kind) << " " << c.where << " was taken";
    }
    refused += wasRefused;
  }, only, maxMembers);
  // The table really exercises the loader: most variants are refused.
  EXPECT_GT(refused, total / 4) << file;
}

// A log's errors since the last look.
struct ErrorWatch {
  Log& log;
  size_t seen = log.Count(LogLevel::Error);
  bool Grew() {
    size_t now = log.Count(LogLevel::Error);
    bool grew = now > seen;
    seen = now;
    return grew;
  }
};

TEST(CorruptFiles, GameData) {
  kelt_test::TempResources res;
  Device d("d", DeviceOptions{res.root(), {}, 0.0, 0, false});
  DeviceScope scope(d);
  RunTable("GameData.json", [&](const Corrupted& c) {
    res.Write("GameData.json", c.text);
    qn_GameData::Unload();
    ErrorWatch errors{d.log()};
    qn_GameData::Instance();
    return errors.Grew();
  });
}

TEST(CorruptFiles, AccountSettings) {
  RunTable("PortaDataBasePro.json", [](const Corrupted& c) {
    qn_PortaProDataBase s;
    std::string error;
    return !s.Load(c.text, &error);
  });
}

TEST(CorruptFiles, ServerSettingsAndShopPrices) {
  const auto path = std::filesystem::temp_directory_path() / ("kelt-corrupt-" + std::to_string(::getpid()) + ".json");
  RunTable("accounts/server.json", [&](const Corrupted& c) {
    std::ofstream(path) << c.text;
    std::string error;
    return !AccountServer::LoadServerConfig(path.string(), error).has_value();
  });
  RunTable("accounts/shop_prices.json", [&](const Corrupted& c) {
    std::ofstream(path) << c.text;
    std::string error;
    AccountServer::ServerConfig config;
    return !AccountServer::LoadShopPrices(path.string(), config, error);
  });
  std::filesystem::remove(path);
}

// A map that parses goes on to build its colliders and navigation mesh, where
// far-off or oversized entries used to cost minutes.
TEST(CorruptFiles, Map) {
  kelt_test::TempResources res;
  Simulation sim(3);
  Device& d = sim.AddDevice("d", DeviceOptions{res.root(), {}, 0.0, 0, false});
  RunTable("maps/Outpost.json", [&](const Corrupted& c) {
    std::string error;
    if (!MapData::Parse(c.text, "maps/Outpost.json", &error)) return true;
    res.Write("maps/V.json", c.text);
    DeviceScope scope(d);
    ErrorWatch errors{d.log()};
    MapSystem::Of(d.scenes().activeScene()).LoadMap("maps/V");
    d.resources().Forget("maps/V");
    return errors.Grew();
  });
}

// The match scene with every game component, on a one-box map so the table
// stays quick; a frame runs so the components use what they read.
class SceneTable : public ::testing::Test {
 protected:
  void SetUp() override {
    res.Write("GameData.json", Shipped("GameData.json"));
    DeviceScope scope(d);
    for (const char* name : {"maps/Outpost", "maps/Harbor"}) {
      res.Write(std::string(name) + ".json", R"({"geometry": [{"name": "Floor", "size": [20, 1, 20]}]})");
      MapSystem& map = MapSystem::Of(d.scenes().activeScene());
      ASSERT_TRUE(map.LoadMap(name));
      ASSERT_TRUE(map.BakeNavigation());  // every scene load below reads it instead of building
    }
  }
  void Run(std::initializer_list<Kind> only, const std::string& file = "scenes/Outpost.json") {
    RunTable(
        file,
        [&](const Corrupted& c) {
          res.Write("scenes/V.json", c.text);
          ErrorWatch errors{d.log()};
          const bool loaded = d.scenes().LoadSceneNow("V");
          d.resources().Forget("scenes/V");
          sim.Step();
          return !loaded || errors.Grew();
        },
        only);
  }
  kelt_test::TempResources res;
  Simulation sim{3};
  Device& d = sim.AddDevice("d", DeviceOptions{res.root(), {}, 0.0, 0, false});
};

TEST_F(SceneTable, WrongTypesAndMissingMembers) { Run({Kind::WrongType, Kind::Missing}); }
TEST_F(SceneTable, HugeNumbersDeepNestingAndTruncation) { Run({Kind::Huge, Kind::Deep, Kind::Truncated}); }
TEST_F(SceneTable, HarborWrongTypesAndMissingMembers) { Run({Kind::WrongType, Kind::Missing}, "scenes/Harbor.json"); }
TEST_F(SceneTable, HarborHugeNumbersDeepNestingAndTruncation) {
  Run({Kind::Huge, Kind::Deep, Kind::Truncated}, "scenes/Harbor.json");
}

// The player's template (every component a character carries), and every
// other shipped template: grenades, rounds, explosions and effects read
// their own members.
class TemplateTable : public ::testing::Test {
 protected:
  void Run(std::initializer_list<Kind> only, const std::string& file = "templates/Player1.json",
           size_t maxMembers = 200) {
    RunTable(
        file,
        [&](const Corrupted& c) {
          res.Write("templates/V.json", c.text);
          DeviceScope scope(d);
          ErrorWatch errors{d.log()};
          GameObject* go = Instantiate("V", Vector3(0.f), Quat::identity);
          d.resources().Forget("templates/V");
          if (go) Destroy(go);
          sim.Step();
          return !go || errors.Grew();
        },
        only, maxMembers);
  }
  kelt_test::TempResources res;
  Simulation sim{3};
  Device& d = sim.AddDevice("d", DeviceOptions{res.root(), {}, 0.0, 0, false});
};

// The widest table, in two parts, so each stays quick under the sanitizers.
TEST_F(TemplateTable, WrongTypes) { Run({Kind::WrongType}); }
TEST_F(TemplateTable, MissingMembers) { Run({Kind::Missing}); }
TEST_F(TemplateTable, HugeNumbersDeepNestingAndTruncation) { Run({Kind::Huge, Kind::Deep, Kind::Truncated}); }
TEST_F(TemplateTable, EveryOtherShippedTemplate) {
  for (auto& e : std::filesystem::directory_iterator(Resources::DefaultRoot() + "/templates")) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".json" || name.rfind("Player", 0) == 0) continue;
    SCOPED_TRACE(name);
    Run({}, "templates/" + name, 60);
  }
}

}  // namespace
