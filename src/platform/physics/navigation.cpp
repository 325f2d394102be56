/*
 * Builds walkable meshes from triangle geometry with Recast, answers path queries on them with
 * Detour, and moves agents across them in a Detour crowd. A surface gets its mesh from an earlier
 * build of the same input, from a new tile-by-tile build or from a baked file; the three routes
 * end in Finish, which makes the query and crowd and adds the waiting agents. After that, Frame
 * feeds agent changes into the crowd, steps it and writes the results back to the transforms.
 * Surface and agent share a State record, whose crowd slot is -1 whenever the agent is outside the
 * crowd. The crowd works at ground level while a transform sits baseOffset above it, so positions
 * are shifted when they cross over.
 */
#include "platform/physics/navigation.h"

#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/time.h"

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourNavMeshQuery.h>
#include <Recast.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>

namespace Kelt {

namespace {
// Crowd slots per surface; once they are taken, addAgent returns -1 and the agent stays outside
// the crowd.
constexpr int kMaxAgents = 256;
// The crowd is initialised with this radius and ParamsOf clamps to it, so the two must stay in
// step. Warp also sizes its search box from it.
constexpr float kMaxAgentRadius = 2.f;
// Sizes the stack arrays that receive polygon corridors; a route needing more polygons comes back
// cut short.
constexpr int kMaxPathPolys = 512;
constexpr int kMaxCorners = 256;
// Compared as a native integer; the four characters appear in this order in the file on a
// little-endian machine.
constexpr uint32_t kBakedMagic = 0x5641'4e4b;  // "KNAV"
constexpr uint32_t kBakedVersion = 1;

// Detour takes positions as float[3], so this relies on x, y and z lying next to each other in
// Vector3. The pointer is good for as long as the vector lives.
inline const float* P(const Vector3& v) { return &v.x; }

// The deleter travels with the pointer, because Detour objects must go back through Detour's own
// free function. A failed allocation gives a pointer that tests false, which callers check.
std::shared_ptr<dtNavMesh> NewNavMesh() { return std::shared_ptr<dtNavMesh>(dtAllocNavMesh(), dtFreeNavMesh); }
struct QueryDeleter {
  void operator()(dtNavMeshQuery* q) const { dtFreeNavMeshQuery(q); }
};
struct CrowdDeleter {
  void operator()(dtCrowd* c) const { dtFreeCrowd(c); }
};

// Build sizes go through these two clamps, so a zero or huge setting can't cause a division by
// zero or an endless grid. The tile count and Config must use the same clamped values to agree.
float CellSize(const NavMeshBuildSettings& s) { return std::clamp(s.cellSize, 0.05f, 10.f); }
int TileCells(const NavMeshBuildSettings& s) { return std::clamp(s.tileSize, 16, 256); }

// Bit n of the mask admits area n: a mask of 5 selects areas 0 and 2, and -1 selects all sixteen.
// Bits above 15 are dropped because Detour's polygon flags are 16 bits wide.
dtQueryFilter FilterFor(int areaMask) {
  dtQueryFilter f;
  // Polygons carry flag 1 << area; the mask selects areas.
  f.setIncludeFlags(static_cast<unsigned short>(areaMask & 0xffff));
  f.setExcludeFlags(0);
  return f;
}
}  // namespace

// Counts the tiles over the x and z extents; height plays no part. With 0.25 cells and 64-cell
// tiles a tile is 16 units wide, so a 100 by 40 area needs 7 * 3 = 21 tiles.
long long NavMeshTileCount(const Vector3& boundsMin, const Vector3& boundsMax, const NavMeshBuildSettings& settings) {
  // Doubles and a cap: a far-off point must give a large count, never an overflow.
  const double tile = static_cast<double>(CellSize(settings)) * TileCells(settings);
  auto side = [tile](float lo, float hi) {
    // A flat or inverted extent becomes 0 here and then counts as one tile. With each side capped
    // at 1e9, the product is at most 1e18, which still fits a long long.
    const double n = std::ceil(std::max(0.0, static_cast<double>(hi) - lo) / tile);
    return std::clamp(n, 1.0, 1e9);
  };
  return static_cast<long long>(side(boundsMin.x, boundsMax.x) * side(boundsMin.z, boundsMax.z));
}

// The link between an agent and its surface, made in OnEnable. It is deleted by OnDisable, or by
// the surface's destructor if the surface goes first.
struct NavMeshAgent::State {
  // Not owned. The surface's destructor clears the agent's state_, so the agent can't reach a dead
  // surface through it.
  NavMeshSurfaceImpl* surface = nullptr;
  NavMeshAgent* agent = nullptr;
  int idx = -1;              // crowd slot, -1 while waiting for the mesh
  uint64_t stamp = 0;        // transform stamp after our last write
  Vector3 placed{0.f};       // the transform's position at that stamp
  // Asks the next Frame to push fresh parameters into the crowd.
  bool paramsDirty = true;
  bool arrived = false;
  bool requested = false;    // a target is requested in the crowd
  // The point on the mesh that was really requested; UpdateStatus compares it with the wanted
  // destination.
  Vector3 snappedTarget{0.f};
  // This record's place in the surface's agents list, kept current so that OnDisable can remove it
  // without a search.
  size_t index = 0;
  // The values Frame last saw. Starting at -1, they differ from ordinary settings, so the first
  // Frame refreshes the parameters.
  float appliedSpeed = -1.f, appliedAccel = -1.f, appliedRadius = -1.f;
};

namespace {
// Compares the raw settings, before clamping, and by exact float equality. Two settings that clamp
// to the same build count as different, which costs a second build but can't hand out a wrong
// mesh. A new setting that affects the build must be added here.
bool SameSettings(const NavMeshBuildSettings& a, const NavMeshBuildSettings& b) {
  return a.agentRadius == b.agentRadius && a.agentHeight == b.agentHeight && a.agentClimb == b.agentClimb &&
         a.agentSlope == b.agentSlope && a.cellSize == b.cellSize && a.cellHeight == b.cellHeight &&
         a.tileSize == b.tileSize && a.minRegionArea == b.minRegionArea;
}

// Meshes built in this process, by their exact input: the devices of a
// simulation load the same maps, and a built mesh never changes (each
// surface keeps its own query and crowd), so they share one. An entry lives
// as long as some surface holds its mesh.
class BuiltMeshes {
 public:
  // A function-local static, so its first use is thread-safe and the devices of the process see
  // one cache.
  static BuiltMeshes& Instance() {
    static BuiltMeshes b;
    return b;
  }
  std::shared_ptr<dtNavMesh> Find(const std::vector<float>& verts, const std::vector<int>& tris,
                                  const NavMeshBuildSettings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    Prune();
    // The cheap settings test comes first and the long vertex comparison last. lock() can still
    // fail after Prune, since another thread may drop the last reference without taking this
    // mutex.
    for (const Entry& e : entries_)
      if (SameSettings(e.settings, settings) && e.tris == tris && e.verts == verts)
        if (auto mesh = e.mesh.lock()) return mesh;
    return nullptr;
  }
  // Takes the arrays by value so that a finished job can move its buffers in. It doesn't look for
  // an equal entry; Find returns the first live match.
  void Add(std::vector<float> verts, std::vector<int> tris, const NavMeshBuildSettings& settings,
           const std::shared_ptr<dtNavMesh>& mesh) {
    std::lock_guard<std::mutex> lock(mutex_);
    Prune();
    entries_.push_back({std::move(verts), std::move(tris), settings, mesh});
  }

