/*
 * Turns the cover points' states into text and back. Write emits one line per point; Parse splits
 * the text into lines and hands each to ReadLine, which splits the fields and reads numbers
 * through ReadInt and ReadActors. The first violation ends the whole parse with a reason, so a
 * caller gets either a state for each point or none.
 */
#include "modes/cover_point_text.h"

#include <algorithm>
#include <charconv>

namespace Kelt::CoverPointText {

namespace {

void AppendList(std::string& out, const std::vector<int>& actors) {
  for (size_t i = 0; i < actors.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(actors[i]);
  }
}

// Plain decimal digits only (no sign, no space), within [min, max].
std::optional<int> ReadInt(std::string_view s, int min, int max) {
  // Ten digits are enough for 2147483647, and any ten-digit number fits in a long long, so the
  // range test below sees the true value. Leading zeros are accepted within that length.
  if (s.empty() || s.size() > 10 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || v < min || v > max) return std::nullopt;
  return static_cast<int>(v);
}

// An empty field is an empty list, but an empty piece is an error: "3,7" gives 3 and 7, while "3,"
// and "3,,7" fail because ReadInt refuses empty text.
bool ReadActors(std::string_view field, std::vector<int>& out) {
  if (field.empty()) return true;
  size_t from = 0;
  while (true) {
    const size_t comma = field.find(',', from);
    auto actor = ReadInt(field.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from), 1,
                         2147483647);
    if (!actor) return false;
    out.push_back(*actor);
    if (comma == std::string_view::npos) return true;
    from = comma + 1;
  }
}

bool Fail(std::string* error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

bool ReadLine(std::string_view line, PointState& p, std::string* error) {
  std::string_view fields[4];
  size_t from = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t bar = line.find('|', from);
    // The first three fields must end at a bar and the fourth must not contain one. So "3|2|3,7|"
    // splits into "3", "2", "3,7" and an empty field, "3|2|7" fails at the third field, and a
    // fifth field fails at the fourth.
    if ((i < 3) != (bar != std::string_view::npos)) return Fail(error, "not four fields");
    fields[i] = line.substr(from, i < 3 ? bar - from : std::string_view::npos);
    from = bar + 1;
  }
  auto status = ReadInt(fields[0], 0, 4);
  if (!status) return Fail(error, "a status that is not 0..4");
  auto owner = ReadInt(fields[1], 0, 2);
  if (!owner) return Fail(error, "an owner that is not 0..2");
  p.status = static_cast<CovertPointStatus>(*status);
  p.owner = static_cast<Team>(*owner);
  if (!ReadActors(fields[2], p.team1) || !ReadActors(fields[3], p.team2)) return Fail(error, "an invalid actor number");
  // Both teams are checked together, so an actor cannot stand on both sides: 3,7 and 7 sort to
  // 3,7,7, and the equal neighbours are found. The copy leaves the order of the lists in p as
  // received.
  std::vector<int> all = p.team1;
  all.insert(all.end(), p.team2.begin(), p.team2.end());
  std::sort(all.begin(), all.end());
  if (std::adjacent_find(all.begin(), all.end()) != all.end()) return Fail(error, "an actor listed twice");
  return true;
}

}  // namespace

std::string Write(const std::vector<qn_CPBaseInfo>& points) {
  std::string out;
  for (const qn_CPBaseInfo& p : points) {
    out += std::to_string(ToInt(p.pointStatus));
    out += '|';
    out += std::to_string(ToInt(p.TeamOwner));
    out += '|';
    AppendList(out, p.team1ActorsIn);
    out += '|';
    AppendList(out, p.team2ActorsIn);
    // The last line gets its line feed too; Parse refuses a line without one.
    out += '\n';
  }
  return out;
}

std::optional<std::vector<PointState>> Parse(std::string_view text, size_t pointCount, std::string* error) {
  std::vector<PointState> out;
  if (text.size() > kMaxBytes) return Fail(error, "longer than the limit"), std::nullopt;
  size_t from = 0;
  while (from < text.size()) {
    const size_t end = text.find('\n', from);
    if (end == std::string_view::npos) return Fail(error, "a line without its line feed"), std::nullopt;
    // Tested before the line is read, so the result never grows past pointCount. Too few lines can
    // only be known after the loop. Empty text is valid just when pointCount is 0.
    if (out.size() == pointCount) return Fail(error, "more lines than points"), std::nullopt;
    PointState p;
    std::string why;
    if (!ReadLine(text.substr(from, end - from), p, &why))
      return Fail(error, "line " + std::to_string(out.size() + 1) + ": " + why), std::nullopt;
    out.push_back(std::move(p));
    from = end + 1;
  }
  if (out.size() != pointCount) return Fail(error, "fewer lines than points"), std::nullopt;
  return out;
}

}  // namespace Kelt::CoverPointText
