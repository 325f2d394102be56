/*
 * Checks how maps are read from JSON, turned into scenes and refused when an entry is wrong.
 * MapData turns a resource or a string into plain data, which the loading and parsing tests
 * inspect directly. Loading a scene that names a map goes further: the data becomes Map::Current,
 * and tagged objects, colliders and a navigation mesh stand ready for queries. Work on a scene
 * runs inside Device::Run, while MapData::Parse and the tile count are called without a device.
 */
#include "physics_fixture.h"

#include "platform/engine/log.h"

using namespace Kelt;
using namespace kelt_phys;

namespace {

// teamSpawns is the count expected for Team1 and for Team2 alike. The crowd test in the navigation
// tests indexes both teams' spawns by one team's size, so the two counts have to stay equal.
struct MapCase {
  const char* scene;
  const char* map;
  size_t teamSpawns;
};
const MapCase kMaps[] = {{"Outpost", "maps/Outpost", 6}, {"Harbor", "maps/Harbor", 8}};

TEST(MapTest, BothMapsLoadWithSpawnsAndEveryKindOfPlace) {
  for (auto& c : kMaps) {
    SCOPED_TRACE(c.map);
    Simulation sim{1};
    Device& d = sim.AddDevice("A");
    d.Run([&] {
      auto m = MapData::Load(c.map);
      ASSERT_TRUE(m);
      EXPECT_EQ(m->SpawnsOf("Team1").size(), c.teamSpawns);
      EXPECT_EQ(m->SpawnsOf("Team2").size(), c.teamSpawns);
      EXPECT_GE(m->SpawnsOf("Neutral").size(), 8u);
      // A kind with no place in a map fails by name, and the loop goes on to the remaining kinds.
      for (const char* kind : {"flag", "bombZone", "bombStart", "coverPoint", "botCover", "item", "kit", "ladder",
                               "jumpPad", "damageArea", "deathZone"})
        EXPECT_FALSE(m->PlacesOf(kind).empty()) << kind;
      ASSERT_NE(m->FindPlace("flag", "Team1Flag"), nullptr);
      EXPECT_EQ(m->FindPlace("flag", "Team2Flag")->team, "Team2");
      const MapPlace* ladder = m->PlacesOf("ladder").front();
      EXPECT_GT(ladder->top.y, ladder->bottom.y);
      EXPECT_GT(m->PlacesOf("jumpPad").front()->Number("force", 0.f), 0.f);
      // The set drops repeats and sorts, so the comparison is exact: a surface missing from the
      // map fails, and so does a new or misspelt one.
      std::set<std::string> surfaces;
      for (auto& g : m->geometry) surfaces.insert(g.surface);
      EXPECT_EQ(surfaces, (std::set<std::string>{"Concrete", "Dirt", "Metal", "Water", "Wood"}));
    });
  }
}

// Follows a map from the scene's settings into live objects, then queries them in the same Run,
// with no simulation step between the load and the ray casts.
TEST(MapTest, SceneLoadBuildsTaggedStaticCollidersAndMarkers) {
  Simulation sim{1};
  Device& d = sim.AddDevice("A");
  d.Run([&] {
    ASSERT_TRUE(d.scenes().LoadSceneNow("Outpost"));
    ASSERT_NE(Map::Current(), nullptr);
    EXPECT_EQ(Map::Current()->name, "Outpost");
    GameObject* spawn = GameObject::Find("Spawn1");
    ASSERT_NE(spawn, nullptr);
    GameObject* map = GameObject::Find("Map");
    ASSERT_NE(map, nullptr);
    // Objects are grouped under "Map" by path: spawns by team, places by kind, geometry directly
    // by name. Renaming a group breaks these lookups.
    EXPECT_NE(map->transform().Find("Spawns/Team1/Spawn3"), nullptr);
    EXPECT_NE(map->transform().Find("Places/flag/Team2Flag"), nullptr);
    EXPECT_NE(map->transform().Find("Geometry/Tower"), nullptr);
    // A bullet-style ray straight down hits the tower's top and reads its surface tag.
    RaycastHit hit;
    // Ignoring triggers keeps a trigger volume over the tower from being the first hit. From y =
    // 10 the top at y = 3 lies 7 m along the ray, well inside its 20 m.
    ASSERT_TRUE(Physics::Raycast({0, 10, 0}, {0, -1, 0}, hit, 20.f, Physics::DefaultRaycastLayers,
                                 QueryTriggerInteraction::Ignore));
    EXPECT_EQ(hit.collider->tag(), "Metal");
    EXPECT_NEAR(hit.point.y, 3.f, 1e-3f);
    ASSERT_TRUE(Physics::Raycast({-10, 10, 8}, {0, -1, 0}, hit, 20.f));
    EXPECT_EQ(hit.collider->tag(), "Wood");
    EXPECT_TRUE(NavMeshSurface::Of(d.scenes().activeScene()).isReady());
  });
}

// Data the loader has no meaning for survives at three levels: top-level entries in extra, fields
// of a geometry piece in its data, and places of an unknown kind under that kind.
TEST(MapTest, UnknownEntriesAreKept) {
  Simulation sim{1};
  Device& d = sim.AddDevice("A");
  d.Run([&] {
    auto m = MapData::Load("maps/Harbor");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->extra.at("ambience").at("sound"), "harbor_gulls");
  });
  std::string err;
  auto m = MapData::Parse(R"({"geometry": [{"size": [1,1,1], "paint": "red"}],
      "places": [{"kind": "helipad", "name": "H", "height": 30}], "weather": "rain"})",
                          "maps/T.json", &err);
  ASSERT_TRUE(m) << err;
  EXPECT_EQ(m->extra.at("weather"), "rain");
  EXPECT_EQ(m->geometry[0].data.at("paint"), "red");
  ASSERT_EQ(m->PlacesOf("helipad").size(), 1u);
  // The second argument is the fallback for a missing field, so 0 here would mean that "height"
  // was dropped.
  EXPECT_EQ(m->PlacesOf("helipad")[0]->Number("height", 0.f), 30.f);
}

