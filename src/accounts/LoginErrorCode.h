#pragma once
// The numeric codes the account scripts answer with, and their messages.
#include <string>
#include <string_view>

namespace Kelt::Porta {

enum class LoginErrorCode {
  UserNotExist = 1,
  PasswordIncorrect = 2,
  UserAlreadyRegister = 3,
  InvalidEmail = 4,
  EmailExist = 5,
  EmailNotSend = 6,
  NotActive = 7,
  UserNotFound = 8,
  UserAndEmailNotFound = 9,
  NoUserInRanking = 10,
};

// The message shown for a code; empty for NoUserInRanking.
std::string_view LoginErrorMessage(LoginErrorCode code);

// What the sign-in screen shows for a refusal: the code's message for 1-9,
// "Error code not define: <reply>" for another integer, otherwise
// "Unknown error: <reply>".
std::string DescribeLoginError(std::string_view reply);

}  // namespace Kelt::Porta
