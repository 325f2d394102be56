/*
 * Checks the per-device event lists: the order in which a raise calls its listeners, which entry a
 * removal takes, and what adding or removing from inside a listener does to the raise in progress.
 * Listeners append to a shared vector, so one comparison covers who was called and in what order.
 * The lists behind qn_EventHandler belong to the device whose DeviceScope is open.
 */
#include "core/event.h"
#include "core/event_handler.h"
#include "platform/engine/device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelt;

namespace {

struct Listener {
  std::vector<std::string>* out;
  std::string id;
  void OnKill(const KillInfo& k) { out->push_back(id + ":" + k.Killed); }
};

TEST(EventBus, RaisesInOrderAndRemovingDropsTheLastEqualEntry) {
  Device d("d");
  DeviceScope scope(d);
  std::vector<std::string> out;
  Listener a{&out, "a"}, b{&out, "b"};
  auto& ev = qn_EventHandler::onLocalKill();
  qn_EventHandler::FireLocalKillEvent({});  // nobody listens: nothing happens
  ev.Add<&Listener::OnKill>(&a);
  ev.Add<&Listener::OnKill>(&b);
  // Equal entries are kept, so one raise calls a twice.
  ev.Add<&Listener::OnKill>(&a);
  qn_EventHandler::FireLocalKillEvent({"me", "x", "M4", false});
  EXPECT_EQ(out, (std::vector<std::string>{"a:x", "b:x", "a:x"}));
  ev.Remove<&Listener::OnKill>(&a);
  out.clear();
  qn_EventHandler::FireLocalKillEvent({"me", "y", "M4", false});
  EXPECT_EQ(out, (std::vector<std::string>{"a:y", "b:y"}));
  ev.Clear();
}

TEST(EventBus, ListenersRemovedDuringARaiseAreSkippedAndOthersStillHearIt) {
  qn_Event<int> ev;
  std::vector<std::string> out;
  int keyA, keyB, keyC, keyD;
  ev.Add(&keyA, [&](int) {
    out.push_back("a");
    ev.Remove(&keyA);  // removes itself
    ev.Remove(&keyC);  // and a later one
    // An entry added during a raise waits for the next one: d is missing from the first result and
    // present in the second.
    ev.Add(&keyD, [&](int) { out.push_back("d"); });
  });
  ev.Add(&keyB, [&](int) { out.push_back("b"); });
  ev.Add(&keyC, [&](int) { out.push_back("c"); });
  ev.Raise(1);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b"}));
  out.clear();
  ev.Raise(2);
  EXPECT_EQ(out, (std::vector<std::string>{"b", "d"}));
  EXPECT_EQ(ev.size(), 2u);
}

TEST(EventBus, ListsArePerDevice) {
  Device d1("one"), d2("two");
  int heard = 0;
  {
    DeviceScope s(d1);
    qn_EventHandler::onLocalPlayerSpawn().Add(&heard, [&] { ++heard; });
  }
  {
    DeviceScope s(d2);
    qn_EventHandler::PlayerLocalSpawnEvent();
  }
  EXPECT_EQ(heard, 0);
  DeviceScope s(d1);
  qn_EventHandler::PlayerLocalSpawnEvent();
  EXPECT_EQ(heard, 1);
}

}  // namespace