 private:
  struct Entry {
    std::vector<float> verts;
    std::vector<int> tris;
    NavMeshBuildSettings settings;
    // Weak, so the cache itself doesn't keep a mesh in memory after the last surface lets go of
    // it.
    std::weak_ptr<dtNavMesh> mesh;
  };
  // The caller must hold mutex_.
  void Prune() {
    std::erase_if(entries_, [](const Entry& e) { return e.mesh.expired(); });
  }
  std::mutex mutex_;
  std::vector<Entry> entries_;
};
}  // namespace

// Holds the working state behind one surface. Declaration order matters: members are destroyed in
// reverse, so the crowd and the query go before the mesh they point into.
struct NavMeshSurfaceImpl {
  Scene* scene = nullptr;
  NavMeshBuildSettings settings;
  std::shared_ptr<dtNavMesh> mesh;  // shared by surfaces built from the same input (BuiltMeshes)
  std::unique_ptr<dtNavMeshQuery, QueryDeleter> query;
  std::unique_ptr<dtCrowd, CrowdDeleter> crowd;
  // Shared with the caller of Build, who watches progress, done and failed on it. Clear leaves it
  // alone.
  std::shared_ptr<NavMeshBuildOperation> op;
  // The enabled agents, in the crowd or not. Frame walks the list with range-for loops, so it must
  // not grow or shrink while Frame runs.
  std::vector<NavMeshAgent::State*> agents;
  // False turns off Recast's logging and timers.
  rcContext ctx{false};

  // Build input kept while tiles remain.
  struct BuildJob {
    std::vector<float> verts;
    std::vector<int> tris;
    std::vector<unsigned char> areas;
    std::vector<float> triBounds;  // minx, minz, maxx, maxz per triangle
    float bmin[3], bmax[3];
    // next counts tiles row by row: with tilesX = 5, tile 7 is x = 2, z = 1.
    int tilesX = 0, tilesZ = 0, next = 0;
  };
  std::unique_ptr<BuildJob> job;

  // Agents may outlive the surface. Clearing their state_ turns their later OnDisable into a no-op
  // and frees the records that nobody else would.
  ~NavMeshSurfaceImpl() {
    for (auto* s : agents) {
      s->agent->state_ = nullptr;
      delete s;
    }
  }

  // The mesh object exists from the start of a build, so the job test is what marks a half-filled
  // mesh as unfinished.
  bool ready() const { return mesh && query && crowd && !job; }

  // Agents stay registered with slot -1, so the next Finish can add them to the new crowd. The
  // crowd and query are dropped before the mesh because they point into it.
  void Clear() {
    for (auto* s : agents) s->idx = -1;
    crowd.reset();
    query.reset();
    mesh.reset();
    job.reset();
  }

  // ---- Build ----

  rcConfig Config() const {
    rcConfig c{};
    const auto& s = settings;
    // Every voxel count below stays well inside an int whatever the settings say.
    c.cs = CellSize(s);
    // From here lengths become voxel counts, rounded to the cautious side: needed height and
    // radius go up, climb goes down. With 0.25 voxels, a radius of 0.6 is 2.4 cells and becomes 3,
    // while a climb of 0.6 becomes 2.
    c.ch = std::clamp(s.cellHeight, 0.02f, 10.f);
    c.walkableSlopeAngle = std::clamp(s.agentSlope, 0.f, 89.f);
    c.walkableHeight = static_cast<int>(std::ceil(std::clamp(s.agentHeight, 0.f, 100.f) / c.ch));
    c.walkableClimb = static_cast<int>(std::floor(std::clamp(s.agentClimb, 0.f, 100.f) / c.ch));
    c.walkableRadius = static_cast<int>(std::ceil(std::clamp(s.agentRadius, 0.f, 100.f) / c.cs));
    // Recast wants this in cells; 12 world units are 48 cells at a cell size of 0.25.
    c.maxEdgeLen = static_cast<int>(12.f / c.cs);
    c.maxSimplificationError = 1.3f;
    // Areas are divided by the area of one cell: 2 square units at 0.25 are 2 / 0.0625 = 32 cells.
    c.minRegionArea = static_cast<int>(std::clamp(s.minRegionArea, 0.f, 1e4f) / (c.cs * c.cs));
    c.mergeRegionArea = static_cast<int>(20.f / (c.cs * c.cs));
    // Detour's own limit per polygon; dtCreateNavMeshData refuses more.
    c.maxVertsPerPoly = 6;
    c.tileSize = TileCells(s);
    // Each tile is built with a margin of neighbouring geometry, so erosion by the agent radius
    // gives the same result on both sides of a seam. A radius of 3 cells gives a border of 6, and
    // a 64-cell tile is then voxelised 76 cells wide.
    c.borderSize = c.walkableRadius + 3;
    c.width = c.tileSize + c.borderSize * 2;
    c.height = c.tileSize + c.borderSize * 2;
    c.detailSampleDist = c.cs * 6.f;
    c.detailSampleMaxError = c.ch;
    return c;
  }

  // Returns true in two cases: a shared mesh was found and the surface is already finished with no
  // job, or a job now waits for BuildSome. On false the surface is left cleared. The settings must
  // be stored beforehand, since Config and the cache lookup read them.
  bool StartBuild(const std::vector<Vector3>& vertices, const std::vector<uint32_t>& indices) {
    Clear();
    if (vertices.empty() || indices.size() < 3) return false;
    auto j = std::make_unique<BuildJob>();
    j->verts.reserve(vertices.size() * 3);
    for (auto& v : vertices) j->verts.insert(j->verts.end(), {v.x, v.y, v.z});
    // Leftover indices that don't fill a triangle are ignored: 8 indices give 2 triangles.
    const size_t nt = indices.size() / 3;
    j->tris.reserve(nt * 3);
    for (size_t i = 0; i < nt * 3; ++i) {
      // Recast indexes the vertex array without checks, so a bad index has to stop the build here.
      if (indices[i] >= vertices.size()) return false;
      j->tris.push_back(static_cast<int>(indices[i]));
    }
    // No tiles need building, but this surface still needs its own query and crowd, which Finish
    // makes.
    if (auto built = BuiltMeshes::Instance().Find(j->verts, j->tris, settings)) {
      mesh = std::move(built);
      op = std::make_shared<NavMeshBuildOperation>();
      Finish();
      return true;
    }
    rcCalcBounds(j->verts.data(), static_cast<int>(vertices.size()), j->bmin, j->bmax);
    j->areas.assign(nt, 0);
    // Triangles gentler than the slope limit get RC_WALKABLE_AREA; steeper ones keep 0. They are
    // still rasterised, so they block movement as obstacles.
    rcMarkWalkableTriangles(&ctx, Config().walkableSlopeAngle, j->verts.data(), static_cast<int>(vertices.size()),
                            j->tris.data(), static_cast<int>(nt), j->areas.data());
    j->triBounds.resize(nt * 4);
    for (size_t t = 0; t < nt; ++t) {
      // Inverted start values, so the first corner replaces them. The boxes let BuildTile skip
      // distant triangles without touching their vertices.
      float mnx = 1e30f, mnz = 1e30f, mxx = -1e30f, mxz = -1e30f;
      for (int k = 0; k < 3; ++k) {
        const float* v = &j->verts[static_cast<size_t>(j->tris[t * 3 + k]) * 3];
        mnx = std::min(mnx, v[0]);
        mxx = std::max(mxx, v[0]);
        mnz = std::min(mnz, v[2]);
        mxz = std::max(mxz, v[2]);
      }
      j->triBounds[t * 4 + 0] = mnx;
      j->triBounds[t * 4 + 1] = mnz;
      j->triBounds[t * 4 + 2] = mxx;
      j->triBounds[t * 4 + 3] = mxz;
    }
    rcConfig cfg = Config();
    const long long tileCount = NavMeshTileCount(Vector3(j->bmin[0], j->bmin[1], j->bmin[2]),
                                                 Vector3(j->bmax[0], j->bmax[1], j->bmax[2]), settings);
    // Checked before the grid is computed in ints below, where a huge extent could overflow.
    if (tileCount > kMaxNavMeshTiles) return false;
    int gw = 0, gh = 0;
    rcCalcGridSize(j->bmin, j->bmax, cfg.cs, &gw, &gh);
    // Rounds up so a partial tile at the far edge is kept: 130 cells with 64-cell tiles give (130
    // + 63) / 64 = 3.
    j->tilesX = (gw + cfg.tileSize - 1) / cfg.tileSize;
    j->tilesZ = (gh + cfg.tileSize - 1) / cfg.tileSize;
    int tiles = std::max(1, j->tilesX * j->tilesZ);
    // A 32-bit polygon reference holds a salt, a tile index and a polygon index, and Detour wants
    // at least 10 bits for the salt, which leaves 22 to share. 100 tiles round up to 128, or 7
    // bits, leaving 15 bits for 32768 polygons per tile. The cap of 14 keeps at least 8 bits for
    // polygons.
    int tileBits = std::min(14, static_cast<int>(dtIlog2(dtNextPow2(static_cast<unsigned>(tiles)))));
    int polyBits = 22 - tileBits;
    dtNavMeshParams params{};
    // Tile (0, 0) starts at the lowest corner of the bounds; BuildTile places tiles from the same
    // corner.
    dtVcopy(params.orig, j->bmin);
    params.tileWidth = cfg.tileSize * cfg.cs;
    params.tileHeight = cfg.tileSize * cfg.cs;
    params.maxTiles = 1 << tileBits;
    params.maxPolys = 1 << polyBits;
    mesh = NewNavMesh();
    if (!mesh || dtStatusFailed(mesh->init(&params))) {
      mesh.reset();
      return false;
    }
    // From here ready() is false until BuildSome has worked through the tiles.
    job = std::move(j);
    op = std::make_shared<NavMeshBuildOperation>();
    return true;
  }

