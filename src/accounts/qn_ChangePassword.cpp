/*
 * Checks the three password fields locally, shows the first problem as the sign-in scene's log
 * text, and hands only a complete, matching and different new password on to the qn_PortaPro
 * controller.
 */
#include "accounts/qn_ChangePassword.h"

#include "accounts/qn_PortaPro.h"
#include "platform/engine/log.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ChangePassword);

void qn_ChangePassword::ResetPassword() {
  qn_PortaPro* porta = qn_PortaPro::Instance();
  auto refuse = [porta](const char* message, bool log) {
    if (log) Debug::Log(message);
    if (porta) porta->SetLogText(message);
  };
  // The order picks the message: empty fields are reported before the two comparisons, so these
  // compare filled-in text.
  if (CurrentPassInput.empty()) return refuse("Password is empty", true);
  if (NewPassInput.empty()) return refuse("New Password is empty", true);
  if (ReNewPassInput.empty()) return refuse("Confirm password is empty", true);
  if (NewPassInput != ReNewPassInput) return refuse("New Passwords do not match.", true);
  if (NewPassInput == CurrentPassInput) return refuse("New password can't be the same as the current.", false);
  if (porta) porta->ChangePassword(CurrentPassInput, NewPassInput);
}

void qn_ChangePassword::Open() {
  if (qn_PortaPro* porta = qn_PortaPro::Instance()) porta->ChangePanel(5);
}

}  // namespace Kelt
