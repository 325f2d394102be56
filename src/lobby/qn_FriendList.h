#pragma once
// The lobby's friend list: names (the nicknames friends play under), kept on
// the account server for a signed-in player and in the local store for a
// guest or a player without an account; their online and in-room status
// comes from the room service's friend query, asked at most once a second
// while in the lobby. Rows are qn_FriendInfo, drawn by qn_FriendListUI.

#include "core/network_helper.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_FriendListUI;
class qn_PortaWebRequest;

class qn_FriendList : public qn_NetworkHelper, public NetworkListener {
 public:
  std::vector<std::string> Friends;
  static constexpr std::string_view FriendSaveKey = "LSFriendList";
  static constexpr char splitChar = '/';
  std::vector<FriendInfo> FriendList;  // the statuses received last
  bool firstBuild = true;
  std::string FriendField;  // the add field of the lobby

  static qn_FriendList* Instance();

  // The lobby's add button (checks and says why a name is refused).
  void AddFriendFromField();
  // From other screens: adds a name not yet listed.
  void AddFriend(const std::string& name);
  void RemoveFriend(const std::string& name);
  bool haveFriendsSlots() const;
  bool haveThisPlayerAsFriend(const std::string& name) const;
  void SaveFriends();
  void UpdateList();
  // The local store's key: the nickname, then "LSFriendList".
  static std::string LocalKey(std::string_view nickName);

  void Awake() override;
  void OnDestroy() override;

  // NetworkListener.
  void OnJoinedLobby() override;
  void OnJoinedRoom() override;
  void OnDisconnected(DisconnectCause cause) override;
  void OnFriendListUpdate(const std::vector<FriendInfo>& friends) override;

 private:
  void LoadFriends();
  void StartUpdates();
  void AskStatuses();
  bool SavesToAccount() const;
  qn_FriendListUI* UI() const;

  std::unique_ptr<qn_PortaWebRequest> web_;
  double lastQuery_ = -1e9;  // device time of the last status query
  bool listening_ = false;
};

}  // namespace Kelt