// Each text has one fault, and the message must point to it by file, entry index, name if there is
// one, and reason. The tile count for "Edge" follows from the default 12.8 m tiles: the floor
// starts at -5 and the piece ends at 9000.5, so a side is 9005.5 m, or 704 tiles, and 704 x 704 =
// 495616. Numbers such as 1.8e19 or 1e308 don't fit the int or float they are meant for and have
// to be refused before any conversion.
TEST(MapTest, ErrorsNameTheFileTheEntryAndWhy) {
  struct Case {
    const char* text;
    const char* expect;
  } cases[] = {
      {"not json", "maps/T.json: (file): not valid JSON"},
      {R"({"geometry": []})", "maps/T.json: geometry: a map needs a non-empty"},
      {R"({"geometry": [{"name": "Wall", "size": [1, -2, 1]}]})",
       "maps/T.json: geometry[0] \"Wall\": \"size\" must be three positive numbers"},
      {R"({"geometry": [{"size": [1,1,1], "shape": "cone"}]})", "geometry[0]: unknown shape \"cone\""},
      {R"({"geometry": [{"shape": "mesh", "vertices": [[0,0,0],[1,0,0],[0,0,1]], "triangles": [0,1,7]}]})",
       "geometry[0]: triangles[2] is not a vertex index"},
      {R"({"geometry": [{"size": [1,1,1], "layer": "Nope"}]})", "geometry[0]: unknown layer \"Nope\""},
      {R"({"geometry": [{"size": [1,1,1]}], "spawns": [{"team": "Team3", "position": [0,0,0]}]})",
       "spawns[0]: \"team\" must be Team1, Team2 or Neutral"},
      {R"({"geometry": [{"size": [1,1,1]}], "spawns": [{"name": "S", "team": "Team1"}]})",
       "spawns[0] \"S\": \"position\" is missing"},
      {R"({"geometry": [{"size": [1,1,1]}], "places": [{"kind": "ladder", "name": "L", "bottom": [0,2,0], "top": [0,1,0]}]})",
       "places[0] \"L\": a ladder's \"top\" must be above"},
      {R"({"geometry": [{"size": [1,1,1]}], "places": [{"kind": "bombZone", "name": "A", "position": [0,0,0]}]})",
       "places[0] \"A\": a bombZone needs a \"size\" or a \"radius\""},
      {R"({"geometry": [{"size": [1,1,1]}], "agent": {"agentSlope": 95}})", "maps/T.json: agent:"},
      {R"({"format": 9, "geometry": [{"size": [1,1,1]}]})", "maps/T.json: format: unsupported format"},
      {R"({"format": 1.8e19, "geometry": [{"size": [1,1,1]}]})", "format: unsupported format"},
      // Far-off or huge pieces would make the navigation build run for minutes.
      {R"({"geometry": [{"size": [10,1,10]}, {"name": "Far", "position": [100000, -0.5, 100000], "size": [1,1,1]}]})",
       "geometry[1] \"Far\": a corner lies more than 10000 m from the origin"},
      {R"({"geometry": [{"size": [10,1,10]}, {"name": "Edge", "position": [9000, 0, 9000], "size": [1,1,1]}]})",
       "geometry[1] \"Edge\": the navigation geometry would span 495616 tiles (at most 4096)"},
      {R"({"geometry": [{"size": [1e30,1,1]}]})", "geometry[0]: a corner lies more than"},
      {R"({"geometry": [{"size": [1,1,1], "layer": 18000000000000000000}]})", "\"layer\" must be 0 to 31"},
      {R"({"geometry": [{"size": [1,1,1]}], "agent": {"tileSize": 1e308}})", "agent: tileSize: 1e+308 is outside"},
      {R"({"geometry": [{"size": [1,1,1]}], "agent": {"tileSize": 100000}})", "agent: \"tileSize\" must be 16 to 256"},
      {R"({"geometry": [{"size": [1,1,1]}], "agent": {"agentHeight": 1e30}})", "maps/T.json: agent: radius, height"},
      {R"({"geometry": [{"size": [1,1,1]}], "agent": {"agentRadius": 1e308}})", "agentRadius: 1e+308 is outside"},
      {R"({"geometry": [{"size": [1,1,1]}], "spawns": [{"name": "S", "position": [0, -1e6, 0]}]})",
       "spawns[0] \"S\": \"position\" lies more than"},
      {R"({"geometry": [{"size": [1,1,1]}], "places": [{"kind": "jumpPad", "name": "J", "position": [0,0,0],
          "size": [1,1,1], "force": 1e300}]})", "places[0] \"J\": \"force\" is outside the range of a float"},
  };
  for (auto& c : cases) {
    // A fresh string for each case, so a message left from the case before can't satisfy this one.
    std::string err;
    EXPECT_FALSE(MapData::Parse(c.text, "maps/T.json", &err)) << c.text;
    // A substring is enough, which lets a case leave out the file prefix or the end of a long
    // message.
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
  }
}

