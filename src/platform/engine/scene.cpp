/*
 * Builds game objects from JSON and manages the scenes that hold them. Scene files, templates and
 * clones of live objects all pass through Builder, which creates an object, its components and its
 * children while their lifecycle is held back; activation follows once the whole tree is in place.
 * SceneManager queues a scene name, and ApplyPendingLoad swaps the active scene through DoLoad,
 * leaving the persistent scene alone. During a build, t_buildRoots tells component readers which
 * root their object paths start from.
 */
#include "platform/engine/scene.h"

#include "platform/engine/lifecycle.h"
#include "platform/engine/log.h"
#include "platform/engine/resources.h"

#include <algorithm>

namespace Kelt {

Scene::Scene(Device& device, std::string name, int buildIndex)
    : device_(&device), name_(std::move(name)), buildIndex_(buildIndex) {}

Scene::~Scene() = default;

// Returns a separate list of the living parentless objects, so a caller such as UnloadObjects can
// destroy them while looping over it.
std::vector<GameObject*> Scene::rootObjects() const {
  std::vector<GameObject*> out;
  for (auto& o : objects_)
    if (o->IsAlive() && !o->transform().parent()) out.push_back(o.get());
  return out;
}

void detail::FreeDeadObjects(Scene& scene) {
  auto& objs = const_cast<std::vector<std::unique_ptr<GameObject>>&>(scene.objects());
  // The scene owns its objects through unique_ptr, so erasing an entry deletes the object, and raw
  // pointers to it dangle from here on.
  objs.erase(std::remove_if(objs.begin(), objs.end(), [](auto& o) { return !o->IsAlive(); }), objs.end());
}

namespace {

// Kills every object of a scene and frees them (OnDisable, then OnDestroy).
void UnloadObjects(Scene& scene) {
  Device& d = scene.device();
  // The systems are told first, while the scene's objects still exist. The deferred destroys are
  // then run at once, so that the objects are gone before the caller replaces the scene.
  for (auto& sys : scene.systems()) sys.second->OnUnload();
  for (GameObject* root : scene.rootObjects()) Destroy(root);
  d.RunDeferredDestroys();
}

// Stack of the roots being built on this thread, innermost last, or null outside a build. It
// points to a local vector of the function that started the build, which must put the former value
// back before returning. Saving that value lets a build start inside another one, for instance
// from a component's read function.
thread_local std::vector<Ref<GameObject>>* t_buildRoots = nullptr;

// A member absent from the entry arrives here as null and takes the default; ReadRot does the same
// with identity.
Vector3 ReadVec(const Json& j, const Vector3& def) {
  if (j.is_null()) return def;
  Vector3 v = def;
  from_json(j, v);
  return v;
}

Quaternion ReadRot(const Json& j) {
  if (j.is_null()) return Quat::identity;
  Quaternion q = Quat::identity;
  from_json(j, q);
  return q;
}

// A string member of an entry; the fallback (and an error naming the entry)
// when it is there but not a string.
std::string StringMember(const Json& e, const char* key, std::string fallback, const std::string& file,
                         const std::string& where) {
  auto it = e.find(key);
  if (it == e.end() || it->is_null()) return fallback;
  if (it->is_string()) return it->get<std::string>();
  Debug::LogError(file + ": " + where + ": \"" + key + "\" must be a string");
  return fallback;
}

// The component type of an entry ("" when it has none a registry could know).
std::string TypeOf(const Json& component) {
  if (!component.is_object()) return {};
  auto t = component.find("type");
  return t != component.end() && t->is_string() ? t->get<std::string>() : std::string();
}

// Creates the objects of one entry and, by recursion, of its children. Errors are logged with
// ctx.file and a "where" trail such as "objects[2] 'Door' child 0", and a faulty child or
// component doesn't stop the rest from being built.
struct Builder {
  Scene& scene;
  const ObjectBuildContext& ctx;
  std::vector<GameObject*> built;

