/*
 * Takes the user name and password from the form to qn_PortaPro's login, and shows the account's
 * statistics afterwards. Awake fills in what the settings remember. The button goes through
 * DoSignIn to SignIn, which refuses empty fields before anything is passed on.
 */
#include "accounts/qn_SignIn.h"

#include "accounts/qn_DataBaseUtils.h"
#include "accounts/qn_PortaPro.h"
#include "accounts/qn_PortaProDataBase.h"
#include "hud/qn_AccountHud.h"
#include "hud/qn_PortaLoadingWindow.h"
#include "platform/engine/log.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_SignIn);

void qn_SignIn::Awake() {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!data || data->rememberMeBehave == Porta::RememberMeBehave::NoRemember) return;
  const std::string remembered = data->RememberCredentials();
  // Only in RememberUserName mode is the remembered text put in the name field; in the other
  // remembering modes it just turns the toggle on.
  if (data->rememberMeBehave == Porta::RememberMeBehave::RememberUserName && !remembered.empty())
    UserNameInput = remembered;
  RememberToggle = !remembered.empty();
}

// The typed password is dropped once the form is disabled; the user name stays.
void qn_SignIn::OnDisable() { PasswordInput.clear(); }

void qn_SignIn::DoSignIn() {
  if (qn_PortaLoadingWindow* w = qn_PortaLoadingWindow::Instance(); w && w->isShowing()) return;
  SignIn();
}

// True means that both fields were filled, not that the account was accepted.
bool qn_SignIn::SignIn() {
  qn_PortaPro* porta = qn_PortaPro::Instance();
  auto refuse = [porta](const char* message) {
    Debug::Log(message);
    if (porta) porta->SetLogText(message);
    return false;
  };
  if (UserNameInput.empty()) return refuse("User name can't be empty, please write your user name");
  if (PasswordInput.empty()) return refuse("Password can't be empty, please write your password");
  if (porta) porta->Login(UserNameInput, PasswordInput);
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  // The name is stored without looking at the login's outcome.
  if (data && data->rememberMeBehave == Porta::RememberMeBehave::RememberUserName && RememberToggle)
    data->SetRememberCredentials(UserNameInput);
  return true;
}

void qn_SignIn::SetRemember(bool on) {
  RememberToggle = on;
  // Turning the toggle off deletes at once, while turning it on stores nothing until the next
  // SignIn.
  if (!on)
    if (qn_PortaProDataBase* data = qn_PortaProDataBase::Instance()) data->DeleteRememberCredentials();
}

void qn_SignIn::ResetFields() {
  PasswordInput.clear();
  UserNameInput.clear();
}

void qn_SignIn::SetCredentials(const std::string& user, const std::string& password) {
  UserNameInput = user;
  PasswordInput = password;
}

void qn_SignIn::OnLogin(const LoginUserInfo& info) {
  qn_LoginHud* hud = qn_LoginHud::Instance();
  if (!hud) return;
  hud->SetText("KillStatic", std::to_string(info.Kills));
  hud->SetText("Deathstatic", std::to_string(info.Deaths));
  hud->SetText("ScoreStatic", std::to_string(info.Score));
  hud->SetText("CoinsText", std::to_string(info.Coins));
  hud->SetText("PlayTimeStatic", qn_DataBaseUtils::TimeFormat(static_cast<float>(info.PlayTime)));
  hud->SetShown("ClanNameText", false);
}

}  // namespace Kelt
