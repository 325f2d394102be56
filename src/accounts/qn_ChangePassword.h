#pragma once
// The sign-in scene's password-change form (panel 5).
#include <string>

#include "platform/engine/component.h"

namespace Kelt {

class qn_ChangePassword : public Component {
 public:
  std::string CurrentPassInput, NewPassInput, ReNewPassInput;

  // Submits the change.
  void ResetPassword();
  void Open();
};

}  // namespace Kelt
