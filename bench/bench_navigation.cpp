// Navigation on the larger map (Harbor): path queries across the map through
// NavMesh::CalculatePath and 32 agents updated per frame, each beside its
// floor on the very same mesh (saved and reloaded into bare Detour objects):
// dtNavMeshQuery::findPath + findStraightPath, and a bare dtCrowd update.
#include <benchmark/benchmark.h>

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>

#include "platform/engine/device.h"
#include "platform/physics/map.h"
#include "platform/physics/navigation.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <vector>

using namespace Kelt;

namespace {

// Both path benchmarks walk this many pairs in the same order; the agent benchmarks use the first
// 32, so it must not fall below that.
constexpr int kPairs = 512;

// The map loaded once through the engine, plus the same mesh in bare Detour objects. Both sides of
// a comparison take their end points from pairs, so they differ in the code that runs and not in
// the routes.
struct World {
  Simulation sim{1};
  Device* device = nullptr;
  std::vector<std::pair<Vector3, Vector3>> pairs;  // west half to east half, on the mesh
  dtNavMesh* rawMesh = nullptr;
  dtNavMeshQuery* rawQuery = nullptr;

  World() {
    device = &sim.AddDevice("bench");
    // Map::Current and NavMesh::SamplePosition are not told which device they serve, so the scope
    // must be open before they are called. It also covers LoadRaw below.
    DeviceScope scope(*device);
    device->scenes().LoadSceneNow("Harbor");
    const MapData* m = Map::Current();
    // A fixed seed gives the same pairs on every run of a build, which keeps results comparable.
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uz(m->boundsMin.z, m->boundsMax.z);
    std::uniform_real_distribution<float> west(-58.f, -20.f), east(20.f, 58.f);
    // Draws until 512 pairs are found. If either end has no mesh within reach of the sample, the
    // whole pair is dropped and both ends are drawn again. The stored points are the snapped ones,
    // not the random ones.
    while (pairs.size() < kPairs) {
      NavMeshHit a, b;
      if (!NavMesh::SamplePosition({west(rng), 0.5f, uz(rng)}, a, 2.f)) continue;
      if (!NavMesh::SamplePosition({east(rng), 0.5f, uz(rng)}, b, 2.f)) continue;
      pairs.emplace_back(a.position, b.position);
    }
    LoadRaw(m->contentHash);
  }

