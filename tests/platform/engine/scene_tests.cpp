/*
 * Writes small JSON scenes and templates into a temporary resource tree, loads them on a simulated
 * device, and checks the resulting objects, their references, the logged errors and what survives
 * a scene change. Probe and Linker components append to a shared Trace, which the fixture clears
 * before each of its tests; lifecycle order is read from there. The transform and pose-watch tests
 * need no resources and compare poses with hand-worked values or with poses recomputed from local
 * values.
 */
#include "engine_fixture.h"

#include "platform/engine/log.h"
#include "platform/engine/resources.h"

#include <random>
#include <string>
#include <vector>

using namespace Kelt;
using kelt_test::Probe;
using kelt_test::TempResources;
using kelt_test::Trace;

namespace {

// Shows whether references already work when Awake runs: its trace line carries the linked probe's
// label, or "nothing" if the link is empty.
class Linker : public Component {
 public:
  SceneRef<Transform> target;
  SceneRef<Probe> probe;
  KELT_FIELDS(Linker, target, probe)
  void Awake() override { Trace().push_back(std::string("link.Awake sees ") + (probe ? probe->label : "nothing")); }
};
// Registration is what lets the JSON below create this component from its "type" name.
KELT_REGISTER_COMPONENT(Linker);

struct SceneTest : ::testing::Test {
  void SetUp() override {
    Trace().clear();
    // "Lid" names a child of the template and "." the object that holds the component, so both
    // references have to resolve within the new copy.
    res.Write("templates/Box.json", R"({"name":"Box","tag":"Crate","components":[{"type":"Probe","label":"box"},
      {"type":"Linker","target":"Lid","probe":"."}],
      "children":[{"name":"Lid","position":[0,1,0]}]})");
    // Manager refers to Crate1, which comes later in the list, so the link works in Awake only if
    // the objects are built first. The last entry has two separate faults: an unknown component
    // type and a text where Probe expects a number.
    res.Write("scenes/Arena.json", R"({"settings":{"map":"maps/Arena"},"objects":[
      {"name":"Manager","components":[{"type":"Probe","label":"manager","value":3},
                                       {"type":"Linker","probe":"Crate1"}]},
      {"template":"Box","name":"Crate1","position":[5,0,0]},
      {"name":"Bad","components":[{"type":"NoSuchThing"},{"type":"Probe","value":"oops"}]}]})");
    res.Write("scenes/Empty.json", R"({"objects":[]})");
    // The position in this list is the build index: Empty is 0 and Arena is 1.
    res.Write("scenes/BuildSettings.json", R"(["Empty","Arena"])");
  }
  TempResources res;
  Simulation sim{1};
  // Adds another device on every call, so a test calls it once and keeps the reference.
  Device& Dev() { return sim.AddDevice("A", DeviceOptions{res.root(), {}, 0.0, 0, false}); }
};

TEST_F(SceneTest, TemplateInstantiatesAsCloneWithChildrenFieldsAndLocalRefs) {
  Device& d = Dev();
  d.Run([&] {
    GameObject* go = Instantiate("Box", {1, 2, 3}, Quat::identity);
    ASSERT_NE(go, nullptr);
    EXPECT_EQ(go->name(), "Box(Clone)");
    EXPECT_EQ(go->tag(), "Crate");
    EXPECT_EQ(go->GetComponent<Probe>()->label, "box");
    Linker* l = go->GetComponent<Linker>();
    ASSERT_TRUE(l->target);
    EXPECT_EQ(l->target->gameObject().name(), "Lid");
    // The template puts Lid at local height 1 and the copy stands at height 2, which gives 3.
    EXPECT_NEAR(l->target->position().y, 3.f, 1e-5f);
    EXPECT_EQ(Instantiate("Nope"), nullptr);
  });
  // Every field was in place before the first Awake.
  EXPECT_EQ(Trace().front(), "box.Awake");
  // Probe precedes Linker in the template, so it wakes first. The label in this line shows that
  // the "." reference and the probe's own field were both set by then.
  EXPECT_EQ(Trace()[2], "link.Awake sees box");
  EXPECT_TRUE(d.log().Contains("Instantiate: no template named 'Nope'"));
}

