#pragma once
// One row of the friend list: the friend's name, online status and, when the
// friend is in a room, a button that joins it.

#include "platform/engine/component.h"
#include "platform/engine/math.h"
#include "platform/net/network.h"

#include <string>
#include <vector>

namespace Kelt {

class qn_FriendInfo : public Component {
 public:
  Vector4 OnlineColor{0.f, 0.9f, 0.f, 0.9f};
  Vector4 OffLineColor{0.9f, 0.f, 0.f, 0.9f};
  std::string OffLineText = "OFFLINE";
  std::string OnlineText = "ONLINE";

  std::string NameText, StatusText;
  Vector4 StatusColor{1.f};
  bool JoinButtonShown = false;
  std::string roomName;
  FriendInfo status;

  void GetInfo(const FriendInfo& info);
  // False when the friend is no longer among the statuses (the row then goes).
  bool RefreshInfo(const std::vector<FriendInfo>& statuses);
  void JoinRoom();
  void Remove();
};

}  // namespace Kelt
