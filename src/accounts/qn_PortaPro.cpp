/*
 * Drives the sign-in screen through coroutines. Each form method checks Ready and starts a routine
 * that builds a request, waits for it, and turns the reply into a message and a panel change.
 * Start leads through the fade into InitRequest, which stores the client's address, compares
 * versions and then hands over to the ban check, a remembered sign-in or the guest button. The
 * request routines share isRequesting as their busy flag: BeginRequest sets it, FinishRequest or
 * EndRequest clears it. The HUD and loading window are looked up at each use and may be absent.
 */
#include "accounts/qn_PortaPro.h"

#include "accounts/LoginErrorCode.h"
#include "accounts/PortaReply.h"
#include "accounts/PortaRequests.h"
#include "accounts/qn_BanSystem.h"
#include "accounts/qn_DataBase.h"
#include "accounts/qn_DataBaseUtils.h"
#include "accounts/qn_PortaWebRequest.h"
#include "accounts/qn_SignIn.h"
#include "core/game_data.h"
#include "core/text_format.h"
#include "hud/qn_AccountHud.h"
#include "hud/qn_PortaLoadingWindow.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PortaPro);

namespace {

using Porta::RememberMeBehave;

qn_LoginHud* LoginHud() { return qn_LoginHud::Instance(); }

bool Has(const std::string& text, std::string_view token) { return text.find(token) != std::string::npos; }

// The transport's error text of a finished request, empty when it answered.
std::string TransportError(const WebRequest& r) {
  return r.isNetworkError() || r.isHttpError() ? r.error() : std::string();
}

}  // namespace

qn_PortaPro* qn_PortaPro::Instance() { return FindInstance<qn_PortaPro>(); }

// The settings test matters to the request routines, which use the settings pointer without
// checking it again. A caller that starts one of them must pass through here first.
bool qn_PortaPro::Ready() const { return !isRequesting && qn_PortaProDataBase::Instance() != nullptr; }

void qn_PortaPro::Awake() {
  // An account object that survived an earlier visit to this scene is reused, so its signed-in
  // state is kept and no second one is made.
  if (!qn_DataBase::Instance()) {
    if (GameObject* go = Instantiate(DataBasePrefab)) DontDestroyOnLoad(*go);
  }
  db_ = qn_DataBase::Instance();
  ban_ = FindObjectOfType<qn_BanSystem>(true);
  signIn_ = GetComponentInChildren<qn_SignIn>(true);
  if (!signIn_) signIn_ = FindObjectOfType<qn_SignIn>(true);
  if (qn_LoginHud* hud = LoginHud()) {
    // Guest play starts out blocked as well as hidden, because PlayAsGuest tests whether the
    // button is interactable and not whether it is shown.
    hud->SetInteractable("GuestButton", false);
    hud->SetShown("GuestButton", false);
    hud->SetShown("AdminPanelButon", false);
    hud->SetShown("ClanButton", false);
  }
}

void qn_PortaPro::Start() {
  if (qn_LoginHud* hud = LoginHud()) hud->ShowPanel(0);
  ShowLoadingUI(false);
  StartCoroutine("StartSequence", StartSequence());
}

void qn_PortaPro::ShowLoadingUI(bool show) {
  if (qn_LoginHud* hud = LoginHud()) hud->SetShown("LoadingUI", show);
}

void qn_PortaPro::SetLogText(std::string_view text) {
  if (qn_LoginHud* hud = LoginHud()) hud->SetText("LogText", text);
}

void qn_PortaPro::ErrorType(std::string_view reply) {
  SetLogText(Porta::DescribeLoginError(reply));
  // A reply that is not a number parses to no value, which compares unequal to the code, so such a
  // reply just shows its message.
  if (qn_DataBaseUtils::TryParseInt(reply) == static_cast<int>(Porta::LoginErrorCode::NotActive)) ChangePanel(2);
}

// --- start -----------------------------------------------------------------