  // Runs the Recast pipeline for one tile and adds the result to the mesh. A tile without walkable
  // ground, or one where a step fails, is simply left out, and the build goes on.
  void BuildTile(int tx, int tz) {
    BuildJob& j = *job;
    rcConfig cfg = Config();
    const float tcs = cfg.tileSize * cfg.cs;
    // x and z span one tile, while y spans the whole world, so stacked floors land in the same
    // tile.
    cfg.bmin[0] = j.bmin[0] + tx * tcs;
    cfg.bmin[1] = j.bmin[1];
    cfg.bmin[2] = j.bmin[2] + tz * tcs;
    cfg.bmax[0] = j.bmin[0] + (tx + 1) * tcs;
    cfg.bmax[1] = j.bmax[1];
    cfg.bmax[2] = j.bmin[2] + (tz + 1) * tcs;
    const float border = cfg.borderSize * cfg.cs;
    // Widens the box by the border. With 16-unit tiles and a 1.5-unit border, tile 1 covers 14.5
    // to 33.5 from the origin.
    cfg.bmin[0] -= border;
    cfg.bmin[2] -= border;
    cfg.bmax[0] += border;
    cfg.bmax[2] += border;

    std::vector<int> tris;
    std::vector<unsigned char> areas;
    const size_t nt = j.areas.size();
    for (size_t t = 0; t < nt; ++t) {
      const float* b = &j.triBounds[t * 4];
      // Keeps a triangle if its box overlaps or touches the widened tile, so a triangle on a seam
      // goes into both neighbours.
      if (b[0] > cfg.bmax[0] || b[2] < cfg.bmin[0] || b[1] > cfg.bmax[2] || b[3] < cfg.bmin[2]) continue;
      tris.insert(tris.end(), {j.tris[t * 3], j.tris[t * 3 + 1], j.tris[t * 3 + 2]});
      areas.push_back(j.areas[t]);
    }
    if (tris.empty()) return;
    // The full vertex array is passed on, as the picked triangles still hold their original
    // indices.
    const int nv = static_cast<int>(j.verts.size() / 3);
    const int ntile = static_cast<int>(areas.size());

    rcHeightfield* solid = rcAllocHeightfield();
    rcCompactHeightfield* chf = nullptr;
    rcContourSet* cset = nullptr;
    rcPolyMesh* pmesh = nullptr;
    rcPolyMeshDetail* dmesh = nullptr;
    // Captures by reference, so it frees what the pointers hold at the time of the call, including
    // those assigned later. The free functions accept null. Don't add a return between here and
    // the call at the end.
    auto cleanup = [&] {
      rcFreeHeightField(solid);
      rcFreeCompactHeightfield(chf);
      rcFreeContourSet(cset);
      rcFreePolyMesh(pmesh);
      rcFreePolyMeshDetail(dmesh);
    };
    // The && chains stop at the first failure, and each later stage tests ok, so no stage reads a
    // missing result.
    bool ok = solid && rcCreateHeightfield(&ctx, *solid, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cfg.cs, cfg.ch) &&
              rcRasterizeTriangles(&ctx, j.verts.data(), nv, tris.data(), areas.data(), ntile, *solid,
                                   cfg.walkableClimb);
    if (ok) {
      // This filter comes first because it can mark spans walkable again; after the other two, it
      // would undo their work at ledges and low ceilings.
      rcFilterLowHangingWalkableObstacles(&ctx, cfg.walkableClimb, *solid);
      rcFilterLedgeSpans(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid);
      rcFilterWalkableLowHeightSpans(&ctx, cfg.walkableHeight, *solid);
      chf = rcAllocCompactHeightfield();
      // Order matters: erosion shrinks the ground by the agent radius before regions are formed,
      // and rcBuildRegions reads the distance field built just before it.
      ok = chf && rcBuildCompactHeightfield(&ctx, cfg.walkableHeight, cfg.walkableClimb, *solid, *chf) &&
           rcErodeWalkableArea(&ctx, cfg.walkableRadius, *chf) && rcBuildDistanceField(&ctx, *chf) &&
           rcBuildRegions(&ctx, *chf, cfg.borderSize, cfg.minRegionArea, cfg.mergeRegionArea);
    }
    if (ok) {
      cset = rcAllocContourSet();
      // No contours means no walkable ground in this tile, which ends the pipeline without an
      // error.
      ok = cset && rcBuildContours(&ctx, *chf, cfg.maxSimplificationError, cfg.maxEdgeLen, *cset) &&
           cset->nconts > 0;
    }
    if (ok) {
      pmesh = rcAllocPolyMesh();
      dmesh = rcAllocPolyMeshDetail();
      ok = pmesh && dmesh && rcBuildPolyMesh(&ctx, *cset, cfg.maxVertsPerPoly, *pmesh) &&
           rcBuildPolyMeshDetail(&ctx, *pmesh, *chf, cfg.detailSampleDist, cfg.detailSampleMaxError, *dmesh);
    }
    if (ok && pmesh->npolys > 0) {
      for (int i = 0; i < pmesh->npolys; ++i) {
        // RC_WALKABLE_AREA is 63, too large for a 16-bit flag and for the shift below. Mapped to
        // area 0 it gives flag 1, which FilterFor matches with mask bit 0.
        if (pmesh->areas[i] == RC_WALKABLE_AREA) pmesh->areas[i] = 0;
        pmesh->flags[i] = static_cast<unsigned short>(1u << pmesh->areas[i]);
      }
      dtNavMeshCreateParams p{};
      p.verts = pmesh->verts;
      p.vertCount = pmesh->nverts;
      p.polys = pmesh->polys;
      p.polyAreas = pmesh->areas;
      p.polyFlags = pmesh->flags;
      p.polyCount = pmesh->npolys;
      p.nvp = pmesh->nvp;
      p.detailMeshes = dmesh->meshes;
      p.detailVerts = dmesh->verts;
      p.detailVertsCount = dmesh->nverts;
      p.detailTris = dmesh->tris;
      p.detailTriCount = dmesh->ntris;
      // These three are in world units, unlike the voxel counts in cfg.
      p.walkableHeight = settings.agentHeight;
      p.walkableRadius = settings.agentRadius;
      p.walkableClimb = settings.agentClimb;
      p.tileX = tx;
      p.tileY = tz;
      p.tileLayer = 0;
      // Taken from the polygon mesh because Recast has already removed the border from its bounds;
      // the bounds in cfg still include it.
      dtVcopy(p.bmin, pmesh->bmin);
      dtVcopy(p.bmax, pmesh->bmax);
      p.cs = cfg.cs;
      p.ch = cfg.ch;
      p.buildBvTree = true;
      unsigned char* data = nullptr;
      int size = 0;
      if (dtCreateNavMeshData(&p, &data, &size)) {
        // DT_TILE_FREE_DATA hands the buffer to the mesh, but only when addTile succeeds. On
        // failure it is still ours to free.
        if (dtStatusFailed(mesh->addTile(data, size, DT_TILE_FREE_DATA, 0, nullptr))) dtFree(data);
      }
    }
    cleanup();
  }