TEST_F(SceneTest, SceneLoadsWholeBeforeAwakeAndReportsBadEntries) {
  Device& d = Dev();
  ASSERT_TRUE(d.scenes().LoadSceneNow("Arena"));
  EXPECT_EQ(d.scenes().activeScene().settings().value("map", ""), "maps/Arena");
  EXPECT_EQ(d.scenes().activeScene().buildIndex(), 1);
  // The manager's link to a later object resolved in its Awake.
  EXPECT_NE(std::find(Trace().begin(), Trace().end(), "link.Awake sees box"), Trace().end());
  EXPECT_TRUE(d.log().ContainsSubstring("unknown component type 'NoSuchThing'"));
  // This error belongs to the second component of the entry, so the unknown type before it did not
  // end the work on that object.
  EXPECT_TRUE(d.log().ContainsSubstring("objects[2] 'Bad': component 'Probe'"));
  d.Run([&] {
    EXPECT_EQ(FindObjectOfType<Probe>()->value, 3);
    // The tag is written in the template alone; the scene entry overrides just the name and
    // position.
    EXPECT_EQ(GameObject::FindGameObjectsWithTag("Crate").size(), 1u);
  });
}

// Each entry is wrong in one member; the scene still loads, the entry's
// error names the file and the entry, and nothing throws out of the load.
TEST_F(SceneTest, MembersOfTheWrongTypeAreReportedAndTheRestLoads) {
  // Both templates are valid JSON of the wrong shape, so they get past the parser and have to be
  // caught when an object is built from them.
  res.Write("templates/Listy.json", R"([1, 2])");
  res.Write("templates/OddParts.json", R"({"components": "Probe"})");
  struct Case {
    const char* objects;
    const char* expect;
  } cases[] = {
      {R"([{"name": null}])", ""},  // null: the default name
      {R"([{"name": 7}])", "objects[0]: \"name\" must be a string"},
      {R"([{"name": "A", "tag": ["x"]}])", "objects[0] 'A': \"tag\" must be a string"},
      {R"([{"name": "A", "components": [{"type": 7}]}])", "unknown component type ''"},
      {R"([{"name": "A", "layer": 1e308}])", "objects[0] 'A': layer: 1e+308 is outside the range"},
      {R"([{"name": "A", "layer": 40}])", "\"layer\" must be 0 to 31"},
      {R"([{"name": "A", "components": [{"type": "Probe", "value": 1.8e19}]}])", "value: 1.8e+19 is outside"},
      {R"([{"name": "A", "position": [1e39, 0, 0]}])", "is outside the range of a float"},
      {R"([{"template": "Box", "components": [{"type": 7}, 3]}])", "a component entry must be a JSON object"},
      {R"([{"template": "Listy"}])", "a template must be one object"},
      {R"([{"template": "OddParts", "components": [{"type": "Probe"}]}])",
       "the template's \"components\" must be an array"},
  };
  Device& d = Dev();
  for (auto& c : cases) {
    res.Write("scenes/Odd.json", std::string(R"({"objects": )") + c.objects + "}");
    // The same scene name is rewritten for each case, so the resource is dropped here to have the
    // new text read.
    d.resources().Forget("scenes/Odd");
    // Keeps a message from an earlier case from satisfying this one.
    d.log().Clear();
    EXPECT_TRUE(d.scenes().LoadSceneNow("Odd")) << c.objects;
    if (*c.expect) {
      EXPECT_TRUE(d.log().ContainsSubstring(c.expect)) << c.objects;
      EXPECT_TRUE(d.log().ContainsSubstring("scenes/Odd.json: objects[0]")) << c.objects;
    }
  }
}

TEST_F(SceneTest, DeepNestingInsideAMemberIsRefusedWithTheFileNamed) {
  const int depth = 100000;
  // The nesting sits in a member that no object uses, which shows that the limit applies to the
  // text as a whole. Unlike a member of the wrong type, it makes the load itself fail.
  res.Write("scenes/Deep.json", R"({"objects": [{"name": "A", "extra": )" + std::string(depth, '[') +
                                    std::string(depth, ']') + "}]}");
  Device& d = Dev();
  EXPECT_FALSE(d.scenes().LoadSceneNow("Deep"));
  EXPECT_TRUE(d.log().ContainsSubstring("Resource 'scenes/Deep' is not valid JSON: nested deeper than 128 levels"));
}

