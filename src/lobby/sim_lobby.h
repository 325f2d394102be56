#pragma once
// Simulated members that come through the lobby scene "MainMenu" on the
// in-process room service and chat service, in virtual time: the harness the
// lobby tests, kelt-lobby and kelt-match --join share. Members skip the
// sign-in scene (their account settings do not force it) unless a test signs
// them in itself.

#include "core/game_data.h"
#include "match/sim_match.h"
#include "platform/net/chat.h"
#include "platform/net/network_cloud.h"

#include <functional>
#include <string>

namespace Kelt {

class qn_Lobby;

class SimLobby {
 public:
  // On a simulation and room service of the caller's (a SimMatch's, say).
  SimLobby(Simulation& sim, NetworkCloud& cloud) : sim(sim), cloud(cloud) {}

  // A device wired to both services; `config` edits its configuration.
  SimMember Add(const std::string& name, const std::function<void(qn_GameData&)>& config = {});
  // Loads the lobby scene, confirms `nick` in the name window (the proposed
  // guest name when empty) and waits until the member is in the service's lobby.
  bool EnterLobby(SimMember& m, const std::string& nick = {}, double seconds = 20);
  // Steps until pred() or the timeout.
  bool RunUntil(const std::function<bool()>& pred, double seconds) { return sim.RunUntil(pred, seconds); }
  void RunFor(double seconds) { sim.RunFor(seconds); }
  // The member's lobby controller (null outside the lobby scene).
  static qn_Lobby* LobbyOf(SimMember& m);

  Simulation& sim;
  NetworkCloud& cloud;
  ChatService chat;
};

}  // namespace Kelt
