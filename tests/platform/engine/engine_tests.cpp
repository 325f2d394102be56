/*
 * Drives the engine through simulated devices and checks component hooks, coroutines, scheduled
 * calls, per-device state, seeded repeatability and fixed steps. A typical test adds a device,
 * builds objects inside Device::Run so that they belong to that device, advances time with Step or
 * RunFor, and then compares counters or recorded text with what the frames should have produced.
 * Hook order is read from the list that Probe writes to.
 */
#include "engine_fixture.h"

#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/engine/time.h"

using namespace Kelt;
using kelt_test::Probe;
using kelt_test::Trace;

KELT_REGISTER_COMPONENT(Probe);

namespace {

struct EngineTest : ::testing::Test {
  // Trace is a single static list shared by the whole process, so entries left by an earlier test
  // would break the exact comparisons below.
  void SetUp() override { Trace().clear(); }
  Simulation sim{42};
};

TEST_F(EngineTest, LifecycleRunsAwakeEnableStartInOrderAndStartBeforeFirstUpdate) {
  Device& d = sim.AddDevice("A");
  Probe* p = nullptr;
  d.Run([&] {
    GameObject& go = GameObject::Create("obj");
    p = &go.AddComponent<Probe>();
  });
  // Awake and OnEnable have run inside AddComponent, before any frame. Start is still missing
  // because it waits for the first step.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"probe.Awake", "probe.OnEnable"}));
  p->traceUpdates = true;
  sim.Step();
  EXPECT_EQ(Trace(), (std::vector<std::string>{"probe.Awake", "probe.OnEnable", "probe.Start", "probe.Update"}));
}

TEST_F(EngineTest, DestroyReadsAsMissingAtOnceAndRunsOnDestroyAtEndOfFrame) {
  Device& d = sim.AddDevice("A");
  Ref<GameObject> ref;
  Ref<Probe> probe;
  d.Run([&] {
    GameObject& go = GameObject::Create("obj");
    probe = &go.AddComponent<Probe>();
    ref = &go;
    GameObject& child = GameObject::Create("child", &go.transform());
    // The label is set after AddComponent has returned, so the child's Awake and OnEnable were
    // recorded as "probe". Clearing the trace below drops them, and the later hooks carry the
    // right name.
    child.AddComponent<Probe>().label = "child";
  });
  Trace().clear();
  d.Run([&] { Destroy(ref.get()); });
  EXPECT_FALSE(ref);
  EXPECT_FALSE(probe);
  // Disable runs at once, destroy at the end of the frame.
  EXPECT_EQ(Trace(), (std::vector<std::string>{"probe.OnDisable", "child.OnDisable"}));
  // A look-up by name must already miss the object, although its OnDestroy has not run yet.
  d.Run([&] { EXPECT_EQ(GameObject::Find("obj"), nullptr); });
  sim.Step();
  EXPECT_EQ(Trace(), (std::vector<std::string>{"probe.OnDisable", "child.OnDisable", "probe.OnDestroy", "child.OnDestroy"}));
  EXPECT_TRUE(d.scenes().activeScene().objects().empty());
}

TEST_F(EngineTest, DisabledComponentGetsNoHooksUntilEnabledAndStartsOnce) {
  Device& d = sim.AddDevice("A");
  Probe* p = nullptr;
  d.Run([&] {
    GameObject& go = GameObject::Create("obj");
    go.SetActive(false);
    p = &go.AddComponent<Probe>();
  });
  EXPECT_TRUE(Trace().empty());  // no Awake while inactive
  sim.Step();
  EXPECT_EQ(p->updates, 0);
  d.Run([&] { p->gameObject().SetActive(true); });
  sim.Step();
  d.Run([&] { p->SetEnabled(false); });
  sim.Step();
  d.Run([&] { p->SetEnabled(true); });
  sim.Step();
  // One update comes from the step after activation, none from the step while disabled, and one
  // from the step after enabling again: 1 + 0 + 1 = 2.
  EXPECT_EQ(p->updates, 2);
  EXPECT_EQ(Trace(), (std::vector<std::string>{"probe.Awake", "probe.OnEnable", "probe.Start", "probe.OnDisable",
                                               "probe.OnEnable"}));
}

TEST_F(EngineTest, ComponentRemovedMidPassDoesNotCostTheNextOneItsUpdate) {
  Device& d = sim.AddDevice("A");
  struct SelfRemover : Component {
    // Leaves the update list while that list is being walked. If the removal moved the next entry
    // into the freed place and the walk went on past it, Probe would miss the first frame and end
    // with 1 update instead of 2.
    void Update() override { SetEnabled(false); }
  };
  Probe* next = nullptr;
  d.Run([&] {
    GameObject& go = GameObject::Create("obj");
    go.AddComponent<SelfRemover>();
    next = &go.AddComponent<Probe>();
  });
  sim.Step();
  sim.Step();
  EXPECT_EQ(next->updates, 2);
}

TEST_F(EngineTest, ComponentsEnabledDuringAPassJoinAtTheNextFrame) {
  Device& d = sim.AddDevice("A");
  // More than the hook list holds at first, so it must grow while the pass runs.
  struct Spawner : Component {
    std::vector<Probe*> made;
    Probe* gone = nullptr;
    void Update() override {
      // Spawns in the first update alone; without this the two later steps would add thousands
      // more and the counts below would not hold.
      if (!made.empty()) return;
      for (int i = 0; i < 3000; ++i) made.push_back(&gameObject().AddComponent<Probe>());
      gone = &gameObject().AddComponent<Probe>();
      // Enabled and disabled within the same pass, so it has to be dropped before it joins the
      // list; its update count stays 0.
      gone->SetEnabled(false);
    }
  };
  Spawner* s = nullptr;
  d.Run([&] { s = &GameObject::Create("obj").AddComponent<Spawner>(); });
  sim.Step();
  ASSERT_EQ(s->made.size(), 3000u);
  EXPECT_EQ(s->made.front()->updates + s->made.back()->updates, 0);
  sim.Step();
  sim.Step();
  for (Probe* p : s->made) ASSERT_EQ(p->updates, 2);
  EXPECT_EQ(s->gone->updates, 0);
  EXPECT_EQ(s->made.back()->lateUpdates, 3);  // the after-frame pass came after the one that made it
}

// The tag is taken by value because a coroutine copies such parameters into its own frame, where
// they survive the waits. The list is a reference, so it must outlive the routine.
Routine Counter(std::vector<std::string>& out, std::string tag) {
  out.push_back(tag + ":0");
  co_await WaitForSeconds{0.5f};
  out.push_back(tag + ":1");
  co_await NextFrame{};
  out.push_back(tag + ":2");
}

TEST_F(EngineTest, RoutineRunsSynchronouslyToItsFirstWaitThenResumesOnTime) {
  Device& d = sim.AddDevice("A");
  std::vector<std::string> out;
  d.Run([&] {
    GameObject& go = GameObject::Create("host");
    go.AddComponent<Probe>().StartCoroutine("c", Counter(out, "c"));
  });
  EXPECT_EQ(out, (std::vector<std::string>{"c:0"}));
  // Stops one 0.05 s step short of the 0.5 s wait. The next step reaches it and adds "c:1", and
  // NextFrame then holds "c:2" back for one more step.
  sim.RunFor(0.45, 0.05);
  EXPECT_EQ(out.size(), 1u);
  sim.Step(0.05);
  EXPECT_EQ(out, (std::vector<std::string>{"c:0", "c:1"}));
  sim.Step(0.05);
  EXPECT_EQ(out, (std::vector<std::string>{"c:0", "c:1", "c:2"}));
}

TEST_F(EngineTest, StopByNameEndsEveryCopyAndDeactivationEndsAll) {
  Device& d = sim.AddDevice("A");
  std::vector<std::string> out;
  Probe* host = nullptr;
  d.Run([&] {
    host = &GameObject::Create("host").AddComponent<Probe>();
    host->StartCoroutine("a", Counter(out, "a1"));
    host->StartCoroutine("a", Counter(out, "a2"));
    host->StartCoroutine("b", Counter(out, "b"));
    // Both copies named "a" had run to their first wait inside StartCoroutine, so their ":0"
    // entries stay in the output and just the later ones are missing.
    host->StopCoroutine("a");
  });
  sim.RunFor(1.0, 0.05);
  EXPECT_EQ(out, (std::vector<std::string>{"a1:0", "a2:0", "b:0", "b:1", "b:2"}));

  out.clear();
  d.Run([&] {
    host->StartCoroutine("c", Counter(out, "c"));
    host->gameObject().SetActive(false);
    // Activating the object again must not revive the routine: a full second later the output
    // still ends at "c:0".
    host->gameObject().SetActive(true);
  });
  sim.RunFor(1.0, 0.05);
  EXPECT_EQ(out, (std::vector<std::string>{"c:0"}));

  // Disabling the component alone keeps its routines.
  out.clear();
  d.Run([&] {
    host->StartCoroutine("d", Counter(out, "d"));
    host->SetEnabled(false);
  });
  sim.RunFor(1.0, 0.05);
  EXPECT_EQ(out.back(), "d:2");
}

Routine Child(std::vector<std::string>& out) {
  out.push_back("child:start");
  co_await WaitForSeconds{0.2f};
  out.push_back("child:end");
}
Routine Parent(std::vector<std::string>& out) {
  out.push_back("parent:start");
  // The child starts within the same call, so both start entries appear before any step. The
  // parent stays suspended through the child's 0.2 s wait and resumes once the child has returned.
  co_await Child(out);
  out.push_back("parent:end");
}

TEST_F(EngineTest, AwaitingARoutineWaitsForItToFinish) {
  Device& d = sim.AddDevice("A");
  std::vector<std::string> out;
  d.Run([&] { GameObject::Create("host").AddComponent<Probe>().StartCoroutine(Parent(out)); });
  EXPECT_EQ(out, (std::vector<std::string>{"parent:start", "child:start"}));
  sim.RunFor(0.5, 0.05);
  EXPECT_EQ(out, (std::vector<std::string>{"parent:start", "child:start", "child:end", "parent:end"}));
}

TEST_F(EngineTest, ScheduledCallsCoexistCancelByNameAndDieWithTheirHost) {
  Device& d = sim.AddDevice("A");
  int a = 0, b = 0, r = 0;
  Probe* host = nullptr;
  d.Run([&] {
    host = &GameObject::Create("host").AddComponent<Probe>();
    host->Invoke("A", 0.1f, [&] { ++a; });
    // A second call under the same name is added beside the first and does not replace it, which
    // is why a ends at 2.
    host->Invoke("A", 0.2f, [&] { ++a; });
    host->Invoke("B", 0.1f, [&] { ++b; });
    host->InvokeRepeating("R", 0.f, 0.1f, [&] { ++r; });
    host->CancelInvoke("B");
    EXPECT_TRUE(host->IsInvoking("A"));
    EXPECT_FALSE(host->IsInvoking("B"));
    host->SetEnabled(false);  // disable keeps them
  });
  sim.RunFor(0.5, 0.01);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 0);
  // Repeating every 0.1 s over 0.5 s gives about five calls; the lower bound of 4 leaves room for
  // rounding at the edges.
  EXPECT_GE(r, 4);
  int before = r;
  d.Run([&] { Destroy(&host->gameObject()); });
  sim.RunFor(0.5, 0.01);
  EXPECT_EQ(r, before);
}

