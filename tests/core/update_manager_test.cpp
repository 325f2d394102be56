#include "core/update_manager.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace Kelt;

namespace {

std::vector<std::string> calls;

class Probe : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(Probe)
  std::string id;
  std::function<void()> onUpdate;
  void OnUpdate() override {
    calls.push_back("U " + id);
    if (onUpdate) onUpdate();
  }
  void OnFixedUpdate() override { calls.push_back("F " + id); }
  void OnLateUpdate() override { calls.push_back("L " + id); }
};

class SlowOnly : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(SlowOnly)
  int ticks = 0;
  void OnSlowUpdate() override { ++ticks; }
};

class Nothing : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(Nothing)
};

class Undeclared : public Probe {};  // forgot KELT_UPDATE_HOOKS

class UpdateManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    manager = &GameObject::Create("Manager").AddComponent<qn_UpdateManager>();
  }
  Probe& Make(const std::string& id) {
    auto& p = GameObject::Create(id).AddComponent<Probe>();
    p.id = id;
    return p;
  }
  std::vector<std::string> Frame(const char* prefix = "U ") {
    calls.clear();
    sim.Step(1.0 / 60.0);
    std::vector<std::string> out;
    for (auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  Simulation sim;
  Device& device = sim.AddDevice("d");
  DeviceScope scope{device};
  qn_UpdateManager* manager = nullptr;
};

using V = std::vector<std::string>;

TEST_F(UpdateManagerTest, ListsFollowOverriddenHooksInRegistrationOrder) {
  Make("a");
  Make("b");
  auto& slow = GameObject::Create("s").AddComponent<SlowOnly>();
  GameObject::Create("n").AddComponent<Nothing>();
  EXPECT_EQ(manager->regularUpdateArrayCount(), 2);
  EXPECT_EQ(manager->fixedUpdateArrayCount(), 2);
  EXPECT_EQ(manager->lateUpdateArrayCount(), 2);
  EXPECT_EQ(manager->slowUpdateArrayCount(), 1);
  EXPECT_EQ(manager->slowArray(), (std::vector<qn_UpdatableBehaviour*>{&slow}));
  EXPECT_EQ(Frame(), (V{"U a", "U b"}));
  EXPECT_EQ(Frame("L "), (V{"L a", "L b"}));
}

TEST_F(UpdateManagerTest, SlowTickRunsTwiceASecondAndNeverTwiceInAFrame) {
  auto& slow = GameObject::Create("s").AddComponent<SlowOnly>();
  sim.RunFor(2.0, 1.0 / 60.0);
  EXPECT_GE(slow.ticks, 3);
  EXPECT_LE(slow.ticks, 4);
  int before = slow.ticks;
  sim.Step(0.3);  // a late frame (capped by the engine) adds at most one tick
  sim.Step(0.3);
  sim.Step(0.3);
  EXPECT_LE(slow.ticks - before, 2);
}

TEST_F(UpdateManagerTest, RemovalDuringAPassNeverCostsAnotherComponentItsCall) {
  Probe& a = Make("a");
  Probe& b = Make("b");
  Make("c");
  Probe& d = Make("d");
  Frame();
  struct Case {
    const char* what;
    std::function<void()> act;
    V expected;
  };
  // b disables itself: c (its follower) still runs this frame.
  b.onUpdate = [&] { b.SetEnabled(false); };
  EXPECT_EQ(Frame(), (V{"U a", "U b", "U c", "U d"}));
  EXPECT_EQ(Frame(), (V{"U a", "U c", "U d"}));
  b.onUpdate = nullptr;
  // c removes an earlier one (a) and a later one (d): d is not called after its removal.
  Probe* c = manager->regularArray()[1] == &a ? nullptr : static_cast<Probe*>(manager->regularArray()[1]);
  ASSERT_NE(c, nullptr);
  c->onUpdate = [&] {
    a.SetEnabled(false);
    Destroy(&d.gameObject());
  };
  EXPECT_EQ(Frame(), (V{"U a", "U c"}));
  EXPECT_EQ(manager->regularUpdateArrayCount(), 1);
}

TEST_F(UpdateManagerTest, AdditionsGoLastAndRunInTheSamePass) {
  Probe& a = Make("a");
  Make("b");
  Frame();
  a.onUpdate = [&] {
    a.onUpdate = nullptr;
    Make("new");
  };
  EXPECT_EQ(Frame(), (V{"U a", "U b", "U new"}));
  // Re-enabled components go to the end; one removed and re-added in one pass runs once.
  a.onUpdate = [&] {
    a.onUpdate = nullptr;
    a.SetEnabled(false);
    a.SetEnabled(true);
  };
  EXPECT_EQ(Frame(), (V{"U a", "U b", "U new"}));
  EXPECT_EQ(Frame(), (V{"U b", "U new", "U a"}));
}

TEST_F(UpdateManagerTest, ReaddedInAPassRunsOnceWhetherOrNotItHadItsCall) {
  Probe& a = Make("a");
  Probe& b = Make("b");
  Probe& c = Make("c");
  Frame();
  auto readd = [](Probe& p) {
    p.SetEnabled(false);
    p.SetEnabled(true);
  };
  // The hooks below act at their first call only (and stay alive while they run).
  auto once = [](std::function<void()> f) {
    return [f = std::move(f), done = false]() mutable {
      if (!std::exchange(done, true)) f();
    };
  };
  // a takes c (not yet called) off and back: c runs once, last.
  a.onUpdate = once([&] { readd(c); });
  EXPECT_EQ(Frame(), (V{"U a", "U b", "U c"}));
  // c takes a (already called) off and back: a does not run again, and is last from then on.
  c.onUpdate = once([&] { readd(a); });
  EXPECT_EQ(Frame(), (V{"U a", "U b", "U c"}));
  EXPECT_EQ(Frame(), (V{"U b", "U c", "U a"}));
  // A pass nested in a hook calls everyone again; one re-added there after
  // both passes called it runs again in the outer pass, as it was called last
  // by the nested one.
  c.onUpdate = once([&] { readd(b); });
  b.onUpdate = once([&] { manager->Update(); });
  EXPECT_EQ(Frame(), (V{"U b", "U b", "U c", "U a", "U c", "U a", "U b"}));
}

TEST_F(UpdateManagerTest, OnlyEnabledComponentsGetHooksInEveryPass) {
  auto& go = GameObject::Create("x");
  go.SetActive(false);
  auto& p = go.AddComponent<Probe>();
  p.id = "x";
  p.SetEnabled(false);
  go.SetActive(true);
  EXPECT_FALSE(p.isRegister);
  EXPECT_EQ(manager->fixedUpdateArrayCount(), 0);
  sim.RunFor(0.1);
  EXPECT_TRUE(calls.empty());
  p.SetEnabled(true);
  EXPECT_TRUE(p.isRegister);
  sim.RunFor(0.1);
  EXPECT_FALSE(calls.empty());
}

TEST_F(UpdateManagerTest, UndeclaredSubclassIsListedEverywhereWithAnError) {
  auto& u = GameObject::Create("u").AddComponent<Undeclared>();
  u.id = "u";
  EXPECT_EQ(manager->slowUpdateArrayCount(), 1);
  EXPECT_TRUE(device.log().ContainsSubstring("does not declare its update hooks"));
  EXPECT_EQ(Frame(), (V{"U u"}));
}

TEST_F(UpdateManagerTest, DestroyingTheDispatcherEmptiesItsLists) {
  Probe& a = Make("a");
  Destroy(&manager->gameObject());
  sim.Step();
  EXPECT_FALSE(a.isRegister);
  EXPECT_TRUE(Frame().empty());
}

TEST(UpdateManagerAbsent, WithoutADispatcherNothingRegistersOrRuns) {
  Simulation sim;
  Device& d = sim.AddDevice("d");
  DeviceScope scope(d);
  calls.clear();
  auto& p = GameObject::Create("p").AddComponent<Probe>();
  EXPECT_FALSE(p.isRegister);
  qn_UpdateManager::RemoveSpecificItem(&p);
  sim.RunFor(0.2);
  EXPECT_TRUE(calls.empty());
}

class FrameCounter : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(FrameCounter)
  int frames = 0;
  void OnUpdate() override { ++frames; }
};

