#pragma once
// Navigation meshes and agents.
//
// Every scene has its own navigation mesh (scene.System<NavMeshSurface>()).
// A map scene builds it while loading, from the map's walkable static
// geometry with the map's agent settings, or loads the baked file next to
// the map when that was baked from the same map data (see map.h). Devices
// of one process that build from the same input share the built mesh.
// NavMeshAgent components walk it: they plan with A* over the polygons and
// follow their corridors together in one crowd update per frame (the
// scene's Frame step), so many agents stay cheap.

#include "platform/engine/component.h"
#include "platform/engine/math.h"
#include "platform/physics/physics.h"
#include "platform/engine/routine.h"
#include "platform/engine/scene.h"

#include <memory>
#include <string>
#include <vector>

namespace Kelt {

// How the mesh is built from triangles (metres and degrees).
struct NavMeshBuildSettings {
  float agentRadius = 0.4f;
  float agentHeight = 1.8f;
  float agentClimb = 0.45f;   // highest step
  float agentSlope = 45.f;    // steepest walkable slope
  float cellSize = 0.2f;      // horizontal voxel
  float cellHeight = 0.1f;    // vertical voxel
  int tileSize = 64;          // cells per tile side
  float minRegionArea = 4.f;  // m², islands smaller than this are dropped
  KELT_RECORD(NavMeshBuildSettings, agentRadius, agentHeight, agentClimb, agentSlope, cellSize, cellHeight,
              tileSize, minRegionArea)
};

// Tiles a mesh over these bounds needs with these settings (computed without
// overflow for any finite bounds), and the most a mesh holds.
long long NavMeshTileCount(const Vector3& boundsMin, const Vector3& boundsMax, const NavMeshBuildSettings& settings);
inline constexpr int kMaxNavMeshTiles = 4096;

enum class NavMeshPathStatus { PathComplete = 0, PathPartial = 1, PathInvalid = 2 };

struct NavMeshHit {
  Vector3 position{0.f};
  Vector3 normal{0.f, 1.f, 0.f};
  float distance = 0.f;
  int mask = 0;
  bool hit = false;
};

struct NavMeshPath {
  std::vector<Vector3> corners;
  NavMeshPathStatus status = NavMeshPathStatus::PathInvalid;
  void ClearCorners() { corners.clear(); status = NavMeshPathStatus::PathInvalid; }
};

// Build progress of a scene's mesh (a loading screen polls it).
class NavMeshBuildOperation final : public AsyncOperation {
 public:
  bool IsDone() const override { return done; }
  float Progress() const override { return progress; }
  bool done = false;
  bool failed = false;
  float progress = 0.f;
};

struct NavMeshSurfaceImpl;

class NavMeshSurface final : public SceneSystem {
 public:
  explicit NavMeshSurface(Scene& scene);
  ~NavMeshSurface() override;

  static NavMeshSurface& Of(Scene& scene) { return scene.System<NavMeshSurface>(); }

  // Builds from world-space triangles. Small inputs build at once; an input
  // of more than `tilesPerFrame` tiles builds that many tiles per frame and
  // reports through the operation (agents wait until it is done).
  std::shared_ptr<NavMeshBuildOperation> Build(const std::vector<Vector3>& vertices,
                                               const std::vector<uint32_t>& indices,
                                               const NavMeshBuildSettings& settings, int tilesPerFrame = 64);
  // Finishes a build in progress now.
  void CompleteBuild();
  // Saves or loads the built mesh. `tag` identifies the source data (a
  // loaded file whose tag differs is refused). False and logged on failure.
  bool SaveBaked(const std::string& path, uint64_t tag) const;
  bool LoadBaked(const std::string& path, uint64_t tag);
  void Clear();

  bool isReady() const;
  const NavMeshBuildSettings& settings() const;
  std::shared_ptr<NavMeshBuildOperation> buildOperation() const;
  int tileCount() const;
  int polygonCount() const;
  // Whether both surfaces query one built mesh: a mesh built from the same
  // triangles with the same settings is built once per process and shared.
  bool SharesMeshWith(const NavMeshSurface& other) const;

