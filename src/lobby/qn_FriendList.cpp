/*
 * Keeps two lists: Friends holds the names the player saved, FriendList the statuses the service
 * last reported. Entering the lobby loads the names and starts a one-second timer; each tick asks
 * for statuses, and the answer arrives in OnFriendListUpdate, which brings the rows up to date.
 * Adding or removing a name changes Friends and then saves the whole list, to the account or the
 * device. Joining a room or disconnecting stops the timer until the next lobby visit.
 */
#include "lobby/qn_FriendList.h"

#include "accounts/PortaRequests.h"
#include "accounts/qn_DataBase.h"
#include "accounts/qn_PortaWebRequest.h"
#include "core/game_data.h"
#include "lobby/qn_FriendListUI.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_FriendList);

namespace {
// Stands in for a device list that was never saved. It keeps Friends from being empty, and
// UpdateList removes it once a real name has joined it.
constexpr std::string_view kNull = "Null";
constexpr double kQueryInterval = 1.0;  // seconds between status queries

// The separator goes before each name but the first: "a" and "b" give "a/b", and no names give an
// empty line.
std::string Joined(const std::vector<std::string>& names) {
  std::string line;
  for (size_t i = 0; i < names.size(); ++i) line += (i ? "/" : "") + names[i];
  return line;
}
}  // namespace

qn_FriendList* qn_FriendList::Instance() { return FindInstance<qn_FriendList>(); }
qn_FriendListUI* qn_FriendList::UI() const { return qn_FriendListUI::Instance(); }
// The nickname is part of the key, so players who share a device under different names keep
// separate lists.
std::string qn_FriendList::LocalKey(std::string_view nickName) { return std::string(nickName) + std::string(FriendSaveKey); }

void qn_FriendList::Awake() {
  web_ = std::make_unique<qn_PortaWebRequest>(*this);
  NetworkClient::Current().AddListener(*this);
  listening_ = true;
  NetworkClient& c = NetworkClient::Current();
  // If the client is already in the lobby, OnJoinedLobby may have come before this listener
  // existed, so its loading is done here.
  if (c.isConnected() && c.inLobby()) {
    LoadFriends();
    StartUpdates();
  }
}

void qn_FriendList::OnDestroy() {
  if (listening_) NetworkClient::Current().RemoveListener(*this);
  listening_ = false;
}

void qn_FriendList::StartUpdates() {
  // Both Awake and OnJoinedLobby may get here; cancelling first leaves a single timer.
  CancelInvoke("UpdateList");
  InvokeRepeating("UpdateList", 1.f, 1.f, [this] { UpdateList(); });
}

// LoadFriends and SaveFriends both decide by this, so a list is read from where it was written.
// True also guarantees that the database instance exists, which both rely on without a check of
// their own.
bool qn_FriendList::SavesToAccount() const {
  qn_DataBase* db = qn_DataBase::Instance();
  return db && db->isLogged() && !db->isGuest();
}

void qn_FriendList::LoadFriends() {
  NetworkClient& c = NetworkClient::Current();
  if (!c.isConnectedAndReady() || !c.inLobby()) return;
  // Each lobby visit loads the names afresh: a second load never doubles them.
  Friends.clear();
  if (SavesToAccount()) {
    Friends = qn_DataBase::Instance()->LocalUser.FriendList;
  } else {
    // Guests and players without an account keep their list on the device.
    const std::string line = PlayerPrefs::GetString(LocalKey(c.nickName()), std::string(kNull));
    // A saved but empty line means no friends and skips the split, unlike a line never saved,
    // which yields the placeholder.
    if (!line.empty())
      for (std::string_view rest = line;;) {
        size_t cut = rest.find(splitChar);
        // The piece is taken before the end test, so the last name, with no separator after it, is
        // kept.
        Friends.emplace_back(rest.substr(0, cut));
        if (cut == std::string_view::npos) break;
        rest = rest.substr(cut + 1);
      }
  }
  std::erase(Friends, std::string());
  if (!Friends.empty()) {
    AskStatuses();
    if (qn_FriendListUI* ui = UI()) ui->UpdateFriendList(true);
  }
}

void qn_FriendList::AskStatuses() {
  NetworkClient& c = NetworkClient::Current();
  if (Friends.empty() || !c.isConnectedAndReady() || c.inRoom()) return;
  // The service is asked once a second at most, however often the list changes.
  const double now = Time::unscaledTime();
  if (now - lastQuery_ < kQueryInterval) return;
  // The time is noted only when the request was accepted; a refused one is tried again at the next
  // tick.
  if (c.FindFriends(Friends)) lastQuery_ = now;
}

void qn_FriendList::UpdateList() {
  NetworkClient& c = NetworkClient::Current();
  if (!c.isConnected() || c.inRoom() || Friends.empty()) return;
  // The placeholder goes only when other names are present; alone it stays and is asked about like
  // a name.
  if (Friends.size() > 1 && std::find(Friends.begin(), Friends.end(), kNull) != Friends.end()) {
    std::erase(Friends, std::string(kNull));
    SaveFriends();
  }
  AskStatuses();
}