TEST_F(EngineTest, DevicesKeepSeparateStaticsAndLogs) {
  // Both devices use this one static object, but each has its own value starting from 10: A
  // reaches 10 + 5 = 15 and B 10 + 1 = 11.
  static DeviceStatic<int> counter(10);
  Device& a = sim.AddDevice("A");
  Device& b = sim.AddDevice("B");
  a.Run([] {
    *counter += 5;
    Debug::Log("hello from A");
  });
  b.Run([] { *counter += 1; });
  a.Run([] { EXPECT_EQ(*counter, 15); });
  b.Run([] { EXPECT_EQ(*counter, 11); });
  EXPECT_TRUE(a.log().Contains("hello from A"));
  EXPECT_FALSE(b.log().Contains("hello from A"));
}

TEST_F(EngineTest, FindInstanceIsPerDeviceAndRefreshesAfterDestroy) {
  Device& a = sim.AddDevice("A");
  Device& b = sim.AddDevice("B");
  Probe* pa = nullptr;
  Probe* pb = nullptr;
  a.Run([&] { pa = &GameObject::Create("x").AddComponent<Probe>(); });
  b.Run([&] { pb = &GameObject::Create("x").AddComponent<Probe>(); });
  a.Run([&] { EXPECT_EQ(FindInstance<Probe>(), pa); });
  b.Run([&] { EXPECT_EQ(FindInstance<Probe>(), pb); });
  a.Run([&] {
    Destroy(&pa->gameObject());
    // The same look-up found pa on this device a moment ago. That earlier result must not come
    // back, even though no frame has passed since Destroy.
    EXPECT_EQ(FindInstance<Probe>(), nullptr);
  });
}