TEST(MapTest, NavigationTileCountsNeverOverflow) {
  NavMeshBuildSettings s;  // 0.2 m cells, 64 per tile: 12.8 m tiles
  EXPECT_EQ(NavMeshTileCount({0, 0, 0}, {12.8f, 0, 12.8f}, s), 1);
  // Height doesn't count. 13 m needs 2 tiles and 26 m needs 3, as both run just past a tile edge,
  // so 2 x 3 = 6.
  EXPECT_EQ(NavMeshTileCount({0, 0, 0}, {13.f, 5, 26.f}, s), 6);
  // 20,000 km a side is about 1.56 million tiles, and their product, some 2.4e12, is far beyond 32
  // bits. A wrapped count could fall under the limit and let the build start.
  EXPECT_GT(NavMeshTileCount({-1e7f, 0, -1e7f}, {1e7f, 0, 1e7f}, s), kMaxNavMeshTiles);
  // Converting an infinite float to an integer is undefined in C++, so such bounds must still come
  // out as over the limit.
  EXPECT_GT(NavMeshTileCount({-INFINITY, 0, 0}, {INFINITY, 0, 1}, s), kMaxNavMeshTiles);
}

TEST(MapTest, ABrokenMapLogsAndTheSceneLoadsWithoutIt) {
  // Declared before the simulation and so destroyed after it: the resource root outlives the
  // device that reads from it.
  kelt_test::TempResources res;
  // The height of 0 is the fault, since sizes must be above zero.
  res.Write("maps/Bad.json", R"({"geometry": [{"name": "Floor", "size": [10, 0, 10]}]})");
  res.Write("scenes/BadScene.json", R"({"settings": {"map": "maps/Bad"}, "objects": [{"name": "Thing"}]})");
  res.Write("scenes/Sneaky.json", R"({"settings": {"map": "../../etc/passwd"}, "objects": []})");
  Simulation sim{1};
  DeviceOptions o;
  o.resourceRoot = res.root();
  Device& d = sim.AddDevice("A", o);
  d.Run([&] {
    ASSERT_TRUE(d.scenes().LoadSceneNow("BadScene"));
    EXPECT_TRUE(d.log().ContainsSubstring("maps/Bad.json: geometry[0] \"Floor\": \"size\" must be three positive"));
    // The load succeeds with no current map, and the scene's own objects are still created.
    EXPECT_EQ(Map::Current(), nullptr);
    EXPECT_NE(GameObject::Find("Thing"), nullptr);
    // A map path that climbs out of the resource root gives the same result as a broken map: a log
    // line, and a scene that loads.
    ASSERT_TRUE(d.scenes().LoadSceneNow("Sneaky"));
    EXPECT_TRUE(d.log().ContainsSubstring("Map '../../etc/passwd' couldn't be loaded"));
  });
  sim.Step();
}

}  // namespace
