/*
 * Turns a finished match and its kill feed into text: coloured or plain lines for a terminal, a
 * table of results and a JSON summary. Colours come from the feed's own rich text, whose colour
 * tags are either translated to terminal escape codes or dropped. The table and the summary read
 * the same result, and both use the number of team scores to tell a team match from one without
 * teams. Nothing is kept between calls, so they can be made in any order.
 */
#include "report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

namespace Kelt {

namespace {

// Gives 0 to 15, or -1 for a character that is not a hex digit, which the caller takes as "not a
// colour".
int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The terminal colour of "#RRGGBB..." or "" when it is not one.
std::string AnsiColour(std::string_view value) {
  // Seven characters are the least that the digit pairs below index; anything after them, such as
  // an alpha pair, is ignored.
  if (value.size() < 7 || value[0] != '#') return {};
  int rgb[3];
  for (int i = 0; i < 3; ++i) {
    const int hi = Hex(value[1 + 2 * i]), lo = Hex(value[2 + 2 * i]);
    if (hi < 0 || lo < 0) return {};
    // "#3373FF" gives 51, 115 and 255.
    rgb[i] = hi * 16 + lo;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "\x1b[38;2;%d;%d;%dm", rgb[0], rgb[1], rgb[2]);
  return buf;
}

// Each coloured name of a feed line and its colour value ("#3373FF").
std::map<std::string, std::string, std::less<>> NameColours(std::string_view text) {
  std::map<std::string, std::string, std::less<>> out;
  static constexpr std::string_view open = "<color=";
  // The search resumes one character after the last opening tag, not after its end, so a tag
  // nested in another is found too.
  for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
    const size_t close = text.find('>', at);
    // A missing '>' is passed on as npos, so one test below ends the loop for either kind of
    // unfinished tag.
    const size_t end = close == std::string_view::npos ? close : text.find("</color>", close);
    if (end == std::string_view::npos) break;
    // The key is the text between the tags and the value what follows "<color=". emplace keeps the
    // first colour when a name occurs twice.
    out.emplace(std::string(text.substr(close + 1, end - close - 1)), std::string(text.substr(at + open.size(), close - at - open.size())));
  }
  return out;
}

// A name without a usable colour comes back bare, with no reset code after it.
std::string Painted(const std::string& name, const std::map<std::string, std::string, std::less<>>& colours, bool ansi) {
  if (!ansi) return name;
  auto it = colours.find(name);
  const std::string colour = it == colours.end() ? std::string() : AnsiColour(it->second);
  return colour.empty() ? name : colour + name + "\x1b[0m";
}

// Capture the flag and demolition report their objectives.
bool ReportsObjectives(const std::string& mode) { return mode == "CTF" || mode == "DM"; }

// "2 (Player1 1, Player3 1)": how many of one kind, and by whom in first-done order.
std::string ObjectiveCount(const MatchResult& r, std::string_view what) {
  // A vector searched in order rather than a map, because a map would sort the names and lose who
  // was first.
  std::vector<std::pair<std::string, int>> by;
  int total = 0;
  for (const ObjectiveRecord& o : r.objectives) {
    if (o.what != what) continue;
    ++total;
    auto it = std::find_if(by.begin(), by.end(), [&](const auto& e) { return e.first == o.who; });
    if (it == by.end()) by.emplace_back(o.who, 1);
    else ++it->second;
  }
  std::string out = std::to_string(total);
  // The brackets are opened and closed by the first and last entry, so a count of nothing is a
  // plain "0".
  for (size_t i = 0; i < by.size(); ++i)
    out += (i == 0 ? " (" : ", ") + by[i].first + " " + std::to_string(by[i].second) + (i + 1 == by.size() ? ")" : "");
  return out;
}

int CountOf(const MatchResult& r, std::string_view what) {
  return static_cast<int>(std::count_if(r.objectives.begin(), r.objectives.end(),
                                        [&](const ObjectiveRecord& o) { return o.what == what; }));
}

}  // namespace

