#pragma once
// Several devices in one room on the in-process service, each running a
// real map scene, in virtual time.

#include "core/game_data.h"
#include "core/room_network.h"
#include "hud/qn_KillFeedHud.h"
#include "hud/qn_MatchHud.h"
#include "hud/qn_ResultsHud.h"
#include "hud/qn_RoomCamera.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_RoomMenu.h"
#include "match/qn_RoomSettings.h"
#include "platform/engine/log.h"
#include "platform/net/network_cloud.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kelt_match_test {

using namespace Kelt;

struct Member {
  Device* device = nullptr;
  NetworkClient* client = nullptr;
  template <class F>
  auto On(F&& f) {
    DeviceScope scope(*device);
    return f();
  }
  template <class T>
  T* Get() {
    DeviceScope scope(*device);
    return FindInstance<T>();
  }
  qn_MatchHud* hud() { return Get<qn_MatchHud>(); }
  qn_MatchTimeManager* timer() { return Get<qn_MatchTimeManager>(); }
  qn_GameManager* gm() { return Get<qn_GameManager>(); }
  Log& log() { return device->log(); }
};

class MatchSim {
 public:
  explicit MatchSim(uint64_t seed = 7) : sim(seed), cloud(sim) {}

  // A connected device with a room network; `config` edits its configuration.
  Member Add(const std::string& name, const std::function<void(qn_GameData&)>& config = {}) {
    Member m;
    m.device = &sim.AddDevice(name);
    m.client = &cloud.Attach(*m.device);
    m.On([&] {
      m.client->SetNickName(name);
      qn_GameData& gd = qn_GameData::Instance();
      gd.lobbyJoinMethod = LobbyJoinMethod::DirectToMap;
      gd.useCountDownOnStart = false;
      if (config) config(gd);
      GameObject::Create("RoomNetwork").AddComponent<qn_RoomNetwork>();
      m.client->ConnectUsingSettings();
      return 0;
    });
    EXPECT_TRUE(sim.RunUntil([&] { return m.client->state() == ClientState::ConnectedToMaster; }, 5)) << "seed " << sim.seed();
    return m;
  }

  void Create(Member& m, NetTable props) {
    RoomOptions o;
    o.customRoomProperties = std::move(props);
    m.On([&] { return m.client->CreateRoom("Room", o); });
    ASSERT_TRUE(sim.RunUntil([&] { return m.client->inRoom(); }, 5));
  }
  void Join(Member& m) {
    m.On([&] { return m.client->JoinRoom("Room"); });
    ASSERT_TRUE(sim.RunUntil([&] { return m.client->inRoom(); }, 5));
  }
  // As the lobby does: the queue stops while the map loads.
  void LoadMap(Member& m, const std::string& scene = "Outpost") {
    m.On([&] {
      m.client->SetMessageQueueRunning(false);
      return m.device->scenes().LoadScene(scene);
    });
    sim.Step();
    sim.Step();
  }
  void Enter(Member& m, const std::string& scene = "Outpost") {
    Join(m);
    LoadMap(m, scene);
  }

  Simulation sim;
  NetworkCloud cloud;
};

// As the team menu does when the player picks a team.
inline void JoinTeam(Member& m, Team t) {
  m.On([&] {
    qn_RoomMenu::Instance()->JoinTeam(ToInt(t));
    return 0;
  });
}

inline NetTable RoomRules(const std::string& mode, int seconds, int goal, RoundStyle style = RoundStyle::OneMacht) {
  return NetTable{{"rTr", int32_t{seconds}}, {"rGm", mode},           {"rLn", "Outpost"},
                  {"rGpr", ToInt(style)},    {"rG", int32_t{goal}},   {"rAt", false},
                  {"rFf", false},            {"rMp", int32_t{0}},     {"rWb", false}};
}

}  // namespace kelt_match_test
