#pragma once
// The sign-in scene's controller: fades in, asks the server for the
// client's address and the game version, checks bans, restores a
// remembered sign-in, and serves the sign-in, registration, password-reset
// and password-change forms. One request of this screen at a time.
//
// Remembered sign-in: the local store keeps "<user>:<token>" (the cipher of
// qn_PortaProDataBase), never the password. The token signs in once and the
// server answers the next one.
#include <string>
#include <string_view>

#include "accounts/LoginUserInfo.h"
#include "core/event.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_DataBase;
class qn_BanSystem;
class qn_SignIn;
class qn_PortaProDataBase;

class qn_PortaPro : public Component {
 public:
  std::string DataBasePrefab = "DataBase";  // template of the persistent account object
  KELT_FIELDS(qn_PortaPro, DataBasePrefab)

  static qn_PortaPro* Instance();

  qn_Event<> OnLogin;
  qn_Event<> OnLogOut;

  bool isRequesting = false;  // a request of this screen is in flight
  bool isLogin = false;       // signed in on this screen
  LoginUserInfo LocalUserInfo;
  const std::string& CurrentIp() const { return currentIP_; }

  void Awake() override;
  void Start() override;

  // Each starts its request only when none is in flight and the settings exist.
  void Login(const std::string& user, const std::string& pass);
  // A remembered sign-in: the token stands in for the password.
  void LoginRemembered(const std::string& user, const std::string& token);
  void SinUp(const std::string& user, const std::string& nick, const std::string& pass, const std::string& email);
  void RequestNewPassword(const std::string& user, const std::string& email);
  // Step 2 of a reset: the server checks the key it mailed.
  void ResetPassword(const std::string& user, const std::string& pass, const std::string& key);
  void ChangePassword(const std::string& pass, const std::string& newpass);

  void PlayAsGuest();
  void Continue();
  void LoadAdminPanel();
  void LoadClanMenu();
  void ShowTerms(bool active);
  void ChangePanel(int id);
  void SignOut();
  void SetLogText(std::string_view text);
  // Shows the message of a refusal; code 7 also switches to panel 2.
  void ErrorType(std::string_view reply);
  // Starts a remembered sign-in when one is stored; false otherwise.
  bool CheckSessionCredentials();

  // What every sign-out does, here and in the lobby: the account object
  // back to signed out, the remembered sign-in deleted.
  static void SignOutAccount();

 private:
  bool Ready() const;
  Routine StartSequence();
  Routine InitRequest();
  Routine LoginRoutine(std::string user, std::string pass, std::string token);
  Routine SignUpRoutine(std::string user, std::string nick, std::string pass, std::string email);
  Routine RequestNewPasswordRoutine(std::string user, std::string email);
  Routine ResetPasswordRoutine(std::string user, std::string pass, std::string key);
  Routine ChangePasswordRoutine(std::string pass, std::string newpass);
  Routine ChangePanelRoutine(int id);
  Routine FadeAndLoad(std::string scene);
  void ShowLoadingUI(bool show);
  void BeginRequest();
  void FinishRequest();
  // FinishRequest, and the loading overlay gone.
  void EndRequest();

  Ref<qn_DataBase> db_;
  Ref<qn_BanSystem> ban_;
  Ref<qn_SignIn> signIn_;
  std::string currentIP_;
  [[maybe_unused]] bool rememberedAttempt_ = false;
};

}  // namespace Kelt
