#include "lobby/qn_FriendInfo.h"

#include "core/text_format.h"
#include "lobby/qn_FriendList.h"
#include "platform/engine/log.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_FriendInfo);

void qn_FriendInfo::GetInfo(const FriendInfo& info) {
  status = info;
  NameText = info.userId;
  StatusText = Text::Format("[{0}]", info.isOnline ? OnlineText : OffLineText);
  StatusColor = info.isOnline ? OnlineColor : OffLineColor;
  JoinButtonShown = info.isInRoom;
  roomName = info.roomName;
}

bool qn_FriendInfo::RefreshInfo(const std::vector<FriendInfo>& statuses) {
  for (const FriendInfo& s : statuses)
    if (s.userId == status.userId) {
      GetInfo(s);
      return true;
    }
  return false;
}

void qn_FriendInfo::JoinRoom() {
  if (roomName.empty()) {
    Debug::Log("This room doesn't exits more");
    return;
  }
  // The service checks what the room needs (a password, a free place); a
  // refusal comes back to the lobby, which says why.
  NetworkClient::Current().JoinRoom(roomName);
}

void qn_FriendInfo::Remove() {
  if (qn_FriendList* list = qn_FriendList::Instance()) list->RemoveFriend(status.userId);
}

}  // namespace Kelt