  // Reads the baked file written by NavMeshSurface::SaveBaked into a bare dtNavMesh.
  void LoadRaw(uint64_t tag) {
    // The process id in the name keeps two runs at the same time from overwriting each other's
    // file.
    auto path = std::filesystem::temp_directory_path() / ("kelt-bench-" + std::to_string(::getpid()) + ".navmesh");
    NavMeshSurface::Of(device->scenes().activeScene()).SaveBaked(path.string(), tag);
    std::ifstream in(path, std::ios::binary);
    // Read in one piece, so order and types must match what SaveBaked writes. The fields add up to
    // 80 bytes with no padding, as tag falls on offset 8; the first tile record therefore starts
    // at byte 80. A field added here without the same change in the writer would shift everything
    // after it.
    struct Header {
      uint32_t magic, version;
      uint64_t tag;
      float settings[7];
      int32_t tileSize;
      float orig[3];
      float tileWidth, tileHeight;
      int32_t maxTiles, maxPolys, tiles;
    } h{};
    in.read(reinterpret_cast<char*>(&h), sizeof(h));
    dtNavMeshParams p{};
    std::copy(h.orig, h.orig + 3, p.orig);
    p.tileWidth = h.tileWidth;
    p.tileHeight = h.tileHeight;
    p.maxTiles = h.maxTiles;
    p.maxPolys = h.maxPolys;
    rawMesh = dtAllocNavMesh();
    rawMesh->init(&p);
    // Each tile is a 32-bit length followed by that many bytes.
    for (int i = 0; i < h.tiles; ++i) {
      int32_t size = 0;
      in.read(reinterpret_cast<char*>(&size), sizeof(size));
      // The memory has to come from dtAlloc: DT_TILE_FREE_DATA passes it to the mesh, which later
      // releases it with Detour's own free.
      auto* data = static_cast<unsigned char*>(dtAlloc(static_cast<size_t>(size), DT_ALLOC_PERM));
      in.read(reinterpret_cast<char*>(data), size);
      rawMesh->addTile(data, size, DT_TILE_FREE_DATA, 0, nullptr);
    }
    std::filesystem::remove(path);
    rawQuery = dtAllocNavMeshQuery();
    // 4096 is the number of search nodes the query may use, an upper bound on how far one path
    // search can spread.
    rawQuery->init(rawMesh, 4096);
  }
};

// Loads the map on first use and keeps it for the whole process, so the benchmarks share one set
// of pairs.
World& Shared() {
  static World w;
  return w;
}

void BM_PathQuery_Kelt(benchmark::State& state) {
  World& w = Shared();
  DeviceScope scope(*w.device);
  NavMeshPath path;
  // The same 256 corners that the direct version's buffer holds.
  path.corners.reserve(256);
  size_t i = 0, complete = 0;
  for (auto _ : state) {
    auto& [a, b] = w.pairs[i++ % kPairs];
    NavMesh::CalculatePath(a, b, NavMesh::AllAreas, path);
    complete += path.status == NavMeshPathStatus::PathComplete;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["complete%"] = 100.0 * static_cast<double>(complete) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PathQuery_Kelt);

void BM_PathQuery_DetourDirect(benchmark::State& state) {
  World& w = Shared();
  dtQueryFilter filter;
  // Half sizes of the search box: it spans 4 units in x and z and 8 in height around the point.
  const float ext[3] = {2.f, 4.f, 2.f};
  dtPolyRef polys[512];
  float corners[256 * 3];
  size_t i = 0;
  for (auto _ : state) {
    auto& [a, b] = w.pairs[i++ % kPairs];
    dtPolyRef ra = 0, rb = 0;
    float na[3], nb[3];
    // Detour wants three floats in a row, so passing the address of x relies on Vector3 holding x,
    // y and z side by side.
    w.rawQuery->findNearestPoly(&a.x, ext, &filter, &ra, na);
    w.rawQuery->findNearestPoly(&b.x, ext, &filter, &rb, nb);
    int n = 0, nc = 0;
    w.rawQuery->findPath(ra, rb, na, nb, &filter, polys, &n, 512);
    // With no polygons there is nothing to straighten, and nc keeps its 0. corners has three
    // floats for each of the 256 points allowed here.
    if (n > 0) w.rawQuery->findStraightPath(na, nb, polys, n, corners, nullptr, nullptr, &nc, 256);
    benchmark::DoNotOptimize(nc);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PathQuery_DetourDirect);

// 32 agents crossing the map and turning back on arrival; one frame per iteration.
void BM_Agents32_Kelt(benchmark::State& state) {
  // The agents get a simulation of their own, so they stay off the shared World's surface; from
  // that World only the pairs are used.
  Simulation sim{3};
  Device& d = sim.AddDevice("agents");
  DeviceScope scope(d);
  d.scenes().LoadSceneNow("Harbor");
  World& w = Shared();
  std::vector<NavMeshAgent*> agents;
  std::vector<int> legs(32, 0);
  for (int i = 0; i < 32; ++i) {
    GameObject& bot = GameObject::Create("Bot");
    bot.transform().SetPosition(w.pairs[static_cast<size_t>(i)].first);
    auto& a = bot.AddComponent<NavMeshAgent>();
    a.speed = 6.f;
    a.stoppingDistance = 1.f;
    a.SetDestination(w.pairs[static_cast<size_t>(i)].second);
    agents.push_back(&a);
  }
  NavMeshSurface& nav = NavMeshSurface::Of(d.scenes().activeScene());
  for (auto _ : state) {
    for (size_t i = 0; i < agents.size(); ++i) {
      NavMeshAgent& a = *agents[i];
      // An agent without a path is left alone, so its remaining distance is not mistaken for an
      // arrival.
      if (a.hasPath() && a.remainingDistance() <= a.stoppingDistance) {
        auto& pr = w.pairs[i];
        // The agents set out for second. The first arrival makes legs 1, odd, so they turn back to
        // first; the next makes it 2 and sends them to second again.
        a.SetDestination(++legs[i] % 2 ? pr.first : pr.second);
      }
    }
    // Only the navigation surface is stepped, not the whole device, to stay comparable with the
    // bare crowd update.
    nav.Frame(1.f / 60.f);
  }
  state.SetItemsProcessed(state.iterations() * 32);
}
BENCHMARK(BM_Agents32_Kelt);

void BM_Agents32_DetourCrowdDirect(benchmark::State& state) {
  World& w = Shared();
  dtCrowd* crowd = dtAllocCrowd();
  crowd->init(256, 2.f, w.rawMesh);
  crowd->getEditableFilter(0)->setIncludeFlags(0xffff);
  std::vector<int> legs(32, 0);
  // Zeroed first, so fields not set below, the filter index among them, are 0; that is the filter
  // opened up above. The top speed of 6 equals the speed given to the engine's agents.
  dtCrowdAgentParams p{};
  p.radius = 0.5f;
  p.height = 2.f;
  p.maxAcceleration = 8.f;
  p.maxSpeed = 6.f;
  p.collisionQueryRange = 6.f;
  p.pathOptimizationRange = 15.f;
  p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                  DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION;
  p.separationWeight = 2.f;
  const float ext[3] = {2.f, 4.f, 2.f};
  // A move request needs a polygon and a point on it, so the goal is first snapped to the mesh,
  // with the same filter the agents walk by.
  auto target = [&](int i, const Vector3& v) {
    dtPolyRef ref = 0;
    float n[3];
    w.rawQuery->findNearestPoly(&v.x, ext, crowd->getFilter(0), &ref, n);
    crowd->requestMoveTarget(i, ref, n);
  };
  for (int i = 0; i < 32; ++i) {
    // A new crowd hands out its slots from 0 upwards, so agent i gets index i. The frame loop
    // counts on this when it looks agents up by i.
    int idx = crowd->addAgent(&w.pairs[static_cast<size_t>(i)].first.x, &p);
    target(idx, w.pairs[static_cast<size_t>(i)].second);
  }
  for (auto _ : state) {
    for (int i = 0; i < 32; ++i) {
      const dtCrowdAgent* ag = crowd->getAgent(i);
      const float* t = ag->targetPos;
      // Right after a new request the target is not yet valid, so an agent cannot be turned round
      // twice for one arrival. The distance of 1 matches the stoppingDistance of the engine's
      // agents.
      if (ag->targetState == DT_CROWDAGENT_TARGET_VALID && dtVdist(ag->npos, t) <= 1.f) {
        auto& pr = w.pairs[static_cast<size_t>(i)];
        target(i, ++legs[static_cast<size_t>(i)] % 2 ? pr.first : pr.second);
      }
    }
    crowd->update(1.f / 60.f, nullptr);
  }
  state.SetItemsProcessed(state.iterations() * 32);
  dtFreeCrowd(crowd);
}
BENCHMARK(BM_Agents32_DetourCrowdDirect);

// Building the larger map's mesh from scratch with Recast (scene load without a baked file).
void BM_BuildHarborMesh(benchmark::State& state) {
  Simulation sim{4};
  Device& d = sim.AddDevice("build");
  DeviceScope scope(d);
  // The map data is loaded directly, without its scene, and the triangles are gathered once before
  // the loop, so the timing covers Build alone.
  auto m = MapData::Load("maps/Harbor");
  std::vector<Vector3> v;
  std::vector<uint32_t> idx;
  m->NavigationTriangles(v, idx);
  NavMeshSurface& nav = NavMeshSurface::Of(d.scenes().activeScene());
  for (auto _ : state) {
    nav.Build(v, idx, m->agent, 1 << 30);
    benchmark::DoNotOptimize(nav.polygonCount());
  }
  state.counters["tiles"] = nav.tileCount();
  state.counters["polys"] = nav.polygonCount();
}
BENCHMARK(BM_BuildHarborMesh)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