  // Builds up to `count` tiles; true when the build is complete.
  bool BuildSome(int count) {
    if (!job) return true;
    const int total = job->tilesX * job->tilesZ;
    // Stops at the last tile however large count is, so callers may pass a huge number to finish
    // everything.
    for (int k = 0; k < count && job->next < total; ++k, ++job->next)
      BuildTile(job->next % job->tilesX, job->next / job->tilesX);
    // 64 of 256 tiles give 0.25. An empty grid counts as complete rather than dividing by zero.
    op->progress = total > 0 ? static_cast<float>(job->next) / static_cast<float>(total) : 1.f;
    if (job->next < total) return false;
    // The mesh becomes shareable once its last tile is in, so other surfaces can't pick up a
    // partial one.
    BuiltMeshes::Instance().Add(std::move(job->verts), std::move(job->tris), settings, mesh);
    // Must come before Finish: TryAdd needs ready(), which is false while a job exists, and the
    // agents would not join.
    job.reset();
    Finish();
    return true;
  }

  // The common end of a build, a cache hit and a baked load. On failure the operation is still
  // marked done, with failed set as well, so whoever waits on it must look at both.
  void Finish() {
    query.reset(dtAllocNavMeshQuery());
    crowd.reset(dtAllocCrowd());
    // 4096 is the size of the query's search node pool; a search that runs out of nodes returns a
    // partial path.
    if (!query || dtStatusFailed(query->init(mesh.get(), 4096)) || !crowd ||
        !crowd->init(kMaxAgents, kMaxAgentRadius, mesh.get())) {
      Debug::LogError("Navigation mesh of scene '" + scene->name() + "' could not be prepared");
      query.reset();
      crowd.reset();
      if (op) op->failed = true;
    }
    if (crowd) {
      // Avoidance samples 11 velocities on two refinements (the library's
      // default takes 15 on five, several times the cost per agent for
      // steering no one sees in a headless match).
      dtObstacleAvoidanceParams avoid = *crowd->getObstacleAvoidanceParams(0);
      // 5 directions on 2 rings plus the centre make the 11 samples. Slot 0 is the one ParamsOf
      // selects with obstacleAvoidanceType.
      avoid.adaptiveDivs = 5;
      avoid.adaptiveRings = 2;
      avoid.adaptiveDepth = 2;
      crowd->setObstacleAvoidanceParams(0, &avoid);
      // Filter 0 is the one ParamsOf selects with queryFilterType. It accepts all sixteen area
      // flags.
      dtQueryFilter* f = crowd->getEditableFilter(0);
      f->setIncludeFlags(0xffff);
      f->setExcludeFlags(0);
    }
    if (!op) op = std::make_shared<NavMeshBuildOperation>();
    op->progress = 1.f;
    op->done = true;
    // Agents enabled before the mesh existed join now and ask for their stored destinations.
    for (auto* s : agents) TryAdd(*s);
  }

  int TileCount() const {
    if (!mesh) return 0;
    int n = 0;
    // The const pointer picks Detour's public getTile; the non-const overload is private.
    const dtNavMesh* m = mesh.get();
    // The slots up to maxTiles are a pool with gaps; a slot without a header is empty.
    for (int i = 0; i < m->getMaxTiles(); ++i)
      if (const dtMeshTile* t = m->getTile(i); t && t->header) ++n;
    return n;
  }
  int PolyCount() const {
    if (!mesh) return 0;
    int n = 0;
    const dtNavMesh* m = mesh.get();
    for (int i = 0; i < m->getMaxTiles(); ++i)
      if (const dtMeshTile* t = m->getTile(i); t && t->header) n += t->header->polyCount;
    return n;
  }

  // ---- Queries ----

  dtPolyRef Nearest(const Vector3& p, const Vector3& ext, const dtQueryFilter& f, Vector3& out) const {
    // Finds the closest polygon within a box reaching ext to either side of p, and puts the point
    // on it in out.
    if (!query) return 0;
    dtPolyRef ref = 0;
    float nearest[3] = {p.x, p.y, p.z};
    // A search that finds nothing can still succeed with a ref of 0, so callers must test the ref
    // before using out.
    if (dtStatusFailed(query->findNearestPoly(P(p), P(ext), &f, &ref, nearest))) return 0;
    out = Vector3(nearest[0], nearest[1], nearest[2]);
    return ref;
  }

  // ---- Agents ----

  dtCrowdAgentParams ParamsOf(const NavMeshAgent& a, bool halted) const {
    // Builds a full parameter set from the agent's fields. A halted agent stays in the crowd with
    // a top speed of zero, so the others still steer around it.
    dtCrowdAgentParams p{};
    p.radius = std::clamp(a.radius, 0.05f, kMaxAgentRadius);
    p.height = std::max(0.1f, a.height);
    p.maxAcceleration = std::max(0.f, a.acceleration);
    p.maxSpeed = halted ? 0.f : std::max(0.f, a.speed);
    // Both ranges grow with the agent: a radius of 0.5 looks for neighbours within 6 units and
    // shortcuts its path within 15.
    p.collisionQueryRange = p.radius * 12.f;
    p.pathOptimizationRange = p.radius * 30.f;
    p.updateFlags = DT_CROWD_ANTICIPATE_TURNS | DT_CROWD_OPTIMIZE_VIS | DT_CROWD_OPTIMIZE_TOPO |
                    DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION;
    p.obstacleAvoidanceType = 0;
    p.separationWeight = 2.f;
    p.queryFilterType = 0;
    return p;
  }

  // Does nothing if the agent is already in the crowd or the mesh isn't ready, so Finish, OnEnable
  // and Frame can call it freely.
  void TryAdd(NavMeshAgent::State& s) {
    if (s.idx >= 0 || !ready()) return;
    NavMeshAgent& a = *s.agent;
    // Undoes baseOffset to get the ground point under the transform.
    Vector3 pos = a.transform().position() - Vector3(0.f, a.baseOffset, 0.f);
    dtCrowdAgentParams p = ParamsOf(a, a.stopped_);
    s.idx = crowd->addAgent(P(pos), &p);
    if (s.idx < 0) {
      Debug::LogWarning("Navigation agent '" + a.name() + "' could not join the crowd (too many agents)");
      return;
    }
    s.paramsDirty = false;
    s.arrived = false;
    s.requested = false;
    Stamp(s);
    // A destination set before the agent could join was kept, and is requested now.
    if (a.hasDestination_) Request(s, a.destination_);
  }