Routine qn_PortaPro::StartSequence() {
  qn_LoginHud* hud = LoginHud();
  if (hud) hud->fadeAlpha = 1.f;
  while (hud && hud->fadeAlpha > 0.f) {
    // Subtracting the frame time takes the alpha from 1 to 0 in about one second.
    hud->fadeAlpha -= Time::deltaTime();
    co_await NextFrame{};
    // The HUD may have gone during the wait, so the pointer from before it must not be used again.
    hud = LoginHud();
  }
  // The last step can overshoot: 0.010 less a frame of 0.016 gives -0.006, which is put back to 0
  // here.
  if (hud) hud->fadeAlpha = 0.f;
  co_await InitRequest();
}

// Leaves isRequesting alone, unlike the form routines. If it set the flag, the Ready checks in
// CheckSessionCredentials and LoginRemembered would refuse the sign-in it tries to start at its
// end.
Routine qn_PortaPro::InitRequest() {
  if (qn_PortaLoadingWindow* w = qn_PortaLoadingWindow::Instance()) w->SetActive(true);
  co_await WaitForSeconds{0.5f};
  // GameVersion below comes from this data, so it has to be loaded before the comparison.
  if (!qn_GameData::isDataCached()) co_await qn_GameData::AsyncLoadData();
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!data) co_return;
  auto req = qn_PortaWebRequest::MakeGet(*data, qn_PortaProDataBase::URLType::Init);
  req->Send();
  co_await req;
  if (std::string err = TransportError(*req); !err.empty()) {
    Debug::LogError(err);
    co_return;
  }
  const std::string& reply = req->text();
  if (data->FullLogs) Debug::Log("IP Result: " + reply);
  // The reply must yield two fields: the client's address, then the server's game version.
  auto f = Porta::ReadRecord("Init", reply, 2);
  if (!f) co_return;
  currentIP_ = (*f)[0];
  const std::string& local = qn_GameData::Instance().GameVersion;
  // The versions are compared as plain text, so "1.2" and "1.20" differ, and so do "1.2" and
  // "1.2.0". A newer client is stopped just like an older one.
  if (data->CheckGameVersion && local != (*f)[1]) {
    if (qn_LoginHud* hud = LoginHud()) hud->SetShown("OutdatedUI", true);
    if (qn_PortaLoadingWindow* w = qn_PortaLoadingWindow::Instance()) w->SetActive(false);
    Debug::LogWarning(Text::Format("Outdated version: {0} - {1}", local, (*f)[1]));
    co_return;
  }
  // With ban detection on, control passes to the ban system and this routine tries no remembered
  // sign-in and shows no guest button.
  if (data->DetectBan && ban_) {
    ban_->StartProcess();
    co_return;
  }
  // True means a login routine has been started, and its EndRequest takes the loading window down
  // later. Otherwise nothing else would, so the other branch hides it.
  if (CheckSessionCredentials()) {
    if (qn_PortaLoadingWindow* w = qn_PortaLoadingWindow::Instance()) w->SetText("Authenticating previous session user...");
  } else {
    if (qn_PortaLoadingWindow* w = qn_PortaLoadingWindow::Instance()) w->SetActive(false);
    if (qn_LoginHud* hud = LoginHud()) hud->SetShown("GuestButton", true);
  }
}

bool qn_PortaPro::CheckSessionCredentials() {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (!data || data->rememberMeBehave != RememberMeBehave::RememberSession) return false;
  const std::string text = data->RememberCredentials();
  // Empty covers both cases: nothing stored, and stored text that does not decrypt.
  if (text.empty()) return false;
  // "<user>:<token>"; a user name never holds ":", so the first one splits.
  const auto colon = text.find(':');
  // With "ann:x9" the colon is at 3, giving user "ann" and token "x9". Text such as "ann:", ":x9"
  // or "ann" lacks a part and is deleted, so it is not tried again at the next start.
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    data->DeleteRememberCredentials();
    return false;
  }
  // Being busy is no fault of the stored entry, so it is kept for a later attempt.
  if (!Ready()) return false;
  const std::string user = text.substr(0, colon);
  if (signIn_) signIn_->UserNameInput = user;
  LoginRemembered(user, text.substr(colon + 1));
  return true;
}

// --- sign-in -----------------------------------------------------------------

void qn_PortaPro::Login(const std::string& user, const std::string& pass) {
  if (!Ready()) return;
  // The empty token is what marks this as a password sign-in; LoginRoutine tells the two kinds
  // apart by it.
  StartCoroutine("Login", LoginRoutine(user, pass, {}));
}