TEST_F(SceneTest, SceneChangeDestroysAllButPersistentObjects) {
  Device& d = Dev();
  ASSERT_TRUE(d.scenes().LoadSceneNow("Arena"));
  // These references turn false once their object is destroyed, so they can be tested after the
  // scene change, when a plain pointer would dangle.
  Ref<GameObject> keeper, manager;
  d.Run([&] {
    keeper = &GameObject::Create("Keeper");
    keeper->AddComponent<Probe>().label = "keeper";
    DontDestroyOnLoad(*keeper);
    manager = GameObject::Find("Manager");
  });
  // Drops the entries from loading, so the counts below cover the scene change alone.
  Trace().clear();
  d.Run([&] { EXPECT_TRUE(d.scenes().LoadScene(0)); });
  EXPECT_TRUE(manager);  // applied at the next frame
  sim.Step();
  EXPECT_FALSE(manager);
  EXPECT_TRUE(keeper);
  EXPECT_EQ(d.scenes().activeScene().name(), "Empty");
  // The persistent object is not even disabled on the way, while the manager is disabled once and
  // destroyed once.
  EXPECT_EQ(std::count(Trace().begin(), Trace().end(), "keeper.OnDisable"), 0);
  EXPECT_EQ(std::count(Trace().begin(), Trace().end(), "manager.OnDisable"), 1);
  EXPECT_EQ(std::count(Trace().begin(), Trace().end(), "manager.OnDestroy"), 1);
}

TEST_F(SceneTest, CloneOfALiveObjectCopiesAuthoredFields) {
  Device& d = Dev();
  d.Run([&] {
    GameObject& go = GameObject::Create("orig");
    // The value is set on the live object, so the copy can have it only from there and not from a
    // template.
    go.AddComponent<Probe>().value = 9;
    GameObject* copy = Instantiate(go, {0, 0, 0}, Quat::identity);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->name(), "orig(Clone)");
    EXPECT_EQ(copy->GetComponent<Probe>()->value, 9);
  });
}

TEST(TransformTest, HierarchyConversionsAndEulerRoundTrip) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  d.Run([] {
    GameObject& parent = GameObject::Create("p");
    parent.transform().SetPosition({10, 0, 0});
    parent.transform().SetRotation(Quat::Euler(0, 90, 0));
    GameObject& child = GameObject::Create("c", &parent.transform());
    child.transform().SetLocalPosition({0, 0, 1});
    // Yaw +90 turns forward (+Z) to +X.
    Vector3 wp = child.transform().position();
    // The child sits 1 along its parent's forward axis, which the yaw has turned to +X: 10 + 1 =
    // 11.
    EXPECT_NEAR(wp.x, 11.f, 1e-5f);
    EXPECT_NEAR(wp.z, 0.f, 1e-5f);
    EXPECT_NEAR(glm::length(parent.transform().forward() - Vec3::right), 0.f, 1e-5f);
    Vector3 back = parent.transform().InverseTransformPoint(wp);
    EXPECT_NEAR(back.z, 1.f, 1e-5f);
    // Only the parent is edited, yet the child's stamp has to grow because its world pose changes
    // with it.
    uint64_t before = child.transform().changeStamp();
    parent.transform().SetPosition({0, 0, 0});
    EXPECT_GT(child.transform().changeStamp(), before);
    // Re-parenting keeps the world pose.
    child.transform().SetParent(nullptr, true);
    // With the parent at the origin the child stands at x = 1. Had its local position (0, 0, 1)
    // been kept instead, x would be 0.
    EXPECT_NEAR(child.transform().position().x, 1.f, 1e-5f);
  });
  // The rotations are compared and not the angles, because different angles can name one rotation:
  // 300 degrees is the same turn as -60.
  for (Vector3 e : {Vector3{10, 20, 30}, Vector3{80, 200, 350}, Vector3{0, 359, 0}, Vector3{300, 45, 10}}) {
    Vector3 back = Quat::EulerAngles(Quat::Euler(e));
    EXPECT_LT(Quat::Angle(Quat::Euler(back), Quat::Euler(e)), 0.01f) << e.x << "," << e.y << "," << e.z;
  }
  EXPECT_NEAR(Vec3::SignedAngle(Vec3::forward, Vec3::right, Vec3::up), 90.f, 1e-4f);
  // The short way from 350 to 10 passes through 0 and is +20, not -340.
  EXPECT_NEAR(Mathf::DeltaAngle(350.f, 10.f), 20.f, 1e-4f);
  // The value rises to 2 and comes back, so 3 lands on 1.
  EXPECT_NEAR(Mathf::PingPong(3.f, 2.f), 1.f, 1e-5f);
  Quaternion look = Quat::LookRotation({1, 0, 0});
  EXPECT_NEAR(glm::length(look * Vec3::forward - Vec3::right), 0.f, 1e-5f);
}

}  // namespace

