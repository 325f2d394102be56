#pragma once
// The friend list's panel: one qn_FriendInfo row per friend status (online
// friends first unless switched off), the counts, and a log line that fades.
// Its screen is qn_FriendListHud ("Panel", "LogText", "FriendsCountText",
// "ConnectFriendsText", "Arrow").

#include "platform/engine/component.h"
#include "platform/net/network.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_FriendInfo;
class qn_FriendListHud;

class qn_FriendListUI : public Component {
 public:
  bool SortOnline = true;  // online friends first
  KELT_FIELDS(qn_FriendListUI, SortOnline)

  bool onlineFirst = true;
  bool isShow = false;
  int OnlineCount = 0;

  static qn_FriendListUI* Instance();

  // Rebuilds every row from the friend list's statuses.
  void UpdateFriendList(bool firstLoad);
  // Refreshes the rows in place (a row whose friend is gone goes).
  void RefreshRows();
  void UpdateCount(const std::vector<FriendInfo>& statuses);
  void ShowLog(std::string_view text);
  bool hasThisFriend(const std::string& name) const;
  void SetShow();
  void SetOnlineFirst(bool value);
  void ChangeOnlineFirst();
  void SetPanelShown(bool shown);
  std::vector<qn_FriendInfo*> Rows() const;

  void Start() override;

 private:
  Routine FadeLog();
  qn_FriendListHud* Hud() const;
  std::vector<Ref<qn_FriendInfo>> rows_;
};

}  // namespace Kelt