std::vector<std::string> RunScripted(uint64_t seed) {
  // A simulation of its own, hiding the fixture's, so that the run depends on the given seed and
  // starts from time zero.
  Simulation sim(seed);
  std::vector<std::string> trace;
  for (int i = 0; i < 2; ++i) {
    Device& d = sim.AddDevice("D" + std::to_string(i));
    d.Run([&trace, i] {
      auto& host = GameObject::Create("h").AddComponent<Probe>();
      host.InvokeRepeating("tick", 0.f, 0.07f, [&trace, i] {
        // An entry joins device, random number and frame, as in "0:417@5", so a change in the
        // draws, the timing or the order of the devices shows up as a different trace.
        trace.push_back(std::to_string(i) + ":" + std::to_string(Random::Range(0, 1000)) + "@" +
                        std::to_string(Time::frameCount()));
      });
    });
  }
  sim.RunFor(2.0, 1.0 / 60);
  return trace;
}

TEST_F(EngineTest, SameSeedGivesTheSameTrace) {
  auto a = RunScripted(7), b = RunScripted(7), c = RunScripted(8);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Two empty traces would be equal as well. 2 s at 0.07 s is about 28 ticks per device, so more
  // than 40 for both shows that the script really ran.
  EXPECT_GT(a.size(), 40u);
}