void qn_PortaPro::LoginRemembered(const std::string& user, const std::string& token) {
  if (!Ready()) return;
  StartCoroutine("Login", LoginRoutine(user, {}, token));
}

void qn_PortaPro::BeginRequest() {
  isRequesting = true;
  ShowLoadingUI(true);
  SetLogText("");
}

// Leaves the loading window untouched. The registration and password routines end with this; the
// login routine uses EndRequest, since it may have been started while that window was up.
void qn_PortaPro::FinishRequest() {
  ShowLoadingUI(false);
  isRequesting = false;
}

void qn_PortaPro::EndRequest() {
  if (qn_PortaLoadingWindow* w = qn_PortaLoadingWindow::Instance()) w->SetActive(false);
  FinishRequest();
}

// Takes its strings by value because the routine outlives the caller's arguments once it waits.
// The other routines do the same.
Routine qn_PortaPro::LoginRoutine(std::string user, std::string pass, std::string token) {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  BeginRequest();
  const bool remembered = !token.empty();
  const bool rememberSession = data->rememberMeBehave == RememberMeBehave::RememberSession;
  Porta::LoginRequest r(user, pass);
  r.rememberToken = token;
  // A new remembered sign-in is requested just for a password sign-in with the box ticked. A token
  // sign-in is already remembered and gets its successor in the reply.
  r.remember = !remembered && rememberSession && signIn_ && signIn_->RememberMe();
  auto req = qn_PortaWebRequest::Make(*data, r);
  req->Send();
  co_await req;
  const std::string reply = req->text();
  // A sign-in reply carries the session token and the next remember token, so it is redacted
  // before it goes to the log or the screen.
  if (data->FullLogs) Debug::Log("Login Result: " + Porta::RedactSignInReply(reply));
  // Handled before the refusal below, so a network failure does not delete the remembered sign-in;
  // a refusal by the server does.
  if (std::string err = TransportError(*req); !err.empty()) {
    Debug::LogError("Error: " + err);
    EndRequest();
    co_return;
  }
  auto f = Porta::SplitFields(reply);
  if (!Has(f[0], "success")) {
    // A remembered sign-in the server no longer takes is forgotten.
    if (remembered) data->DeleteRememberCredentials();
    ErrorType(reply);
    EndRequest();
    co_return;
  }
  LoginUserInfo info;
  // A reply that cannot be parsed stops here, before the account object, the form or the
  // remembered entry is touched.
  if (!info.ParseFullData(f)) {
    SetLogText("Unknown error: " + Porta::RedactSignInReply(reply));
    EndRequest();
    co_return;
  }
  // The address comes from InitRequest and is empty if that got no usable reply.
  info.IP = currentIP_;
  db_ = qn_DataBase::Instance();
  if (db_) {
    db_->OnLogin(info, f[Porta::kSessionTokenIndex]);
    db_->SetCacheAccessToken(pass);  // empty after a remembered sign-in
  }
  LocalUserInfo = info;
  if (signIn_) signIn_->OnLogin(info);
  if (qn_LoginHud* hud = LoginHud()) hud->SetShown("GuestButton", false);
  SetLogText("Sign In success!");
  // The token a remembered sign-in used is spent; keep the next one.
  const std::string& next = f[Porta::kRememberTokenIndex];
  // Done before the ban check and the wait, so the spent token is replaced even if the routine
  // stops there. For user "ann" and next token "k2" the entry becomes "ann:k2", the form
  // CheckSessionCredentials splits.
  if (rememberSession && (remembered || r.remember)) {
    if (next.empty()) data->DeleteRememberCredentials();
    else data->SetRememberCredentials(info.LoginName + ":" + next);
  }
  // Leaving without EndRequest keeps isRequesting set, so Ready refuses further requests from this
  // screen. OnLogin is not raised and isLogin is not set.
  if (data->DetectBan && ban_ && ban_->CheckBanAccount(info.LoginName, info.UserStatus)) co_return;  // stays busy
  // Raised before isLogin is set, so a handler should not rely on that flag yet.
  OnLogin.Raise();
  isLogin = true;
  co_await WaitForSeconds{1.f};
  if (data->AutomaticallyLoadScene) {
    Continue();
  } else {
    if (qn_LoginHud* hud = LoginHud()) {
      hud->SetText("LoginSuccessText", Text::Format("Welcome <b>{0}</b>", info.NickName));
      if (info.isStaff()) hud->SetShown("AdminPanelButon", true);
    }
    ChangePanel(3);
  }
  EndRequest();
}

