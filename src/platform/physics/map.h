#pragma once
// Maps: static level geometry and the places game code needs, as data
// (resources/maps/<Name>.json; the format is described in
// resources/maps/README.md).
//
// A scene names its map in its settings: "settings": {"map": "maps/Arena"}.
// When such a scene loads, its MapSystem reads the file, builds one static
// collider object per geometry entry under the scene's root object "Map"
// (created when the scene has none), tagged with the entry's surface tag,
// then the scene's navigation mesh (from the baked "<map>.navmesh" next to
// the map when it matches the map data, else with Recast). It also places
// an empty marker object for each spawn and place, so scene data can refer
// to them by path:
//   Map/Geometry/<entry name>
//   Map/Spawns/<Team1|Team2|Neutral>/<spawn name>
//   Map/Places/<kind>/<place name>
// A map that fails to load logs which file, which entry and why, and the
// scene stays without map.

#include "platform/engine/json.h"
#include "platform/engine/math.h"
#include "platform/physics/navigation.h"
#include "platform/physics/physics.h"
#include "platform/engine/scene.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

// Surface tags carried by geometry (read from a hit collider's tag).
namespace Surface {
inline constexpr std::string_view Wood = "Wood";
inline constexpr std::string_view Concrete = "Concrete";
inline constexpr std::string_view Metal = "Metal";
inline constexpr std::string_view Dirt = "Dirt";
inline constexpr std::string_view Water = "Water";
}  // namespace Surface

struct MapGeometry {
  std::string name;
  std::string surface = "Concrete";
  std::string shape = "box";   // "box" or "mesh"
  Vector3 position{0.f};
  Quaternion rotation{1.f, 0.f, 0.f, 0.f};
  Vector3 size{1.f};           // box
  std::shared_ptr<TriangleMesh> mesh;  // "mesh": local-space triangles
  int layer = 0;
  bool navigation = true;      // part of the navigation input
  Json data;                   // the whole entry, unknown members included
};

// A spawn point. team: "Team1", "Team2" or "Neutral" (team-less modes).
struct MapSpawn {
  std::string name;
  std::string team = "Neutral";
  Vector3 position{0.f};
  Quaternion rotation{1.f, 0.f, 0.f, 0.f};
  Json data;
};

// A special place. Known kinds: "flag", "bombZone", "bombStart",
// "coverPoint", "botCover", "item", "kit", "ladder", "jumpPad",
// "damageArea", "deathZone"; others are kept as they are for later code.
struct MapPlace {
  std::string kind;
  std::string name;
  std::string team;            // "" when the place has none
  Vector3 position{0.f};
  Quaternion rotation{1.f, 0.f, 0.f, 0.f};
  Vector3 size{0.f};           // volume extents (zones, pads, areas), 0 when none
  float radius = 0.f;
  // Ladders: world points of the foot and the top landing.
  Vector3 bottom{0.f};
  Vector3 top{0.f};
  Json data;                   // the whole entry: kind-specific members
                               // ("force", "damage", "item", "crouch", ...)
  float Number(std::string_view key, float fallback) const;
  std::string Text(std::string_view key, std::string_view fallback = {}) const;
};

struct MapData {
  std::string name;            // display name
  std::string file;            // resource name it came from ("maps/Arena")
  std::string description;
  NavMeshBuildSettings agent;  // navigation agent settings
  Vector3 boundsMin{0.f}, boundsMax{0.f};  // of the geometry
  std::vector<MapGeometry> geometry;
  std::vector<MapSpawn> spawns;
  std::vector<MapPlace> places;
  Json extra = Json::object(); // unknown top-level members
  uint64_t contentHash = 0;    // of the file text (baked meshes carry it)

  // Parses map text; on failure returns nullopt and writes
  // "<file>: <entry>: <why>" to `error`.
  static std::optional<MapData> Parse(std::string_view text, std::string_view file, std::string* error);
  // Loads a map resource by name ("maps/Arena"); logs the error on failure.
  static std::optional<MapData> Load(std::string_view name);

  std::vector<const MapSpawn*> SpawnsOf(std::string_view team) const;
  std::vector<const MapPlace*> PlacesOf(std::string_view kind) const;
  const MapPlace* FindPlace(std::string_view kind, std::string_view name) const;

  // Every navigation triangle in world space (boxes give their 12).
  void NavigationTriangles(std::vector<Vector3>& vertices, std::vector<uint32_t>& indices) const;
};

// The loaded map of one scene.
class MapSystem final : public SceneSystem {
 public:
  explicit MapSystem(Scene& scene);
  ~MapSystem() override;

  static MapSystem& Of(Scene& scene) { return scene.System<MapSystem>(); }

  // Reads the scene's "map" setting and builds once; later calls do nothing.
  // False when the scene names no map or the map failed to load.
  bool EnsureLoaded();
  // Loads a given map into this scene (tools and tests).
  bool LoadMap(std::string_view name);

  const MapData* data() const { return data_ ? &*data_ : nullptr; }
  GameObject* root() const { return root_.get(); }
  std::shared_ptr<NavMeshBuildOperation> navigationBuild() const { return navBuild_; }

  // Bakes the scene's mesh next to the map file ("<map>.navmesh").
  bool BakeNavigation();

 private:
  void BuildObjects();
  void BuildNavigation();
  Scene* scene_;
  std::optional<MapData> data_;
  Ref<GameObject> root_;
  std::shared_ptr<NavMeshBuildOperation> navBuild_;
  bool attempted_ = false;
};

namespace Map {
// The map of the current device's active scene, or null.
const MapData* Current();
}  // namespace Map

}  // namespace Kelt
