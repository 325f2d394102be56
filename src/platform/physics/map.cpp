/*
 * Turns map text into checked data, then into colliders, marker objects and a navigation mesh.
 * Parse reads the JSON through small Read helpers that throw MapError on a bad entry; it catches
 * these and returns nullopt with a message, so a caller gets a whole map or none. MapSystem keeps
 * the parsed data, and BuildObjects and BuildNavigation read it, so it must be set before they
 * run. A hash of the text ties a baked mesh to its map. Loading starts from a device service as a
 * scene loads, or from Map::Current.
 */
#include "platform/physics/map.h"

#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/physics/physics_internal.h"
#include "platform/engine/resources.h"

#include <cmath>
#include <sstream>

namespace Kelt {

namespace {

constexpr int kFormat = 1;
// Every position and corner stays this close to the origin (metres): far
// enough for any arena, near enough that floats keep centimetres.
constexpr float kMaxCoordinate = 10000.f;

// Mixes in one byte at a time; the unsigned product wraps on overflow, which is defined and part
// of the result. Baked navigation files are saved with this value, so a changed constant or step
// order no longer matches them.
uint64_t Fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  // Where char is signed, a byte such as 0xC3 would widen with its upper bits set and give another
  // hash, hence the unsigned type.
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Thrown inside the parser with the entry it concerns; turned into the message.
struct MapError {
  std::string entry;
  std::string why;
};

// Takes integers as well as fractions. `out` is written only on success, so a caller's preset
// value survives a wrong type or a number that doesn't fit.
bool ReadNumber(const Json& j, float& out) {
  if (!j.is_number()) return false;
  auto v = detail::FittingNumber<float>(j);
  if (!v) return false;
  out = *v;
  return true;
}

// An integer member that fits an int, or nullopt.
std::optional<int> ReadInt(const Json& j) {
  if (!j.is_number_integer()) return std::nullopt;
  return detail::FittingNumber<int>(j);
}

// The limit holds per axis, not for the distance: (9000, 9000, 9000) passes, (10001, 0, 0) throws,
// and exactly 10000 is still allowed.
void CheckCoordinates(const Vector3& v, const std::string& entry, const char* what) {
  if (std::fabs(v.x) > kMaxCoordinate || std::fabs(v.y) > kMaxCoordinate || std::fabs(v.z) > kMaxCoordinate)
    throw MapError{entry, std::string(what) + " lies more than " + std::to_string(static_cast<int>(kMaxCoordinate)) +
                              " m from the origin"};
}

// Takes [x, y, z] or {"x":, "y":, "z":}. The fallback is for an absent key only: a key that is
// present but malformed throws even when it is optional.
Vector3 ReadVec3(const Json& e, const char* key, const std::string& entry, const Vector3& fallback,
                 bool required = false) {
  auto it = e.find(key);
  if (it == e.end()) {
    if (required) throw MapError{entry, std::string("\"") + key + "\" is missing"};
    return fallback;
  }
  Vector3 v;
  if (it->is_array() && it->size() == 3 && ReadNumber((*it)[0], v.x) && ReadNumber((*it)[1], v.y) &&
      ReadNumber((*it)[2], v.z))
    return v;
  // A missing member reads as a null Json, which ReadNumber refuses, so {"x": 1, "y": 2} ends at
  // the throw below instead of getting a silent zero.
  if (it->is_object() && ReadNumber(it->value("x", Json()), v.x) && ReadNumber(it->value("y", Json()), v.y) &&
      ReadNumber(it->value("z", Json()), v.z))
    return v;
  throw MapError{entry, std::string("\"") + key + "\" must be three numbers"};
}

// Euler degrees [x, y, z], or a single yaw in degrees.
Quaternion ReadRotation(const Json& e, const std::string& entry) {
  auto it = e.find("rotation");
  if (it == e.end()) return Quat::identity;
  float yaw = 0.f;
  // The single number has to be tried first, because ReadVec3 would throw on it. "rotation": 90
  // gives the same result as [0, 90, 0].
  if (ReadNumber(*it, yaw)) return Quat::Euler(0.f, yaw, 0.f);
  return Quat::Euler(ReadVec3(e, "rotation", entry, Vector3(0.f)));
}

// An empty string that is present is returned as it is, not replaced by the fallback, so callers
// that can't use one test for it themselves.
std::string ReadString(const Json& e, const char* key, const std::string& entry, std::string fallback,
                       bool required = false) {
  auto it = e.find(key);
  if (it == e.end()) {
    if (required) throw MapError{entry, std::string("\"") + key + "\" is missing"};
    return fallback;
  }
  if (!it->is_string()) throw MapError{entry, std::string("\"") + key + "\" must be a string"};
  return it->get<std::string>();
}

int ReadLayer(const Json& e, const std::string& entry) {
  auto it = e.find("layer");
  if (it == e.end()) return 0;
  if (it->is_number_integer()) {
    auto l = ReadInt(*it);
    // ReadInt gives nullopt for an integer too large for an int, so that case has to be tested
    // before *l is read.
    if (!l || *l < 0 || *l > 31) throw MapError{entry, "\"layer\" must be 0 to 31"};
    return *l;
  }
  if (it->is_string()) {
    int l = LayerMask::NameToLayer(it->get<std::string>());
    if (l < 0) throw MapError{entry, "unknown layer \"" + it->get<std::string>() + "\""};
    return l;
  }
  throw MapError{entry, "\"layer\" must be a layer name or number"};
}

// Builds the label used in error messages, such as geometry[3] "Wall". It runs before the caller
// has checked that the entry is an object; find() on any other JSON type returns end(), so just
// the index is shown then.
std::string EntryName(const char* list, size_t i, const Json& e) {
  std::string s = std::string(list) + "[" + std::to_string(i) + "]";
  if (auto n = e.find("name"); n != e.end() && n->is_string()) s += " \"" + n->get<std::string>() + "\"";
  return s;
}

// Strictly above zero on each axis, so the default size of 0 in a MapPlace counts as having no
// size.
bool Positive(const Vector3& v) { return v.x > 0.f && v.y > 0.f && v.z > 0.f; }

// Kinds whose volume matters: they need a size or a radius.
bool IsVolumeKind(std::string_view k) {
  return k == "bombZone" || k == "jumpPad" || k == "damageArea" || k == "deathZone" || k == "coverPoint";
}
// Known kinds must state where they are. Parse accepts other kinds too, but doesn't demand a
// position from them.
bool IsKnownKind(std::string_view k) {
  return IsVolumeKind(k) || k == "flag" || k == "bombStart" || k == "botCover" || k == "item" || k == "kit" ||
         k == "ladder";
}

// Appends to both lists, so several shapes can share them; the indices are shifted by the number
// of vertices already there.
void BoxTriangles(const Vector3& pos, const Quaternion& rot, const Vector3& size, std::vector<Vector3>& v,
                  std::vector<uint32_t>& idx) {
  const uint32_t base = static_cast<uint32_t>(v.size());
  Vector3 h = size * 0.5f;
  // The bits of i pick the sign on each axis: i = 5 (binary 101) is the corner (+x, -y, +z). The
  // face table below relies on this numbering.
  for (int i = 0; i < 8; ++i) {
    Vector3 c((i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z);
    v.push_back(pos + rot * c);
  }
  // Outward-facing (counter-clockwise seen from outside, y up).
  static const uint32_t faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                        {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
  for (auto& f : faces)
    for (uint32_t k : f) idx.push_back(base + k);
}

}  // namespace

// The fallback covers an absent member as well as one that isn't a usable number, so a caller
// can't tell the two apart.
float MapPlace::Number(std::string_view key, float fallback) const {
  auto it = data.find(key);
  float v = fallback;
  return it != data.end() && ReadNumber(*it, v) ? v : fallback;
}

std::string MapPlace::Text(std::string_view key, std::string_view fallback) const {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// The agent block is read before the geometry because the tile count check needs its cell and tile
// sizes. Both kinds of exception are caught inside, and `error` may be null.
std::optional<MapData> MapData::Parse(std::string_view text, std::string_view file, std::string* error) {
  auto fail = [&](const std::string& entry, const std::string& why) -> std::optional<MapData> {
    if (error) *error = std::string(file) + ": " + entry + ": " + why;
    return std::nullopt;
  };
  std::string parseError;
  auto parsed = ParseJson(text, &parseError);
  if (!parsed) return fail("(file)", "not valid JSON: " + parseError);
  const Json& j = *parsed;
  if (!j.is_object()) return fail("(file)", "a map is a JSON object");
  MapData m;
  m.file = std::string(file);
  // The hash covers the raw text, so even a change of whitespace gives the map a new hash.
  m.contentHash = Fnv1a(text);
  try {
    if (auto f = j.find("format"); f != j.end()) {
      // An optional without a value compares unequal to kFormat, so "1" or 1.5 is refused here
      // too. A map without the member is accepted.
      if (ReadInt(*f) != kFormat)
        throw MapError{"format", "unsupported format (this build reads format " + std::to_string(kFormat) + ")"};
    }
    m.name = ReadString(j, "name", "name", "");
    m.description = ReadString(j, "description", "description", "");
    if (auto a = j.find("agent"); a != j.end()) {
      if (!a->is_object()) throw MapError{"agent", "must be an object"};
      // Rethrown as MapError so the message names the agent block; the outer handler would report
      // it against the whole file.
      try {
        from_json(*a, m.agent);
      } catch (const std::exception& e) {
        throw MapError{"agent", e.what()};
      }
      const auto& s = m.agent;
      // Open at the low end and closed at the high end. Climb is tested apart from the others
      // because 0 is a valid climb.
      auto within = [](float v, float lo, float hi) { return v > lo && v <= hi; };
      if (!within(s.agentRadius, 0.f, 10.f) || !within(s.agentHeight, 0.f, 10.f) || !(s.agentClimb >= 0.f) ||
          s.agentClimb > 10.f || !within(s.agentSlope, 0.f, 89.9f) || !within(s.cellSize, 0.f, 10.f) ||
          !within(s.cellHeight, 0.f, 10.f))
        throw MapError{"agent", "radius, height and cell sizes must be above 0 and at most 10 m, climb 0 to 10 m, "
                                "slope above 0 and below 90 degrees"};
      if (s.tileSize < 16 || s.tileSize > 256) throw MapError{"agent", "\"tileSize\" must be 16 to 256 cells"};
      if (!(s.minRegionArea >= 0.f) || s.minRegionArea > 10000.f)
        throw MapError{"agent", "\"minRegionArea\" must be 0 to 10000 square metres"};
    }

    auto geo = j.find("geometry");
    if (geo == j.end() || !geo->is_array() || geo->empty())
      throw MapError{"geometry", "a map needs a non-empty \"geometry\" array"};
    // The first corner seeds each box. Starting from zero instead would stretch the bounds to the
    // origin for a map that lies far from it.
    bool first = true, firstNav = true;
    Vector3 navMin(0.f), navMax(0.f);
    for (size_t i = 0; i < geo->size(); ++i) {
      const Json& e = (*geo)[i];
      std::string entry = EntryName("geometry", i, e);
      if (!e.is_object()) throw MapError{entry, "must be an object"};
      MapGeometry g;
      g.name = ReadString(e, "name", entry, "Geometry" + std::to_string(i));
      g.surface = ReadString(e, "surface", entry, "Concrete");
      if (g.surface.empty()) throw MapError{entry, "\"surface\" must not be empty"};
      g.shape = ReadString(e, "shape", entry, "box");
      g.position = ReadVec3(e, "position", entry, Vector3(0.f));
      g.rotation = ReadRotation(e, entry);
      g.layer = ReadLayer(e, entry);
      if (auto n = e.find("navigation"); n != e.end()) {
        if (!n->is_boolean()) throw MapError{entry, "\"navigation\" must be true or false"};
        g.navigation = n->get<bool>();
      }
      g.data = e;
      std::vector<Vector3> corners;
      if (g.shape == "box") {
        g.size = ReadVec3(e, "size", entry, Vector3(0.f), true);
        if (!Positive(g.size)) throw MapError{entry, "\"size\" must be three positive numbers"};
        Vector3 h = g.size * 0.5f;
        // The corners are rotated before they are measured, so the bounds fit a turned box too.
        for (int c = 0; c < 8; ++c)
          corners.push_back(g.position + g.rotation * Vector3((c & 1) ? h.x : -h.x, (c & 2) ? h.y : -h.y,
                                                              (c & 4) ? h.z : -h.z));
      } else if (g.shape == "mesh") {
        auto vs = e.find("vertices");
        auto ts = e.find("triangles");
        if (vs == e.end() || !vs->is_array() || vs->empty())
          throw MapError{entry, "a mesh needs a \"vertices\" array"};
        if (ts == e.end() || !ts->is_array() || ts->empty() || ts->size() % 3 != 0)
          throw MapError{entry, "a mesh needs \"triangles\": vertex indices, three per triangle"};
        auto mesh = std::make_shared<TriangleMesh>();
        for (size_t k = 0; k < vs->size(); ++k) {
          // ReadVec3 looks up a key, so the bare vertex is wrapped in a one-member object.
          // Vertices thereby accept the same two forms as other vectors.
          Json wrap = {{"v", (*vs)[k]}};
          mesh->vertices.push_back(ReadVec3(wrap, "v", entry + " vertices[" + std::to_string(k) + "]", {}, true));
        }
        for (size_t k = 0; k < ts->size(); ++k) {
          const Json& t = (*ts)[k];
          // Compares with the vertices read just above, so that loop must come first. With 8
          // vertices, 0 to 7 are valid; the sign is tested before the value is narrowed to
          // uint32_t.
          if (!t.is_number_integer() || t.get<int64_t>() < 0 ||
              t.get<int64_t>() >= static_cast<int64_t>(mesh->vertices.size()))
            throw MapError{entry, "triangles[" + std::to_string(k) + "] is not a vertex index"};
          mesh->indices.push_back(static_cast<uint32_t>(t.get<int64_t>()));
        }
        for (auto& v : mesh->vertices) corners.push_back(g.position + g.rotation * v);
        g.mesh = std::move(mesh);
      } else {
        throw MapError{entry, "unknown shape \"" + g.shape + "\" (box or mesh)"};
      }
      for (auto& c : corners) {
        CheckCoordinates(c, entry, "a corner");
        if (first) {
          m.boundsMin = m.boundsMax = c;
          first = false;
        }
        m.boundsMin = glm::min(m.boundsMin, c);
        m.boundsMax = glm::max(m.boundsMax, c);
        // Navigation has its own box: an entry with "navigation": false widens the map's bounds
        // but not the area that is counted in tiles.
        if (g.navigation) {
          if (firstNav) navMin = navMax = c;
          firstNav = false;
          navMin = glm::min(navMin, c);
          navMax = glm::max(navMax, c);
        }
      }
      if (g.navigation) {
        // Checked after each entry against the box gathered so far, so the error names the entry
        // that pushed the count over the limit, and an oversized map is refused before a mesh
        // build starts.
        const long long tiles = NavMeshTileCount(navMin, navMax, m.agent);
        if (tiles > kMaxNavMeshTiles)
          throw MapError{entry, "the navigation geometry would span " + std::to_string(tiles) +
                                    " tiles (at most " + std::to_string(kMaxNavMeshTiles) +
                                    "): keep it closer together or raise the agent's cell or tile size"};
      }
      m.geometry.push_back(std::move(g));
    }

    if (auto sp = j.find("spawns"); sp != j.end()) {
      if (!sp->is_array()) throw MapError{"spawns", "must be an array"};
      for (size_t i = 0; i < sp->size(); ++i) {
        const Json& e = (*sp)[i];
        std::string entry = EntryName("spawns", i, e);
        if (!e.is_object()) throw MapError{entry, "must be an object"};
        MapSpawn s;
        s.team = ReadString(e, "team", entry, "Neutral");
        if (s.team != "Team1" && s.team != "Team2" && s.team != "Neutral")
          throw MapError{entry, "\"team\" must be Team1, Team2 or Neutral"};
        // The number is the index in the whole list, not within the team: a Team2 entry at index 5
        // becomes "Team2Spawn5".
        s.name = ReadString(e, "name", entry, s.team + "Spawn" + std::to_string(i));
        s.position = ReadVec3(e, "position", entry, {}, true);
        CheckCoordinates(s.position, entry, "\"position\"");
        s.rotation = ReadRotation(e, entry);
        s.data = e;
        m.spawns.push_back(std::move(s));
      }
    }

    if (auto pl = j.find("places"); pl != j.end()) {
      if (!pl->is_array()) throw MapError{"places", "must be an array"};
      for (size_t i = 0; i < pl->size(); ++i) {
        const Json& e = (*pl)[i];
        std::string entry = EntryName("places", i, e);
        if (!e.is_object()) throw MapError{entry, "must be an object"};
        MapPlace p;
        p.kind = ReadString(e, "kind", entry, "", true);
        if (p.kind.empty()) throw MapError{entry, "\"kind\" must not be empty"};
        p.name = ReadString(e, "name", entry, p.kind + std::to_string(i));
        p.team = ReadString(e, "team", entry, "");
        p.rotation = ReadRotation(e, entry);
        p.data = e;
        // Decides whether a missing position is an error; a place of another kind without one ends
        // up at the origin.
        const bool known = IsKnownKind(p.kind);
        if (p.kind == "ladder") {
          p.bottom = ReadVec3(e, "bottom", entry, {}, true);
          p.top = ReadVec3(e, "top", entry, {}, true);
          if (p.top.y <= p.bottom.y) throw MapError{entry, "a ladder's \"top\" must be above its \"bottom\""};
          // Without a position of its own, a ladder sits halfway: a foot at y = 0 and a top at y =
          // 4 give y = 2.
          p.position = ReadVec3(e, "position", entry, (p.bottom + p.top) * 0.5f);
        } else {
          p.position = ReadVec3(e, "position", entry, {}, known);
        }
        // ReadNumber stores into p.radius before the second test reads it, so the order of the two
        // matters. An absent radius stays 0, which means none.
        if (auto r = e.find("radius"); r != e.end() && (!ReadNumber(*r, p.radius) || p.radius <= 0.f))
          throw MapError{entry, "\"radius\" must be a positive number"};
        if (e.contains("size")) {
          p.size = ReadVec3(e, "size", entry, {});
          if (!Positive(p.size)) throw MapError{entry, "\"size\" must be three positive numbers"};
        }
        // Places other than ladders keep bottom and top at zero, so the checks on those two pass
        // for them.
        CheckCoordinates(p.position, entry, "\"position\"");
        CheckCoordinates(p.bottom, entry, "\"bottom\"");
        CheckCoordinates(p.top, entry, "\"top\"");
        CheckCoordinates(p.size, entry, "\"size\"");
        if (p.radius > kMaxCoordinate) throw MapError{entry, "\"radius\" is larger than the world"};
        // Kind-specific numbers are read later by name; each must be usable as a float.
        for (auto it = e.begin(); it != e.end(); ++it) {
          float unused = 0.f;
          // A value such as 1e300 is valid JSON but has no float equivalent. Refusing it here
          // keeps Number() from quietly returning its fallback for it later.
          if (it->is_number() && !ReadNumber(*it, unused))
            throw MapError{entry, "\"" + it.key() + "\" is outside the range of a float"};
        }
        if (IsVolumeKind(p.kind) && p.radius <= 0.f && !Positive(p.size))
          throw MapError{entry, "a " + p.kind + " needs a \"size\" or a \"radius\""};
        if (p.kind == "flag" && p.team != "Team1" && p.team != "Team2")
          throw MapError{entry, "a flag belongs to Team1 or Team2"};
        m.places.push_back(std::move(p));
      }
    }

    // Members not named in this list are kept in `extra`. A newly supported top-level member has
    // to be added here, or it will show up there as well.
    for (auto it = j.begin(); it != j.end(); ++it) {
      const std::string& k = it.key();
      if (k != "format" && k != "name" && k != "description" && k != "agent" && k != "geometry" &&
          k != "spawns" && k != "places")
        m.extra[k] = it.value();
    }
  } catch (const MapError& e) {
    // MapError doesn't derive from std::exception, so it needs its own handler. Exceptions caught
    // by the next one carry no entry and are reported against the file.
    return fail(e.entry, e.why);
  } catch (const std::exception& e) {
    return fail("(file)", e.what());
  }
  // Uses the last part of the path: "maps/Arena" gives "Arena", and a path without a slash is used
  // whole. This is the `file` argument of Parse, since Load sets its own value afterwards.
  if (m.name.empty()) {
    auto slash = m.file.find_last_of('/');
    m.name = slash == std::string::npos ? m.file : m.file.substr(slash + 1);
  }
  return m;
}

std::optional<MapData> MapData::Load(std::string_view name) {
  ResourceCache& res = Device::Current().resources();
  std::string path = res.PathOf(name);
  auto text = path.empty() ? std::nullopt : res.LoadText(name);
  if (!text) {
    Debug::LogError("Map '" + std::string(name) + "' couldn't be loaded: no such resource");
    return std::nullopt;
  }
  std::string error;
  // Cuts the resource root and its slash off the path for messages: with root "res",
  // "res/maps/A.json" is shown as "maps/A.json". The min() keeps substr from throwing when the
  // path is shorter than the cut.
  auto shown = path.substr(std::min(path.size(), res.root().size() + (res.root().empty() ? 0 : 1)));
  auto m = Parse(*text, shown.empty() ? std::string(name) : shown, &error);
  if (!m) {
    Debug::LogError("Map '" + std::string(name) + "' couldn't be loaded: " + error);
    return std::nullopt;
  }
  // Replaces the path used for messages with the resource name, because the navigation code
  // appends ".navmesh" to it.
  m->file = std::string(name);
  return m;
}

// Returns matches in file order. The pointers lead into `spawns`, so they last only while that
// vector is neither changed nor destroyed; loading another map ends them.
std::vector<const MapSpawn*> MapData::SpawnsOf(std::string_view team) const {
  std::vector<const MapSpawn*> out;
  for (auto& s : spawns)
    if (s.team == team) out.push_back(&s);
  return out;
}

std::vector<const MapPlace*> MapData::PlacesOf(std::string_view kind) const {
  std::vector<const MapPlace*> out;
  for (auto& p : places)
    if (p.kind == kind) out.push_back(&p);
  return out;
}

// Parse doesn't require unique names, so with duplicates the first in file order wins. Null when
// nothing matches.
const MapPlace* MapData::FindPlace(std::string_view kind, std::string_view name) const {
  for (auto& p : places)
    if (p.kind == kind && p.name == name) return &p;
  return nullptr;
}

void MapData::NavigationTriangles(std::vector<Vector3>& vertices, std::vector<uint32_t>& indices) const {
  for (auto& g : geometry) {
    if (!g.navigation) continue;
    if (g.shape == "box") {
      BoxTriangles(g.position, g.rotation, g.size, vertices, indices);
    } else if (g.mesh) {
      // Taken before the vertices are added, so the mesh's own indices, which start at 0, land on
      // its own part of the shared list.
      const uint32_t base = static_cast<uint32_t>(vertices.size());
      for (auto& v : g.mesh->vertices) vertices.push_back(g.position + g.rotation * v);
      for (uint32_t i : g.mesh->indices) indices.push_back(base + i);
    }
  }
}

// ---- MapSystem ---------------------------------------------------------------------

MapSystem::MapSystem(Scene& scene) : scene_(&scene) {}
MapSystem::~MapSystem() = default;

// attempted_ records failures as well as successes, so a broken map is logged once and not read
// again on each call.
bool MapSystem::EnsureLoaded() {
  if (attempted_) return data_.has_value();
  const Json& s = scene_->settings();
  auto it = s.find("map");
  if (it == s.end()) {
    attempted_ = true;
    return false;
  }
  if (!it->is_string() || it->get<std::string>().empty()) {
    attempted_ = true;
    Debug::LogError("Scene '" + scene_->name() + "': setting \"map\" must name a map resource");
    return false;
  }
  return LoadMap(it->get<std::string>());
}

// Has no attempted_ check, so it can replace a loaded map. The old objects and data are dropped
// before the new map is read; if that fails, the scene is left with no map rather than the earlier
// one.
bool MapSystem::LoadMap(std::string_view name) {
  attempted_ = true;
  if (root_) Destroy(root_.get());
  data_.reset();
  // MapData::Load takes its resource cache from the current device, which has to be the one that
  // owns this scene.
  DeviceScope scope(scene_->device());
  auto m = MapData::Load(name);
  if (!m) return false;
  data_ = std::move(m);
  BuildObjects();
  BuildNavigation();
  return true;
}

// Needs data_ to be set. The names and nesting made here form the paths by which scene data finds
// these objects, so renaming a group breaks such references.
void MapSystem::BuildObjects() {
  GameObject& root = GameObject::Create("Map");
  root_ = &root;
  GameObject& geo = GameObject::Create("Geometry", &root.transform());
  for (const auto& g : data_->geometry) {
    GameObject& go = GameObject::Create(g.name, &geo.transform());
    go.SetTag(g.surface);
    go.SetLayer(g.layer);
    go.transform().SetPositionAndRotation(g.position, g.rotation);
    if (g.shape == "box") {
      auto& box = go.AddComponent<BoxCollider>();
      box.SetSize(g.size);
      detail::MarkStaticGeometry(box);
    } else {
      // Parse accepts just "box" and "mesh", so whatever isn't a box has a mesh here.
      auto& mesh = go.AddComponent<MeshCollider>();
      mesh.SetMesh(g.mesh);
      detail::MarkStaticGeometry(mesh);
    }
  }
  GameObject& spawns = GameObject::Create("Spawns", &root.transform());
  for (const char* team : {"Team1", "Team2", "Neutral"}) {
    Transform* group = nullptr;
    for (const auto& s : data_->spawns) {
      if (s.team != team) continue;
      // The group is made at a team's first spawn, so a team without spawns has no object under
      // "Spawns".
      if (!group) group = &GameObject::Create(team, &spawns.transform()).transform();
      GameObject& go = GameObject::Create(s.name, group);
      go.transform().SetPositionAndRotation(s.position, s.rotation);
    }
  }
  GameObject& places = GameObject::Create("Places", &root.transform());
  for (const auto& p : data_->places) {
    // Places of one kind share a group, which is looked up by name and made when the first of them
    // comes along.
    Transform* kind = places.transform().Find(p.kind);
    if (!kind) kind = &GameObject::Create(p.kind, &places.transform()).transform();
    GameObject& go = GameObject::Create(p.name, kind);
    go.transform().SetPositionAndRotation(p.position, p.rotation);
  }
}

void MapSystem::BuildNavigation() {
  NavMeshSurface& nav = NavMeshSurface::Of(*scene_);
  ResourceCache& res = scene_->device().resources();
  std::string baked = res.PathOf(data_->file + ".navmesh");
  // A missing file or a failed load, for example after the map text has changed, falls through to
  // a build from the geometry.
  if (!baked.empty() && nav.LoadBaked(baked, data_->contentHash)) {
    navBuild_ = nav.buildOperation();
    return;
  }
  std::vector<Vector3> v;
  std::vector<uint32_t> idx;
  data_->NavigationTriangles(v, idx);
  navBuild_ = nav.Build(v, idx, data_->agent, 1 << 30);
  // A failure is only logged: LoadMap still returns true, and the map keeps its colliders and
  // markers.
  if (!nav.isReady())
    Debug::LogError("Map '" + data_->file + "': the navigation mesh could not be built");
}

// Finishes a running build before saving. The target is the path BuildNavigation looks up: root
// "res" and map "maps/Arena" give "res/maps/Arena.navmesh". Returns false when no map is loaded.
bool MapSystem::BakeNavigation() {
  if (!data_) return false;
  NavMeshSurface& nav = NavMeshSurface::Of(*scene_);
  nav.CompleteBuild();
  const std::string& root = scene_->device().resources().root();
  return nav.SaveBaked(root + "/" + data_->file + ".navmesh", data_->contentHash);
}

namespace Map {
const MapData* Current() {
  Scene& s = Device::Current().scenes().activeScene();
  MapSystem& m = MapSystem::Of(s);
  // Lets code that asks early still get the map; once loading has been tried, this returns at
  // once.
  m.EnsureLoaded();
  return m.data();
}
}  // namespace Map

// Every device builds a scene's map as the scene loads (before its objects wake).
namespace {
class MapSceneService final : public DeviceService {
 public:
  void OnSceneLoaded(Scene& scene) override {
    if (scene.settings().contains("map")) MapSystem::Of(scene).EnsureLoaded();
  }
};
// The variable exists for its initializer, which registers the service during static
// initialization. Nothing reads it, hence the attribute.
const bool kMapServiceRegistered [[maybe_unused]] =
    detail::AddDeviceInitializer([](Device& d) { d.AddService<MapSceneService>(); });
}  // namespace

}  // namespace Kelt