  // A template entry with the entry's own members laid over it; false (and
  // logged) when the two do not combine.
  bool MergeTemplate(const Json& tj, const Json& e, Json& merged, const std::string& where) {
    if (!tj.is_object()) {
      Debug::LogError(ctx.file + ": " + where + ": a template must be one object");
      return false;
    }
    // Works on a copy, since the template belongs to the resource cache and serves later builds
    // too. Members of the entry replace those of the template whole, so a "children" list in the
    // entry drops the template's children; "components" arrays are merged by type instead.
    merged = tj;
    for (auto& [k, v] : e.items()) {
      if (k == "template") continue;
      if (k == "components" && v.is_array()) {
        Json& comps = merged["components"];
        if (comps.is_null()) comps = Json::array();
        if (!comps.is_array()) {
          Debug::LogError(ctx.file + ": " + where + ": the template's \"components\" must be an array");
          return false;
        }
        // Overrides by type: fields merge into the template's component of that type.
        for (auto& oc : v) {
          if (!oc.is_object()) {
            Debug::LogError(ctx.file + ": " + where + ": a component entry must be a JSON object");
            continue;
          }
          bool found = false;
          for (auto& tc : comps)
            if (tc.is_object() && TypeOf(tc) == TypeOf(oc)) {
              // With {"type":"Light","range":5,"color":"red"} in the template and
              // {"type":"Light","range":9} in the entry, the result has range 9 and stays red. The
              // search stops at the first component of that type, so a second override of the same
              // type lands on it as well.
              tc.update(oc);
              found = true;
              break;
            }
          if (!found) comps.push_back(oc);
        }
      } else {
        merged[k] = v;
      }
    }
    return true;
  }