TEST_F(EngineTest, FixedStepsAccumulateAndCap) {
  Device& d = sim.AddDevice("A");
  struct Fixed : Component {
    int n = 0;
    void FixedUpdate() override { ++n; }
  };
  Fixed* f = nullptr;
  d.Run([&] { f = &GameObject::Create("f").AddComponent<Fixed>(); });
  sim.RunFor(1.0, 0.01);  // 100 frames of 10 ms -> 50 fixed steps
  EXPECT_NEAR(f->n, 50, 1);
  f->n = 0;
  sim.Step(5.0);  // one huge frame is capped at maximumDeltaTime
  // At 20 ms a step, 5 s would be 250 fixed steps without the cap; 17 steps cover just 0.34 s.
  EXPECT_LE(f->n, 17);
}

}  // namespace

namespace {
TEST(EngineTeardownTest, ComponentsMayLookUpTheSceneWhileTheDeviceEnds) {
  struct Looker : Component {
    // Points to a flag outside the simulation, because the component itself is gone when the
    // result is checked. It has no initial value and must be set before OnDisable can run.
    bool* found;
    // Before the fix this look-up dereferenced a scene manager already gone.
    void OnDisable() override {
      (void)FindInstance<Looker>();
      *found = true;
    }
  };
  bool called = false;
  {
    // Lives in an inner scope so that the device ends within the test: leaving the scope runs
    // OnDisable, and the flag can be read afterwards.
    Simulation sim;
    Device& d = sim.AddDevice("A");
    d.Run([&] { GameObject::Create("l").AddComponent<Looker>().found = &called; });
  }
  EXPECT_TRUE(called);
}
}  // namespace