void qn_FriendList::OnJoinedLobby() {
  LoadFriends();
  StartUpdates();
  if (qn_FriendListUI* ui = UI()) ui->SetPanelShown(true);
}

void qn_FriendList::OnJoinedRoom() { CancelInvoke("UpdateList"); }
void qn_FriendList::OnDisconnected(DisconnectCause) { CancelInvoke("UpdateList"); }

void qn_FriendList::OnFriendListUpdate(const std::vector<FriendInfo>& friends) {
  // Compared before FriendList is overwritten below. A different count rebuilds the rows, an equal
  // one only refreshes them.
  bool changed = friends.size() != FriendList.size();
  // Going from the lone placeholder to one real friend keeps the count at 1, so the size test
  // misses it; this forces a rebuild the first time.
  if (friends.size() == 1 && friends[0].userId != kNull && firstBuild) {
    changed = true;
    firstBuild = false;
  }
  FriendList = friends;
  // This can ask for statuses again; the interval in AskStatuses keeps answers and queries from
  // chasing each other without pause.
  UpdateList();
  NetworkClient& c = NetworkClient::Current();
  if (c.inRoom() || FriendList.empty()) return;
  if (qn_FriendListUI* ui = UI()) {
    if (changed) ui->UpdateFriendList(false);
    else ui->RefreshRows();
    ui->UpdateCount(FriendList);
  }
}

void qn_FriendList::AddFriendFromField() {
  qn_FriendListUI* ui = UI();
  auto say = [&](std::string_view text) {
    if (ui) ui->ShowLog(text);
  };
  const std::string name = qn_GameData::CleanPlayerName(FriendField);
  // The limit is tested before the empty name, so a full list is reported even for a blank field.
  if (static_cast<int>(Friends.size()) >= qn_GameData::Instance().MaxFriendsAdded) return say("Max friends reached!");
  if (name.empty()) return;
  // The list is saved joined by "/" and the account record splits at "|".
  if (name.find_first_of("/|") != std::string::npos) return say("Friend names can't hold '/' or '|'.");
  if ((ui && ui->hasThisFriend(name)) || haveThisPlayerAsFriend(name)) return say("Already has added this friend.");
  if (name == NetworkClient::Current().nickName()) return say("You can't add yourself.");
  Friends.push_back(name);
  // Puts the last query far in the past, so the interval cannot hold back the one for the new
  // friend.
  lastQuery_ = -1e9;
  AskStatuses();
  if (ui) ui->UpdateFriendList(false);
  SaveFriends();
  FriendField.clear();
}

void qn_FriendList::AddFriend(const std::string& name) {
  if (name.empty() || name.find_first_of("/|") != std::string::npos || haveThisPlayerAsFriend(name)) return;
  Friends.push_back(name);
  // The last query time is kept here, so this one may be held back; a later timer tick then covers
  // the new name.
  AskStatuses();
  if (qn_FriendListUI* ui = UI()) ui->UpdateFriendList(false);
  SaveFriends();
}

void qn_FriendList::RemoveFriend(const std::string& name) {
  auto it = std::find(Friends.begin(), Friends.end(), name);
  if (it == Friends.end()) {
    Debug::LogWarning("This user doesn't exist");
    return;
  }
  Friends.erase(it);
  SaveFriends();
}

bool qn_FriendList::haveFriendsSlots() const {
  return static_cast<int>(Friends.size()) < qn_GameData::Instance().MaxFriendsAdded;
}

bool qn_FriendList::haveThisPlayerAsFriend(const std::string& name) const {
  return std::find(Friends.begin(), Friends.end(), name) != Friends.end();
}

void qn_FriendList::SaveFriends() {
  const std::string line = Joined(Friends);
  if (!SavesToAccount()) {
    PlayerPrefs::SetString(LocalKey(NetworkClient::Current().nickName()), line);
    return;
  }
  qn_DataBase* db = qn_DataBase::Instance();
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!data) return;
  Porta::SaveFriendsRequest r;
  r.name = db->LocalUser.LoginName;
  r.flist = line;
  r.session = db->session();
  // The answer comes later, when the account object may be gone, so the callback holds a Ref and
  // its own copy of the line.
  Ref<qn_DataBase> account(db);
  web_->Send(*data, r, [account, line](PortaResult result) {
    if (result.isError()) {
      result.PrintError();
      return;
    }
    // LocalUser is changed only after the server confirms with "save". On an error or another
    // answer it keeps its earlier list, which the next LoadFriends reads again.
    if (!result.isEqual("save")) {
      Debug::Log(result.Text());
      return;
    }
    Debug::Log("Friend list save in database!");
    // An empty line clears the record's copy too.
    if (qn_DataBase* d = account.get()) d->LocalUser.SetFriends(line);
  });
}

}  // namespace Kelt
