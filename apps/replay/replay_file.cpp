/*
 * Turns a Replay into tab-separated lines and back. The writer puts the match, actors and area
 * first, then each tick followed by its events, then the end line. The reader goes line by line
 * and dispatches on the first field; an event belongs to the latest tick read, and actor numbers
 * are checked against the actors read so far, so that order matters. Parsing stops at the first
 * bad line with its number in the error, leaving the replay partly filled.
 */
#include "replay_file.h"

#include <istream>
#include <ostream>
#include <sstream>

namespace Kelt {

namespace {

constexpr const char* kMagic = "kelt-replay 1";

// Names go in one field: no tabs or line breaks.
std::string Field(const std::string& s) {
  // An empty name is written as "-", which Unfield turns back into an empty string.
  std::string out = s.empty() ? "-" : s;
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}
std::string Unfield(const std::string& s) { return s == "-" ? std::string() : s; }

// Keeps empty fields: "P", tab, tab, "5" gives three parts with an empty middle one. There is at
// least one part even for an empty line, so the caller may read the first without a check.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t tab = line.find('\t', at);
    out.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) return out;
    at = tab + 1;
  }
}

// Accepts a whole number within plus or minus 1000000000, which fits an int. std::stoll stops at
// the first odd character, so comparing the used length refuses "12x"; its exceptions for no
// digits or overflow become false. On failure v keeps its old value.
bool Int(const std::string& s, int& v) {
  try {
    size_t used = 0;
    const long long n = std::stoll(s, &used);
    if (used != s.size() || n < -1000000000LL || n > 1000000000LL) return false;
    v = static_cast<int>(n);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

void WriteReplay(std::ostream& out, const Replay& r) {
  out << kMagic << '\n';
  // Formatted in a stream of its own so that the caller's stream keeps its precision. Six
  // significant digits are stored: 1/60 becomes 0.0166667.
  std::ostringstream tick;
  tick.precision(6);
  tick << r.tickSeconds;
  out << "match\t" << Field(r.map) << '\t' << Field(r.mode) << '\t' << r.seed << '\t' << tick.str() << '\n';
  // Actors go before the ticks because events name them by their position in this list.
  for (const ReplayActor& a : r.actors)
    out << "actor\t" << Field(a.name) << '\t' << Field(a.team) << '\t' << Field(a.colour) << '\t' << (a.bot ? 1 : 0)
        << '\n';
  for (const std::vector<int>& poly : r.area) {
    out << "area";
    for (int v : poly) out << '\t' << v;
    out << '\n';
  }
  for (const ReplayTick& t : r.ticks) {
    out << "T\t" << t.tick << '\n';
    for (const ReplayPose& p : t.poses) out << "P\t" << p.actor << '\t' << p.x << '\t' << p.z << '\t' << p.yaw << '\n';
    for (const ReplayShot& s : t.shots)
      out << "S\t" << s.actor << '\t' << s.fromX << '\t' << s.fromZ << '\t' << s.toX << '\t' << s.toZ << '\t' << s.rounds
          << '\n';
    for (const ReplayDeath& d : t.deaths)
      out << "D\t" << d.victim << '\t' << d.killer << '\t' << d.x << '\t' << d.z << '\t' << (d.headShot ? 1 : 0) << '\t'
          << Field(d.weapon) << '\n';
    // Scores are stored only for ticks that changed them; on other ticks they read back as 0.
    if (t.scoreChanged) out << "C\t" << t.score1 << '\t' << t.score2 << '\n';
  }
  out << "end\t" << Field(r.winner) << '\t' << r.score1 << '\t' << r.score2 << '\n';
}

bool ReadReplay(std::istream& in, Replay& r, std::string& error) {
  r = Replay{};
  std::string line;
  int lineNo = 1;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  if (!std::getline(in, line) || line != kMagic) return fail("not a kelt replay");
  bool ended = false;
  // The range test uses the actors read up to this line. With three actors 0 to 2 pass, and -1
  // passes only where allowNone is set.
  auto actorIndex = [&](const std::string& s, int& v, bool allowNone) {
    return Int(s, v) && ((allowNone && v == -1) || (v >= 0 && v < static_cast<int>(r.actors.size())));
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty()) continue;
    if (ended) return fail("text after the end");
    const std::vector<std::string> f = Split(line);
    const std::string& kind = f[0];
    std::vector<int> n;
    if (kind == "match") {
      if (f.size() != 5) return fail("a match line has 4 fields");
      r.map = Unfield(f[1]);
      r.mode = Unfield(f[2]);
      try {
        r.seed = std::stoull(f[3]);
        r.tickSeconds = std::stod(f[4]);
      } catch (...) {
        return fail("a bad seed or tick");
      }
      // Written as a negated comparison so that NaN is refused along with zero and negative
      // values.
      if (!(r.tickSeconds > 0)) return fail("a bad tick");
    } else if (kind == "actor") {
      if (f.size() != 5 || (f[4] != "0" && f[4] != "1")) return fail("an actor line has 4 fields");
      r.actors.push_back({Unfield(f[1]), Unfield(f[2]), Unfield(f[3]), f[4] == "1"});
    } else if (kind == "area") {
      std::vector<int>& poly = r.area.emplace_back();
      for (size_t i = 1; i < f.size(); ++i) {
        int v;
        if (!Int(f[i], v)) return fail("a bad number");
        poly.push_back(v);
      }
      // Three corners are six numbers, and an odd count would leave an x without its z.
      if (poly.size() < 6 || poly.size() % 2) return fail("an area needs three corners or more");
    } else if (kind == "T") {
      int t;
      // Tick numbers must rise strictly: after 5, another 5 is refused but 9 is fine, as gaps are
      // allowed.
      if (f.size() != 2 || !Int(f[1], t) || t < 0 || (!r.ticks.empty() && t <= r.ticks.back().tick))
        return fail("ticks go up");
      r.ticks.push_back({});
      r.ticks.back().tick = t;
    } else if (kind == "P" || kind == "S" || kind == "D" || kind == "C") {
      if (r.ticks.empty()) return fail("an event before the first tick");
      ReplayTick& t = r.ticks.back();
      // These counts include the kind itself, so a shot line is "S" plus six numbers; the message
      // below subtracts one.
      const size_t want = kind == "P" ? 5 : kind == "S" ? 7 : kind == "D" ? 7 : 3;
      if (f.size() != want) return fail("a " + kind + " line has " + std::to_string(want - 1) + " fields");
      // The last field of a death line is the weapon's name, so number parsing stops before it.
      // Field i lands in n[i - 1].
      const size_t numbers = kind == "D" ? want - 1 : want;
      for (size_t i = 1; i < numbers; ++i) {
        int v;
        if (!Int(f[i], v)) return fail("a bad number");
        n.push_back(v);
      }
      if (kind == "P") {
        if (!actorIndex(f[1], n[0], false)) return fail("no such actor");
        t.poses.push_back({n[0], n[1], n[2], n[3]});
      } else if (kind == "S") {
        if (!actorIndex(f[1], n[0], false)) return fail("no such actor");
        t.shots.push_back({n[0], n[1], n[2], n[3], n[4], n[5]});
      } else if (kind == "D") {
        if (!actorIndex(f[1], n[0], false) || !actorIndex(f[2], n[1], true)) return fail("no such actor");
        if (n[4] != 0 && n[4] != 1) return fail("a bad head-shot flag");
        t.deaths.push_back({n[0], n[1], n[2], n[3], n[4] == 1, Unfield(f[6])});
      } else {
        t.scoreChanged = true;
        t.score1 = n[0];
        t.score2 = n[1];
      }
    } else if (kind == "end") {
      if (f.size() != 4 || !Int(f[2], r.score1) || !Int(f[3], r.score2)) return fail("an end line has 3 fields");
      r.winner = Unfield(f[1]);
      ended = true;
    } else {
      return fail("unknown line \"" + kind + "\"");
    }
  }
  // A replay cut off in the middle has valid lines but lacks the closing one, and is caught here.
  if (!ended) return fail("the replay has no end");
  return true;
}

}  // namespace Kelt
