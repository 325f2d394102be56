/*
 * Runs the staff tools of the administration scene: an action checks its input, sends one typed
 * request through Web() and updates the HUD from the reply callback. Search fills CurrentUser;
 * Ban, UnBan and ChangeStatus return early while it is unset. Search, Ban and UnBan bracket their
 * request with BeginStaffRequest and EndStaffRequest, which share isRequesting and the loading
 * panel, while ChangeStatus drives the panel itself. The callbacks hold a bare this, so they must
 * not run once the component is gone.
 */
#include "accounts/qn_BanManagerPro.h"

#include "accounts/PortaReply.h"
#include "accounts/PortaRequests.h"
#include "accounts/qn_DataBase.h"
#include "accounts/qn_DataBaseUtils.h"
#include "core/text_format.h"
#include "hud/qn_AccountHud.h"
#include "platform/engine/log.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_BanManagerPro);

namespace {

// Elements 0 and 1 are shown for an account that is not banned, element 2 for a banned one.
const char* kBanUI[3] = {"BanUI0", "BanUI1", "BanUI2"};
const char* kStatusButton[4] = {"StatusButton0", "StatusButton1", "StatusButton2", "StatusButton3"};

qn_AdminHud* AdminHud() { return qn_AdminHud::Instance(); }

void SetLog(std::string_view text) {
  if (qn_AdminHud* hud = AdminHud()) hud->SetText("LogText", text);
}

void Loading(bool shown) {
  if (qn_AdminHud* hud = AdminHud()) hud->SetShown("LoadingUI", shown);
}

qn_DataBase* StaffAccountOrSay() {
  qn_DataBase* db = qn_DataBase::StaffInstance();
  if (!db) SetLog("Staff tools need a staff account.");
  return db;
}

std::string TransportError(const PortaResult& r) {
  return r.isError() && r.request ? r.request->error() : std::string();
}

}  // namespace

// The flag and the loading panel are set only after both the staff account and the database are
// found, so a false return leaves nothing to undo, and EndStaffRequest belongs only after a true
// one. db and data may be null after false.
bool qn_BanManagerPro::BeginStaffRequest(qn_DataBase*& db, qn_PortaProDataBase*& data) {
  if (isRequesting) return false;
  db = StaffAccountOrSay();
  data = qn_PortaProDataBase::Instance();
  if (!db || !data) return false;
  Loading(true);
  isRequesting = true;
  return true;
}

void qn_BanManagerPro::EndStaffRequest() {
  isRequesting = false;
  Loading(false);
}

qn_PortaWebRequest& qn_BanManagerPro::Web() {
  if (!web_) web_ = std::make_unique<qn_PortaWebRequest>(*this);
  return *web_;
}

void qn_BanManagerPro::Awake() {
  qn_AdminHud* hud = AdminHud();
  if (!hud) return;
  for (const char* e : kBanUI) hud->SetShown(e, false);
  for (const char* e : kStatusButton) hud->SetShown(e, false);
  hud->SetShown("LoadingUI", false);
}

void qn_BanManagerPro::ShowBanControls(bool banned) {
  qn_AdminHud* hud = AdminHud();
  if (!hud) return;
  hud->SetShown(kBanUI[0], !banned);
  hud->SetShown(kBanUI[1], !banned);
  hud->SetShown(kBanUI[2], banned);
}

// current names the button that stays unusable because the account already has that status: with
// usable true and current 2, buttons 0, 1 and 3 can be pressed. Pass -1 to match none.
void qn_BanManagerPro::SetStatusButtons(bool shown, bool usable, int current) {
  qn_AdminHud* hud = AdminHud();
  if (!hud) return;
  for (int i = 0; i < 4; ++i) {
    hud->SetShown(kStatusButton[i], shown);
    hud->SetInteractable(kStatusButton[i], usable && i != current);
  }
}

void qn_BanManagerPro::Search() {
  if (SearchInput.empty()) return;
  qn_DataBase* db = nullptr;
  qn_PortaProDataBase* data = nullptr;
  if (!BeginStaffRequest(db, data)) return;
  Porta::RequestUserRequest r;
  r.name = SearchInput;
  r.session = db->session();
  Web().Send(*data, r, [this](PortaResult res) {
    // Ends the request ahead of the returns below, so none of them can leave isRequesting set,
    // which would block later searches, bans and unbans.
    EndStaffRequest();
    if (res.isError()) {
      Debug::LogError(TransportError(res));
      return;
    }
    const std::string body = res.request->text();
    auto f = Porta::SplitFields(body);
    // f[0] exists even for an empty body, as SplitFields returns at least one piece. A reply
    // without the token and one that FromSearchReply turns down both end as nullopt; the raw body
    // is then shown and CurrentUser is left alone.
    auto info = f[0].find("success") != std::string::npos ? LoginUserInfo::FromSearchReply(f) : std::nullopt;
    if (!info) {
      Debug::Log(body);
      SetLog(body);
      return;
    }
    ShowUserInfo(*info);
    CurrentUser = *info;
    SetLog("information obtained.");
    const bool banned = info->UserStatus == LoginUserInfo::Status::Banned;
    ShowBanControls(banned);
    if (banned) SetStatusButtons(false, false, -1);
    else SetStatusButtons(true, true, static_cast<int>(info->UserStatus));
  });
}

