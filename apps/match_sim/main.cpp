// kelt-match: a whole match of several simulated devices in one process, on
// the in-process networking service with real latency, in virtual time.
// Every member connects, the first creates the room with the match rules,
// the others join, everyone loads the map, teams are chosen automatically,
// the master runs the clock, and a director makes members score kills (the
// way a weapon would report them) until the goal or the clock ends the
// round (in cover point, it walks members in and out of the points, the
// way their characters' triggers would report it). Prints the kill feed,
// the clock and the final panel as one member sees them. Same seed, same
// match. With --join ROOM the members come in through the lobby scene
// instead: the first creates ROOM there and the others join it from their
// room lists.

#include "core/enums.h"
#include "core/extensions.h"
#include "core/game_data.h"
#include "core/room_network.h"
#include "hud/qn_MatchHud.h"
#include "hud/qn_KillFeedHud.h"
#include "lobby/qn_Lobby.h"
#include "lobby/qn_RoomInfo.h"
#include "lobby/sim_lobby.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "match/qn_MatchTimeManager.h"
#include "match/sim_match.h"
#include "modes/qn_CoverPoint.h"
#include "modes/qn_CoverPointBase.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"

#include <CLI/CLI.hpp>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Kelt;

namespace {

using Player = SimMember;

struct Options {
  int players = 4;
  std::string mode = "TDM";
  std::string map = "Outpost";
  int roundSeconds = 120;
  int goal = 15;
  uint64_t seed = 1;
  double latencyMs = 40;
  double killsPerSecond = 0.6;
  bool verboseLog = false;
  bool timing = false;
  std::string join;  // through the lobby, into this room
};

// Every member enters the lobby; the first creates the room from the lobby's
// creation screen with the match rules as its only choices, the others join
// it from their lists, and each lobby loads the map itself.
bool JoinThroughLobby(SimLobby& lobbies, std::vector<SimMember>& players, const Options& o) {
  for (SimMember& p : players)
    if (!lobbies.EnterLobby(p, p.name)) return std::fprintf(stderr, "%s did not reach the lobby\n", p.name.c_str()), false;
  SimMember& host = players.front();
  host.On([&] {
    qn_Lobby& l = *qn_Lobby::Instance();
    const qn_GameData& gd = qn_GameData::Instance();
    l.maxPlayers = {o.players};
    l.RoomTime = {o.roundSeconds};
    l.MaxPing = {0};
    for (size_t i = 0; i < l.GameModes.size(); ++i)
      if (EnumName(l.GameModes[i].gameMode) == o.mode) {
        l.CurrentGameMode = static_cast<int>(i);
        l.GameModes[i].GameGoalsOptions = {o.goal};
      }
    for (size_t i = 0; i < gd.AllScenes.size(); ++i)
      if (gd.AllScenes[i].RealSceneName == o.map) l.CurrentScene = static_cast<int>(i);
    l.AutoTeamSelection = true;
    l.hostName = o.join;
    l.CreateRoom();
    return 0;
  });
  auto onMap = [&](SimMember& p) { return p.device->scenes().activeScene().name() == o.map; };
  if (!lobbies.RunUntil([&] { return onMap(host); }, 10)) return std::fprintf(stderr, "the room was not created\n"), false;
  for (size_t i = 1; i < players.size(); ++i) {
    SimMember& p = players[i];
    lobbies.RunUntil([&] { return p.Get<qn_Lobby>() && p.Get<qn_Lobby>()->roomCache().count(o.join) > 0; }, 5);
    p.On([&] {
      for (qn_RoomInfo* e : qn_Lobby::Instance()->Entries())
        if (e->room.name == o.join) e->JoinRoom();
      return 0;
    });
    if (!lobbies.RunUntil([&] { return onMap(p); }, 10))
      return std::fprintf(stderr, "%s could not join\n", p.name.c_str()), false;
  }
  return true;
}

double WallSeconds() {
  using Clock = std::chrono::steady_clock;
  static const Clock::time_point start = Clock::now();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  WallSeconds();
  Options o;
  CLI::App app{"Kelt: one match of simulated devices"};
  app.add_option("--players", o.players, "members in the room")->check(CLI::Range(2, 32));
  app.add_option("--mode", o.mode, "game mode")->check(CLI::IsMember({"TDM", "FFA", "CP"}));
  app.add_option("--map", o.map, "map scene");
  app.add_option("--round-seconds", o.roundSeconds, "round time")->check(CLI::Range(10, 3600));
  CLI::Option* goal =
      app.add_option("--goal", o.goal, "kills (FFA), team points (TDM) or tickets (CP; 100 unless given) that end the round");
  app.add_option("--seed", o.seed, "simulation seed");
  app.add_option("--latency-ms", o.latencyMs, "one-way latency of every link");
  app.add_option("--kills-per-second", o.killsPerSecond, "how often the director makes someone score");
  app.add_flag("--log", o.verboseLog, "print every device's log");
  app.add_flag("--timing", o.timing, "print wall-clock figures and peak memory to stderr");
  app.add_option("--join", o.join, "come in through the lobby: the first member creates this room, the others join it");
  CLI11_PARSE(app, argc, argv);
  if (o.mode == "CP" && goal->count() == 0) o.goal = 100;

  SimMatch match(o.seed);
  Simulation& sim = match.sim;
  match.cloud.SetDefaultLinkConditions(LinkConditions{o.latencyMs / 1000.0, o.latencyMs / 4000.0, 0.0});

  SimLobby lobbies(sim, match.cloud);
  std::vector<Player> players;
  for (int i = 0; i < o.players; ++i) {
    const std::string name = "Player" + std::to_string(i + 1);
    Player p = o.join.empty() ? match.Add(name)
                              : lobbies.Add(name, [](qn_GameData& gd) { gd.lobbyJoinMethod = LobbyJoinMethod::DirectToMap; });
    if (o.verboseLog) {
      std::string who = p.name;
      p.device->log().sink = [who](const LogEntry& e) { std::printf("  [%s] %s\n", who.c_str(), e.message.c_str()); };
    }
    players.push_back(p);
  }
  if (!o.join.empty()) {
    if (!JoinThroughLobby(lobbies, players, o)) return 1;
  } else if (!match.WaitConnected(players, 10)) {
    std::fprintf(stderr, "members did not connect\n");
    return 1;
  }

  // The first member creates the room with the match rules; the rest join.
  RoomOptions room;
  room.maxPlayers = o.players;
  room.customRoomProperties =
      NetTable{{"rTr", int32_t{o.roundSeconds}}, {"rGm", o.mode},        {"rLn", o.map},
               {"rGpr", ToInt(RoundStyle::OneMacht)}, {"rG", int32_t{o.goal}}, {"rAt", true},
               {"rFf", false},                    {"rMp", int32_t{0}},   {"rWb", false}};
  Player& host = players.front();
  if (o.join.empty()) {
    if (!match.Create(host, room, "Match")) {
      std::fprintf(stderr, "the room was not created\n");
      return 1;
    }
    match.LoadMap(host, o.map);
    for (size_t i = 1; i < players.size(); ++i) {
      Player& p = players[i];
      if (!match.Join(p, "Match")) {
        std::fprintf(stderr, "%s could not join\n", p.name.c_str());
        return 1;
      }
      match.LoadMap(p, o.map);
    }
  }
  std::printf("%d members in room \"%s\" on %s, %s, goal %d, %d s\n", o.players, o.join.empty() ? "Match" : o.join.c_str(),
              o.map.c_str(), o.mode.c_str(), o.goal, o.roundSeconds);

  // Watch one member's screen: the kill feed and the clock.
  Player& watcher = players.back();
  size_t feedShown = 0;
  std::string lastTime;
  auto report = [&] {
    if (auto* feed = watcher.Get<qn_KillFeedHud>()) {
      auto& entries = feed->entries();
      for (; feedShown < entries.size(); ++feedShown)
        std::printf("%7.2f  feed: %s\n", sim.now(), entries[feedShown].text.c_str());
    }
    if (auto* hud = watcher.Get<qn_MatchHud>()) {
      if (std::string shown = hud->Value("time"); !shown.empty() && shown != lastTime) {
        lastTime = shown;
        if (lastTime.size() >= 2 && lastTime.substr(lastTime.size() - 2) == "00")
          std::printf("%7.2f  clock %s\n", sim.now(), lastTime.c_str());
      }
    }
  };

  // The director: now and then a member scores a kill on someone of the
  // other team (anyone else in FFA), reported as a weapon would.
  const double startupWall = WallSeconds(), startupSim = sim.now();
  uint64_t loopFrames = 0;
  RandomSource director(o.seed * 7919 + 1);
  double nextKill = sim.now() + 8.0;
  std::vector<int> inPoint(players.size(), -1);  // cover point: the point each member stands in
  bool finished = false;
  const double deadline = sim.now() + o.roundSeconds + 60.0;
  while (sim.now() < deadline && !finished) {
    sim.Step(1.0 / 30);
    ++loopFrames;
    report();
    finished = true;
    for (auto& p : players) {
      auto* t = p.Get<qn_MatchTimeManager>();
      if (!t || !t->isFinish) finished = false;
    }
    if (sim.now() < nextKill) continue;
    nextKill = sim.now() + 1.0 / o.killsPerSecond * director.Range(0.5f, 1.5f);
    const size_t who = static_cast<size_t>(director.Range(0, o.players));
    Player& killer = players[who];
    auto* timer = killer.Get<qn_MatchTimeManager>();
    if (!timer || !timer->isRoundRunning()) continue;
    if (o.mode == "CP") {
      // The member walks into a point, or (now and then) out of its point.
      killer.On([&] {
        qn_CoverPoint* mode = qn_CoverPoint::Instance();
        if (!mode || mode->objetivePoints.empty()) return 0;
        int& at = inPoint[who];
        if (at >= 0 && director.value() < 0.3f) {
          if (auto* base = mode->objetivePoints[static_cast<size_t>(at)].pointBase.get()) mode->OnLocalPlayerExitPoint(*base);
          at = -1;
        } else if (at < 0) {
          at = director.Range(0, static_cast<int>(mode->objetivePoints.size()));
          if (auto* base = mode->objetivePoints[static_cast<size_t>(at)].pointBase.get()) mode->OnLocalPlayerEnterInPoint(*base);
        }
        return 0;
      });
      continue;
    }
    Team killerTeam = killer.On([] { return MatchNet::LocalTeam(); });
    std::vector<Player*> victims;
    for (auto& p : players) {
      if (&p == &killer) continue;
      Team t = p.On([] { return MatchNet::LocalTeam(); });
      if (o.mode == "FFA" || t != killerTeam) victims.push_back(&p);
    }
    if (victims.empty()) continue;
    Player& victim = *victims[static_cast<size_t>(director.Range(0, static_cast<int>(victims.size())))];
    bool headShot = director.value() < 0.25f;
    killer.On([&] {
      if (auto* feed = qn_KillFeed::Instance())
        feed->SendKillMessageEvent(killer.name, victim.name, director.Range(0, 4), killerTeam, headShot);
      const NetPlayer* me = killer.client->localPlayer();
      qn_Extensions::PostKill(me, 1);
      const auto& rewards = qn_GameData::Instance().ScoreReward;
      qn_Extensions::PostScore(me, rewards.ScorePerKill + (headShot ? rewards.ScorePerHeadShot : 0));
      if (auto* gm = qn_GameManager::Instance()) gm->OnLocalPlayerKill();
      return 0;
    });
    // The victim's own device counts its death.
    victim.On([&] {
      qn_Extensions::PostDeaths(victim.client->localPlayer(), 1);
      return 0;
    });
  }
  const double loopWall = WallSeconds() - startupWall, loopSim = sim.now() - startupSim;
  sim.RunFor(1.0, 1.0 / 30);
  report();

  std::printf("\nround over at %.1f s of virtual time\n", sim.now());
  if (auto* hud = watcher.Get<qn_MatchHud>()) {
    std::printf("final panel on %s: %s / %s\n", watcher.name.c_str(), hud->Value("finalTitle").c_str(),
                hud->Value("finalLine").c_str());
    auto score = [&](Team t) {
      return std::to_string(watcher.On([&] { return qn_Extensions::GetRoomScore(watcher.client->room(), t); }));
    };
    if (o.mode != "FFA")
      std::printf("team scores: %s %s - %s %s\n", watcher.On([] { return qn_GameData::Instance().Team1Name; }).c_str(),
                  score(Team::Team1).c_str(), score(Team::Team2).c_str(),
                  watcher.On([] { return qn_GameData::Instance().Team2Name; }).c_str());
  }
  std::printf("%-10s %-6s %6s %6s %6s\n", "member", "team", "kills", "deaths", "score");
  for (auto& p : players) {
    auto row = p.On([&] {
      const NetPlayer* me = p.client->localPlayer();
      int kills = qn_Extensions::GetKills(me);
      int score = qn_Extensions::GetPlayerScore(me);
      int deaths = qn_Extensions::GetDeaths(me);
      return std::make_tuple(std::string(EnumName(MatchNet::LocalTeam())), kills, deaths, score,
                             p.Get<qn_GameManager>() && p.Get<qn_GameManager>()->isLocalPlayerWinner());
    });
    std::printf("%-10s %-6s %6d %6d %6d%s\n", p.name.c_str(), std::get<0>(row).c_str(), std::get<1>(row),
                std::get<2>(row), std::get<3>(row), std::get<4>(row) ? "  winner" : "");
  }
  size_t errors = 0;
  for (auto& p : players) errors += p.device->log().Count(LogLevel::Error);
  std::printf("errors logged: %zu\n", errors);
  if (o.timing) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double wall = WallSeconds();
    std::fprintf(stderr,
                 "timing: start-up %.3f s; whole %.2f sim s in %.3f s (%.1fx); match loop %.2f sim s in %.3f s "
                 "(%.1fx), %.2f us per device-frame; peak memory %.1f MB\n",
                 startupWall, sim.now(), wall, sim.now() / wall, loopSim, loopWall, loopSim / loopWall,
                 loopFrames ? loopWall * 1e6 / static_cast<double>(loopFrames * players.size()) : 0.0,
                 static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  return finished ? 0 : 2;
}
