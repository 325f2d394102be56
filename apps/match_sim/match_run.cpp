/*
 * Plays one match from its settings and gathers the result. RunMatch adds a device for each local
 * member, brings them into a room directly or through the lobby scene, gives each an autopilot and
 * steps the simulation frame by frame. After each step it reads the feed, the bots' guns, the
 * replay poses and the members' match clocks. Singletons are read inside On or a DeviceScope, so
 * that Instance() refers to the intended device. The first local member is the watcher, whose
 * screen and room supply feed, scores and bots. Totals, winner and weapon table are worked out
 * after the loop.
 */
#include "match_run.h"

#include "autopilot.h"
#include "replay_recorder.h"
#include "report.h"

#include "bots/qn_AIMananger.h"
#include "bots/qn_AIShooterAgent.h"
#include "bots/qn_AIShooterWeapon.h"
#include "core/extensions.h"
#include "core/game_data.h"
#include "core/properties_keys.h"
#include "core/room_network.h"
#include "hud/qn_KillFeedHud.h"
#include "hud/qn_MatchHud.h"
#include "lobby/qn_Lobby.h"
#include "lobby/qn_RoomInfo.h"
#include "lobby/sim_lobby.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_MatchTimeManager.h"
#include "match/sim_match.h"
#include "platform/engine/log.h"
#include "platform/net/udp_transport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace Kelt {