  // Remembers the transform as we leave it, to tell another's move from ours.
  static void Stamp(NavMeshAgent::State& s) {
    // Call this after writing the transform; a write that comes later looks like an outside move
    // to Frame and causes a warp.
    const Transform& t = s.agent->transform();
    s.stamp = t.changeStamp();
    s.placed = t.position();
  }

  // The crowd may give the freed slot to another agent, so idx is cleared at once. The destination
  // stays on the agent and is requested again when it rejoins.
  void RemoveFromCrowd(NavMeshAgent::State& s) {
    if (s.idx >= 0 && crowd) crowd->removeAgent(s.idx);
    s.idx = -1;
    s.requested = false;
  }

  // Snaps the target to the mesh and asks the crowd for a path. True means the request was
  // accepted, not that a path exists: the crowd searches during its updates, and UpdateStatus
  // reports the outcome later.
  bool Request(NavMeshAgent::State& s, const Vector3& target) {
    NavMeshAgent& a = *s.agent;
    if (s.idx < 0 || !ready()) {
      a.status_ = NavMeshPathStatus::PathInvalid;
      return false;
    }
    const dtCrowdAgent* ag = crowd->getAgent(s.idx);
    // addAgent hands out a slot even when no polygon is near; such an agent is in the invalid
    // state and can't be given a target.
    if (!ag || ag->state == DT_CROWDAGENT_STATE_INVALID) {
      a.status_ = NavMeshPathStatus::PathInvalid;
      s.requested = false;
      return false;
    }
    dtQueryFilter f = FilterFor(a.areaMask);
    Vector3 snapped;
    dtPolyRef ref = Nearest(target, Vector3(4.f, 4.f, 4.f), f, snapped);
    if (!ref) {
      // Drops the old target as well, so the agent doesn't go on walking to its former
      // destination.
      crowd->resetMoveTarget(s.idx);
      s.requested = false;
      a.status_ = NavMeshPathStatus::PathInvalid;
      return false;
    }
    s.snappedTarget = snapped;
    s.arrived = false;
    s.requested = crowd->requestMoveTarget(s.idx, ref, P(snapped));
    if (!s.requested) a.status_ = NavMeshPathStatus::PathInvalid;
    return s.requested;
  }

  // Adds up the path through the corners the crowd currently knows. From (0,0,0) by (3,0,0) to
  // (3,0,4) that is 3 + 4 = 7. Infinity stands for "no path yet", so such an agent can't count as
  // arrived.
  float Remaining(const NavMeshAgent::State& s) const {
    if (s.idx < 0 || !crowd || !s.requested) return Mathf::Infinity;
    const dtCrowdAgent* ag = crowd->getAgent(s.idx);
    if (!ag || ag->targetState != DT_CROWDAGENT_TARGET_VALID) return Mathf::Infinity;
    float d = 0.f;
    const float* prev = ag->npos;
    for (int i = 0; i < ag->ncorners; ++i) {
      const float* c = &ag->cornerVerts[i * 3];
      d += dtVdist(prev, c);
      prev = c;
    }
    // The crowd keeps just the next few corners. If the last one isn't the end, the rest is taken
    // as a straight line, so the result for a winding path is a lower bound.
    if (ag->ncorners == 0 || !(ag->cornerFlags[ag->ncorners - 1] & DT_STRAIGHTPATH_END))
      d += dtVdist(prev, ag->targetPos);
    return d;
  }

  // While the search is still pending, neither branch applies and the previous status stays.
  void UpdateStatus(NavMeshAgent::State& s) {
    NavMeshAgent& a = *s.agent;
    if (s.idx < 0 || !s.requested) return;
    const dtCrowdAgent* ag = crowd->getAgent(s.idx);
    if (ag->targetState == DT_CROWDAGENT_TARGET_FAILED) {
      a.status_ = NavMeshPathStatus::PathInvalid;
    } else if (ag->targetState == DT_CROWDAGENT_TARGET_VALID) {
      // Partial when the corridor stops short, or the destination itself is off the mesh.
      Vector3 d = a.destination_ - s.snappedTarget;
      // Small snapping offsets are tolerated. With radius 0.5 and height 2, a destination 0.4 to
      // the side or 0.9 above its snapped point still counts as reached, while 0.6 to the side
      // makes the path partial.
      bool offMesh = std::hypot(d.x, d.z) > std::max(0.1f, a.radius) ||
                     std::abs(d.y) > std::max(0.5f, a.height * 0.5f);
      a.status_ = ag->partial || offMesh ? NavMeshPathStatus::PathPartial : NavMeshPathStatus::PathComplete;
    }
  }

  // Works in two passes around the crowd step: first outside changes go into the crowd, then its
  // results go out to the transforms. A pending build advances first, by up to 64 tiles.
  void Frame(float dt) {
    if (job) BuildSome(64);
    if (!ready() || agents.empty()) return;
    for (auto* s : agents) {
      NavMeshAgent& a = *s->agent;
      if (s->idx < 0) {
        TryAdd(*s);
        if (s->idx < 0) continue;
      }
      // Moved by someone else: start again from there. A turn alone (a bot
      // facing its target) keeps the agent's path and speed.
      if (a.transform().changeStamp() != s->stamp) {
        if (a.transform().position() != s->placed) {
          // The warp can fail if there is no mesh nearby, leaving the agent without a slot to work
          // on.
          Warp(*s, a.transform().position() - Vector3(0.f, a.baseOffset, 0.f));
          if (s->idx < 0) continue;
        } else {
          // Accepts the new stamp, so the same turn isn't examined again.
          s->stamp = a.transform().changeStamp();
        }
      }
      // The fields can be changed without the setters, so they are compared here to catch direct
      // writes.
      if (a.speed != s->appliedSpeed || a.acceleration != s->appliedAccel || a.radius != s->appliedRadius) {
        s->paramsDirty = true;
        s->appliedSpeed = a.speed;
        s->appliedAccel = a.acceleration;
        s->appliedRadius = a.radius;
      }
      bool halt = a.stopped_;
      if (s->requested && !halt) {
        UpdateStatus(*s);
        float rem = Remaining(*s);
        // The floor of 0.01 lets an agent with a stopping distance of 0 arrive in spite of
        // rounding.
        bool arrived = rem <= std::max(a.stoppingDistance, 0.01f);
        // Runs once, on the frame of arrival; without it the leftover velocity would carry the
        // agent past its stopping point.
        if (arrived && !s->arrived) {
          dtCrowdAgent* ag = crowd->getEditableAgent(s->idx);
          dtVset(ag->vel, 0, 0, 0);
          dtVset(ag->dvel, 0, 0, 0);
          dtVset(ag->nvel, 0, 0, 0);
        }
        // Arriving changes the top speed to zero through ParamsOf. An agent pushed back out beyond
        // its stopping distance flips the flag again and gets its speed back.
        if (arrived != s->arrived) s->paramsDirty = true;
        s->arrived = arrived;
        halt = arrived;
      }
      if (s->paramsDirty) {
        dtCrowdAgentParams p = ParamsOf(a, halt || (a.stopped_));
        crowd->updateAgentParameters(s->idx, &p);
        if (halt) {
          dtCrowdAgent* ag = crowd->getEditableAgent(s->idx);
          dtVset(ag->vel, 0, 0, 0);
          dtVset(ag->dvel, 0, 0, 0);
          dtVset(ag->nvel, 0, 0, 0);
        }
        s->paramsDirty = false;
      }
    }
    crowd->update(dt, nullptr);
    // The transforms are written after the step, so agents steer by one consistent set of
    // positions.
    for (auto* s : agents) {
      if (s->idx < 0) continue;
      NavMeshAgent& a = *s->agent;
      const dtCrowdAgent* ag = crowd->getAgent(s->idx);
      if (s->requested) UpdateStatus(*s);
      // With updatePosition off the transform is left alone, rotation included; a caller can still
      // read nextPosition.
      if (a.updatePosition) {
        Transform& t = a.transform();
        // A standing agent leaves its transform alone: a write, even of the
        // same place, counts as a move for everything that follows it (the
        // physics re-files its colliders and wakes the bodies under it).
        const Vector3 p(ag->npos[0], ag->npos[1] + a.baseOffset, ag->npos[2]);
        if (t.position() != p) t.SetPosition(p);
        if (a.updateRotation) {
          Vector3 v(ag->vel[0], 0.f, ag->vel[2]);
          // At low speed the direction is unsteady, and normalising a zero vector would divide by
          // zero.
          if (glm::length(v) > 0.1f) {
            Quaternion want = Quat::LookRotation(glm::normalize(v));
            // Limits the turn per frame: an angularSpeed of 120 at dt 0.05 allows 6.
            t.SetRotation(Quat::RotateTowards(t.rotation(), want, a.angularSpeed * dt));
          }
        }
      }
      Stamp(*s);
    }
  }

