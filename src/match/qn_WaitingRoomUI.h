#pragma once
// The waiting room's view: the room's settings, one qn_WaitingPlayerUI entry
// per listed member (team modes: Team1 under the first header, then Team2),
// the player count, the master's start button and everybody else's ready
// button. Its screen is qn_WaitingRoomHud.

#include "platform/engine/component.h"

#include <vector>

namespace Kelt {

class qn_WaitingPlayerUI;
class qn_WaitingRoomHud;

class qn_WaitingRoomUI : public Component {
 public:
  static qn_WaitingRoomUI* Instance();

  void Show();
  void Hide();
  void InstancePlayerList();
  void UpdatePlayerCount();
  void UpdateRoomInfoUI();
  void UpdateAllPlayersStates();
  void ShowLoadingMap();
  // The buttons.
  void SetLocalReady();
  void MasterStartTheGame();
  void LeaveRoom(bool comfirmed);

  std::vector<qn_WaitingPlayerUI*> Entries() const;

 private:
  qn_WaitingRoomHud* Hud() const;
  Routine FadeAndLeave();
  void AddEntry(const struct NetPlayer& member);
  std::vector<Ref<qn_WaitingPlayerUI>> entries_;
};

}  // namespace Kelt