// The line labelled Name shows NickName, while the requests address the account by LoginName.
void qn_BanManagerPro::ShowUserInfo(const LoginUserInfo& info) {
  qn_AdminHud* hud = AdminHud();
  if (!hud) return;
  hud->SetText("UserNameText", Text::Format("<b>Name:</b> {0}", info.NickName));
  hud->SetText("KillsText", Text::Format("<b>Kills:</b> {0}", info.Kills));
  hud->SetText("DeathsText", Text::Format("<b>Deaths:</b> {0}", info.Deaths));
  hud->SetText("ScoreText", Text::Format("<b>Score:</b> {0}", info.Score));
  hud->SetText("IPText", Text::Format("<b>IP:</b> {0}", info.SavedIP));
  hud->SetText("StatusText", Text::Format("<b>Status:</b> {0}", StatusName(info.UserStatus)));
  hud->SetText("PlayTimeText",
               Text::Format("<b>Play Time:</b> {0}", qn_DataBaseUtils::TimeFormat(static_cast<float>(info.PlayTime))));
}

void qn_BanManagerPro::Ban() {
  if (!CurrentUser) {
    SetLog("Don't have any user to ban");
    return;
  }
  if (ReasonText.empty()) {
    Debug::Log("Need have an reason to ban, no?");
    SetLog("Write an reason to ban this user.");
    return;
  }
  qn_DataBase* db = nullptr;
  qn_PortaProDataBase* data = nullptr;
  if (!BeginStaffRequest(db, data)) return;
  Porta::BanRequest r;
  r.name = CurrentUser->LoginName;
  r.reason = ReasonText;
  // The saved address of the account being banned, not that of the staff member. mBy is not set
  // here and keeps its default, "Admin".
  r.myIP = CurrentUser->SavedIP;
  r.session = db->session();
  Web().Send(*data, r, [this](PortaResult res) {
    // Tested first because a null request is classed as Error; past this test res.request can be
    // dereferenced.
    if (res.isError()) {
      Debug::LogError(TransportError(res));
    } else if (res.request->text().find("success") != std::string::npos) {
      if (qn_AdminHud* hud = AdminHud()) hud->SetText("StatusText", Text::Format("<b>Status:</b> {0}", "Banned"));
      SetLog("User banned.");
      ShowBanControls(true);
    } else {
      Debug::Log(res.request->text());
      SetLog(res.request->text());
    }
    EndStaffRequest();
  });
}

void qn_BanManagerPro::UnBan() {
  if (!CurrentUser) {
    SetLog("Don't have any user to ban");
    return;
  }
  qn_DataBase* db = nullptr;
  qn_PortaProDataBase* data = nullptr;
  if (!BeginStaffRequest(db, data)) return;
  Porta::UnbanRequest r;
  r.name = CurrentUser->LoginName;
  r.session = db->session();
  Web().Send(*data, r, [this](PortaResult res) {
    if (res.isError()) {
      Debug::LogError(TransportError(res));
    } else if (res.request->text().find("success") != std::string::npos) {
      if (qn_AdminHud* hud = AdminHud()) hud->SetText("StatusText", "<b>Status:</b> Normal User");
      SetLog("User UnBanned.");
      ShowBanControls(false);
    } else {
      Debug::Log(res.request->text());
      SetLog(res.request->text());
    }
    EndStaffRequest();
  });
}

// Numbers outside 0 to 3 are ignored. All four buttons are disabled before sending, and a
// successful reply enables them again except the one for newStatus. Success is the word "update"
// here, not "success" as in Ban and UnBan.
void qn_BanManagerPro::ChangeStatus(int newStatus) {
  if (!CurrentUser || newStatus < 0 || newStatus > 3) return;
  qn_DataBase* db = StaffAccountOrSay();
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!db || !data) return;
  SetStatusButtons(true, false, -1);
  Loading(true);
  Porta::SetStatusRequest r;
  r.name = CurrentUser->LoginName;
  r.status = newStatus;
  r.session = db->session();
  // Copied for the callback, since a search may replace CurrentUser before the reply arrives.
  const std::string name = CurrentUser->LoginName;
  Web().Send(*data, r, [this, newStatus, name](PortaResult res) {
    if (res.isError()) {
      Debug::LogError(TransportError(res));
    } else if (res.request->text().find("update") != std::string::npos) {
      SetStatusButtons(true, true, newStatus);
      if (qn_AdminHud* hud = AdminHud())
        hud->SetText("StatusText", Text::Format("<b>Status:</b> {0}", StatusName(StatusFromInt(newStatus))));
    } else {
      Debug::Log("Can't update status for: " + name + " error: " + res.request->text());
      SetLog(res.request->text());
    }
    Loading(false);
  });
}

void qn_BanManagerPro::LoadLevel(const std::string& sceneName) { qn_DataBaseUtils::LoadLevel(sceneName); }

}  // namespace Kelt