// A component that outlives its scene's dispatcher and registers with the
// next one must be called from its first frame there, whatever the pass
// counts of the two dispatchers (one frame is one physics step here, so the
// sweep lines the new dispatcher's passes up with the old one's).
TEST(UpdateDispatcherHandOver, AComponentMovedToANewDispatcherIsCalledEveryFrame) {
  constexpr double kFrame = 0.02;
  for (int before = 1; before <= 4; ++before)
    for (int wait = 0; wait <= 3 * before + 3; ++wait) {
      Simulation sim;
      Device& device = sim.AddDevice("d");
      DeviceScope scope{device};
      auto& first = GameObject::Create("first").AddComponent<qn_UpdateManager>();
      auto& counter = GameObject::Create("c").AddComponent<FrameCounter>();
      for (int i = 0; i < before; ++i) sim.Step(kFrame);
      counter.SetEnabled(false);
      Destroy(&first.gameObject());
      sim.Step(kFrame);
      GameObject::Create("second").AddComponent<qn_UpdateManager>();
      for (int i = 0; i < wait; ++i) sim.Step(kFrame);
      counter.SetEnabled(true);
      ASSERT_TRUE(counter.isRegister);
      const int had = counter.frames;
      sim.Step(kFrame);
      EXPECT_EQ(counter.frames, had + 1) << "frames before " << before << ", wait " << wait;
    }
}

}  // namespace