namespace {

// One simulation step, in seconds: thirty frames per simulated second, whatever the wall clock
// does.
constexpr double kFrame = 1.0 / 30;

// The game data as a fresh device reads it.
template <class F>
auto WithGameData(F&& f) {
  // The simulation lives only for this call, and the scope must be open while f runs because
  // Instance() is looked up on the current device. What f returns has to be a copy, since the game
  // data goes away with the simulation.
  Simulation sim(1);
  Device& d = sim.AddDevice("probe");
  DeviceScope scope(d);
  return f(qn_GameData::Instance());
}

// Reads the game data through Instance(), so it must be called on a device; RunMatch does so
// inside On.
NetTable RoomRules(const MatchSettings& s) {
  const qn_GameData& gd = qn_GameData::Instance();
  // The scene's real name stands in when no scene in the game data matches.
  std::string showName = s.map;
  for (const SceneInfo& info : gd.AllScenes)
    if (info.RealSceneName == s.map) showName = info.ShowName;
  // The eleven room properties, as the lobby's creation screen writes them.
  return NetTable{{"rTr", int32_t{s.roundSeconds}},
                  {"rGm", s.mode},
                  {"rLn", s.map},
                  {"rGpr", ToInt(s.rounds > 1 ? RoundStyle::Rounds : RoundStyle::OneMacht)},
                  {"rAt", true},
                  {"rCsn", showName},
                  {"rG", int32_t{s.goal}},
                  {"rFf", s.friendlyFire},
                  {"rMp", int32_t{0}},
                  {"rPsw", std::string()},
                  {"rWb", s.bots > 0}};
}

// Every member enters the lobby; the first creates the room from the lobby's
// creation screen with the match rules as its only choices, the others join
// it from their lists, and each lobby loads the map itself.
bool JoinThroughLobby(SimLobby& lobbies, std::vector<SimMember>& players, const MatchSettings& o,
                      std::string& why) {
  // The returns below use the comma operator: they store the reason in why and then return false.
  for (SimMember& p : players)
    if (!lobbies.EnterLobby(p, p.name)) return why = p.name + " did not reach the lobby", false;
  SimMember& host = players.front();
  host.On([&] {
    qn_Lobby& l = *qn_Lobby::Instance();
    const qn_GameData& gd = qn_GameData::Instance();
    l.maxPlayers = {o.players + o.bots};
    l.RoomTime = {o.roundSeconds};
    l.MaxPing = {0};
    // Goals are listed per mode, so the match goal is put into the mode that is selected and the
    // other modes keep theirs.
    for (size_t i = 0; i < l.GameModes.size(); ++i)
      if (EnumName(l.GameModes[i].gameMode) == o.mode) {
        l.CurrentGameMode = static_cast<int>(i);
        l.GameModes[i].GameGoalsOptions = {o.goal};
      }
    for (size_t i = 0; i < gd.AllScenes.size(); ++i)
      if (gd.AllScenes[i].RealSceneName == o.map) l.CurrentScene = static_cast<int>(i);
    l.AutoTeamSelection = true;
    l.FriendlyFire = o.friendlyFire;
    l.GamePerRounds = o.rounds > 1;
    // The room is created under this name, and the other members look for the same name in their
    // room lists below.
    l.hostName = o.join;
    l.CreateRoom();
    return 0;
  });
  // Having the map as active scene is the sign that a member got through: its lobby loads the map
  // after the room is created or joined.
  auto onMap = [&](SimMember& p) { return p.device->scenes().activeScene().name() == o.map; };
  if (!lobbies.RunUntil([&] { return onMap(host); }, 10)) return why = "the room was not created", false;
  // Members join one after another, starting from 1 because member 0 created the room.
  for (size_t i = 1; i < players.size(); ++i) {
    SimMember& p = players[i];
    // Waits until the room has reached this member's list, since the entry to click exists only
    // after that. If it does not arrive in time, no entry matches and the wait for the map below
    // reports the failure.
    lobbies.RunUntil([&] { return p.Get<qn_Lobby>() && p.Get<qn_Lobby>()->roomCache().count(o.join) > 0; }, 5);
    p.On([&] {
      for (qn_RoomInfo* e : qn_Lobby::Instance()->Entries())
        if (e->room.name == o.join) e->JoinRoom();
      return 0;
    });
    if (!lobbies.RunUntil([&] { return onMap(p); }, 10)) return why = p.name + " could not join", false;
  }
  return true;
}

// The result has two entries even without a room or before a score has been written, so callers
// may index 0 and 1 without a check.
std::vector<int> TeamScores(SimMember& m) {
  return m.On([&] {
    const NetRoom* room = m.client->room();
    if (!room) return std::vector<int>{0, 0};
    return std::vector<int>{
        MatchNet::TeamScoreValue(room->properties.Find(PropertiesKeys::Team1Score)).value_or(0),
        MatchNet::TeamScoreValue(room->properties.Find(PropertiesKeys::Team2Score)).value_or(0)};
  });
}

// A feed line that announces an objective: "<name> Has capture Flag",
// "<name> has planted the bomb in <zone>", "<name> has defuse the bomb!".
// A member's own words come escaped ("&lt;b>B&lt;/b>" for a zone in bold).
std::optional<ObjectiveRecord> ObjectiveLine(const std::string& richText) {
  // Unescaping comes first so that escaped tags are tags again when the rich text is rendered. The
  // search goes on one character after each replacement, past the bracket just written.
  std::string unescaped = richText;
  for (size_t at = unescaped.find("&lt;"); at != std::string::npos; at = unescaped.find("&lt;", at + 1))
    unescaped.replace(at, 4, "<");
  const std::string text = RenderRichText(unescaped, false);
  // The phrase to look for, the name it is recorded under, and whether the rest of the line names
  // a zone.
  struct Marker {
    std::string_view text, what;
    bool zoneFollows;
  };
  static constexpr Marker kMarkers[] = {{" Has capture Flag", "capture", false},
                                        {" has planted the bomb in ", "plant", true},
                                        {" has defuse the bomb!", "defuse", false}};
  for (const Marker& m : kMarkers) {
    // "Player2 has planted the bomb in B" splits at the phrase into who "Player2" and where "B". A
    // match at position 0 is passed over because it leaves no name.
    const size_t at = text.find(m.text);
    if (at == std::string::npos || at == 0) continue;
    // A phrase without a zone has to end the line; with more text after it, the line is not taken
    // as an announcement.
    if (!m.zoneFollows && at + m.text.size() != text.size()) continue;
    ObjectiveRecord r;
    r.who = text.substr(0, at);
    r.what = m.what;
    if (m.zoneFollows) r.where = text.substr(at + m.text.size());
    return r;
  }
  return std::nullopt;
}

// A negative id or an empty weapon list gives "?". Like the other users of Instance(), it has to
// run on a device.
std::string WeaponName(int gunID) {
  const qn_GameData& gd = qn_GameData::Instance();
  if (gunID < 0 || gd.AllWeapons.empty()) return "?";
  return gd.GetWeapon(gunID)->Name;
}

// The free-for-all winner: most kills, "draw" on a tie.
std::string BestActor(const std::vector<ActorResult>& actors) {
  // A new best clears the tie, so kills of 5, 5, 7 give the third actor, while 7, 5, 7 give a
  // draw. No actors at all is a draw too.
  const ActorResult* best = nullptr;
  bool tie = false;
  for (const ActorResult& a : actors) {
    if (!best || a.kills > best->kills) best = &a, tie = false;
    else if (a.kills == best->kills) tie = true;
  }
  return !best || tie ? "draw" : best->name;
}

std::string TeamWinner(const std::vector<std::string>& names, const std::vector<int>& scores) {
  if (scores[0] == scores[1]) return "draw";
  return names[scores[0] > scores[1] ? 0 : 1];
}

std::string Hex(const Vector4& c) {
  // Room for the hash sign, six digits and the terminator. The clamp keeps each channel within two
  // digits: 0.5 becomes 127.5, rounds to 128 and prints as 80.
  char buf[8];
  auto byte = [](float v) { return static_cast<int>(std::lround(std::clamp(v, 0.f, 1.f) * 255.f)); };
  std::snprintf(buf, sizeof buf, "#%02X%02X%02X", byte(c.x), byte(c.y), byte(c.z));
  return buf;
}

// Team colours from the game data; in free-for-all one colour each.
std::vector<std::string> ActorColours(bool ffa, const std::vector<ActorResult>& actors) {
  static constexpr const char* kPalette[] = {"#E6194B", "#3CB44B", "#FFE119", "#4363D8", "#F58231", "#911EB4",
                                             "#46F0F0", "#F032E6", "#BCF60C", "#FABEBE", "#008080", "#E6BEFF",
                                             "#9A6324", "#FFFAC8", "#AAFFC3", "#808000"};
  const qn_GameData& gd = qn_GameData::Instance();
  std::vector<std::string> out;
  for (size_t i = 0; i < actors.size(); ++i) {
    // The palette holds sixteen colours, so the seventeenth actor gets the first one again.
    if (ffa) out.push_back(kPalette[i % std::size(kPalette)]);
    else if (actors[i].side == Team::Team1) out.push_back(Hex(gd.Team1Color));
    else if (actors[i].side == Team::Team2) out.push_back(Hex(gd.Team2Color));
    else out.push_back("#808080");
  }
  return out;
}

// The steady clock does not jump when the system time is set, but its zero point is arbitrary, so
// only differences between two calls mean anything.
double WallNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// These are the real scene names, the same ones RunMatch loads and compares with the active scene,
// not the names shown to players.
std::vector<std::string> KnownMaps() {
  return WithGameData([](const qn_GameData& gd) {
    std::vector<std::string> maps;
    for (const SceneInfo& s : gd.AllScenes) maps.push_back(s.RealSceneName);
    return maps;
  });
}

// A mode has to be enabled in the game data and also be one of the five listed here.
std::vector<std::string> PlayableModes() {
  return WithGameData([](const qn_GameData& gd) {
    std::vector<std::string> modes;
    for (const GameModesEnabled& m : gd.gameModes)
      if (m.isEnabled && (m.gameMode == GameMode::TDM || m.gameMode == GameMode::FFA || m.gameMode == GameMode::CP ||
                          m.gameMode == GameMode::CTF || m.gameMode == GameMode::DM))
        modes.emplace_back(EnumName(m.gameMode));
    return modes;
  });
}

// Taken from default-constructed settings, so it needs no device or connection and can serve as a
// range for the command line.
int MaxRoomMembers() { return NetworkCloudSettings{}.maxRoomPlayers; }

// At least one member must be local: member is 0 for all of them in this process, or from 1 to
// players for just that one. Failures before play starts return early with the reason in errors.
MatchResult RunMatch(const MatchSettings& o, const MatchObserver& observer) {
  const double wallStart = WallNow();
  MatchResult result;
  result.map = o.map;
  result.mode = o.mode;
  auto note = [&](const std::string& s) {
    if (observer.note) observer.note(s);
  };
  SimMatch match(o.seed);
  Simulation& sim = match.sim;
  // Settings come in milliseconds and percent, the link wants seconds and a fraction: 80 ms
  // becomes 0.08 and 5 percent becomes 0.05.
  match.cloud.SetDefaultLinkConditions(
      LinkConditions{o.latencyMs / 1000.0, o.jitterMs / 1000.0, o.lossPercent / 100.0});

  // On a room server: one socket for every member, the simulation paced by it.
  std::unique_ptr<UdpConnector> udp;
  if (!o.server.empty()) {
    auto at = ParseHostPort(o.server);
    // Built even when the address does not parse, with an empty host and port 0; the ok() test
    // below decides for both cases.
    udp = std::make_unique<UdpConnector>(at ? at->host : std::string(), at ? at->port : 0, o.players + 8);
    if (!udp->ok()) {
      result.errors.push_back("no room server at " + o.server);
      return result;
    }
    udp->SetPaced(true);
    sim.AddService(*udp);
    match.connector = udp.get();
  }

  SimLobby lobbies(sim, match.cloud);
  std::vector<SimMember> players;
  for (int i = 0; i < o.players; ++i) {
    if (o.member > 0 && o.member != i + 1) continue;  // plays in its own process
    // The number is the member's place in the whole match, not in the players list. The process of
    // member 3 has Player3 at index 0, and readRound relies on these names to find members across
    // processes.
    const std::string name = "Player" + std::to_string(i + 1);
    SimMember p = o.join.empty()
                      ? match.Add(name)
                      : lobbies.Add(name, [](qn_GameData& gd) { gd.lobbyJoinMethod = LobbyJoinMethod::DirectToMap; });
    if (o.log) {
      // Copied because the sink outlives p, which is local to this pass of the loop.
      std::string who = p.name;
      p.device->log().sink = [who](const LogEntry& e) { std::printf("  [%s] %s\n", who.c_str(), e.message.c_str()); };
    }
    players.push_back(p);
  }
  // Fills in the times as well, so a match that failed while being set up still reports how long
  // it ran.
  auto fail = [&](const std::string& why) {
    result.errors.push_back(why);
    result.simSeconds = sim.now();
    result.wallSeconds = WallNow() - wallStart;
    return result;
  };
  if (!o.join.empty()) {
    std::string why;
    if (!JoinThroughLobby(lobbies, players, o, why)) return fail(why);
  } else {
    if (!match.WaitConnected(players, 10)) return fail("members did not connect");
    RoomOptions room;
    room.maxPlayers = o.players + o.bots;
    // The rules are built on the first member's device, because RoomRules needs its game data.
    room.customRoomProperties = players.front().On([&] { return RoomRules(o); });
    // Member 0, with everyone in this process, and member 1 both take the branch that creates the
    // room; higher members can only join.
    if (o.member > 1) {
      // Member 1's process creates the room, maybe after this one started.
      bool joined = false;
      for (int attempt = 0; attempt < 30 && !joined; ++attempt) joined = match.Join(players.front(), "Match", 1.0);
      if (!joined) return fail(players.front().name + " could not join");
    } else if (!match.Create(players.front(), room, "Match")) {
      return fail("the room was not created");
    }
    // The first local member is on the map before the other local members join.
    match.LoadMap(players.front(), o.map);
    for (size_t i = 1; i < players.size(); ++i) {
      if (!match.Join(players[i], "Match")) return fail(players[i].name + " could not join");
      match.LoadMap(players[i], o.map);
    }
  }
  note(std::to_string(o.players) + " players in room \"" + (o.join.empty() ? "Match" : o.join) + "\" on " + o.map +
       ", " + o.mode + ", goal " + std::to_string(o.goal) + ", " + std::to_string(o.roundSeconds) + " s");

  const bool ffa = o.mode == "FFA";
  std::vector<std::unique_ptr<Autopilot>> pilots;
  const GameMode mode = EnumFromName<GameMode>(o.mode).value_or(GameMode::TDM);
  // Pilots have the same order as players. Shots, written counters and the final totals all pair
  // them by index.
  for (SimMember& p : players) pilots.push_back(std::make_unique<Autopilot>(*p.device, mode));

  // The host's screen is the one watched.
  SimMember& watcher = players.front();

  std::optional<ReplayRecorder> recorder;
  // Replay time starts here, so connecting and joining are not part of it.
  const double recordFrom = sim.now();
  if (o.replay) {
    std::vector<std::string> names;
    for (SimMember& p : players) names.push_back(p.name);
    // The names go in by player order, which lets Pose and Shot below use the player's index as
    // the actor.
    recorder.emplace(o.map, o.mode, o.seed, names);
    watcher.On([&] {
      recorder->RecordArea(watcher.device->scenes().activeScene());
      return 0;
    });
    // The recorder is captured by reference and the index by value, since i changes while the
    // callback stays.
    for (size_t i = 0; i < pilots.size(); ++i)
      pilots[i]->onShot = [&recorder, i](const Vector3& from, const Vector3& to, int rounds) {
        recorder->Shot(static_cast<int>(i), from, to, rounds);
      };
  }
  // Does nothing without a recorder or between ticks. Otherwise BeginTick opens the tick and the
  // poses and the score follow.
  auto recordTick = [&] {
    if (!recorder || !recorder->TickDue(sim.now() - recordFrom)) return;
    recorder->BeginTick();
    for (size_t i = 0; i < players.size(); ++i)
      players[i].On([&] {
        qn_GameManager* gm = qn_GameManager::Instance();
        GameObject* me = gm ? gm->LocalPlayer.get() : nullptr;
        // A member who is dead or has no body yet adds no pose to this tick.
        if (!me || !qn_GameManager::isLocalAlive()) return 0;
        const Vector3 f = me->transform().forward();
        // Heading in degrees measured from the z axis towards x: facing +z gives 0, facing +x
        // gives 90.
        recorder->Pose(static_cast<int>(i), me->transform().position(), Mathf::Rad2Deg * std::atan2(f.x, f.z));
        return 0;
      });
    // Bots are read once, from the watcher. They were not in the list of names at the start, so
    // their actor number is looked up by name.
    watcher.On([&] {
      if (qn_AIMananger* bots = qn_AIMananger::Instance())
        for (const Ref<qn_AIShooterAgent>& ref : bots->AllBots)
          if (qn_AIShooterAgent* agent = ref.get(); agent && !agent->death) {
            const Vector3 f = agent->transform().forward();
            recorder->Pose(recorder->Actor(agent->AIName()), agent->transform().position(),
                           Mathf::Rad2Deg * std::atan2(f.x, f.z));
          }
      return 0;
    });
    const std::vector<int> scores = TeamScores(watcher);
    recorder->Score(scores[0], scores[1]);
  };
  // Counts the feed lines already handled, so each line is taken once although the feed is read
  // after every step.
  size_t feedShown = 0;
  auto readFeed = [&] {
    auto* feed = watcher.Get<qn_KillFeedHud>();
    if (!feed) return;
    const auto& entries = feed->entries();
    for (; feedShown < entries.size(); ++feedShown) {
      const KillFeedLine& line = entries[feedShown];
      // Lines that are no weapon kill are kept if they announce an objective and are dropped
      // otherwise.
      if (!line.weaponKill) {
        if (std::optional<ObjectiveRecord> done = ObjectiveLine(line.text)) {
          done->time = sim.now();
          result.objectives.push_back(*done);
        }
        continue;
      }
      KillRecord k;
      // The time of the step in which the line was read; the feed itself is not asked for one.
      k.time = sim.now();
      k.killer = line.killer;
      k.victim = line.killed;
      k.gunID = line.gunID;
      k.headShot = line.headShot;
      k.weapon = watcher.On([&] { return WeaponName(line.gunID); });
      result.kills.push_back(k);
      if (recorder) recorder->Death(k.victim, k.killer, k.weapon, k.headShot);
      if (observer.kill) observer.kill(k, line.text);
    }
  };

  // A member without a match clock counts as not finished, so the round ends here only when each
  // local member has seen the end.
  auto allFinished = [&] {
    for (SimMember& p : players) {
      auto* t = p.Get<qn_MatchTimeManager>();
      if (!t || !t->isFinish) return false;
    }
    return true;
  };
  const std::vector<std::string> teamNames = watcher.On([] {
    const qn_GameData& gd = qn_GameData::Instance();
    return std::vector<std::string>{gd.Team1Name, gd.Team2Name};
  });
  // Members in other processes: their autopilots' shot and hit counts, as
  // their player properties last showed them, by member name.
  constexpr const char* kShotsKey = "simShots";
  constexpr const char* kHitsKey = "simHits";
  std::map<std::string, std::pair<int, int>> remoteCounters;
  // One round's outcome as the members' counters and the room hold it.
  auto readRound = [&] {
    RoundResult round;
    round.teamScores = TeamScores(watcher);
    for (int i = 0; i < o.players; ++i) {
      const std::string name = "Player" + std::to_string(i + 1);
      // Local members are read on their own device. Those of other processes are looked up by
      // nickname in the watcher's player list.
      auto local = std::find_if(players.begin(), players.end(), [&](const SimMember& p) { return p.name == name; });
      // A member of another process, as the watcher's room shows it.
      SimMember& reader = local != players.end() ? *local : watcher;
      round.actors.push_back(reader.On([&] {
        ActorResult r;
        const NetPlayer* me = nullptr;
        if (local != players.end()) {
          me = reader.client->localPlayer();
        } else {
          for (const NetPlayer* p : reader.client->playerList())
            if (p->nickName == name) me = p;
        }
        r.name = name;
        r.side = local != players.end() ? MatchNet::LocalTeam() : (me ? MatchNet::PlayerTeam(*me) : Team::None);
        // Left empty in free-for-all and for members without a side; the totals at the end rely on
        // that to keep an earlier team.
        if (!ffa && (r.side == Team::Team1 || r.side == Team::Team2)) r.team = MatchNet::TeamName(r.side);
        r.kills = qn_Extensions::GetKills(me);
        r.deaths = qn_Extensions::GetDeaths(me);
        r.score = qn_Extensions::GetPlayerScore(me);
        if (me && local == players.end()) {
          const int32_t* shots = me->properties.TryGet<int32_t>(kShotsKey);
          const int32_t* hits = me->properties.TryGet<int32_t>(kHitsKey);
          // Overwritten only by a complete, non-negative pair, so the last good counts remain if
          // the member's properties are gone at a later reading.
          if (shots && hits && *shots >= 0 && *hits >= 0) remoteCounters[name] = {*shots, *hits};
        }
        return r;
      }));
    }
    // The bots, as the master's statistics hold them.
    watcher.On([&] {
      if (qn_AIMananger* bots = qn_AIMananger::Instance())
        for (const BotsStats& b : bots->BotsStatistics) {
          ActorResult r;
          r.name = b.Name;
          r.bot = true;
          r.side = b.Team;
          if (!ffa && (b.Team == Team::Team1 || b.Team == Team::Team2)) r.team = MatchNet::TeamName(b.Team);
          r.kills = b.Kills, r.deaths = b.Deaths, r.score = b.Score;
          round.actors.push_back(r);
        }
      return 0;
    });
    // In free-for-all the bots compete for the win too, which is why they are added to the actors
    // before this.
    round.winner = ffa ? BestActor(round.actors) : TeamWinner(teamNames, round.teamScores);
    return round;
  };
  // Rounds fired by each bot, read from its gun on the master as the
  // autopilots read their ammunition panels.
  struct BotGun {
    // Used only to tell whether the bot still has the same body; it is compared and not followed.
    const void* body = nullptr;
    int bullets = 0;
  };
  std::map<std::string, BotGun> botGuns;
  std::map<std::string, int> botShots;
  auto countBotShots = [&] {
    watcher.On([&] {
      qn_AIMananger* bots = qn_AIMananger::Instance();
      if (!bots) return 0;
      for (const Ref<qn_AIShooterAgent>& ref : bots->AllBots) {
        qn_AIShooterAgent* agent = ref.get();
        qn_AIShooterWeapon* gun = agent ? agent->weapon() : nullptr;
        if (!gun) continue;
        BotGun& last = botGuns[agent->AIName()];
        // A drop from 30 to 27 bullets on the same body counts three rounds. A reload raises the
        // number and a new body has nothing to compare with, so both just set a new starting
        // point.
        if (last.body == agent && gun->bullets < last.bullets) botShots[agent->AIName()] += last.bullets - gun->bullets;
        last = {agent, gun->bullets};
      }
      return 0;
    });
  };
  // This process's members write their counts for the watcher of another
  // process once a second.
  std::vector<std::pair<int, int>> written(players.size(), {-1, -1});
  double nextCounters = sim.now();
  auto writeCounters = [&](bool now) {
    // Members 0 and 1 write nothing, because their process holds the watcher that would read it.
    if (o.member <= 1 || (!now && sim.now() < nextCounters)) return;
    nextCounters = sim.now() + 1.0;
    for (size_t i = 0; i < players.size(); ++i) {
      const Autopilot::Counters& c = pilots[i]->counters();
      // Counts that have not changed are not sent again. Outside the room they are not marked as
      // written either, so a later call tries again.
      if (written[i] == std::make_pair(c.shots, c.hits) || !players[i].client->inRoom()) continue;
      written[i] = {c.shots, c.hits};
      players[i].On([&] {
        return players[i].client->SetLocalPlayerProperties(NetTable{{kShotsKey, c.shots}, {kHitsKey, c.hits}});
      });
    }
  };
  // Points may still settle after the end: a round's outcome is read for as
  // long as its final panel shows, and kept when the next round starts.
  RoundResult shown;
  bool wasFinished = false;
  double nextProgress = sim.now() + 1.0;
  // Each round gets 30 seconds on top of its time, and the match another 30: three rounds of 300 s
  // may take 1020 virtual seconds.
  const double deadline = sim.now() + (o.roundSeconds + 30.0) * o.rounds + 30.0;
  // The difference between the two clocks at the start. If 2.0 s were simulated in 1.5 s of wall
  // time, the loop is 0.5 s ahead and sleeps that long.
  const double paceFrom = WallNow() - sim.now();
  while (sim.now() < deadline) {
    if (o.realtime) {
      const double ahead = sim.now() - (WallNow() - paceFrom);
      if (ahead > 0) std::this_thread::sleep_for(std::chrono::duration<double>(ahead));
    }
    sim.Step(kFrame);
    readFeed();
    // Done after every step, because shots fired and reloaded between two readings would not show
    // as a drop.
    countBotShots();
    recordTick();
    const bool finished = allFinished();
    writeCounters(finished && !wasFinished);  // the final counts at once
    // True in the one step where the last local member finishes, so a round is counted once
    // however long its panel stays up.
    if (finished && !wasFinished) {
      ++result.roundsPlayed;
      // The final panel as it first shows, with its countdown.
      if (auto* hud = watcher.Get<qn_MatchHud>()) {
        result.finalTitle = hud->Value("finalTitle");
        if (std::string count = hud->Value("afterRound"); !count.empty()) result.finalTitle += " " + count + " s";
        result.finalLine = hud->Value("finalLine");
      }
    }
    if (finished) shown = readRound();
    // The members' clocks are running again, so the next round has begun and the last reading of
    // the previous one is final.
    if (!finished && wasFinished) result.rounds.push_back(shown);
    wasFinished = finished;
    // Leaves before the last round is stored; it is read again below after its messages have
    // settled.
    if (result.roundsPlayed >= o.rounds) break;
    if (observer.progress && sim.now() >= nextProgress) {
      nextProgress += 1.0;
      auto* hud = watcher.Get<qn_MatchHud>();
      observer.progress(sim.now(), hud ? hud->Value("time") : std::string(), TeamScores(watcher), result.kills.size());
    }
  }
  result.finished = result.roundsPlayed >= o.rounds;
  writeCounters(true);
  // Let the last messages land.
  sim.RunFor(1.0, kFrame);
  readFeed();
  // A round cut off by the deadline is not added, so the totals cover finished rounds only.
  if (result.finished) result.rounds.push_back(readRound());

  // Every local member should hold the same scores by now; one that differs clears scoresAgree.
  const std::vector<int> scores = TeamScores(watcher);
  for (SimMember& p : players)
    if (TeamScores(p) != scores) result.scoresAgree = false;
  // The whole run: counters summed over the rounds, the winner of the most rounds.
  for (const RoundResult& round : result.rounds)
    for (const ActorResult& r : round.actors) {
      // Actors are matched by name, so a member or bot missing from some rounds still gets a
      // single entry with its sums.
      auto it = std::find_if(result.actors.begin(), result.actors.end(),
                             [&](const ActorResult& a) { return a.name == r.name; });
      if (it == result.actors.end()) {
        it = result.actors.insert(result.actors.end(), ActorResult{});
        it->name = r.name;
        it->bot = r.bot;
      }
      // The latest round with a team decides; a round without one leaves the earlier team in
      // place.
      if (!r.team.empty()) it->team = r.team, it->side = r.side;
      it->kills += r.kills, it->deaths += r.deaths, it->score += r.score;
    }
  for (ActorResult& a : result.actors) {
    if (a.bot) {
      a.shots = botShots[a.name];
      a.hits = -1;  // a bot has no hit marker to count from
      continue;
    }
    // Autopilot counters run over the whole match, so they are taken once here and not summed per
    // round.
    for (size_t i = 0; i < players.size(); ++i)
      if (players[i].name == a.name) a.shots = pilots[i]->counters().shots, a.hits = pilots[i]->counters().hits;
    if (auto it = remoteCounters.find(a.name); it != remoteCounters.end())
      a.shots = it->second.first, a.hits = it->second.second;
  }
  // In free-for-all both lists stay empty, which callers use to tell that there is no team score.
  if (!ffa) {
    result.teamNames = teamNames;
    result.teamScores = {0, 0};
    for (const RoundResult& round : result.rounds)
      for (size_t t = 0; t < 2; ++t) result.teamScores[t] += round.teamScores[t];
  }
  if (result.rounds.size() == 1) {
    result.winner = result.rounds.front().winner;
  } else {
    // Rounds are won, not points added: 2 wins against 1 decide the match, 2 against 2 are a draw.
    // Drawn rounds are taken out first so that "draw" cannot compete as a name.
    std::map<std::string, int> wins;
    for (const RoundResult& round : result.rounds) ++wins[round.winner];
    wins.erase("draw");
    result.winner = "draw";
    int most = 0;
    for (const auto& [who, n] : wins)
      if (n > most) most = n, result.winner = who;
      else if (n == most) result.winner = "draw";
  }
  // Per weapon: kills from the feed, shots and hits from the players' screens.
  std::map<int, WeaponResult> weapons;
  // The feed also holds kills made by bots, while the shots and hits added below come from this
  // process's autopilots alone.
  for (const KillRecord& k : result.kills) {
    ++weapons[k.gunID].kills;
    if (k.headShot) ++weapons[k.gunID].headShots;
  }
  for (auto& pilot : pilots)
    for (const auto& [gun, c] : pilot->weaponCounters()) {
      weapons[gun].shots += c.shots;
      weapons[gun].hits += c.hits;
    }
  for (auto& [gun, w] : weapons) {
    // A plain copy, because a structured binding cannot portably be captured by a lambda.
    const int id = gun;
    w.name = watcher.On([&] { return WeaponName(id); });
    result.weapons.push_back(w);
  }
  if (recorder) {
    std::vector<ReplayActor> actors;
    // Colours come back in the order of result.actors, so the index pairs them below.
    const std::vector<std::string> colours = watcher.On([&] { return ActorColours(ffa, result.actors); });
    for (size_t i = 0; i < result.actors.size(); ++i)
      actors.push_back({result.actors[i].name, result.actors[i].team, colours[i], result.actors[i].bot});
    const int t1 = result.teamScores.empty() ? 0 : result.teamScores[0];
    const int t2 = result.teamScores.empty() ? 0 : result.teamScores[1];
    result.replay = recorder->Finish(actors, result.winner, t1, t2);
  }
  // Collected after everything has run, so errors from the settling second are included. Only
  // devices of this process are covered.
  for (SimMember& p : players)
    for (const LogEntry& e : p.device->log().entries())
      if (e.level == LogLevel::Error) result.errors.push_back("[" + p.name + "] " + e.message);
  // The autopilots were built on devices of this match and their callbacks refer to the recorder,
  // so they are released while both still exist.
  pilots.clear();
  result.simSeconds = sim.now();
  result.wallSeconds = WallNow() - wallStart;
  return result;
}

}  // namespace Kelt