  // Returns null, with an error logged, when the entry isn't an object or its template can't be
  // used; these exits come before anything is created. Otherwise the object is returned not yet
  // activated, and the caller has to finish it.
  GameObject* Build(const Json& e, Transform* parent, const std::string& where, bool isRoot = false) {
    if (!e.is_object()) {
      Debug::LogError(ctx.file + ": " + where + ": an object entry must be a JSON object");
      return nullptr;
    }
    const Json* body = &e;
    Json merged;
    std::string templateName;
    if (auto t = e.find("template"); t != e.end() && t->is_string()) {
      templateName = t->get<std::string>();
      const Json* tj = FindTemplate(templateName);
      if (!tj) {
        Debug::LogError(ctx.file + ": " + where + ": unknown template '" + templateName + "'");
        return nullptr;
      }
      if (!MergeTemplate(*tj, e, merged, where + " (template '" + templateName + "')")) return nullptr;
      body = &merged;
    }
    const Json& b = *body;
    // An object without a name of its own, either in the entry or in the template, is called after
    // the template.
    std::string name =
        StringMember(b, "name", templateName.empty() ? std::string("GameObject") : templateName, ctx.file, where);
    GameObject& go = GameObject::Create(name, parent);
    // Marks the object as pending before it gets components, so that their hooks wait until the
    // caller lifts the mark with the whole tree built.
    Lifecycle::MarkPending(go, true);
    built.push_back(&go);
    // References authored inside a template resolve relative to its root.
    bool pushed = (isRoot || !templateName.empty()) && t_buildRoots;
    // Pushed before the components are read, since their references need it, and popped after the
    // children. A nested template pushes its own root on top, so its paths start there and the
    // outer root applies again afterwards.
    if (pushed) t_buildRoots->emplace_back(&go);
    std::string here = where + " '" + name + "'";
    // One bad member ends this block: a layer of 40 throws, so the tag is kept but position,
    // rotation, scale and active aren't applied. The error is logged, and components and children
    // are still built.
    try {
      go.SetTag(StringMember(b, "tag", "Untagged", ctx.file, here));
      const int layer = ReadMember<int>(b, "layer").value_or(0);
      if (layer < 0 || layer > 31) throw std::out_of_range("\"layer\" must be 0 to 31");
      go.SetLayer(layer);
      go.transform().SetLocalPosition(ReadVec(b.value("position", Json()), Vec3::zero));
      go.transform().SetLocalRotation(ReadRot(b.value("rotation", Json())));
      go.transform().SetLocalScale(ReadVec(b.value("scale", Json()), Vec3::one));
      go.SetActive(ReadMember<bool>(b, "active").value_or(true));
    } catch (const std::exception& ex) {
      Debug::LogError(ctx.file + ": " + here + ": " + ex.what());
    }
    if (auto cs = b.find("components"); cs != b.end()) {
      if (!cs->is_array()) {
        Debug::LogError(ctx.file + ": " + here + ": \"components\" must be an array");
      } else {
        for (auto& cj : *cs) {
          std::string type = TypeOf(cj);
          const ComponentRegistry::Entry* entry = ComponentRegistry::Instance().Find(type);
          if (!entry) {
            Debug::LogError(ctx.file + ": " + here + ": unknown component type '" + type + "'");
            continue;
          }
          // The component is created and its enabled flag set before its fields are read. If
          // reading throws, the component stays on the object with whatever was set up to then.
          Component& c = entry->create(go);
          if (cj.contains("enabled") && cj["enabled"].is_boolean()) c.SetEnabled(cj["enabled"].get<bool>());
          if (entry->read) {
            try {
              entry->read(cj, c);
            } catch (const std::exception& ex) {
              Debug::LogError(ctx.file + ": " + here + ": component '" + type + "': " + ex.what());
            }
          }
        }
      }
    }
    if (auto ch = b.find("children"); ch != b.end() && ch->is_array()) {
      int i = 0;
      // The index counts faulty children too, so the number in a message matches the place in the
      // array.
      for (auto& cj : *ch) Build(cj, &go.transform(), here + " child " + std::to_string(i++));
    }
    if (pushed) t_buildRoots->pop_back();
    return &go;
  }
};

// Runs the lifecycle of freshly built objects once all of them are in place.
void Finish(GameObject& root) {
  // Lifts the pending mark before activating. A root that is inactive in the hierarchy isn't
  // activated here.
  Lifecycle::MarkPending(root, false);
  if (root.activeInHierarchy()) Lifecycle::Activate(root);
}

}  // namespace

// Gives the innermost root, or an empty reference outside a build and for plain scene entries that
// use no template.
Ref<GameObject> detail::CurrentBuildRoot() {
  if (t_buildRoots && !t_buildRoots->empty()) return t_buildRoots->back();
  return {};
}

Component* detail::FindComponentNamed(const GameObject& go, std::string_view typeName) {
  // The first living component whose type name matches exactly wins when an object has several of
  // that type.
  for (auto& c : go.components())
    if (c->IsAlive() && typeName == c->typeName()) return c.get();
  return nullptr;
}

// With a root, the path is relative to it and leaves out its name: "Arm/Hand" starts at the root's
// child Arm, and "" or "." is the root itself. Without one, the first part has to name a
// parentless object.
GameObject* detail::ResolveObjectPath(const std::string& path, GameObject* root) {
  if (root) {
    if (path.empty() || path == ".") return root;
    if (Transform* t = root->transform().Find(path)) return &t->gameObject();
    return nullptr;
  }
  // From the scene's roots: the first part names a root object.
  size_t slash = path.find('/');
  std::string first = path.substr(0, slash);
  GameObject* found = nullptr;
  ForEachObject([&](GameObject& go) {
    if (!go.transform().parent() && go.name() == first) {
      if (slash == std::string::npos) {
        found = &go;
      } else if (Transform* t = go.transform().Find(path.substr(slash + 1))) {
        found = &t->gameObject();
      }
    }
    // Stops at a full match, not at a matching first name. If two roots are called "A" and the
    // first has no child "B", "A/B" is still found under the second.
    return found != nullptr;
  });
  return found;
}

GameObject* BuildObject(const Json& entry, Scene& scene, Transform* parent, const ObjectBuildContext& ctx) {
  Builder b{scene, ctx, {}};
  std::vector<Ref<GameObject>> roots;
  auto* saved = t_buildRoots;
  t_buildRoots = &roots;
  GameObject* go = b.Build(entry, parent, "object");
  t_buildRoots = saved;
  if (go) Finish(*go);
  // Hooks run by Finish may destroy the new object, so it is checked again before being returned;
  // InstantiateData does the same.
  return go && go->IsAlive() ? go : nullptr;
}

const Json* FindTemplate(std::string_view name) {
  return Device::Current().resources().LoadJson("templates/" + std::string(name));
}

namespace {
// Shared by templates and clones. It passes isRoot as true, so paths inside the data resolve
// within the new copy even where no "template" member is present. The given position and rotation
// replace those in the data, while its scale is kept.
GameObject* InstantiateData(const Json& data, const std::string& file, const std::string& cloneName,
                            const Vector3& position, const Quaternion& rotation, Transform* parent,
                            const std::function<void(GameObject&)>* prepare) {
  Scene& scene = parent ? parent->gameObject().scene() : Device::Current().scenes().targetScene();
  ObjectBuildContext ctx{file};
  Builder b{scene, ctx, {}};
  std::vector<Ref<GameObject>> roots;
  auto* saved = t_buildRoots;
  t_buildRoots = &roots;
  GameObject* root = b.Build(data, parent, "template", true);
  t_buildRoots = saved;
  if (!root) return nullptr;
  root->SetName(cloneName);
  // The position and rotation are meant in world space. Without a parent the local values are the
  // same thing.
  if (parent) {
    root->transform().SetPosition(position);
    root->transform().SetRotation(rotation);
  } else {
    root->transform().SetLocalPosition(position);
    root->transform().SetLocalRotation(rotation);
  }
  // Runs before Finish, so what the callback changes is already in place when the hooks run. The
  // pointer may be null, as for clones, or refer to an empty function.
  if (prepare && *prepare) (*prepare)(*root);
  Finish(*root);
  return root->IsAlive() ? root : nullptr;
}
}  // namespace

GameObject* Instantiate(std::string_view templateName, const Vector3& position, const Quaternion& rotation,
                        Transform* parent, const std::function<void(GameObject&)>& prepare) {
  const Json* data = FindTemplate(templateName);
  if (!data) {
    Debug::LogError("Instantiate: no template named '" + std::string(templateName) + "'");
    return nullptr;
  }
  // Checked here as well as in Build so that the message names the template file.
  if (!data->is_object()) {
    Debug::LogError("templates/" + std::string(templateName) + ": a template must be one object");
    return nullptr;
  }
  return InstantiateData(*data, "templates/" + std::string(templateName), std::string(templateName) + "(Clone)",
                         position, rotation, parent, &prepare);
}

GameObject* Instantiate(std::string_view templateName, const Vector3& position, const Quaternion& rotation,
                        Transform* parent) {
  // The explicit empty function selects the overload with a prepare argument; InstantiateData then
  // skips it.
  return Instantiate(templateName, position, rotation, parent, std::function<void(GameObject&)>());
}

namespace {
// Writes an object in the same form that Build reads, with children nested and transforms local to
// their parents. Dead components and those whose type isn't registered are left out, so a clone
// lacks them.
Json Serialize(const GameObject& go) {
  Json j = Json::object();
  j["name"] = go.name();
  j["tag"] = go.tag();
  j["layer"] = go.layer();
  j["active"] = go.activeSelf();
  j["position"] = go.transform().localPosition();
  j["rotation"] = go.transform().localRotation();
  j["scale"] = go.transform().localScale();
  Json comps = Json::array();
  for (auto& c : go.components()) {
    if (!c->IsAlive()) continue;
    const ComponentRegistry::Entry* e = ComponentRegistry::Instance().Find(c->typeName());
    if (!e) continue;
    Json cj = Json::object();
    if (e->write) e->write(*c, cj);
    // Set after write, so these two members win over anything the component wrote under the same
    // names.
    cj["type"] = e->name;
    cj["enabled"] = c->enabled();
    comps.push_back(std::move(cj));
  }
  j["components"] = std::move(comps);
  Json children = Json::array();
  for (Transform* t : go.transform().children())
    if (t->gameObject().IsAlive()) children.push_back(Serialize(t->gameObject()));
  j["children"] = std::move(children);
  return j;
}
}  // namespace

GameObject* Instantiate(const GameObject& original, const Vector3& position, const Quaternion& rotation,
                        Transform* parent) {
  if (!original.IsAlive()) return nullptr;
  Json data = Serialize(original);
  return InstantiateData(data, "clone of '" + original.name() + "'", original.name() + "(Clone)", position, rotation,
                         parent, nullptr);
}

// Visits living objects, inactive ones included, in the active scene and then in the persistent
// one, until visit returns true.
void detail::ForEachObject(const std::function<bool(GameObject&)>& visit) {
  SceneManager& sm = Device::Current().scenes();
  Scene* scenes[2] = {&sm.activeScene(), &sm.persistentScene()};
  for (Scene* s : scenes) {
    auto& objs = s->objects();
    // Goes by index and reads the size again each round, because visit may add objects and make
    // the vector reallocate; iterators would then be invalid. Objects added at the end are visited
    // too.
    for (size_t i = 0; i < objs.size(); ++i) {
      GameObject& go = *objs[i];
      if (go.IsAlive() && visit(go)) return;
    }
  }
}

// ---- SceneManager ----------------------------------------------------------------

SceneManager::SceneManager(Device& device)
    : device_(&device),
      active_(std::make_unique<Scene>(device, "Untitled", -1)),
      persistent_(std::make_unique<Scene>(device, "DontDestroyOnLoad", Scene::kPersistentIndex)) {}

// Unloads here, while both scenes are still members that hooks can reach, and not during the
// members' own destruction. The device must still exist at this point.
SceneManager::~SceneManager() { UnloadAll(); }

void SceneManager::UnloadAll() {
  DeviceScope scope(*device_);
  UnloadObjects(*active_);
  UnloadObjects(*persistent_);
}

const std::vector<std::string>& SceneManager::buildScenes() {
  if (!buildLoaded_) {
    // Set before loading, so a missing or malformed list is tried once and then counts as empty.
    // Entries that aren't strings are skipped and take no index: ["A", 3, "B"] gives B index 1.
    buildLoaded_ = true;
    if (const Json* j = device_->resources().LoadJson("scenes/BuildSettings")) {
      if (j->is_array())
        for (auto& s : *j)
          if (s.is_string()) build_.push_back(s.get<std::string>());
    }
  }
  return build_;
}

int SceneManager::BuildIndexOf(std::string_view name) {
  auto& b = buildScenes();
  for (size_t i = 0; i < b.size(); ++i)
    if (b[i] == name) return static_cast<int>(i);
  return -1;
}

// Just queues the name after checking that the file can be read; the current scene stays until
// ApplyPendingLoad. Malformed JSON shows up later, in DoLoad. A second accepted call replaces the
// queued name.
bool SceneManager::LoadScene(std::string_view name) {
  if (device_->resources().PathOf("scenes/" + std::string(name)).empty() ||
      !device_->resources().LoadText("scenes/" + std::string(name))) {
    Debug::LogError("Scene '" + std::string(name) + "' couldn't be loaded: it is not in resources/scenes");
    return false;
  }
  pending_ = std::string(name);
  return true;
}

bool SceneManager::LoadScene(int buildIndex) {
  auto& b = buildScenes();
  if (buildIndex < 0 || buildIndex >= static_cast<int>(b.size())) {
    Debug::LogError("Scene with build index " + std::to_string(buildIndex) + " couldn't be loaded");
    return false;
  }
  return LoadScene(b[static_cast<size_t>(buildIndex)]);
}

// The result isn't null even on failure: a scene that can't be found gives an operation that is
// already done and failed. Otherwise done is set after DoLoad, with its hooks and listeners, has
// returned.
std::shared_ptr<SceneLoadOperation> SceneManager::LoadSceneAsync(std::string_view name) {
  auto op = std::make_shared<SceneLoadOperation>();
  if (!LoadScene(name)) {
    op->done = true;
    op->failed = true;
    return op;
  }
  pendingOp_ = op;
  return op;
}

void SceneManager::ApplyPendingLoad() {
  if (!pending_) return;
  // The name is taken out before loading, so a scene requested by a hook or listener during DoLoad
  // stays queued for the next call.
  std::string name = std::move(*pending_);
  pending_.reset();
  bool ok = DoLoad(name);
  if (pendingOp_) {
    pendingOp_->done = true;
    pendingOp_->failed = !ok;
    pendingOp_.reset();
  }
}

bool SceneManager::LoadSceneNow(std::string_view name) {
  // Makes this manager's device current for the load, since FindTemplate and ForEachObject go
  // through Device::Current(). The load happens within the call and drops a queued name.
  DeviceScope scope(*device_);
  pending_.reset();
  return DoLoad(std::string(name));
}

bool SceneManager::DoLoad(const std::string& name) {
  const std::string file = "scenes/" + name;
  const Json* data = device_->resources().LoadJson(file);
  // Checked before anything is unloaded, so a failed load leaves the current scene as it was.
  if (!data || !data->is_object()) {
    Debug::LogError("Scene '" + name + "' couldn't be loaded from " + file);
    return false;
  }
  Json copy = *data;  // the cache entry may be replaced by loads during Awake

  // Destroys requested earlier are completed first, then services hear of the unloading while
  // active_ is still the old scene with its objects.
  device_->RunDeferredDestroys();
  for (size_t i = 0; i < device_->GetServiceCount(); ++i) device_->ServiceAt(i).OnSceneUnloading(*active_);
  UnloadObjects(*active_);
  active_ = std::make_unique<Scene>(*device_, name, BuildIndexOf(name));
  if (auto s = copy.find("settings"); s != copy.end() && s->is_object()) active_->settings_ = *s;
  device_->time().sceneLoadTime = device_->time().time;

  // Build every object first, then run the lifecycle, so that Awake sees the whole scene.
  building_ = active_.get();
  std::vector<GameObject*> roots;
  ObjectBuildContext ctx{file + ".json"};
  if (auto objs = copy.find("objects"); objs != copy.end() && objs->is_array()) {
    int i = 0;
    for (auto& e : *objs) {
      // Each entry gets a fresh root stack, as references in one top-level object don't start from
      // another's root.
      std::vector<Ref<GameObject>> rootStack;
      auto* saved = t_buildRoots;
      t_buildRoots = &rootStack;
      Builder b{*active_, ctx, {}};
      GameObject* go = b.Build(e, nullptr, "objects[" + std::to_string(i++) + "]");
      t_buildRoots = saved;
      if (go) roots.push_back(go);
    }
  }
  building_ = nullptr;
  // Services are told when all objects exist but before their hooks run. The pending marks are
  // then lifted from all roots before the first is activated, and a root destroyed by an earlier
  // one's hooks is skipped.
  for (size_t i = 0; i < device_->GetServiceCount(); ++i) device_->ServiceAt(i).OnSceneLoaded(*active_);
  for (GameObject* r : roots) Lifecycle::MarkPending(*r, false);
  for (GameObject* r : roots)
    if (r->IsAlive()) Lifecycle::Activate(*r);
  // Listeners may remove themselves while being called.
  auto listeners = loaded_;
  // Going through the copy means that a listener removed during this round is still called, and
  // one added now waits for the next load.
  for (auto& [id, fn] : listeners) fn(*active_);
  return true;
}

int SceneManager::AddSceneLoadedListener(LoadedListener fn) {
  // Ids count upwards and aren't reused after a removal, so an old id can't remove a newer
  // listener.
  int id = nextListener_++;
  loaded_.emplace_back(id, std::move(fn));
  return id;
}

void SceneManager::RemoveSceneLoadedListener(int id) {
  loaded_.erase(std::remove_if(loaded_.begin(), loaded_.end(), [id](auto& p) { return p.first == id; }),
                loaded_.end());
}

}  // namespace Kelt
