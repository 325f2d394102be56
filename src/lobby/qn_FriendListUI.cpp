/*
 * Shows the friend list's statuses as row objects and writes the counts, the sort arrow and the
 * log line to the HUD. UpdateFriendList is the full rebuild: it destroys the old rows, then
 * creates new ones from the statuses held by qn_FriendList. RefreshRows updates the existing rows
 * and adds none, so a new friend appears only after a rebuild. The Refs in rows_ can be null once
 * a row is destroyed, so loops over them test get() first.
 */
#include "lobby/qn_FriendListUI.h"

#include "hud/qn_LobbyHud.h"
#include "lobby/qn_FriendInfo.h"
#include "lobby/qn_FriendList.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_FriendListUI);

qn_FriendListUI* qn_FriendListUI::Instance() { return FindInstance<qn_FriendListUI>(); }
qn_FriendListHud* qn_FriendListUI::Hud() const { return qn_FriendListHud::Instance(); }

void qn_FriendListUI::Start() {
  onlineFirst = SortOnline;
  if (qn_FriendListHud* hud = Hud()) {
    hud->SetText("LogText", "");
    hud->SetShown("LogText", false);
    hud->SetText("Arrow", onlineFirst ? "UpArrowSprite" : "BottomArrowSprite");
  }
  UpdateFriendList(true);
  // This call only hides the panel; showing it later is left to callers of SetPanelShown.
  if (!NetworkClient::Current().isConnected()) SetPanelShown(false);
}

std::vector<qn_FriendInfo*> qn_FriendListUI::Rows() const {
  std::vector<qn_FriendInfo*> out;
  for (const auto& r : rows_)
    if (qn_FriendInfo* row = r.get()) out.push_back(row);
  return out;
}

void qn_FriendListUI::UpdateFriendList(bool) {
  for (auto& r : rows_)
    if (qn_FriendInfo* row = r.get()) Destroy(&row->gameObject());
  rows_.clear();
  qn_FriendList* list = qn_FriendList::Instance();
  if (!list) return;
  OnlineCount = 0;
  auto add = [&](const FriendInfo& status) {
    GameObject& go = GameObject::Create("FriendRow", &transform());
    qn_FriendInfo& row = go.AddComponent<qn_FriendInfo>();
    row.GetInfo(status);
    rows_.emplace_back(&row);
  };
  // Online friends first, each group in the order the service answered.
  for (int pass = 0; pass < 2; ++pass)
    for (const FriendInfo& s : list->FriendList) {
      // A status whose userId is the text "Null" gets no row and stays out of OnlineCount.
      if (s.userId == "Null") continue;
      if (pass == 0) OnlineCount += s.isOnline ? 1 : 0;
      // With onlineFirst off, pass 0 takes the whole list and pass 1 nothing. With it on, A
      // offline, B online, C offline gives B in pass 0, then A and C in pass 1.
      const bool wanted = !onlineFirst ? pass == 0 : (pass == 0 ? s.isOnline : !s.isOnline);
      if (wanted) add(s);
    }
  if (qn_FriendListHud* hud = Hud()) hud->SetText("ConnectFriendsText", std::to_string(OnlineCount));
}

void qn_FriendListUI::RefreshRows() {
  qn_FriendList* list = qn_FriendList::Instance();
  if (!list) return;
  for (auto& r : rows_)
    if (qn_FriendInfo* row = r.get())
      if (!row->RefreshInfo(list->FriendList)) Destroy(&row->gameObject());
}

void qn_FriendListUI::UpdateCount(const std::vector<FriendInfo>& statuses) {
  int online = 0;
  for (const FriendInfo& s : statuses) online += s.isOnline ? 1 : 0;
  if (qn_FriendListHud* hud = Hud())
    hud->SetText("FriendsCountText", std::to_string(online) + "/" + std::to_string(statuses.size()));
}

void qn_FriendListUI::ShowLog(std::string_view text) {
  // Both leftovers of an earlier message are stopped first; otherwise its HideLog, due 3 seconds
  // after that message, would hide this one early.
  StopCoroutine("FadeLog");
  CancelInvoke("HideLog");
  if (qn_FriendListHud* hud = Hud()) {
    hud->SetText("LogText", text);
    hud->SetShown("LogText", true);
  }
  StartCoroutine("FadeLog", FadeLog());
  Invoke("HideLog", 3.f, [this] {
    if (qn_FriendListHud* hud = Hud()) hud->SetShown("LogText", false);
  });
}

Routine qn_FriendListUI::FadeLog() {
  for (float t = 0.f; t < 0.7f; t += Time::deltaTime()) {
    if (qn_FriendListHud* hud = Hud()) hud->logAlpha = t / 0.7f;
    co_await NextFrame{};
  }
  // The last frame of the loop can stop short of full opacity, so the end value is set here.
  if (qn_FriendListHud* hud = Hud()) hud->logAlpha = 1.f;
}

bool qn_FriendListUI::hasThisFriend(const std::string& name) const {
  for (const auto& r : rows_)
    if (const qn_FriendInfo* row = r.get(); row && row->NameText == name) return true;
  return false;
}

void qn_FriendListUI::SetShow() {
  isShow = !isShow;
  if (qn_FriendListHud* hud = Hud()) hud->Record("Play", isShow ? "show" : "hide");
}

void qn_FriendListUI::SetOnlineFirst(bool value) {
  onlineFirst = value;
  if (qn_FriendListHud* hud = Hud()) hud->SetText("Arrow", onlineFirst ? "UpArrowSprite" : "BottomArrowSprite");
  UpdateFriendList(false);
}

void qn_FriendListUI::ChangeOnlineFirst() { SetOnlineFirst(!onlineFirst); }

void qn_FriendListUI::SetPanelShown(bool shown) {
  if (qn_FriendListHud* hud = Hud()) hud->SetShown("Panel", shown);
}

}  // namespace Kelt
