#pragma once
// The registration form.
#include <string>

#include "platform/engine/component.h"

namespace Kelt {

class qn_SignUp : public Component {
 public:
  int MaxNameLenght = 15;  // characters of the user name
  KELT_FIELDS(qn_SignUp, MaxNameLenght)

  std::string UserNameInput, NickNameInput, EmailInput, PasswordInput, RePasswordInput;

  void Awake() override;
  // Keeps the user name to letters, digits and spaces as it is typed.
  void Update() override;
  void SignUp();

  // The form's checks in order; the message of the first that fails, or
  // empty when the registration may be sent.
  std::string Check() const;
};

}  // namespace Kelt
