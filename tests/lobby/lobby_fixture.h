#pragma once
// Several devices that come through the lobby scene on the in-process room
// and chat services, in virtual time (the shared SimLobby harness with the
// tests' look-ups around it).

#include "hud/qn_LobbyHud.h"
#include "lobby/qn_FriendInfo.h"
#include "lobby/qn_FriendList.h"
#include "lobby/qn_FriendListUI.h"
#include "lobby/qn_Lobby.h"
#include "lobby/qn_LobbyChat.h"
#include "lobby/qn_RoomInfo.h"
#include "lobby/sim_lobby.h"
#include "match/qn_WaitingRoom.h"
#include "match/qn_WaitingRoomUI.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace kelt_lobby_test {

using namespace Kelt;

struct Player : SimMember {
  qn_Lobby* lobby() { return Get<qn_Lobby>(); }
  qn_LobbyHud* hud() { return Get<qn_LobbyHud>(); }
  qn_LobbyChat* chat() { return Get<qn_LobbyChat>(); }
  qn_WaitingRoom* waiting() { return Get<qn_WaitingRoom>(); }
  Log& log() { return device->log(); }
  std::string scene() { return device->scenes().activeScene().name(); }
  // Runs f(lobby) with this device current.
  void Do(const std::function<void(qn_Lobby&)>& f) {
    On([&] {
      f(*qn_Lobby::Instance());
      return 0;
    });
  }
};

class LobbyTest : public ::testing::Test {
 protected:
  explicit LobbyTest(uint64_t seed = 11) : match(seed), sim(match.sim), lobbies(match.sim, match.cloud) {}
  void TearDown() override {
    if (HasFailure()) std::printf("simulation seed: %llu\n", static_cast<unsigned long long>(sim.seed()));
  }

  // A device in the lobby under `nick`; `config` edits its configuration.
  Player Enter(const std::string& nick, const std::function<void(qn_GameData&)>& config = {}) {
    Player p{lobbies.Add(nick, config)};
    EXPECT_TRUE(lobbies.EnterLobby(p, nick)) << nick << " never reached the lobby";
    sim.RunFor(0.5);
    return p;
  }
  bool RunUntil(const std::function<bool()>& pred, double seconds = 10) { return sim.RunUntil(pred, seconds); }
  void Run(double seconds) { sim.RunFor(seconds); }

  // The lobby's create with these choices (the defaults otherwise).
  void Create(Player& p, const std::string& room, const std::string& password = {},
              const std::function<void(qn_Lobby&)>& choose = {}) {
    p.Do([&](qn_Lobby& l) {
      l.hostName = room;
      l.RoomPasswordField = password;
      if (choose) choose(l);
      l.CreateRoom();
    });
    ASSERT_TRUE(RunUntil([&] { return p.client->inRoom(); })) << room << " was not created";
  }
  // The room as the member's lobby lists it, waiting for it to appear.
  const RoomInfo* Listed(Player& p, const std::string& room, double seconds = 5) {
    RunUntil([&] { return p.lobby() && p.lobby()->roomCache().count(room); }, seconds);
    qn_Lobby* l = p.lobby();
    if (!l) return nullptr;
    auto it = l->roomCache().find(room);
    return it == l->roomCache().end() ? nullptr : &it->second;
  }
  qn_RoomInfo* Entry(Player& p, const std::string& room) {
    for (qn_RoomInfo* e : p.lobby()->Entries())
      if (e->room.name == room) return e;
    return nullptr;
  }
  // The entry's join button.
  void ClickJoin(Player& p, const std::string& room) {
    p.On([&] {
      qn_RoomInfo* e = Entry(p, room);
      EXPECT_NE(e, nullptr) << room << " is not in " << p.name << "'s list";
      if (e) e->JoinRoom();
      return 0;
    });
  }

  SimMatch match;
  Simulation& sim;
  SimLobby lobbies;
};

}  // namespace kelt_lobby_test
