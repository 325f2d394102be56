#pragma once
// The password-reset form: step 1 mails a key, step 2 sets a new password
// with it. The server makes and checks the key.
#include <string>

#include "platform/engine/component.h"

namespace Kelt {

class qn_ResetPassword : public Component {
 public:
  std::string UsernameInput, EmailInput, KeyInput, NewPassInput, ReNewPassInput;
  std::string user;  // the user name given in step 1

  void SendEmail();
  void ChangePassword();
};

}  // namespace Kelt
