#pragma once
// Base of most networked components: the cached game mode of the room, team
// look-ups, and the object's network view.

#include "core/enums.h"
#include "platform/engine/component.h"
#include "platform/net/network.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_NetworkHelper : public Component {
 public:
  GameMode mGameMode = GameMode::FFA;  // the cached game mode
  std::vector<const NetPlayer*> PlayerList;  // scratch list, valid until the next call
  bool GameModeDownloaded = false;

  // FFA when not in a room; otherwise "rGm" read once and cached.
  GameMode GetGameMode();
  // The same look-up without the cache.
  GameMode GetGameModeUpdated() const;
  bool isOneTeamMode() { return GetGameMode() == GameMode::FFA; }
  bool isOneTeamModeUpdate() const { return GetGameModeUpdated() == GameMode::FFA; }

  // The local member's "Team" text; none when missing.
  std::optional<std::string> myTeam() const;
  // The member's "Team" text; none when the member is missing or not connected.
  std::optional<std::string> GetTeam(const NetPlayer* member) const;
  // "Team1" / "Team2" -> that team; everything else (no member, no
  // connection, no property) -> All.
  Team GetTeamEnum(const NetPlayer* member) const;
  // Members whose "Team" text equals team, in PlayerList.
  const std::vector<const NetPlayer*>& GetPlayersInTeam(std::string_view team);

  // The local nickname, or "None" when not connected.
  std::string LocalName() const;
  bool isRoomReady() const;
  bool isConnected() const;
  // This object's network view belongs to the local member (or the master
  // controls it for a member who left).
  bool isMine() const;

  NetworkView* networkView() const;
  NetworkView* FindPlayerView(int view) const;
  GameObject* FindPlayerRoot(int view) const;
  NetworkView* GetNetworkView(GameObject* object) const;
  GameObject* FindNetworkPlayer(const NetPlayer* member) const;

 protected:
  static NetworkClient* Client();
};

}  // namespace Kelt
