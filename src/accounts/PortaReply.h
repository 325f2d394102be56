#pragma once
// Reading the account scripts' plain-text replies: records are fields joined
// by "|", lists are records joined by line feeds. Every reader checks the
// field count before it reads by position.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt::Porta {

// Every piece between separators, empty ones included.
std::vector<std::string> SplitFields(std::string_view text, char sep = '|');
// The non-empty lines ("\r" before a line feed dropped).
std::vector<std::string> SplitLines(std::string_view text);

// The fields of a one-record reply, or nullopt when it has fewer than
// `count`; then the warning "<what>: unreadable reply: <text>" is logged.
std::optional<std::vector<std::string>> ReadRecord(std::string_view what, std::string_view text, std::size_t count);

// A sign-in reply fit for the log: the session and remembered tokens
// (fields 12 and 13) are masked.
std::string RedactSignInReply(std::string_view reply);

}  // namespace Kelt::Porta
