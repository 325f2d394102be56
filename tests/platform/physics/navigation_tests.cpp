/*
 * Checks path finding, moving agents and the life of the navigation mesh on the two real maps.
 * Loading a scene leaves a NavMeshSurface ready, NavMesh answers queries against it at once, and
 * agents move along it only as the simulation steps. The tests therefore give orders inside
 * Device::Run, step the simulation outside it, and then read the agent's state. The later tests
 * save, share and rebuild the mesh itself.
 */
#include "physics_fixture.h"

#include "platform/engine/log.h"

#include <filesystem>

using namespace Kelt;
using namespace kelt_phys;

namespace {

struct NavCase {
  const char* scene;
  Vector3 from, to;  // across the map, base to base
};
const NavCase kAcross[] = {{"Outpost", {-12, 0.25f, -27.5f}, {12, 0.25f, 27.5f}},
                           {"Harbor", {-54, 0.2f, -15}, {54, 0.2f, 26}}};

// Plans the route as a plain query first, then sends an agent along it, so a failure shows whether
// the mesh or the agent's movement is at fault.
TEST(NavigationTest, APathAcrossEachMapIsCompleteAndAnAgentArrives) {
  for (auto& c : kAcross) {
    SCOPED_TRACE(c.scene);
    Simulation sim{5};
    Device& d = sim.AddDevice("A");
    NavMeshAgent* agent = nullptr;
    d.Run([&] {
      ASSERT_TRUE(d.scenes().LoadSceneNow(c.scene));
      NavMeshPath path;
      ASSERT_TRUE(NavMesh::CalculatePath(c.from, c.to, NavMesh::AllAreas, path));
      EXPECT_EQ(path.status, NavMeshPathStatus::PathComplete);
      ASSERT_GE(path.corners.size(), 2u);
      // The last corner is a point on the mesh, not the exact target, hence the half metre.
      EXPECT_LT(glm::length(path.corners.back() - c.to), 0.5f);
      GameObject& bot = GameObject::Create("Bot");
      bot.transform().SetPosition(c.from);
      agent = &bot.AddComponent<NavMeshAgent>();
      agent->speed = 8.f;
      agent->acceleration = 30.f;
      agent->stoppingDistance = 1.f;
      EXPECT_TRUE(agent->isOnNavMesh());
      EXPECT_TRUE(agent->SetDestination(c.to));
    });
    // The limit is in simulated seconds. The straight line is about 60 m on Outpost and 116 m on
    // Harbor, or 7.5 s and 14.5 s at 8 m/s, which leaves ample time for detours and speeding up.
    ASSERT_TRUE(sim.RunUntil([&] { return agent->hasPath() && agent->remainingDistance() <= agent->stoppingDistance; },
                             60.0));
    EXPECT_EQ(agent->pathStatus(), NavMeshPathStatus::PathComplete);
    Vector3 p = agent->transform().position();
    // Height is left out, as the target's y need not match the agent's origin. The limit is 1 +
    // 0.3 = 1.3 m.
    EXPECT_LT(glm::length(Vector3(p.x - c.to.x, 0, p.z - c.to.z)), agent->stoppingDistance + 0.3f);
    sim.RunFor(1.0);
    EXPECT_LT(glm::length(agent->velocity()), 0.01f);  // stays stopped
  }
}

// Tells apart a target with no mesh near it, which is refused at once, from one that can only be
// approached, which is accepted and ends in a partial path.
TEST(NavigationTest, DestinationsOffTheMeshGivePartialOrInvalidPaths) {
  Simulation sim{5};
  Device& d = sim.AddDevice("A");
  NavMeshAgent* agent = nullptr;
  d.Run([&] {
    ASSERT_TRUE(d.scenes().LoadSceneNow("Outpost"));
    GameObject& bot = GameObject::Create("Bot");
    bot.transform().SetPosition({-12, 0.25f, -27.5f});
    agent = &bot.AddComponent<NavMeshAgent>();
    // Far outside the map: nothing to snap to.
    EXPECT_FALSE(agent->SetDestination({500, 0, 500}));
    EXPECT_EQ(agent->pathStatus(), NavMeshPathStatus::PathInvalid);
    EXPECT_FALSE(agent->hasPath());
    // Infinity keeps the usual arrival check, remainingDistance <= stoppingDistance, false while
    // there is no path.
    EXPECT_EQ(agent->remainingDistance(), Mathf::Infinity);
    NavMeshPath path;
    EXPECT_FALSE(NavMesh::CalculatePath({-12, 0.25f, -27.5f}, {500, 0, 500}, NavMesh::AllAreas, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::PathInvalid);
    // Inside the outer wall, a little off the walkable floor: the path ends short of it.
    EXPECT_TRUE(agent->SetDestination({-22.5f, 0, 0}));
  });
  sim.RunFor(0.5);
  // SetDestination returned true for this target, so its result alone doesn't say that the target
  // can be reached; the status does.
  EXPECT_EQ(agent->pathStatus(), NavMeshPathStatus::PathPartial);
  d.Run([&] {
    // The tower top is its own island: reachable only by ladder or jump pad.
    NavMeshPath path;
    // CalculatePath too returns true for a partial path, so callers that need to arrive must check
    // the status.
    ASSERT_TRUE(NavMesh::CalculatePath({-12, 0.25f, -27.5f}, {0, 3, 0}, NavMesh::AllAreas, path));
    EXPECT_EQ(path.status, NavMeshPathStatus::PathPartial);
    agent->SetDestination({0, 3, 0});
  });
  sim.RunFor(0.5);
  EXPECT_EQ(agent->pathStatus(), NavMeshPathStatus::PathPartial);
}

TEST(NavigationTest, SamplePositionStopAndWarp) {
  Simulation sim{5};
  Device& d = sim.AddDevice("A");
  NavMeshAgent* agent = nullptr;
  d.Run([&] {
    ASSERT_TRUE(d.scenes().LoadSceneNow("Outpost"));
    NavMeshHit hit;
    // The ground is about 2 m below the point, inside the 5 m search. The two misses further down
    // start 30 m too high and far outside the map.
    EXPECT_TRUE(NavMesh::SamplePosition({10, 2, -15}, hit, 5.f, 1));
    EXPECT_NEAR(hit.position.y, 0.f, 0.3f);
    EXPECT_TRUE(hit.hit);
    EXPECT_FALSE(NavMesh::SamplePosition({10, 30, -15}, hit, 5.f));
    EXPECT_FALSE(NavMesh::SamplePosition({100, 0, 0}, hit, 5.f));
    GameObject& bot = GameObject::Create("Bot");
    bot.transform().SetPosition({-12, 0.25f, -27.5f});
    agent = &bot.AddComponent<NavMeshAgent>();
    agent->SetDestination({12, 0.25f, 27.5f});
  });
  sim.RunFor(1.0);
  Vector3 before = agent->transform().position();
  d.Run([&] { agent->Stop(); });
  sim.RunFor(1.0);
  // The start point was taken before Stop, so the 0.6 m allows for the agent slowing down.
  EXPECT_LT(glm::length(agent->transform().position() - before), 0.6f);
  EXPECT_TRUE(agent->isStopped());
  d.Run([&] { agent->Resume(); });
  sim.RunFor(1.0);
  // Measured from the same point as before. No new destination was set, so Stop must have kept the
  // old one for Resume to go on with.
  EXPECT_GT(glm::length(agent->transform().position() - before), 1.5f);
  // Turning the body (a bot facing its target) keeps the agent going; only
  // a move of its position starts it again from there.
  const float cruising = glm::length(agent->velocity());
  // Both checks below are fractions of this speed and would mean nothing for an agent that was
  // hardly moving.
  ASSERT_GT(cruising, 1.f);
  d.Run([&] { agent->transform().Rotate({0, 90, 0}); });
  sim.Step();
  EXPECT_GT(glm::length(agent->velocity()), cruising * 0.8f);
  d.Run([&] { agent->transform().Translate({0, 0, 0.5f}, true); });
  sim.Step();
  EXPECT_LT(glm::length(agent->velocity()), cruising * 0.8f);
  d.Run([&] {
    EXPECT_TRUE(agent->Warp({15, 0, -10}));
    EXPECT_NEAR(agent->transform().position().x, 15.f, 0.3f);
    // A refused warp must not cost the agent its route: half a second later it still has a path,
    // though SetDestination wasn't called again.
    EXPECT_FALSE(agent->Warp({400, 0, 0}));
  });
  sim.RunFor(0.5);
  EXPECT_TRUE(agent->hasPath());
  d.Run([&] { Destroy(&agent->gameObject()); });
  sim.Step();  // a destroyed agent leaves the crowd cleanly
}

TEST(NavigationTest, ManyAgentsKeepToTheMesh) {
  Simulation sim{5};
  Device& d = sim.AddDevice("A");
  std::vector<NavMeshAgent*> agents;
  d.Run([&] {
    ASSERT_TRUE(d.scenes().LoadSceneNow("Harbor"));
    const MapData* m = Map::Current();
    ASSERT_NE(m, nullptr);
    auto t1 = m->SpawnsOf("Team1");
    auto t2 = m->SpawnsOf("Team2");
    // Odd bots go from Team1 to Team2 and even ones the other way. With 8 spawns a team, i / 2
    // runs from 0 to 15 and wraps once, so bots 1 and 17 share both start and target. Team1's size
    // wraps both lists, which needs teams of equal size.
    for (int i = 0; i < 32; ++i) {
      GameObject& bot = GameObject::Create("Bot" + std::to_string(i));
      const MapSpawn* from = (i % 2 ? t1 : t2)[static_cast<size_t>(i / 2) % t1.size()];
      const MapSpawn* to = (i % 2 ? t2 : t1)[static_cast<size_t>(i / 2) % t1.size()];
      bot.transform().SetPosition(from->position);
      auto& a = bot.AddComponent<NavMeshAgent>();
      a.speed = 6.f;
      a.stoppingDistance = 1.5f;
      a.SetDestination(to->position);
      agents.push_back(&a);
    }
  });
  sim.RunFor(30.0);
  int arrived = 0;
  d.Run([&] {
    for (auto* a : agents) {
      NavMeshHit hit;
      EXPECT_TRUE(NavMesh::SamplePosition(a->transform().position(), hit, 0.5f));
      // Wider than the 1.5 m stopping distance, because bots that share a target crowd each other
      // out. For the same reason 28 of 32 are enough.
      if (a->remainingDistance() <= 2.5f) ++arrived;
    }
  });
  EXPECT_GE(arrived, 28);
}

TEST(NavigationTest, BakedMeshRoundTripsAndRefusesOtherMapData) {
  Simulation sim{5};
  Device& d = sim.AddDevice("A");
  // The process id in the name keeps test runs going on at the same time from writing to one file.
  auto path = (std::filesystem::temp_directory_path() / ("kelt-nav-" + std::to_string(::getpid()) + ".navmesh")).string();
  d.Run([&] {
    ASSERT_TRUE(d.scenes().LoadSceneNow("Outpost"));
    NavMeshSurface& nav = NavMeshSurface::Of(d.scenes().activeScene());
    // The tag ties a baked file to the map content it was built from. A file with another tag is
    // refused, so a changed map can't run on an old mesh.
    const uint64_t tag = Map::Current()->contentHash;
    int polys = nav.polygonCount();
    ASSERT_GT(polys, 0);
    ASSERT_TRUE(nav.SaveBaked(path, tag));
    EXPECT_FALSE(nav.LoadBaked(path, tag + 1));
    EXPECT_TRUE(d.log().ContainsSubstring("was baked from other map data"));
    ASSERT_TRUE(nav.LoadBaked(path, tag));
    EXPECT_EQ(nav.polygonCount(), polys);
    NavMeshPath p;
    EXPECT_TRUE(NavMesh::CalculatePath({-12, 0.25f, -27.5f}, {12, 0.25f, 27.5f}, NavMesh::AllAreas, p));
    EXPECT_EQ(p.status, NavMeshPathStatus::PathComplete);
    // A truncated file is refused, not trusted.
    std::filesystem::resize_file(path, 200);
    EXPECT_FALSE(nav.LoadBaked(path, tag));
  });
  // Outside the lambda, the file is removed even after a failed ASSERT, which returns from the
  // lambda only.
  std::filesystem::remove(path);
}

TEST(NavigationTest, DevicesLoadingOneMapShareItsBuiltMesh) {
  Simulation sim{5};
  Device& a = sim.AddDevice("A");
  Device& b = sim.AddDevice("B");
  auto load = [](Device& d) -> NavMeshSurface& {
    DeviceScope scope(d);
    // EXPECT rather than ASSERT: a failed ASSERT returns without a value, which doesn't compile in
    // a lambda that returns a reference.
    EXPECT_TRUE(d.scenes().LoadSceneNow("Outpost"));
    return NavMeshSurface::Of(d.scenes().activeScene());
  };
  NavMeshSurface& na = load(a);
  NavMeshSurface& nb = load(b);
  EXPECT_TRUE(na.SharesMeshWith(nb));
  // Other settings are another mesh.
  b.Run([&] {
    std::vector<Vector3> v;
    std::vector<uint32_t> idx;
    Map::Current()->NavigationTriangles(v, idx);
    NavMeshBuildSettings wide = Map::Current()->agent;
    wide.agentRadius += 0.2f;
    // Replaces the mesh of this surface alone. Device C, loading the map afterwards, still shares
    // with A.
    nb.Build(v, idx, wide);
    EXPECT_TRUE(nb.isReady());
    EXPECT_FALSE(na.SharesMeshWith(nb));
  });
  // The shared mesh outlives the device that built it.
  Device& c = sim.AddDevice("C");
  NavMeshSurface& nc = load(c);
  EXPECT_TRUE(nc.SharesMeshWith(na));
  // na belongs to the removed device and isn't used past this point; the path below is found
  // through C's own surface.
  sim.RemoveDevice(a);
  c.Run([&] {
    NavMeshPath p;
    EXPECT_TRUE(NavMesh::CalculatePath({-12, 0.25f, -27.5f}, {12, 0.25f, 27.5f}, NavMesh::AllAreas, p));
    EXPECT_EQ(p.status, NavMeshPathStatus::PathComplete);
  });
}

TEST(NavigationTest, LargeBuildsReportProgressOverFrames) {
  Simulation sim{5};
  Device& d = sim.AddDevice("A");
  std::shared_ptr<NavMeshBuildOperation> op;
  d.Run([&] {
    auto m = MapData::Load("maps/Harbor");
    ASSERT_TRUE(m);
    std::vector<Vector3> v;
    std::vector<uint32_t> idx;
    m->NavigationTriangles(v, idx);
    NavMeshSurface& nav = NavMeshSurface::Of(d.scenes().activeScene());
    // Unlike the three-argument Build above, which is ready on return, this one leaves the work to
    // later frames, so op is kept outside the lambda to be polled.
    op = nav.Build(v, idx, m->agent, 4);
    EXPECT_FALSE(op->IsDone());
    EXPECT_FALSE(nav.isReady());
  });
  float last = -1.f;
  bool grew = false;
  ASSERT_TRUE(sim.RunUntil([&] {
    // Compares before last is updated. The first reading only replaces the -1, so growth needs two
    // readings: 0 and then 0.1 sets grew, while a single jump to done doesn't.
    grew = grew || (op->Progress() > last && last >= 0.f);
    last = op->Progress();
    return op->IsDone();
  }, 30.0));
  EXPECT_TRUE(grew);
  EXPECT_FALSE(op->failed);
  d.Run([&] { EXPECT_TRUE(NavMeshSurface::Of(d.scenes().activeScene()).isReady()); });
}

}  // namespace
