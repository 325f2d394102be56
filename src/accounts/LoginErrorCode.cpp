/*
 * Turns an account script's refusal into the text shown to the user. DescribeLoginError parses the
 * reply as an integer and looks its message up in LoginErrorMessage, or quotes the raw reply when
 * there is no message to show.
 */
#include "accounts/LoginErrorCode.h"

#include "accounts/qn_DataBaseUtils.h"

namespace Kelt::Porta {

// The views point at string literals, so they stay valid after the call.
std::string_view LoginErrorMessage(LoginErrorCode code) {
  switch (code) {
    case LoginErrorCode::UserNotExist: return "User with this name not exist";
    case LoginErrorCode::PasswordIncorrect: return "Password is incorrect!";
    case LoginErrorCode::UserAlreadyRegister: return "User with this name already exist";
    case LoginErrorCode::InvalidEmail: return "Invalid email address please type a valid email.";
    case LoginErrorCode::EmailExist: return "The email is already taken, please try new.";
    case LoginErrorCode::EmailNotSend: return "Email can't be send.";
    case LoginErrorCode::NotActive: return "Your account is not active yet, verify your email to active.";
    case LoginErrorCode::UserNotFound: return "User not found, have you sign out?";
    case LoginErrorCode::UserAndEmailNotFound:
      return "User or email is not found, or they are not of the same account.";
    case LoginErrorCode::NoUserInRanking: return {};
  }
  return {};
}

std::string DescribeLoginError(std::string_view reply) {
  auto code = qn_DataBaseUtils::TryParseInt(reply);
  if (!code) return "Unknown error: " + std::string(reply);
  // 10 is a member of the enumeration but has an empty message, so the range stops at 9 and "10"
  // is quoted as not defined.
  if (*code >= 1 && *code <= 9) return std::string(LoginErrorMessage(static_cast<LoginErrorCode>(*code)));
  return "Error code not define: " + std::string(reply);
}

}  // namespace Kelt::Porta
