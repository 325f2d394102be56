// The recording animator's state changes, transitions and bones, the
// legacy clip player, and components named in authored references.

#include "platform/engine/device.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelt;

TEST(AnimatorTest, StateChangesReachListenersInTheNextUpdateAndTransitionsEndStates) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  Animator* a = nullptr;
  std::vector<std::string> seen;
  d.Run([&] {
    a = &GameObject::Create("body").AddComponent<Animator>();
    // Lengths are in seconds. Reload moves on to Idle once its 0.5 s are over; Idle has no
    // transition of its own and stays.
    a->stateLengths = {{"Reload", 0.5f}, {"Idle", 1.f}};
    a->transitions = {{"Reload", "Idle"}};
    // An entry reads as sign, state, layer and length, with the length cut to three characters:
    // 1.000000 becomes "1.0".
    a->AddStateListener([&](Animator&, const AnimatorStateInfo& s, int layer, bool entered) {
      seen.push_back(std::string(entered ? "+" : "-") + s.name + "@" + std::to_string(layer) + " " +
                     std::to_string(s.length).substr(0, 3));
    });
    a->Play("Idle", 1);
    // Replacing Idle before a frame has run does not cancel its events: the listener still hears
    // it entered and left before Reload is entered.
    a->Play("Reload", 1);
    EXPECT_TRUE(seen.empty());  // never inside the call that played it
  });
  sim.Step(0.1);
  EXPECT_EQ(seen, (std::vector<std::string>{"+Idle@1 1.0", "-Idle@1 1.0", "+Reload@1 0.5"}));
  seen.clear();
  sim.RunFor(0.5, 0.1);  // the reload has played once: back to Idle
  EXPECT_EQ(seen, (std::vector<std::string>{"-Reload@1 0.5", "+Idle@1 1.0"}));
  EXPECT_TRUE(a->IsInState(1, "Idle"));

  // The fade is on layer 0 while the earlier states play on layer 1, which shows that transitions
  // are kept per layer. The 0.3 s run below outlasts the 0.25 s fade.
  d.Run([&] { a->CrossFadeInFixedTime("Walk", 0.25f, 0); });
  EXPECT_TRUE(a->IsInTransition(0));
  EXPECT_FALSE(a->IsInTransition(1));
  sim.RunFor(0.3, 0.1);
  EXPECT_FALSE(a->IsInTransition(0));
}

TEST(AnimatorTest, BonesResolveThroughTheTableAndLookAtKeepsEveryWeight) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  d.Run([&] {
    GameObject& body = GameObject::Create("body");
    // The inner Create makes Neck under body and the outer one puts Head under Neck, so the bone
    // path starts below the animator's own object.
    GameObject& head = GameObject::Create("Head", &GameObject::Create("Neck", &body.transform()).transform());
    Animator& a = body.AddComponent<Animator>();
    a.bones = {{"Head", "Neck/Head"}, {"RightHand", "Nowhere"}};
    EXPECT_EQ(a.GetBoneTransform(HumanBodyBones::Head), &head.transform());
    // Three ways to get null follow: a table path that finds no object, a bone missing from the
    // table, and a number that the table has no entry for.
    EXPECT_EQ(a.GetBoneTransform(HumanBodyBones::RightHand), nullptr);
    EXPECT_EQ(a.GetBoneTransform(HumanBodyBones::Hips), nullptr);
    EXPECT_EQ(a.GetBoneTransform(static_cast<HumanBodyBones>(40)), nullptr);
    // The first argument is the overall weight, the second the body's and the last the clamp.
    a.SetLookAtWeight(0.8f, 0.9f, 1.f, 1.f, 0.5f);
    EXPECT_FLOAT_EQ(a.lookAtWeights().body, 0.9f);
    EXPECT_FLOAT_EQ(a.lookAtWeights().clamp, 0.5f);
    EXPECT_FLOAT_EQ(a.lookAtWeight(), 0.8f);
  });
}

TEST(AnimationTest, ClipsPlayByNameAtTheirSpeedOnceOrLooping) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  Animation* anim = nullptr;
  d.Run([&] {
    anim = &GameObject::Create("gun").AddComponent<Animation>();
    anim->clips = {{"Draw", 0.5f}, {"Idle", 1.f}};
    EXPECT_FALSE(anim->Play("Missing"));
    EXPECT_FLOAT_EQ(anim->Length("Missing"), 0.f);
    // At speed 2 the 0.5 s clip needs 0.25 s. After 0.2 s it stands at 0.4 and still plays; after
    // 0.3 s it would be at 0.6 and has stopped.
    anim->SetSpeed("Draw", 2.f);
    anim->SetPlayOnce("Draw", true);
    anim->Rewind("Draw");
    EXPECT_TRUE(anim->Play("Draw"));
  });
  sim.RunFor(0.2, 0.05);
  EXPECT_TRUE(anim->IsPlaying("Draw"));
  sim.RunFor(0.1, 0.05);  // 0.3 s at speed 2: past its 0.5 s
  EXPECT_FALSE(anim->isPlaying());
  d.Run([&] { anim->Play("Idle"); });
  sim.RunFor(1.5, 0.05);
  EXPECT_TRUE(anim->IsPlaying("Idle"));  // the default wrap repeats
  // 1.5 s into a 1 s clip is 0.5 s of its second round; the tolerance allows for one 0.05 s frame.
  EXPECT_NEAR(anim->ClipTime("Idle"), 0.5f, 0.06f);
}

TEST(SceneRefTest, AHashNamesTheComponentByItsRegisteredType) {
  Simulation sim;
  Device& d = sim.AddDevice("A");
  d.Run([&] {
    // Animator comes second on both objects, so taking the first component could not satisfy the
    // "root#Animator" check.
    Json j = Json::parse(R"({"name":"root","components":[{"type":"AudioSource"},{"type":"Animator"}],
                             "children":[{"name":"arm","components":[{"type":"Camera"},{"type":"Animator"}]}]})");
    GameObject* root = BuildObject(j, Device::Current().scenes().activeScene(), nullptr, {"test"});
    ASSERT_NE(root, nullptr);
    SceneRef<Component> fromRoot, named;
    from_json(Json("root#Animator"), named);
    from_json(Json("root/arm#Camera"), fromRoot);
    EXPECT_EQ(named.get(), root->GetComponent<Animator>());
    EXPECT_EQ(fromRoot.get(), root->transform().Find("arm")->gameObject().GetComponent<Camera>());
    SceneRef<Component> plain;
    from_json(Json("root"), plain);
    EXPECT_EQ(plain.get(), root->GetComponent<AudioSource>());  // no hash: the first component
  });
}
