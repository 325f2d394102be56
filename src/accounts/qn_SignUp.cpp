/*
 * Keeps the registration form's user name within its character set and length, and checks the
 * whole form before passing it to qn_PortaPro. Awake and Update trim the name, while SignUp runs
 * Check and either shows the message it returns or hands the fields on. Check changes nothing, so
 * it can be called at any time.
 */
#include "accounts/qn_SignUp.h"

#include <algorithm>
#include <cctype>
#include <regex>

#include "accounts/qn_PortaPro.h"
#include "accounts/qn_PortaProDataBase.h"
#include "core/text_format.h"
#include "hud/qn_AccountHud.h"
#include "platform/engine/log.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_SignUp);

namespace {

// An empty name fails too. The cast matters because isalnum is undefined for negative values,
// which a plain char can hold for bytes above 127.
bool NameChars(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ' ';
  });
}

bool EmailFormat(const std::string& s) {
  static const std::regex pattern(
      "^[-!#$%&'*+/0-9=?A-Z^_a-z{|}~](\\.?[-!#$%&'*+/0-9=?A-Z^_a-z{|}~])*@[a-zA-Z](-?[a-zA-Z0-9])*(\\.[a-zA-Z](-?[a-"
      "zA-Z0-9])*)+$");
  return std::regex_match(s, pattern);
}

}  // namespace

void qn_SignUp::Awake() {
  if (UserNameInput.size() > static_cast<std::size_t>(std::max(0, MaxNameLenght))) UserNameInput.resize(MaxNameLenght);
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  if (data && !data->RequiredEmailVerification)
    if (qn_LoginHud* hud = qn_LoginHud::Instance()) hud->SetShown("EmailInput", false);
}

void qn_SignUp::Update() {
  // In place: the frame path allocates nothing.
  std::erase_if(UserNameInput, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != ' '; });
  // Comes after the filter, so removed characters do not count: with a limit of 4, "ab-cd" becomes
  // "abcd" and loses nothing more.
  if (MaxNameLenght >= 0 && UserNameInput.size() > static_cast<std::size_t>(MaxNameLenght))
    UserNameInput.resize(MaxNameLenght);
}

std::string qn_SignUp::Check() const {
  const qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  const bool verify = data && data->RequiredEmailVerification;
  if (UserNameInput.empty()) return "Login name is empty";
  if (NickNameInput.empty()) return "Nick name is empty";
  if (PasswordInput.empty()) return "Password is empty";
  if (RePasswordInput.empty()) return "Re-password is empty";
  if (verify) {
    if (EmailInput.empty()) return "Email is empty";
    if (!EmailFormat(EmailInput)) return "The given email is not a email format.";
  }
  // Without settings the minimum is 5 and no email is asked for.
  const int minimum = data ? data->MinPasswordLenght : 5;
  if (static_cast<int>(PasswordInput.size()) < minimum)
    return Text::Format("your password must be at least <b>{0}</b> characters", minimum);
  if (PasswordInput != RePasswordInput) return "Passwords doesn't match.";
  if (UserNameInput.size() < 3) return "Login name need have at least 3 or more characters length.";
  if (!NameChars(UserNameInput)) return "Login Name contain not allowed characters.";
  if (!NameChars(NickNameInput)) return "Nick Name contain not allowed characters.";
  if (data && data->FilterUserNames && data->FilterName(NickNameInput))
    return "Your nick name is or contain an word that is not allowed.";
  // The comparison is exact, so "Sam" and "sam" count as different.
  if (NickNameInput == UserNameInput) return "Nick name can't be same as Login Name.";
  return {};
}

void qn_SignUp::SignUp() {
  qn_PortaPro* porta = qn_PortaPro::Instance();
  // The message's own text decides below what is logged, so rewording one in Check can change the
  // log.
  const std::string problem = Check();
  if (!problem.empty()) {
    // The emptiness checks are logged too (the nick's with its own spelling).
    if (problem == "Nick name is empty") Debug::Log("Nick Name is empty");
    else if (problem.ends_with("is empty")) Debug::Log(problem);
    if (porta) porta->SetLogText(problem);
    return;
  }
  if (porta) porta->SinUp(UserNameInput, NickNameInput, PasswordInput, EmailInput);
}

}  // namespace Kelt