// --- registration ------------------------------------------------------------

void qn_PortaPro::SinUp(const std::string& user, const std::string& nick, const std::string& pass,
                        const std::string& email) {
  if (!Ready()) return;
  StartCoroutine("SignUp", SignUpRoutine(user, nick, pass, email));
}

Routine qn_PortaPro::SignUpRoutine(std::string user, std::string nick, std::string pass, std::string email) {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  BeginRequest();
  Porta::RegisterRequest r;
  r.name = user;
  r.nick = nick;
  r.password = pass;
  r.coins = qn_GameData::Instance().VirtualCoins.InitialCoins;
  // The address is sent when verification is required and one was entered; in the other cases the
  // field holds "none".
  r.email = !data->RequiredEmailVerification || email.empty() ? std::string("none") : email;
  r.multiemail = data->CanRegisterSameEmail;
  r.emailVerificationOff = !data->RequiredEmailVerification;
  r.uIP = currentIP_;
  auto req = qn_PortaWebRequest::Make(*data, r);
  req->Send();
  co_await req;
  if (std::string err = TransportError(*req); !err.empty()) {
    Debug::Log("Error:" + err);
  } else {
    const std::string& reply = req->text();
    if (data->FullLogs) Debug::Log("Register Result: " + reply);
    if (Has(reply, "success")) {
      ChangePanel(4);
      SetLogText("Register success!");
    } else {
      ErrorType(reply);
    }
  }
  // Reached on success, refusal and transport error alike, so the form can be used again after
  // each outcome.
  FinishRequest();
}

// --- password reset and change ---------------------------------------------

void qn_PortaPro::RequestNewPassword(const std::string& user, const std::string& email) {
  if (!Ready()) return;
  StartCoroutine("RequestNewPassword", RequestNewPasswordRoutine(user, email));
}

Routine qn_PortaPro::RequestNewPasswordRoutine(std::string user, std::string email) {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  BeginRequest();
  // The server makes, mails and checks the key; the form's "key" stays empty.
  Porta::ResetPasswordStep1Request r;
  r.name = user;
  r.email = email;
  auto req = qn_PortaWebRequest::Make(*data, r);
  req->Send();
  co_await req;
  if (std::string err = TransportError(*req); !err.empty()) {
    Debug::LogError("Error: " + err);
  } else if (Has(req->text(), "success")) {
    SetLogText("An email with your reset key has ben send to your email-address");
    ChangePanel(7);
  } else {
    ErrorType(req->text());
  }
  FinishRequest();
}

void qn_PortaPro::ResetPassword(const std::string& user, const std::string& pass, const std::string& key) {
  if (!Ready()) return;
  StartCoroutine("ResetPassword", ResetPasswordRoutine(user, pass, key));
}

Routine qn_PortaPro::ResetPasswordRoutine(std::string user, std::string pass, std::string key) {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  BeginRequest();
  Porta::ResetPasswordStep2Request r;
  r.name = user;
  r.password = pass;
  r.key = key;
  auto req = qn_PortaWebRequest::Make(*data, r);
  req->Send();
  co_await req;
  const std::string& reply = req->text();
  if (std::string err = TransportError(*req); !err.empty()) {
    Debug::LogError("Error: " + err);
  } else if (Has(reply, "success")) {
    SetLogText("your password has been reset successfully,you can sign in now.");
    ChangePanel(0);
  } else if (qn_DataBaseUtils::TryParseInt(reply) == static_cast<int>(Porta::LoginErrorCode::UserAndEmailNotFound)) {
    SetLogText("Wrong Reset Key.");  // the server refused the key: wrong, used or expired
  } else {
    ErrorType(reply);
  }
  FinishRequest();
}

