/*
 * Builds guest ids from a filtered nickname and a number: "Al#ex!" with 7 gives "Alex#7", a blank
 * one "guest#7".
 */
#include "platform/net/authenticator.h"

namespace Kelt {

std::string GuestUserId(std::string_view nickName, uint64_t number) {
  std::string id;
  for (char c : nickName) {
    if (id.size() >= 16) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ' ';
    if (keep) id += c;
  }
  if (id.find_first_not_of(' ') == std::string::npos) id = "guest";
  return id + "#" + std::to_string(number);
}

}  // namespace Kelt
