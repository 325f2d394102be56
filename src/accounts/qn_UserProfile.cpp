/*
 * Shows the local account in the profile HUD and carries out changes to it: nick, password and
 * sign-out. Refresh copies the account data to the HUD; it runs at start if the user is already
 * logged in, on account updates while the component is enabled, and when the profile window opens.
 * ChangeName and ChangePass check their input, send a request and touch the account data only in
 * the callback, once the server has reported success.
 */
#include "accounts/qn_UserProfile.h"

#include "accounts/PortaRequests.h"
#include "accounts/qn_DataBase.h"
#include "accounts/qn_DataBaseUtils.h"
#include "accounts/qn_PortaPro.h"
#include "accounts/qn_RankingPro.h"
#include "core/text_format.h"
#include "hud/qn_AccountHud.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_UserProfile);

namespace {

DeviceStatic<qn_Event<>> s_onSignOut;

qn_ProfileHud* ProfileHud() { return qn_ProfileHud::Instance(); }

// Characters that would split the records the server answers with.
bool HasRecordSeparator(std::string_view s) { return s.find_first_of("|/\r\n") != std::string_view::npos; }

}  // namespace

qn_UserProfile* qn_UserProfile::Instance() { return FindInstance<qn_UserProfile>(); }
qn_Event<>& qn_UserProfile::OnSignOut() { return *s_onSignOut; }

// The requester is made on first use, so it does not depend on Start or OnEnable having run.
qn_PortaWebRequest& qn_UserProfile::Web() {
  if (!web_) web_ = std::make_unique<qn_PortaWebRequest>(*this);
  return *web_;
}

void qn_UserProfile::Start() {
  qn_DataBase* db = qn_DataBase::Instance();
  // The sign-in may have happened before this component started, so the HUD is filled here without
  // waiting for an account update.
  if (db && db->isLogged()) OnLogin();
  const qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (qn_ProfileHud* hud = ProfileHud()) hud->SetShown("ChangeNameButton", data && data->PlayerCanChangeNick);
}

void qn_UserProfile::OnEnable() {
  // The listener is registered under this pointer, which is also what OnDisable removes it by. The
  // two must stay paired, because the lambda calls into this object.
  qn_DataBase::OnUpdateData().Add(this, [this](const LoginUserInfo&) { Refresh(); });
}

void qn_UserProfile::OnDisable() { qn_DataBase::OnUpdateData().Remove(this); }

void qn_UserProfile::OnLogin() { Refresh(); }

void qn_UserProfile::Refresh() {
  qn_DataBase* db = qn_DataBase::Instance();
  qn_ProfileHud* hud = ProfileHud();
  if (!db || !hud) return;
  const LoginUserInfo& u = db->LocalUser;
  hud->SetText("ProfileNameText", u.NickName);
  hud->SetText("NameText", u.NickName);
  hud->SetText("ScoreText", std::to_string(u.Score));
  hud->SetText("KillsText", std::to_string(u.Kills));
  hud->SetText("DeathsText", std::to_string(u.Deaths));
  hud->SetText("CoinsText", std::to_string(u.Coins));
  hud->SetText("BarCoinsText", std::to_string(u.Coins));
  hud->SetShown("ClanText", false);
  hud->SetText("PlayTimeText", qn_DataBaseUtils::TimeFormat(static_cast<float>(u.PlayTime)));
  hud->SetShown("Profile", true);
}

void qn_UserProfile::OnSettings() {
  isSettingOpen = !isSettingOpen;
  if (qn_ProfileHud* hud = ProfileHud()) hud->SetShown("SettingsWindow", isSettingOpen);
}

void qn_UserProfile::OnProfile() {
  isOpen = !isOpen;
  qn_ProfileHud* hud = ProfileHud();
  if (hud) hud->SetShown("ProfileWindow", isOpen);
  if (isOpen) {
    Refresh();
  } else if (hud) {
    // Reset together with the window. Otherwise the next OnSettings would flip true to false and
    // hide a window that is already hidden.
    isSettingOpen = false;
    hud->SetShown("SettingsWindow", false);
    hud->SetShown("ChangeNameWindow", false);
  }
}

void qn_UserProfile::SetLog(std::string_view text) {
  qn_ProfileHud* hud = ProfileHud();
  if (!hud) return;
  hud->SetText("LogText", text);
  // Restarts the five seconds for each message. Without it, the timer of a message shown at 0 s
  // would wipe one shown at 4 s after a single second.
  CancelInvoke("CleanLog");
  Invoke("CleanLog", 5.f, [this] { CleanLog(); });
}

