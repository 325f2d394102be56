/*
 * Turns the bots' statistics into one text and back. Compile writes the fields unescaped, so names
 * must be free of ',' and '|'; Parse checks each record by itself, and a bad one does not stop
 * those after it.
 */
#include "core/bots_stats.h"

#include "core/text_split.h"

#include <array>
#include <charconv>

namespace Kelt::BotsStatsText {

namespace {
// The whole field must be a number: "12x", "+5" and an empty field all fail.
bool ParseInt(std::string_view s, int& out) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out);
  return ec == std::errc() && p == end;
}
}  // namespace

std::string Compile(const std::vector<BotsStats>& stats) {
  std::string out;
  for (const BotsStats& s : stats) {
    out += s.Name;
    for (int v : {s.Kills, s.Deaths, s.Score, static_cast<int>(s.Team), s.ViewID}) {
      out += ',';
      out += std::to_string(v);
    }
    out += '|';
  }
  return out;
}

std::vector<BotsStats> Parse(std::string_view text, std::vector<std::string>* dropped) {
  std::vector<BotsStats> out;
  Text::ForEachPart(text, '|', [&](std::string_view piece) {
    // Compile ends every record with '|', so an empty piece is normal and not reported as dropped.
    if (piece.empty()) return;
    std::array<std::string_view, 6> f;
    size_t n = 0;
    Text::ForEachPart(piece, ',', [&](std::string_view field) {
      if (n < f.size()) f[n] = field;
      // Counting continues past the sixth field, so a seventh is detected without being stored.
      ++n;
    });
    const bool extra = n > f.size();
    BotsStats s;
    int team = 0;
    const bool ok = !extra && n == 6 && !f[0].empty() && f[0].size() <= kMaxNameBytes && ParseInt(f[1], s.Kills) &&
                    ParseInt(f[2], s.Deaths) && ParseInt(f[3], s.Score) && ParseInt(f[4], team) &&
                    ParseInt(f[5], s.ViewID) && team >= 0 && team <= static_cast<int>(Team::All);
    if (!ok) {
      if (dropped) dropped->emplace_back(piece);
      return;
    }
    s.Name = std::string(f[0]);
    s.Team = static_cast<Team>(team);
    out.push_back(std::move(s));
  });
  return out;
}

}  // namespace Kelt::BotsStatsText
