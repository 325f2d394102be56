/*
 * Checks the fields of the two-step password reset and passes them on to qn_PortaPro. SendEmail
 * keeps the user name in a member that ChangePassword reads, so the first step has to be done on
 * the same object before the second. The checks run in order, and the first that fails shows its
 * message and ends the call.
 */
#include "accounts/qn_ResetPassword.h"

#include "accounts/qn_PortaPro.h"
#include "platform/engine/log.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ResetPassword);

namespace {
void Show(const char* message, bool log) {
  if (log) Debug::Log(message);
  if (qn_PortaPro* porta = qn_PortaPro::Instance()) porta->SetLogText(message);
}
}  // namespace

void qn_ResetPassword::SendEmail() {
  user = UsernameInput;
  if (EmailInput.empty()) return Show("Email can't be empty.", false);
  if (user.empty()) return Show("Username can't be empty.", false);
  if (qn_PortaPro* porta = qn_PortaPro::Instance()) porta->RequestNewPassword(user, EmailInput);
}

void qn_ResetPassword::ChangePassword() {
  if (NewPassInput.empty()) return Show("New Password is empty", true);
  if (ReNewPassInput.empty()) return Show("Confirm password is empty", true);
  if (KeyInput.empty()) return Show("Key can't be empty", true);
  qn_PortaPro* porta = qn_PortaPro::Instance();
  // An empty name means none was kept from the first step, so there is no account to reset.
  if (user.empty()) {
    Show("Has logged out, please try again", false);
    if (porta) porta->ChangePanel(6);
    return;
  }
  if (NewPassInput != ReNewPassInput) return Show("New Passwords do not match.", true);
  if (!porta) return;
  porta->SetLogText("");
  porta->ResetPassword(user, NewPassInput, KeyInput);
}

}  // namespace Kelt
