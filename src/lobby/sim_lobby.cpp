/*
 * Adds simulated devices to a shared simulation and takes them through the lobby scene in virtual
 * time. Add comes first, as it attaches the device to the room and chat services that EnterLobby
 * then relies on. Whatever touches a member's own instances runs inside m.On.
 */
#include "lobby/sim_lobby.h"

#include "accounts/qn_PortaProDataBase.h"
#include "hud/qn_LobbyHud.h"
#include "lobby/qn_Lobby.h"
#include "platform/engine/scene.h"

namespace Kelt {

SimMember SimLobby::Add(const std::string& name, const std::function<void(qn_GameData&)>& config) {
  SimMember m;
  m.name = name;
  m.device = &sim.AddDevice(name);
  m.client = &cloud.Attach(*m.device);
  ChatService::Attach(*m.device, &chat);
  m.On([&] {
    if (qn_PortaProDataBase* accounts = qn_PortaProDataBase::Instance()) accounts->ForceLoginScene = false;
    qn_GameData& gd = qn_GameData::Instance();
    if (config) config(gd);
    return 0;
  });
  return m;
}

qn_Lobby* SimLobby::LobbyOf(SimMember& m) { return m.Get<qn_Lobby>(); }

bool SimLobby::EnterLobby(SimMember& m, const std::string& nick, double seconds) {
  // A scene that fails to load ends the attempt at once, before any virtual time is spent.
  if (!m.On([&] { return m.device->scenes().LoadSceneNow("MainMenu"); })) return false;
  const double until = sim.now() + seconds;
  // The lobby's start-up: the loading screen and the fade, then the name window
  // (or straight on when the device already has a nickname).
  bool typed = false;
  // The condition is tested repeatedly while the simulation steps, so `typed` makes sure the name
  // is confirmed once, however long the service takes to let the member in.
  return sim.RunUntil(
      [&] {
        if (m.client->inLobby()) return true;
        qn_Lobby* lobby = LobbyOf(m);
        if (!typed && lobby && m.On([&] { return qn_LobbyHud::Instance() && qn_LobbyHud::Instance()->window() == "player name"; })) {
          typed = true;
          m.On([&] {
            if (!nick.empty()) lobby->NameField = nick;
            lobby->ConfirmName();
            return 0;
          });
        }
        return false;
      },
      until - sim.now());
}

}  // namespace Kelt
