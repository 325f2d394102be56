#pragma once
// The sign-in form: user name, password, the remember toggle, and the
// statistics shown after a sign-in.
#include <string>

#include "accounts/LoginUserInfo.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_SignIn : public Component {
 public:
  // The inputs' texts and the toggle (set by the view, or a test).
  std::string UserNameInput;
  std::string PasswordInput;
  bool RememberToggle = false;

  void Awake() override;
  void OnDisable() override;

  // The button: only while the loading overlay is not showing.
  void DoSignIn();
  bool SignIn();
  bool RememberMe() const { return RememberToggle; }
  // Turning the toggle off forgets what is remembered.
  void SetRemember(bool on);
  void ResetFields();
  void SetCredentials(const std::string& user, const std::string& password);
  void OnLogin(const LoginUserInfo& info);
};

}  // namespace Kelt