  // Takes a ground-level point, with baseOffset already removed. Leaving and rejoining the crowd
  // discards the old path and velocity. The transform isn't written here; that is up to the caller
  // or to the next Frame.
  bool Warp(NavMeshAgent::State& s, const Vector3& p) {
    NavMeshAgent& a = *s.agent;
    if (!ready()) return false;
    RemoveFromCrowd(s);
    dtCrowdAgentParams params = ParamsOf(a, a.stopped_);
    Vector3 snapped;
    dtQueryFilter f = FilterFor(a.areaMask);
    dtPolyRef ref = Nearest(p, Vector3(kMaxAgentRadius * 2.f, kMaxAgentRadius * 1.5f, kMaxAgentRadius * 2.f), f,
                            snapped);
    if (!ref) {
      Stamp(s);
      return false;
    }
    s.idx = crowd->addAgent(P(snapped), &params);
    Stamp(s);
    if (s.idx < 0) return false;
    s.arrived = false;
    if (a.hasDestination_) Request(s, a.destination_);
    return true;
  }
};

// ---- NavMeshSurface ---------------------------------------------------------------------

NavMeshSurface::NavMeshSurface(Scene& scene) : scene_(&scene), impl_(std::make_unique<NavMeshSurfaceImpl>()) {
  impl_->scene = &scene;
}
// Defined here, where NavMeshSurfaceImpl is complete, so impl_ can destroy it.
NavMeshSurface::~NavMeshSurface() = default;

std::shared_ptr<NavMeshBuildOperation> NavMeshSurface::Build(const std::vector<Vector3>& vertices,
                                                             const std::vector<uint32_t>& indices,
                                                             const NavMeshBuildSettings& settings,
                                                             int tilesPerFrame) {
  // Stored first because StartBuild reads them.
  impl_->settings = settings;
  if (!impl_->StartBuild(vertices, indices)) {
    auto op = std::make_shared<NavMeshBuildOperation>();
    // Failure still yields an operation, so the caller gets a valid object to inspect instead of
    // null.
    op->done = op->failed = true;
    impl_->op = op;
    Debug::LogError("Navigation mesh of scene '" + scene_->name() + "' could not be built from its geometry");
    return op;
  }
  if (!impl_->job) return impl_->op;  // the process had built this mesh already
  const int total = impl_->job->tilesX * impl_->job->tilesZ;
  // A small map is finished at once and is usable on return; a larger one is carried on by Frame
  // or CompleteBuild.
  if (total <= std::max(1, tilesPerFrame)) impl_->BuildSome(total);
  return impl_->op;
}

void NavMeshSurface::CompleteBuild() {
  if (impl_->job) impl_->BuildSome(1 << 30);
}

void NavMeshSurface::Clear() { impl_->Clear(); }

bool NavMeshSurface::isReady() const { return impl_->ready(); }
const NavMeshBuildSettings& NavMeshSurface::settings() const { return impl_->settings; }
std::shared_ptr<NavMeshBuildOperation> NavMeshSurface::buildOperation() const { return impl_->op; }
int NavMeshSurface::tileCount() const { return impl_->TileCount(); }
int NavMeshSurface::polygonCount() const { return impl_->PolyCount(); }
// Two surfaces without a mesh don't count as sharing one.
bool NavMeshSurface::SharesMeshWith(const NavMeshSurface& other) const {
  return impl_->mesh && impl_->mesh == other.impl_->mesh;
}

namespace {
// Written and read as raw bytes, so the field order and sizes are the file format. Any change
// needs a new kBakedVersion, or old files would be misread.
struct BakedHeader {
  uint32_t magic;
  uint32_t version;
  // A value chosen by the caller to identify the map data; LoadBaked refuses a file with a
  // different one.
  uint64_t tag;
  // The order is set by SaveBaked and must match in LoadBaked. tileSize is stored apart because it
  // is an integer.
  float settings[7];
  int32_t tileSize;
  float orig[3];
  float tileWidth, tileHeight;
  int32_t maxTiles, maxPolys;
  int32_t tiles;
};
}  // namespace

std::vector<std::vector<Vector3>> NavMeshSurface::Polygons() const {
  std::vector<std::vector<Vector3>> out;
  if (!impl_->ready()) return out;
  const dtNavMesh* m = impl_->mesh.get();
  for (int i = 0; i < m->getMaxTiles(); ++i) {
    const dtMeshTile* t = m->getTile(i);
    if (!t || !t->header) continue;
    for (int p = 0; p < t->header->polyCount; ++p) {
      const dtPoly& poly = t->polys[p];
      // Skips off-mesh connections, which are links between two points and have no area.
      if (poly.getType() != DT_POLYTYPE_GROUND) continue;
      std::vector<Vector3>& corners = out.emplace_back();
      for (int v = 0; v < poly.vertCount; ++v) {
        const float* c = &t->verts[poly.verts[v] * 3];
        corners.emplace_back(c[0], c[1], c[2]);
      }
    }
  }
  return out;
}

// Writes the header, then for each tile a 32-bit size followed by Detour's own tile data. It needs
// a finished mesh.
bool NavMeshSurface::SaveBaked(const std::string& path, uint64_t tag) const {
  if (!impl_->ready()) return false;
  const dtNavMesh* m = impl_->mesh.get();
  const dtNavMeshParams* params = m->getParams();
  BakedHeader h{};
  h.magic = kBakedMagic;
  h.version = kBakedVersion;
  h.tag = tag;
  const auto& s = impl_->settings;
  float vals[7] = {s.agentRadius, s.agentHeight, s.agentClimb, s.agentSlope, s.cellSize, s.cellHeight,
                   s.minRegionArea};
  std::memcpy(h.settings, vals, sizeof(vals));
  h.tileSize = s.tileSize;
  dtVcopy(h.orig, params->orig);
  h.tileWidth = params->tileWidth;
  h.tileHeight = params->tileHeight;
  h.maxTiles = params->maxTiles;
  h.maxPolys = params->maxPolys;
  h.tiles = impl_->TileCount();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) {
    Debug::LogError("Couldn't write the navigation mesh to " + path);
    return false;
  }
  out.write(reinterpret_cast<const char*>(&h), sizeof(h));
  for (int i = 0; i < m->getMaxTiles(); ++i) {
    const dtMeshTile* t = m->getTile(i);
    if (!t || !t->header || t->dataSize <= 0) continue;
    int32_t size = t->dataSize;
    out.write(reinterpret_cast<const char*>(&size), sizeof(size));
    out.write(reinterpret_cast<const char*>(t->data), size);
  }
  return static_cast<bool>(out);
}

