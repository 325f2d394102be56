#include "batch.h"

#include "report.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

namespace Kelt {

namespace {

struct Balance {
  struct Weapon {
    int kills = 0, headShots = 0, shots = 0, hits = 0;
  };
  std::map<std::string, Weapon> weapons;
  std::map<std::string, int> wins;  // by winner ("draw" included)
  struct Map {
    int matches = 0;
    std::map<std::string, int> wins;
  };
  std::map<std::string, Map> maps;
  double seconds = 0.0;
  int matches = 0;
};

Balance Sum(const std::vector<MatchResult>& results) {
  Balance b;
  for (const MatchResult& r : results) {
    for (const WeaponResult& w : r.weapons) {
      Balance::Weapon& into = b.weapons[w.name];
      into.kills += w.kills, into.headShots += w.headShots, into.shots += w.shots, into.hits += w.hits;
    }
    // Free-for-all winners are members, counted as wins of "a member".
    const std::string side = r.teamNames.empty() && r.winner != "draw" ? "(a member)" : r.winner;
    ++b.wins[side];
    Balance::Map& m = b.maps[r.map];
    ++m.matches;
    ++m.wins[side];
    b.seconds += r.simSeconds;
    ++b.matches;
  }
  return b;
}

double Percent(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

}  // namespace

std::vector<MatchResult> RunMatches(const MatchSettings& first, int matches, int jobs, const MatchDone& done) {
  std::vector<MatchResult> results(static_cast<size_t>(std::max(0, matches)));
  std::vector<char> ready(results.size(), 0);
  std::atomic<size_t> next{0};
  std::mutex m;
  size_t reported = 0;
  auto settingsOf = [&](size_t i) {
    MatchSettings s = first;
    s.seed = first.seed + i;
    return s;
  };
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < results.size();) {
      MatchResult r = RunMatch(settingsOf(i));
      std::lock_guard<std::mutex> lock(m);
      results[i] = std::move(r);
      ready[i] = 1;
      // Reports go out in seed order, from whichever thread completes the run.
      for (; reported < results.size() && ready[reported]; ++reported)
        if (done) done(settingsOf(reported), results[reported]);
    }
  };
  const int threads = std::clamp(jobs, 1, std::max(1, matches));
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) pool.emplace_back(worker);
  worker();
  for (std::thread& t : pool) t.join();
  return results;
}

std::string BalanceTable(const std::vector<MatchResult>& results) {
  const Balance b = Sum(results);
  std::string out;
  char line[200];
  std::snprintf(line, sizeof line, "%-14s %7s %9s %7s %7s %9s\n", "weapon", "kills", "headshots", "shots", "hits",
                "accuracy");
  out += line;
  for (const auto& [name, w] : b.weapons) {
    std::snprintf(line, sizeof line, "%-14s %7d %9d %7d %7d %8.1f%%\n", name.c_str(), w.kills, w.headShots, w.shots,
                  w.hits, Percent(w.hits, w.shots));
    out += line;
  }
  out += "\n";
  std::snprintf(line, sizeof line, "%-14s %7s %9s\n", "winner", "matches", "win rate");
  out += line;
  for (const auto& [who, n] : b.wins) {
    std::snprintf(line, sizeof line, "%-14s %7d %8.1f%%\n", who.c_str(), n, Percent(n, b.matches));
    out += line;
  }
  out += "\n";
  for (const auto& [map, m] : b.maps) {
    std::string wins;
    for (const auto& [who, n] : m.wins) {
      std::snprintf(line, sizeof line, "%s%s %.1f%%", wins.empty() ? "" : ", ", who.c_str(), Percent(n, m.matches));
      wins += line;
    }
    std::snprintf(line, sizeof line, "map %-10s %d matches: %s\n", map.c_str(), m.matches, wins.c_str());
    out += line;
  }
  std::snprintf(line, sizeof line, "average match length: %.1f s of simulated time over %d matches\n",
                b.matches ? b.seconds / b.matches : 0.0, b.matches);
  out += line;
  return out;
}

std::string BatchJson(const MatchSettings& first, const std::vector<MatchResult>& results) {
  using Json = nlohmann::ordered_json;
  Json doc;
  doc["firstSeed"] = first.seed;
  doc["matches"] = Json::array();
  for (size_t i = 0; i < results.size(); ++i) {
    MatchSettings s = first;
    s.seed = first.seed + i;
    doc["matches"].push_back(Json::parse(SummaryJson(s, results[i], false)));
  }
  const Balance b = Sum(results);
  Json weapons = Json::array();
  for (const auto& [name, w] : b.weapons)
    weapons.push_back({{"name", name},   {"kills", w.kills}, {"headShots", w.headShots},
                       {"shots", w.shots}, {"hits", w.hits},  {"accuracy", w.shots ? double(w.hits) / w.shots : 0.0}});
  Json wins = Json::object();
  for (const auto& [who, n] : b.wins) wins[who] = n;
  Json maps = Json::object();
  for (const auto& [map, m] : b.maps) {
    Json mw = Json::object();
    for (const auto& [who, n] : m.wins) mw[who] = n;
    maps[map] = {{"matches", m.matches}, {"wins", mw}};
  }
  doc["balance"] = {{"weapons", weapons},
                    {"wins", wins},
                    {"maps", maps},
                    {"averageSimulatedSeconds", b.matches ? b.seconds / b.matches : 0.0}};
  return doc.dump(2) + "\n";
}

}  // namespace Kelt