std::string RenderRichText(std::string_view text, bool ansi) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    // Each '<' up to the next '>' is taken as a tag and left out of the text, whatever it says; a
    // '<' with no '>' after it is copied as an ordinary character.
    if (text[i] == '<') {
      const size_t close = text.find('>', i);
      if (close != std::string_view::npos) {
        const std::string_view tag = text.substr(i + 1, close - i - 1);
        // A colour that is not in hex form adds nothing, so the text after it keeps the colour it
        // had.
        if (ansi && tag.starts_with("color=")) out += AnsiColour(tag.substr(6));
        else if (ansi && tag == "/color") out += "\x1b[0m";
        i = close + 1;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// The line is built from the record, and the feed text serves only to look up the colours of the
// two names.
std::string KillLine(const KillRecord& kill, std::string_view feedText, bool ansi) {
  const auto colours = NameColours(feedText);
  return Painted(kill.killer, colours, ansi) + " [" + kill.weapon + (kill.headShot ? ", head shot" : "") + "] " +
         Painted(kill.victim, colours, ansi);
}

std::string ResultsTable(const MatchResult& r) {
  std::string out;
  char line[160];
  std::snprintf(line, sizeof line, "%-16s %-8s %6s %6s %6s %6s %6s\n", "name", "team", "kills", "deaths", "score",
                "shots", "hits");
  out += line;
  for (const ActorResult& a : r.actors) {
    // Hits go through a string so that -1, not counted, can show as "-" in the same column.
    std::snprintf(line, sizeof line, "%-16s %-8s %6d %6d %6d %6d %6s\n", a.name.c_str(),
                  a.team.empty() ? "-" : a.team.c_str(), a.kills, a.deaths, a.score, a.shots,
                  a.hits < 0 ? "-" : std::to_string(a.hits).c_str());
    out += line;
  }
  // Two scores mean a team match, and teamNames must then hold both names in the same order.
  if (r.teamScores.size() == 2) {
    std::snprintf(line, sizeof line, "team scores: %s %d - %d %s\n", r.teamNames[0].c_str(), r.teamScores[0],
                  r.teamScores[1], r.teamNames[1].c_str());
    out += line;
  }
  if (r.rounds.size() > 1)
    for (size_t i = 0; i < r.rounds.size(); ++i) {
      // A single round would only repeat the totals, so rounds are listed from two upwards.
      const RoundResult& round = r.rounds[i];
      if (round.teamScores.size() == 2 && r.teamNames.size() == 2)
        std::snprintf(line, sizeof line, "round %zu: %s %d - %d %s, ", i + 1, r.teamNames[0].c_str(),
                      round.teamScores[0], round.teamScores[1], r.teamNames[1].c_str());
      else
        std::snprintf(line, sizeof line, "round %zu: ", i + 1);
      // The bracketed part is joined first to make a std::string, which the char array can then be
      // added to.
      out += line + ("winner " + round.winner + "\n");
    }
  if (r.mode == "CTF") out += "captures: " + ObjectiveCount(r, "capture") + "\n";
  if (r.mode == "DM")
    out += "plants: " + ObjectiveCount(r, "plant") + "; defuses: " + ObjectiveCount(r, "defuse") + "\n";
  out += "winner: " + r.winner + "\n";
  return out;
}

// Keys come out in the order they are set here, since ordered_json does not sort them.
std::string SummaryJson(const MatchSettings& s, const MatchResult& r, bool withWallTime) {
  using Json = nlohmann::ordered_json;
  Json doc;
  doc["settings"] = {{"map", s.map},         {"mode", s.mode},
                     {"players", s.players}, {"bots", s.bots},
                     {"roundSeconds", s.roundSeconds}, {"goal", s.goal},
                     {"rounds", s.rounds},   {"friendlyFire", s.friendlyFire},
                     {"latencyMs", s.latencyMs}, {"jitterMs", s.jitterMs},
                     {"lossPercent", s.lossPercent}};
  doc["seed"] = s.seed;
  doc["finished"] = r.finished;
  doc["roundsPlayed"] = r.roundsPlayed;
  doc["winner"] = r.winner;
  if (r.teamScores.size() == 2) {
    Json teams = Json::array();
    for (size_t i = 0; i < 2; ++i) teams.push_back({{"name", r.teamNames[i]}, {"score", r.teamScores[i]}});
    doc["teams"] = teams;
  }
  Json rounds = Json::array();
  for (const RoundResult& round : r.rounds) {
    Json entry = {{"winner", round.winner}};
    // Decided by the match's totals, not the round's own, so either all rounds carry team scores
    // or none does.
    if (r.teamScores.size() == 2) entry["teamScores"] = round.teamScores;
    rounds.push_back(entry);
  }
  doc["rounds"] = rounds;
  // Declared as an array from the start, so an empty list is written as [] and not as null.
  Json actors = Json::array();
  for (const ActorResult& a : r.actors)
    actors.push_back({{"name", a.name}, {"team", a.team}, {"bot", a.bot}, {"kills", a.kills}, {"deaths", a.deaths},
                      {"score", a.score}, {"shots", a.shots}, {"hits", a.hits < 0 ? Json(nullptr) : Json(a.hits)}});
  doc["actors"] = actors;
  Json perWeapon = Json::array();
  for (const WeaponResult& w : r.weapons)
    perWeapon.push_back({{"name", w.name}, {"kills", w.kills}, {"headShots", w.headShots}, {"shots", w.shots},
                         {"hits", w.hits}});
  doc["weapons"] = perWeapon;
  Json feed = Json::array();
  for (const KillRecord& k : r.kills) {
    char t[32];
    // Printing and reading back rounds the time to milliseconds: 12.34567 is written as 12.346.
    std::snprintf(t, sizeof t, "%.3f", k.time);
    feed.push_back({{"time", std::stod(t)}, {"killer", k.killer}, {"victim", k.victim}, {"weapon", k.weapon},
                    {"headShot", k.headShot}});
  }
  doc["killFeed"] = feed;
  if (ReportsObjectives(r.mode)) {
    Json events = Json::array();
    for (const ObjectiveRecord& o : r.objectives) {
      char t[32];
      std::snprintf(t, sizeof t, "%.3f", o.time);
      Json e = {{"time", std::stod(t)}, {"who", o.who}, {"what", o.what}};
      // The key is present only for events that have a zone, so a reader has to allow for its
      // absence.
      if (!o.where.empty()) e["zone"] = o.where;
      events.push_back(e);
    }
    doc["objectives"] = {{"captures", CountOf(r, "capture")},
                         {"plants", CountOf(r, "plant")},
                         {"defuses", CountOf(r, "defuse")},
                         {"events", events}};
  }
  doc["errors"] = r.errors;
  doc["simulatedSeconds"] = r.simSeconds;
  // Real elapsed time differs between runs of the same match, so leaving it out lets two summaries
  // be compared as text.
  if (withWallTime) doc["wallSeconds"] = r.wallSeconds;
  return doc.dump(2) + "\n";
}

}  // namespace Kelt
