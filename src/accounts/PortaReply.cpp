/*
 * Cuts plain-text replies into owned strings that are read by position. SplitFields does the
 * cutting; the line reader, the record check and the log masking all run on it, so a change to how
 * it treats empty pieces reaches all three.
 */
#include "accounts/PortaReply.h"

#include "accounts/PortaRequests.h"
#include "platform/engine/log.h"

namespace Kelt::Porta {

// n separators give n + 1 pieces, so the result is never empty: "a||b" gives "a", "", "b", and
// empty text gives one empty piece.
std::vector<std::string> SplitFields(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = text.find(sep, start);
    out.emplace_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) return out;
    start = p + 1;
  }
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> out;
  for (auto& line : SplitFields(text, '\n')) {
    // The "\r" goes first, so that a line holding nothing else counts as empty and is dropped.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
  }
  return out;
}

std::optional<std::vector<std::string>> ReadRecord(std::string_view what, std::string_view text, std::size_t count) {
  auto fields = SplitFields(text);
  if (fields.size() >= count) return fields;
  Debug::LogWarning(std::string(what) + ": unreadable reply: " + std::string(text));
  return std::nullopt;
}

std::string RedactSignInReply(std::string_view reply) {
  auto fields = SplitFields(reply);
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += '|';
    // An empty token stays empty, so the log still shows that none came.
    const bool secret = i == static_cast<std::size_t>(kSessionTokenIndex) ||
                        i == static_cast<std::size_t>(kRememberTokenIndex);
    out += secret && !fields[i].empty() ? std::string("***") : fields[i];
  }
  return out;
}

}  // namespace Kelt::Porta