void qn_UserProfile::CleanLog() {
  if (qn_ProfileHud* hud = ProfileHud()) hud->SetText("LogText", "");
}

void qn_UserProfile::ChangeName() {
  qn_DataBase* db = qn_DataBase::Instance();
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!db || !data) return;
  auto refuse = [this](const char* message) {
    Debug::Log(message);
    SetLog(message);
  };
  // After a remembered sign-in no password is cached: the change needs a
  // sign-in with the password.
  if (db->CacheAccessToken().empty() || CurrentPassNick != db->CacheAccessToken())
    return refuse("Password doesn't match!");
  if (NewNickInput.empty()) return refuse("Empty nick name");
  // The empty nick has its own message above, so this one is for a length of 1 or 2; 3 passes.
  if (NewNickInput.size() <= 2) return refuse("Nick name should have 3 or more characters");
  if (HasRecordSeparator(NewNickInput)) return refuse("Nick Name contain not allowed characters.");
  if (!db->isSignedIn()) return;
  Porta::ChangeNickRequest r;
  r.name = db->LocalUser.LoginName;
  r.nick = NewNickInput;
  r.session = db->session();
  // The nick is captured by value, as the input may change before the reply comes. The callback
  // looks up the account and the HUD afresh, since either may be gone by then.
  Web().Send(*data, r, [nick = NewNickInput](PortaResult res) {
    if (res.isError()) {
      res.PrintError();
      return;
    }
    // A refusal is logged, and the old nick stays in the account data and the HUD.
    if (res.request->text().find("successcn") == std::string::npos) {
      Debug::Log(res.request->text());
      return;
    }
    // The local copy has to change along with the HUD texts, because the next Refresh writes the
    // nick from LocalUser again.
    if (qn_DataBase* db = qn_DataBase::Instance()) db->LocalUser.NickName = nick;
    if (qn_ProfileHud* hud = ProfileHud()) {
      hud->SetText("ProfileNameText", nick);
      hud->SetText("NameText", nick);
      hud->SetShown("SuccessWindow", true);
    }
    Debug::Log("Change nick name!");
  });
}

void qn_UserProfile::ChangePass() {
  qn_DataBase* db = qn_DataBase::Instance();
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!db || !data) return;
  auto refuse = [this](const std::string& message) {
    Debug::Log(message);
    SetLog(message);
  };
  // With no cached password (a remembered sign-in) the server alone checks
  // the current one.
  if (!db->CacheAccessToken().empty() && CurrentPassInput != db->CacheAccessToken())
    return refuse("Password doesn't match!");
  if (NewPassInput != RePassInput) return refuse("New password doesn't match!");
  // The length is compared as an int because the minimum is one. With a minimum of 5, "abcd" is
  // refused and "abcde" passes.
  if (static_cast<int>(NewPassInput.size()) < data->MinPasswordLenght)
    return refuse(Text::Format("Password should have {0} or more character", data->MinPasswordLenght));
  if (!db->isSignedIn()) return;
  // The callback keeps the password as it was sent, so OnPasswordChanged gets the one the server
  // accepted even if the field has been edited since.
  Web().Send(*data, db->PasswordChange(CurrentPassInput, NewPassInput), [this, pass = NewPassInput](PortaResult res) {
    if (res.isError()) {
      // An error result may carry no request, so the pointer is tested before its text is read;
      // the text is then empty.
      const std::string err = res.request ? res.request->error() : std::string();
      Debug::LogError("Error: " + err);
      SetLog(err);
      return;
    }
    const std::string& reply = res.request->text();
    if (reply.find("success") == std::string::npos) {
      Debug::Log(reply);
      return;
    }
    Debug::Log("Change password!");
    // The whole reply is passed along with the password, not just the fact that it succeeded.
    if (qn_DataBase* db = qn_DataBase::Instance()) db->OnPasswordChanged(pass, reply);
    if (qn_ProfileHud* hud = ProfileHud()) hud->SetShown("SuccessWindow", true);
  });
}

void qn_UserProfile::SignOut() {
  // Everything the sign-in scene's sign-out does to the account.
  qn_PortaPro::SignOutAccount();
  // Raised after the account's sign-out and before the level is loaded, so listeners run with the
  // account already signed out and ahead of the scene change.
  OnSignOut().Raise();
  qn_DataBaseUtils::LoadLevel(0);
}

void qn_UserProfile::OpenRanking() {
  // Does nothing when no ranking is found.
  if (qn_RankingPro* ranking = FindObjectOfType<qn_RankingPro>(true)) ranking->Open();
}

}  // namespace Kelt