// False tells the caller to build instead. A file rejected on its header leaves the present mesh
// in place; a failure after that point leaves the surface cleared.
bool NavMeshSurface::LoadBaked(const std::string& path, uint64_t tag) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  BakedHeader h{};
  in.read(reinterpret_cast<char*>(&h), sizeof(h));
  if (!in || h.magic != kBakedMagic || h.version != kBakedVersion) {
    Debug::LogWarning("Navigation mesh " + path + " is not a baked navigation mesh; building instead");
    return false;
  }
  if (h.tag != tag) {
    Debug::LogWarning("Navigation mesh " + path + " was baked from other map data; building instead");
    return false;
  }
  if (h.tiles < 0 || h.maxTiles <= 0 || h.maxPolys <= 0 || h.tiles > h.maxTiles) return false;
  impl_->Clear();
  NavMeshBuildSettings s;
  s.agentRadius = h.settings[0];
  s.agentHeight = h.settings[1];
  s.agentClimb = h.settings[2];
  s.agentSlope = h.settings[3];
  s.cellSize = h.settings[4];
  s.cellHeight = h.settings[5];
  s.minRegionArea = h.settings[6];
  s.tileSize = h.tileSize;
  // The surface takes over the settings the mesh was baked with, so that settings() describes the
  // mesh in use.
  impl_->settings = s;
  dtNavMeshParams params{};
  dtVcopy(params.orig, h.orig);
  params.tileWidth = h.tileWidth;
  params.tileHeight = h.tileHeight;
  params.maxTiles = h.maxTiles;
  params.maxPolys = h.maxPolys;
  impl_->mesh = NewNavMesh();
  if (!impl_->mesh || dtStatusFailed(impl_->mesh->init(&params))) {
    impl_->mesh.reset();
    return false;
  }
  for (int i = 0; i < h.tiles; ++i) {
    int32_t size = 0;
    in.read(reinterpret_cast<char*>(&size), sizeof(size));
    // The size comes from the file, so it is bounded at 64 MiB before memory is allocated for it.
    if (!in || size <= 0 || size > (64 << 20)) {
      Debug::LogWarning("Navigation mesh " + path + " is truncated; building instead");
      impl_->Clear();
      return false;
    }
    auto* data = static_cast<unsigned char*>(dtAlloc(static_cast<size_t>(size), DT_ALLOC_PERM));
    in.read(reinterpret_cast<char*>(data), size);
    // As in BuildTile, the mesh owns the buffer only if addTile succeeds.
    if (!in || dtStatusFailed(impl_->mesh->addTile(data, size, DT_TILE_FREE_DATA, 0, nullptr))) {
      dtFree(data);
      Debug::LogWarning("Navigation mesh " + path + " holds a broken tile; building instead");
      impl_->Clear();
      return false;
    }
  }
  impl_->op = std::make_shared<NavMeshBuildOperation>();
  impl_->Finish();
  // Finish can fail to set up the query or crowd, so the result is read back.
  return impl_->ready();
}

bool NavMeshSurface::SamplePosition(const Vector3& source, NavMeshHit& hit, float maxDistance, int areaMask) const {
  hit = NavMeshHit{};
  // Written as a negated test so that a NaN distance is rejected too.
  if (!impl_->query || !(maxDistance > 0.f)) return false;
  dtQueryFilter f = FilterFor(areaMask);
  Vector3 out;
  float e = std::min(maxDistance, 1000.f);
  dtPolyRef ref = impl_->Nearest(source, Vector3(e, e, e), f, out);
  if (!ref) return false;
  float d = glm::length(out - source);
  // The search box reaches further at its corners than the radius: with a maximum of 2, a point
  // 1.5 away on both x and z is in the box but 2.12 away.
  if (d > maxDistance) return false;
  hit.position = out;
  hit.distance = d;
  hit.hit = true;
  unsigned char area = 0;
  impl_->mesh->getPolyArea(ref, &area);
  hit.mask = 1 << area;
  return true;
}

// Returns true for a partial path as well, so callers must read path.status. False leaves the path
// without corners.
bool NavMeshSurface::CalculatePath(const Vector3& source, const Vector3& target, int areaMask,
                                   NavMeshPath& path) const {
  path.ClearCorners();
  if (!impl_->query) return false;
  dtQueryFilter f = FilterFor(areaMask);
  Vector3 a, b;
  const Vector3 ext(2.f, 4.f, 2.f);
  dtPolyRef ra = impl_->Nearest(source, ext, f, a);
  dtPolyRef rb = impl_->Nearest(target, ext, f, b);
  if (!ra || !rb) return false;
  dtPolyRef polys[kMaxPathPolys];
  int n = 0;
  dtStatus st = impl_->query->findPath(ra, rb, P(a), P(b), &f, polys, &n, kMaxPathPolys);
  if (dtStatusFailed(st) || n == 0) return false;
  Vector3 end = b;
  // When the search can't reach the target polygon, it returns the way to the closest one it
  // found. The end point is moved onto that polygon so the corners stay inside the corridor.
  if (polys[n - 1] != rb) impl_->query->closestPointOnPoly(polys[n - 1], P(b), &end.x, nullptr);
  float corners[kMaxCorners * 3];
  int nc = 0;
  impl_->query->findStraightPath(P(a), P(end), polys, n, corners, nullptr, nullptr, &nc, kMaxCorners);
  path.corners.reserve(static_cast<size_t>(nc));
  for (int i = 0; i < nc; ++i) path.corners.emplace_back(corners[i * 3], corners[i * 3 + 1], corners[i * 3 + 2]);
  Vector3 off = target - b;
  // Partial also covers a target that had to be snapped more than 0.5 sideways, even if the
  // corridor reached its polygon.
  bool partial = polys[n - 1] != rb || dtStatusDetail(st, DT_PARTIAL_RESULT) || std::hypot(off.x, off.z) > 0.5f;
  path.status = partial ? NavMeshPathStatus::PathPartial : NavMeshPathStatus::PathComplete;
  return true;
}

// True means something blocked the way. False covers both a clear line and a start with no mesh
// nearby; in the clear case position and distance are filled in.
bool NavMeshSurface::Raycast(const Vector3& source, const Vector3& target, NavMeshHit& hit, int areaMask) const {
  hit = NavMeshHit{};
  if (!impl_->query) return false;
  dtQueryFilter f = FilterFor(areaMask);
  Vector3 a;
  dtPolyRef ra = impl_->Nearest(source, Vector3(2.f, 4.f, 2.f), f, a);
  if (!ra) return false;
  float t = 0.f, normal[3] = {0, 0, 0};
  dtPolyRef polys[kMaxPathPolys];
  int n = 0;
  impl_->query->raycast(ra, P(a), P(target), &f, &t, normal, polys, &n, kMaxPathPolys);
  // Detour reports a huge t when the ray reaches its end unhindered.
  if (t > 1.f) {
    hit.position = target;
    hit.distance = glm::length(target - a);
    return false;
  }
  // t is a fraction of the way: from x = 0 to x = 10 with t = 0.25 the hit is at 2.5. The height
  // follows the straight line, not the ground.
  hit.position = a + (target - a) * t;
  hit.normal = Vector3(normal[0], normal[1], normal[2]);
  hit.distance = glm::length(hit.position - a);
  hit.hit = true;
  return true;
}