  // Every polygon of the built mesh as its corners in order (world space),
  // for pictures of the walkable area.
  std::vector<std::vector<Vector3>> Polygons() const;

  bool SamplePosition(const Vector3& source, NavMeshHit& hit, float maxDistance, int areaMask) const;
  bool CalculatePath(const Vector3& source, const Vector3& target, int areaMask, NavMeshPath& path) const;
  // Walks the mesh from `source` towards `target`; true (with the stop in
  // `hit`) when an edge of the mesh blocks the way.
  bool Raycast(const Vector3& source, const Vector3& target, NavMeshHit& hit, int areaMask) const;

  void Frame(float dt) override;
  void OnUnload() override;

  NavMeshSurfaceImpl& impl() { return *impl_; }

 private:
  Scene* scene_;
  std::unique_ptr<NavMeshSurfaceImpl> impl_;
};

// Queries against the current device's active scene.
namespace NavMesh {
constexpr int AllAreas = -1;
bool SamplePosition(const Vector3& source, NavMeshHit& hit, float maxDistance, int areaMask = AllAreas);
bool CalculatePath(const Vector3& source, const Vector3& target, int areaMask, NavMeshPath& path);
bool Raycast(const Vector3& source, const Vector3& target, NavMeshHit& hit, int areaMask = AllAreas);
}  // namespace NavMesh

// Moves its object along the scene's navigation mesh.
class NavMeshAgent : public Component {
 public:
  NavMeshAgent();
  ~NavMeshAgent() override;

  float speed = 3.5f;             // m/s
  float angularSpeed = 120.f;     // deg/s the body turns towards its motion
  float acceleration = 8.f;       // m/s²
  float stoppingDistance = 0.f;   // metres before the destination where it stops
  float radius = 0.5f;            // avoidance radius, metres
  float height = 2.f;
  float baseOffset = 0.f;         // transform height above the mesh
  bool autoBraking = true;
  bool updatePosition = true;
  bool updateRotation = true;
  int areaMask = NavMesh::AllAreas;
  KELT_FIELDS(NavMeshAgent, speed, angularSpeed, acceleration, stoppingDistance, radius, height, baseOffset,
              autoBraking, updatePosition, updateRotation, areaMask)

  // Plans a path to `target` (snapped onto the mesh). False, with an
  // invalid path, when neither the agent nor the target is on the mesh.
  bool SetDestination(const Vector3& target);
  Vector3 destination() const { return destination_; }
  void ResetPath();

  bool hasPath() const;
  bool pathPending() const;
  NavMeshPathStatus pathStatus() const { return status_; }
  // Along the path to the destination; Infinity without a path.
  float remainingDistance() const;
  Vector3 velocity() const;
  Vector3 desiredVelocity() const;
  Vector3 steeringTarget() const;
  Vector3 nextPosition() const;
  bool isOnNavMesh() const;

  bool isStopped() const { return stopped_; }
  void SetIsStopped(bool s);
  void Stop() { SetIsStopped(true); }
  void Resume() { SetIsStopped(false); }
  // Places the agent at the nearest mesh point to `p`; false when off the mesh.
  bool Warp(const Vector3& p);

  void SetSpeed(float s);
  void SetStoppingDistance(float d) { stoppingDistance = d; }
  void SetAcceleration(float a);
  void SetRadius(float r);

  void OnEnable() override;
  void OnDisable() override;

  struct State;
  State* state() const { return state_; }

 private:
  friend struct NavMeshSurfaceImpl;
  State* state_ = nullptr;
  Vector3 destination_{0.f};
  NavMeshPathStatus status_ = NavMeshPathStatus::PathInvalid;
  bool stopped_ = false;
  bool hasDestination_ = false;
};

}  // namespace Kelt