namespace {

TEST(PoseWatchTest, OnlyEditsAtOrAboveAWatchedTransformCount) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  DeviceScope scope(d);
  Scene& scene = d.scenes().activeScene();
  GameObject& root = GameObject::Create("Root");
  GameObject& arm = GameObject::Create("Arm", &root.transform());
  GameObject& hand = GameObject::Create("Hand", &arm.transform());
  GameObject& other = GameObject::Create("Other");
  GameObject& elsewhere = GameObject::Create("Elsewhere");
  // Only Hand is watched, but an edit to one of its ancestors moves it too and must count.
  hand.transform().AddPoseWatcher();
  // Moves the transform one unit along x and tells whether the scene's counter changed. The move
  // is a real change on each call, so a false result means that nobody watches at or below that
  // transform.
  auto counts = [&](Transform& t) {
    const uint64_t before = scene.watchedPoseEdits();
    t.SetLocalPosition(t.localPosition() + Vector3(1, 0, 0));
    return scene.watchedPoseEdits() != before;
  };
  EXPECT_TRUE(counts(hand.transform()));
  EXPECT_TRUE(counts(root.transform()));
  EXPECT_FALSE(counts(other.transform()));
  // The watch moves with its subtree.
  arm.transform().SetParent(&elsewhere.transform());
  // Root has lost the watched subtree to Elsewhere, so its edits stop counting and those of
  // Elsewhere start.
  EXPECT_FALSE(counts(root.transform()));
  EXPECT_TRUE(counts(elsewhere.transform()));
  hand.transform().RemovePoseWatcher();
  EXPECT_FALSE(counts(elsewhere.transform()));
  EXPECT_FALSE(counts(hand.transform()));
}

}  // namespace