void qn_PortaPro::ChangePassword(const std::string& pass, const std::string& newpass) {
  if (!Ready()) return;
  // Besides refusing the request, this guarantees the account object that ChangePasswordRoutine
  // uses to build it.
  if (!isLogin || !db_ || !db_->isLogged()) {
    SetLogText("Need login to request a password change.");
    return;
  }
  StartCoroutine("ChangePassword", ChangePasswordRoutine(pass, newpass));
}

Routine qn_PortaPro::ChangePasswordRoutine(std::string pass, std::string newpass) {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  BeginRequest();
  auto req = qn_PortaWebRequest::Make(*data, db_->PasswordChange(pass, newpass));
  req->Send();
  co_await req;
  const std::string& reply = req->text();
  if (std::string err = TransportError(*req); !err.empty()) {
    Debug::LogError("Error: " + err);
  } else if (Has(reply, "success")) {
    // The account object may have gone during the wait, so it is tested again. It gets both the
    // new password and the reply to bring its own state up to date.
    if (db_) db_->OnPasswordChanged(newpass, reply);
    SetLogText("your password has been changed successfully.");
    ChangePanel(3);
  } else {
    ErrorType(reply);
  }
  FinishRequest();
}

// --- leaving the screen ------------------------------------------------------

void qn_PortaPro::PlayAsGuest() {
  // The guest button's handler: a blocked client never had it usable.
  if (qn_LoginHud* hud = LoginHud(); hud && !hud->IsInteractable("GuestButton")) return;
  // Guest state is set before the scene change so that the next scene finds it in place.
  if (qn_DataBase* db = qn_DataBase::Instance()) db->SetGuest();
  Continue();
}

void qn_PortaPro::Continue() {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  // The level name comes from the settings; "MainMenu" serves when there are none.
  StartCoroutine("Fade", FadeAndLoad(data ? data->OnLoginLoadLevel : std::string("MainMenu")));
}

void qn_PortaPro::LoadAdminPanel() { StartCoroutine("Fade", FadeAndLoad("AdminPanel")); }
void qn_PortaPro::LoadClanMenu() { StartCoroutine("Fade", FadeAndLoad("ClanMenu")); }

Routine qn_PortaPro::FadeAndLoad(std::string scene) {
  // The alpha rises at twice the frame time, so a full fade takes about half a second. Without a
  // HUD, or when it disappears during the wait, the loop ends and the scene loads at once.
  for (qn_LoginHud* hud = LoginHud(); hud && hud->fadeAlpha < 1.f; hud = LoginHud()) {
    co_await WaitForEndOfFrame{};
    if ((hud = LoginHud())) hud->fadeAlpha += Time::deltaTime() * 2.f;
  }
  qn_DataBaseUtils::LoadLevel(scene);
}

void qn_PortaPro::ShowTerms(bool active) {
  if (qn_LoginHud* hud = LoginHud()) hud->SetShown("TermsAndConditions", active);
}

void qn_PortaPro::ChangePanel(int id) { StartCoroutine("ChangePanel", ChangePanelRoutine(id)); }

Routine qn_PortaPro::ChangePanelRoutine(int id) {
  if (Animator* anim = GetComponent<Animator>()) {
    anim->Play("change", 0, 0.f);
    // Waits half the animation so that the panels swap midway: a 0.6 s clip swaps them after 0.3
    // s. Without an animator the swap is immediate.
    co_await WaitForSeconds{anim->GetCurrentAnimatorStateInfo(0).length * 0.5f};
  }
  if (qn_LoginHud* hud = LoginHud()) hud->ShowPanel(id);
}

// Static and based on the shared instances, so it works where no sign-in screen exists. Deleting
// the remembered entry keeps the next start from signing the user in again.
void qn_PortaPro::SignOutAccount() {
  if (qn_DataBase* db = qn_DataBase::Instance()) db->SignOut();
  if (qn_PortaProDataBase* data = qn_PortaProDataBase::Instance()) data->DeleteRememberCredentials();
}

void qn_PortaPro::SignOut() {
  SignOutAccount();
  if (signIn_) signIn_->ResetFields();
  ChangePanel(0);
  // Handlers run after the account object is signed out but while isLogin is still true.
  OnLogOut.Raise();
  if (qn_LoginHud* hud = LoginHud()) hud->SetShown("AdminPanelButon", false);
  isLogin = false;
}

}  // namespace Kelt
