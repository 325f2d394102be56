#pragma once
// A room's settings read back from its property table.

#include "core/enums.h"
#include "platform/net/network.h"

#include <string>

namespace Kelt {

struct RoomProperties {
  std::string mapName;    // "rCsn"
  std::string sceneName;  // "rLn"
  std::string password;   // "rPsw"
  GameMode gameMode = GameMode::TDM;  // "rGm" parsed back
  int goal = 0;           // "rG"
  int time = 0;           // "rTr", seconds
  int maxPing = 0;        // "rMp", milliseconds
  std::string room;       // the room's name
  int maxPlayers = 0;
  bool friendlyFire = false;       // "rFf"
  bool withBots = false;           // "rWb"
  bool autoTeamSelection = false;  // "rAt"

  // A key missing or of the wrong type makes the record unreadable: ok() is
  // false, error() names the key, and the fault is logged.
  explicit RoomProperties(const NetRoom& room);
  explicit RoomProperties(const RoomInfo& listing);
  RoomProperties(const NetTable& properties, std::string roomName, int maxPlayers);

  bool isPrivate() const { return !password.empty(); }
  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }

 private:
  void Read(const NetTable& t);
  std::string error_;
};

}  // namespace Kelt