namespace {

// World poses are cached per transform. Against poses recomputed from the
// local values alone, after every kind of edit, in whichever order nodes
// happen to be read: local and world writes, uniform and non-uniform
// scales (which shear the children's space), re-parenting either way.
TEST(TransformTest, CachedWorldPosesFollowEveryEdit) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  DeviceScope scope(d);
  std::vector<Transform*> nodes;
  // Node i hangs under node (i - 1) / 2, so 1 and 2 are under 0, and 7 is under 3. This gives four
  // levels before the edits reshape the tree.
  for (int i = 0; i < 8; ++i)
    nodes.push_back(&GameObject::Create("n" + std::to_string(i), i == 0 ? nullptr : nodes[(i - 1) / 2]).transform());
  struct Pose {
    Vector3 position;
    Quaternion rotation;
    Vector3 scale;
  };
  // Walks the parents, as every read did before the cache.
  auto fresh = [](const Transform& t) {
    Pose w{t.localPosition(), t.localRotation(), t.localScale()};
    // Climbs from the parent to the root, applying scale, then rotation, then offset at each
    // level. It reads local values alone, so a stale cached pose cannot leak into the expected
    // result.
    for (const Transform* p = t.parent(); p; p = p->parent()) {
      w.position = p->localPosition() + p->localRotation() * (p->localScale() * w.position);
      w.rotation = p->localRotation() * w.rotation;
      w.scale = p->localScale() * w.scale;
    }
    return w;
  };
  auto freshPoint = [](const Transform& t, Vector3 v) {
    // Starts at the transform itself, because the point is in its own space; the pose above starts
    // at the parent, because local values are already in the parent's space.
    for (const Transform* p = &t; p; p = p->parent()) v = p->localPosition() + p->localRotation() * (p->localScale() * v);
    return v;
  };
  // The fixed seed makes a failing step repeatable.
  std::mt19937 rng(7);
  auto real = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  auto vec = [&](float r) { return Vector3(real(-r, r), real(-r, r), real(-r, r)); };
  auto rot = [&] { return Quat::Euler(vec(180.f)); };
  auto pick = [&] { return nodes[std::uniform_int_distribution<size_t>(0, nodes.size() - 1)(rng)]; };
  // The tolerance grows with the expected length: at length 9 it is 0.01.
  auto near = [](Vector3 a, Vector3 b) { return glm::length(a - b) < 1e-3f * (1.f + glm::length(b)); };
  auto check = [&](const Transform& t, const char* after, int step) {
    const Pose want = fresh(t);
    const Vector3 probe(0.5f, -1.f, 2.f);
    EXPECT_TRUE(near(t.position(), want.position)) << t.gameObject().name() << " after " << after << " #" << step;
    // A quaternion and its negative are the same rotation, hence the absolute value of the dot
    // product.
    EXPECT_GT(std::fabs(glm::dot(t.rotation(), want.rotation)), 0.9999f) << t.gameObject().name() << " after " << after;
    EXPECT_TRUE(near(t.lossyScale(), want.scale)) << t.gameObject().name() << " after " << after;
    EXPECT_TRUE(near(t.TransformPoint(probe), freshPoint(t, probe))) << t.gameObject().name() << " after " << after;
    EXPECT_TRUE(near(t.InverseTransformPoint(t.TransformPoint(probe)), probe)) << t.gameObject().name() << " after " << after;
  };
  for (int step = 0; step < 400; ++step) {
    Transform* t = pick();
    // Reading every stamp caches the whole tree; on other steps parts stay stale.
    const bool stampsToo = step % 3 == 0;
    std::vector<uint64_t> stamps;
    if (stampsToo)
      for (Transform* n : nodes) stamps.push_back(n->changeStamp());
    const char* op = "";
    // Steps 5 and 6 both fall to the default, so two in seven re-parent. As 7 and 3 share no
    // factor, each kind of edit is met both with and without the stamps read first.
    switch (step % 7) {
      case 0: op = "SetLocalPosition", t->SetLocalPosition(vec(5.f)); break;
      case 1: op = "SetLocalRotation", t->SetLocalRotation(rot()); break;
      // Half the scales are uniform. The factors stay between 0.7 and 1.5, away from zero, so the
      // inverse in the check exists.
      case 2: op = "SetLocalScale", t->SetLocalScale(rng() % 2 ? Vector3(real(0.7f, 1.5f)) : Vector3(real(0.7f, 1.5f), real(0.7f, 1.5f), real(0.7f, 1.5f))); break;
      case 3: {
        op = "SetPosition";
        const Vector3 p = vec(10.f);
        t->SetPosition(p);
        EXPECT_TRUE(near(t->position(), p)) << "SetPosition #" << step;
        break;
      }
      case 4: {
        op = "SetRotation";
        const Quaternion q = rot();
        t->SetRotation(q);
        EXPECT_GT(std::fabs(glm::dot(t->rotation(), q)), 0.9999f) << "SetRotation #" << step;
        break;
      }
      default: {
        op = "SetParent";
        Transform* to = rng() % 4 == 0 ? nullptr : pick();
        // IsChildOf is also true for the transform itself. Hanging it under itself or a descendant
        // would make a loop, so it is detached instead.
        if (to && to->IsChildOf(*t)) to = nullptr;
        // This goes on to the next step of the outer loop, past the stamp checks below, which
        // would expect larger stamps from an edit that did not happen.
        if (to == t->parent()) continue;  // a no-op, which changes nothing
        t->SetParent(to, rng() % 2 == 0);
        break;
      }
    }
    // The list is empty on steps that read no stamps, and the loop then does nothing.
    for (size_t i = 0; i < stamps.size(); ++i) {
      // Stamps must grow in the edited subtree, the transform included, and stay equal elsewhere.
      // Marking too much as changed therefore fails just as marking too little does.
      if (nodes[i]->IsChildOf(*t))
        EXPECT_GT(nodes[i]->changeStamp(), stamps[i]) << op << " #" << step;
      else
        EXPECT_EQ(nodes[i]->changeStamp(), stamps[i]) << op << " #" << step;
    }
    // Read one node now and then, so that parts of the tree stay cached.
    check(*pick(), op, step);
    // A full check at intervals catches errors in nodes that the random pick missed.
    if (step % 25 == 0)
      for (Transform* n : nodes) check(*n, op, step);
  }
}

}  // namespace