void NavMeshSurface::Frame(float dt) { impl_->Frame(dt); }
void NavMeshSurface::OnUnload() {}

namespace NavMesh {
namespace {
// Looked up on each call, so the functions below follow a change of device or active scene.
NavMeshSurface& Active() { return NavMeshSurface::Of(Device::Current().scenes().activeScene()); }
}  // namespace
bool SamplePosition(const Vector3& source, NavMeshHit& hit, float maxDistance, int areaMask) {
  return Active().SamplePosition(source, hit, maxDistance, areaMask);
}
bool CalculatePath(const Vector3& source, const Vector3& target, int areaMask, NavMeshPath& path) {
  return Active().CalculatePath(source, target, areaMask, path);
}
bool Raycast(const Vector3& source, const Vector3& target, NavMeshHit& hit, int areaMask) {
  return Active().Raycast(source, target, hit, areaMask);
}
}  // namespace NavMesh

// ---- NavMeshAgent ---------------------------------------------------------------------

NavMeshAgent::NavMeshAgent() = default;
// Without this the surface would keep a pointer to a destroyed agent.
NavMeshAgent::~NavMeshAgent() {
  if (state_) OnDisable();
}

// Registers the agent even if there is no mesh yet; Finish or Frame will add it to the crowd
// later.
void NavMeshAgent::OnEnable() {
  if (state_) return;
  NavMeshSurfaceImpl& s = NavMeshSurface::Of(gameObject().scene()).impl();
  state_ = new State();
  state_->surface = &s;
  state_->agent = this;
  state_->index = s.agents.size();
  s.agents.push_back(state_);
  s.TryAdd(*state_);
}

void NavMeshAgent::OnDisable() {
  if (!state_) return;
  NavMeshSurfaceImpl& s = *state_->surface;
  s.RemoveFromCrowd(*state_);
  // Fills the gap with the last entry: removing A from [A, B, C] gives [C, B], and C's index
  // becomes 0. If the agent is itself the last, these lines change nothing and pop_back removes
  // it.
  s.agents[state_->index] = s.agents.back();
  s.agents[state_->index]->index = state_->index;
  s.agents.pop_back();
  delete state_;
  state_ = nullptr;
}

bool NavMeshAgent::SetDestination(const Vector3& target) {
  if (state_ && state_->requested && hasDestination_ && glm::length(target - destination_) < 1e-3f &&
      status_ != NavMeshPathStatus::PathInvalid)
    return true;  // the same request again: keep the path
  // Stored even when the request can't be made now, because TryAdd and Warp repeat it from here.
  destination_ = target;
  hasDestination_ = true;
  if (!state_) {
    status_ = NavMeshPathStatus::PathInvalid;
    return false;
  }
  return state_->surface->Request(*state_, target);
}

void NavMeshAgent::ResetPath() {
  // Cleared so that rejoining the crowd doesn't bring the old target back.
  hasDestination_ = false;
  status_ = NavMeshPathStatus::PathInvalid;
  if (state_ && state_->idx >= 0 && state_->surface->crowd) {
    state_->surface->crowd->resetMoveTarget(state_->idx);
    state_->requested = false;
    state_->arrived = false;
  }
}

// A slot of 0 or more implies a live crowd, because Clear resets the slots when it drops the
// crowd. The accessors below rely on this as well.
bool NavMeshAgent::hasPath() const {
  if (!state_ || state_->idx < 0 || !state_->requested) return false;
  const dtCrowdAgent* ag = state_->surface->crowd->getAgent(state_->idx);
  return ag->targetState == DT_CROWDAGENT_TARGET_VALID;
}

// The three states a request passes through before it becomes valid or fails.
bool NavMeshAgent::pathPending() const {
  if (!state_ || state_->idx < 0 || !state_->requested) return false;
  const dtCrowdAgent* ag = state_->surface->crowd->getAgent(state_->idx);
  return ag->targetState == DT_CROWDAGENT_TARGET_REQUESTING ||
         ag->targetState == DT_CROWDAGENT_TARGET_WAITING_FOR_QUEUE ||
         ag->targetState == DT_CROWDAGENT_TARGET_WAITING_FOR_PATH;
}

float NavMeshAgent::remainingDistance() const {
  return state_ ? state_->surface->Remaining(*state_) : Mathf::Infinity;
}

Vector3 NavMeshAgent::velocity() const {
  if (!state_ || state_->idx < 0) return Vector3(0.f);
  const dtCrowdAgent* ag = state_->surface->crowd->getAgent(state_->idx);
  return Vector3(ag->vel[0], ag->vel[1], ag->vel[2]);
}

// The velocity the path asks for, before avoidance of other agents adjusts it.
Vector3 NavMeshAgent::desiredVelocity() const {
  if (!state_ || state_->idx < 0) return Vector3(0.f);
  const dtCrowdAgent* ag = state_->surface->crowd->getAgent(state_->idx);
  return Vector3(ag->dvel[0], ag->dvel[1], ag->dvel[2]);
}

Vector3 NavMeshAgent::steeringTarget() const {
  if (!state_ || state_->idx < 0) return transform().position();
  const dtCrowdAgent* ag = state_->surface->crowd->getAgent(state_->idx);
  // Without corners there is nowhere to steer, so the agent's own ground position is returned.
  if (ag->ncorners == 0) return Vector3(ag->npos[0], ag->npos[1], ag->npos[2]);
  return Vector3(ag->cornerVerts[0], ag->cornerVerts[1], ag->cornerVerts[2]);
}

Vector3 NavMeshAgent::nextPosition() const {
  if (!state_ || state_->idx < 0) return transform().position();
  const dtCrowdAgent* ag = state_->surface->crowd->getAgent(state_->idx);
  return Vector3(ag->npos[0], ag->npos[1] + baseOffset, ag->npos[2]);
}

bool NavMeshAgent::isOnNavMesh() const {
  if (!state_ || state_->idx < 0) return false;
  // Having a slot isn't enough, since an agent added away from the mesh holds one in the invalid
  // state.
  return state_->surface->crowd->getAgent(state_->idx)->state == DT_CROWDAGENT_STATE_WALKING;
}

// Takes effect in the next Frame, which sets the top speed to zero or restores it. The path is
// kept meanwhile.
void NavMeshAgent::SetIsStopped(bool s) {
  if (s == stopped_) return;
  stopped_ = s;
  if (state_) state_->paramsDirty = true;
}

// On success the transform lands on the snapped mesh point, which may differ from p. If the
// surface finds no place, the transform stays where it was.
bool NavMeshAgent::Warp(const Vector3& p) {
  if (!state_) {
    transform().SetPosition(p);
    return false;
  }
  bool ok = state_->surface->Warp(*state_, p - Vector3(0.f, baseOffset, 0.f));
  if (ok) {
    const dtCrowdAgent* ag = state_->surface->crowd->getAgent(state_->idx);
    transform().SetPosition(Vector3(ag->npos[0], ag->npos[1] + baseOffset, ag->npos[2]));
    // Records our own write, which Frame would otherwise take for an outside move and warp again.
    NavMeshSurfaceImpl::Stamp(*state_);
  }
  return ok;
}

// The setters only mark the change; the crowd sees it in the next Frame, with the clamping done by
// ParamsOf.
void NavMeshAgent::SetSpeed(float s) {
  speed = s;
  if (state_) state_->paramsDirty = true;
}
void NavMeshAgent::SetAcceleration(float a) {
  acceleration = a;
  if (state_) state_->paramsDirty = true;
}
void NavMeshAgent::SetRadius(float r) {
  radius = r;
  if (state_) state_->paramsDirty = true;
}

KELT_REGISTER_COMPONENT(NavMeshAgent);

}  // namespace Kelt
