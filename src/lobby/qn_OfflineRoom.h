#pragma once
// In a map scene: a one-player room without any server, made when the map is
// started directly and the configuration asks for offline mode.

#include "core/enums.h"
#include "platform/engine/component.h"
#include "platform/net/network.h"

namespace Kelt {

class qn_OfflineRoom : public Component, public NetworkListener {
 public:
  GameMode gameMode = GameMode::FFA;
  bool withBots = false;
  bool autoTeamSelection = true;
  int maxPlayers = 1;
  KELT_FIELDS(qn_OfflineRoom, gameMode, withBots, autoTeamSelection, maxPlayers)

  void Awake() override;
  void OnDestroy() override;
  void OnConnectedToMaster() override;

 private:
  bool listening_ = false;
};

}  // namespace Kelt
