/*
 * Runs the bots of a match: bodies, team places, respawns and statistics. The master client spawns
 * them and sends changes by remote call, which other clients apply to their own BotsStatistics. A
 * bot's name ties together its record, slot and body. A death goes from OnBotDeath into the
 * SpawningBots queue, which Update drains through RespawnFront into SpawnBody. AllBots and
 * AllBotsTransforms are matched by index, so they must change together. After a change of master,
 * the new one rebuilds slots, live lists and queue from the bodies and records it has.
 */
#include "bots/qn_AIMananger.h"

#include "bots/qn_AIShooterAgent.h"
#include "bots/qn_AIShooterHealth.h"
#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/net_call.h"
#include "core/network_callbacks.h"
#include "core/properties_keys.h"
#include "core/team_wire.h"
#include "hud/qn_MatchHud.h"
#include "match/match_net.h"
#include "match/qn_FreeForAll.h"
#include "match/qn_GameManager.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <algorithm>
#include <limits>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AIMananger);

namespace {
// These bytes travel between clients, so all of them must agree on the values. RpcSyncBotStat
// accepts the range from kCmdKill to kCmdView; a new command has to widen that range as well as
// the switch.
constexpr uint8_t kCmdKill = 0, kCmdDeath = 1, kCmdRemove = 2, kCmdView = 3;
constexpr size_t kMaxSnapshotBytes = 64 * 1024;

struct BotEvents {
  qn_Event<const std::vector<BotsStats>&> statsReceived;
  qn_Event<const BotsStats&> statUpdate;
};
DeviceStatic<BotEvents> botEvents;

// Tests for the "(die)" mark in an object's name; GetOtherBots uses it to leave such bodies out.
bool HasName(const std::string& objectName) { return objectName.find("(die)") != std::string::npos; }
}  // namespace

qn_Event<const std::vector<BotsStats>&>& qn_AIMananger::OnMaterStatsReceived() { return botEvents->statsReceived; }
qn_Event<const BotsStats&>& qn_AIMananger::OnBotStatUpdate() { return botEvents->statUpdate; }
qn_AIMananger* qn_AIMananger::Instance() { return FindInstance<qn_AIMananger>(); }

// --- lifecycle ---------------------------------------------------------------

void qn_AIMananger::Awake() {
  GameManager = qn_GameManager::Instance();
  BotsNames.assign(qn_GameTexts::RandomNames.begin(), qn_GameTexts::RandomNames.end());
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcSyncAllBotsStats), [this](NetArgs a, const NetMessageInfo& i) { RpcSyncAllBotsStats(a, i); });
    v->AddRpc(std::string(kRpcSyncBotStat), [this](NetArgs a, const NetMessageInfo& i) { RpcSyncBotStat(a, i); });
  } else {
    Debug::LogError("qn_AIMananger needs a NetworkView on its object");
  }
  NetworkClient& c = MatchNet::Client();
  if (c.inRoom()) {
    // A room without this property counts as having no bots.
    BotsActive = MatchNet::RoomBool("rWb").value_or(false);
    // The room's size replaces the configured number of bots, unless the room states no positive
    // limit.
    if (const NetRoom* room = c.room(); room && room->maxPlayers > 0) NumberOfBots = room->maxPlayers;
  }
}

void qn_AIMananger::OnEnable() {
  // The flag keeps a repeated call from adding the handlers twice, which would run each of them
  // twice per event.
  if (subscribed_) return;
  subscribed_ = true;
  qn_NetworkCallbacks::PlayerPropertiesUpdate().Add<&qn_AIMananger::OnPlayerPropertiesUpdate>(this);
  qn_NetworkCallbacks::PlayerEnteredRoom().Add<&qn_AIMananger::OnPlayerEnteredRoom>(this);
  qn_NetworkCallbacks::MasterClientSwitched().Add<&qn_AIMananger::OnMasterClientSwitched>(this);
}

void qn_AIMananger::OnDisable() {
  if (!subscribed_) return;
  subscribed_ = false;
  qn_NetworkCallbacks::PlayerPropertiesUpdate().Remove<&qn_AIMananger::OnPlayerPropertiesUpdate>(this);
  qn_NetworkCallbacks::PlayerEnteredRoom().Remove<&qn_AIMananger::OnPlayerEnteredRoom>(this);
  qn_NetworkCallbacks::MasterClientSwitched().Remove<&qn_AIMananger::OnMasterClientSwitched>(this);
}

void qn_AIMananger::Start() {
  FirstSpawn();
  if (qn_GameData::Instance().lobbyJoinMethod == LobbyJoinMethod::WaitingRoom && MatchNet::IsMaster())
    qn_Extensions::InvokeAfter(*this, 2.f, [this] { SyncBotsDataToAllOthers(); });
}

// --- places -------------------------------------------------------------------

void qn_AIMananger::FirstSpawn() {
  if (!MatchNet::IsMaster()) return;
  // Slots come before the first spawn, because SpawnBody books each new bot into one through
  // CheckPlayerSlot.
  SetUpSlots();
  if (!BotsActive) return;
  if (isOneTeamMode()) {
    // A failed spawn ends the loop: with no names or spawn points left, the next try would fail
    // too.
    for (int i = 0; i < NumberOfBots; ++i)
      if (!SpawnBot(nullptr, Team::None)) break;
    return;
  }
  if (NumberOfBots < 2) return;
  // Integer division: 7 gives 3 bots a side, 6 in all.
  const int half = NumberOfBots / 2;
  for (Team t : {Team::Team1, Team::Team2})
    for (int i = 0; i < half; ++i)
      if (!SpawnBot(nullptr, t)) break;
}

void qn_AIMananger::SetUpSlots() {
  if (isOneTeamMode() || NumberOfBots < 2) return;
  const int half = NumberOfBots / 2;
  // This appends, so a caller that rebuilds the places has to clear both lists first, as
  // OnMasterClientSwitched does.
  Team1PlayersSlots.insert(Team1PlayersSlots.end(), static_cast<size_t>(half), PlayersSlots{});
  Team2PlayersSlots.insert(Team2PlayersSlots.end(), static_cast<size_t>(half), PlayersSlots{});
}

bool qn_AIMananger::CheckPlayerSlot(const qn_AIShooterAgent& agent, Team team) {
  if (isOneTeamMode()) return true;
  if (team != Team::Team1 && team != Team::Team2) return true;
  auto& slots = SlotsOf(team);
  // Looking for the bot's own name first makes the call repeatable: a bot that already has a place
  // does not take a second one.
  for (auto& s : slots)
    if (s.Bot == agent.AIName()) return true;
  for (auto& s : slots)
    if (s.Player.empty() && s.Bot.empty()) {
      s.Bot = agent.AIName();
      return true;
    }
  return false;
}

bool qn_AIMananger::hasSpaceInTeamForBot(Team team) const {
  for (auto& s : SlotsOf(team))
    if (s.Player.empty() && s.Bot.empty()) return true;
  return false;
}

bool qn_AIMananger::hasSpaceInTeam(Team team) const {
  // A slot held by a bot still counts as space here, unlike in hasSpaceInTeamForBot, because a
  // joining player replaces the bot.
  for (auto& s : SlotsOf(team))
    if (s.Player.empty()) return true;
  return false;
}

// --- spawning -----------------------------------------------------------------

int qn_AIMananger::DrawNameIndex() {
  // A name equal to a member's nickname is never given (the kill feed tells
  // bots from members by name).
  std::erase_if(BotsNames, [](const std::string& n) { return MatchNet::IsMemberName("BOT " + n); });
  if (BotsNames.empty()) {
    if (!namesExhaustedLogged_) Debug::LogWarning("No bot names left: no more bots are created");
    namesExhaustedLogged_ = true;
    return -1;
  }
  // The name is only chosen here. SpawnBody erases it by this index, so BotsNames must not change
  // between the two calls.
  return Random::Range(0, static_cast<int>(BotsNames.size()));
}

qn_AIShooterAgent* qn_AIMananger::SpawnBot(qn_AIShooterAgent* agent, Team team) {
  if (!agent) {
    const int index = DrawNameIndex();
    if (index < 0) return nullptr;
    return SpawnBody("BOT " + BotsNames[static_cast<size_t>(index)], team, false, index);
  }
  // A given agent means a respawn: the new body takes over its name and team, and the index -1
  // says that no name is used up.
  const std::string name = agent->AIName();
  const Team t = agent->AITeam;
  return SpawnBody(name, t, true, -1);
}

qn_AIShooterAgent* qn_AIMananger::AddBot(Team team) {
  if (!MatchNet::IsMaster()) return nullptr;
  // A full team grows by one slot, so that the added bot finds a place when SpawnBody books it.
  if (!isOneTeamMode() && (team == Team::Team1 || team == Team::Team2) && !hasSpaceInTeamForBot(team))
    SlotsOf(team).push_back(PlayersSlots{});
  return SpawnBot(nullptr, isOneTeamMode() ? Team::None : team);
}

qn_AIShooterAgent* qn_AIMananger::SpawnBody(const std::string& name, Team team, bool isRespawn, int nameIndex) {
  qn_GameManager* gm = GameManager.get();
  // The manager may not have existed yet when Awake looked for it, so an empty reference is looked
  // up again.
  if (!gm) GameManager = gm = qn_GameManager::Instance();
  const qn_GameData& gd = qn_GameData::Instance();
  const std::string& templateName = team == Team::Team2 ? gd.BotTeam2 : gd.BotTeam1;
  Transform* point = gm ? gm->GetAnSpawnPoint() : nullptr;
  if (!isOneTeamMode()) {
    // Only a respawn has to prove its place before the body is made. A new bot is booked further
    // down, once its body exists.
    if (isRespawn) {
      if (team == Team::None) Debug::LogError("This bot has not team");
      // The respawning bot keeps its place or finds none: a player took it.
      bool hasPlace = false;
      if (team == Team::Team1 || team == Team::Team2) {
        auto& slots = SlotsOf(team);
        for (auto& s : slots) hasPlace = hasPlace || s.Bot == name;
        if (!hasPlace)
          for (auto& s : slots)
            if (!hasPlace && s.Player.empty() && s.Bot.empty()) {
              s.Bot = name;
              hasPlace = true;
            }
      } else {
        hasPlace = true;
      }
      if (!hasPlace) {
        // The bot leaves the match together with its record. RespawnFront takes a missing record
        // as the sign not to bring a bot back.
        std::erase_if(BotsStatistics, [&](const BotsStats& s) { return s.Name == name; });
        return nullptr;
      }
    }
    if (gm) point = gm->GetAnTeamSpawnPoint(team, true);
  }
  if (!point) {
    if (!noSpawnLogged_) Debug::LogWarning("No spawn point for bots: the bot is not spawned");
    noSpawnLogged_ = true;
    return nullptr;
  }
  NetworkClient& c = MatchNet::Client();
  GameObject* body = c.InstantiateRoomObject(templateName, point->position(), point->rotation(),
                                             {NetValue(name), TeamWire::ToValue(team)});
  qn_AIShooterAgent* newAgent = body ? body->GetComponent<qn_AIShooterAgent>() : nullptr;
  if (!newAgent) {
    // A body without the agent component is useless as a bot, so it is removed from the network as
    // well.
    if (body) c.Destroy(*body);
    Debug::LogWarning("The bot template " + templateName + " could not be made");
    return nullptr;
  }
  const int viewID = newAgent->networkView() ? newAgent->networkView()->viewID : 0;
  newAgent->SetAIName(name);
  newAgent->AITeam = team;
  if (isRespawn) {
    // The new body has a new view id, so the record is pointed at it here and, through kCmdView,
    // on the other clients. Kills and deaths are kept.
    if (BotsStats* s = FindStat(name)) s->ViewID = viewID;
    if (NetworkView* v = networkView())
      v->RPC(kRpcSyncBotStat, RpcTarget::Others, {NetValue(name), NetValue(int32_t{viewID}), NetValue(kCmdView)});
  } else {
    // The name leaves the pool only now, so a spawn that failed earlier has not used one up.
    if (nameIndex >= 0) BotsNames.erase(BotsNames.begin() + nameIndex);
    BotsStats s;
    s.Name = name;
    s.Team = team;
    s.ViewID = viewID;
    BotsStatistics.push_back(s);
    CheckPlayerSlot(*newAgent, team);
  }
  if (BotsStats* s = FindStat(name)) newAgent->BotStat = *s;
  // Name, team and statistics are set before Init, and the actor record is built and announced
  // after it.
  newAgent->Init();
  KeltPlayer record = newAgent->BuildPlayer(true);
  qn_EventHandler::OnRemoteActorChange(name, &record, true);
  AllBots.emplace_back(newAgent);
  AllBotsTransforms.emplace_back(newAgent->AimTarget.get());
  return newAgent;
}

void qn_AIMananger::RemoveFromLive(const qn_AIShooterAgent* agent) {
  // No step forward after an erase, because the next entry moves into index i. The transform at
  // the same index goes too, which keeps the lists matched; references to bodies already gone are
  // swept out on the way.
  for (size_t i = 0; i < AllBots.size();) {
    if (!AllBots[i] || AllBots[i].raw() == agent) {
      AllBots.erase(AllBots.begin() + static_cast<std::ptrdiff_t>(i));
      if (i < AllBotsTransforms.size()) AllBotsTransforms.erase(AllBotsTransforms.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void qn_AIMananger::QueueRespawn(qn_AIShooterAgent* agent, const std::string& name, Team team) {
  for (auto& p : SpawningBots)
    if (p.name == name) return;  // one respawn per bot
  const float wait = qn_GameData::Instance().PlayerRespawnTime;
  // Entries are appended with the same wait, so the queue stays sorted by due time and looking at
  // the front is enough. With a wait of 5, deaths at 10 and 12 fall due at 15 and 17.
  SpawningBots.push_back(PendingBot{agent, name, team, Time::time() + wait});
}

void qn_AIMananger::OnBotDeath(qn_AIShooterAgent& agent, qn_AIShooterAgent* /*killer*/) {
  // The dead bot leaves the live lists before the others check their targets, so GetOtherBots no
  // longer offers it to them.
  RemoveFromLive(&agent);
  for (auto& b : AllBots)
    if (qn_AIShooterAgent* a = b.get()) a->CheckTargets();
  QueueRespawn(&agent, agent.AIName(), agent.AITeam);
}

void qn_AIMananger::SpawnPendingBot() {
  // Every waiting bot whose time has come, oldest first.
  while (!SpawningBots.empty() && SpawningBots.front().due <= Time::time()) RespawnFront();
}

// The respawns are polled, not scheduled calls: a master hand-over must not
// lose the wait of a bot that died just before it.
void qn_AIMananger::Update() {
  if (!SpawningBots.empty() && SpawningBots.front().due <= Time::time()) SpawnPendingBot();
}

void qn_AIMananger::RespawnFront() {
  if (SpawningBots.empty()) return;
  // The entry leaves the queue whatever happens: a body that is gone
  // respawns from its record, so the queue never jams.
  PendingBot next = std::move(SpawningBots.front());
  SpawningBots.pop_front();
  // Tested after the pop, so a client that has lost the master role empties its queue without
  // spawning anything.
  if (!MatchNet::IsMaster()) return;
  qn_AIShooterAgent* old = next.agent.get();
  if (!FindStat(next.name)) {
    // The record went (a player took the place): the bot is not respawned.
    if (old) MatchNet::Client().Destroy(old->gameObject());
    return;
  }
  for (auto& b : AllBots)
    if (b && b->AIName() == next.name && !b->death) return;  // already back
  SpawnBody(next.name, next.team, true, -1);
  // Over the network: a dead body must not stay in the room's cache and
  // come back for a member who joins later.
  if (old && !MatchNet::Client().Destroy(old->gameObject())) Kelt::Destroy(&old->gameObject());
}

void qn_AIMananger::GetOtherBots(const Transform& bot, Team team, std::vector<Ref<Transform>>& out) const {
  const Transform& me = const_cast<Transform&>(bot).root();
  const bool ffa = const_cast<qn_AIMananger*>(this)->isOneTeamMode();
  // Matches are appended to out, which is not cleared here. With teams, the agent at the same
  // index decides: the dead, teammates and bots without a team are skipped. In a one-team mode
  // every other bot is a target.
  for (size_t i = 0; i < AllBotsTransforms.size(); ++i) {
    Transform* t = AllBotsTransforms[i].get();
    if (!t) continue;
    Transform& root = t->root();
    if (&root == &me || HasName(root.gameObject().name())) continue;
    if (!ffa) {
      qn_AIShooterAgent* a = i < AllBots.size() ? AllBots[i].get() : nullptr;
      if (!a || a->death || a->AITeam == team || a->AITeam == Team::None) continue;
    }
    out.emplace_back(t);
  }
}

// --- statistics ---------------------------------------------------------------

BotsStats* qn_AIMananger::FindStat(std::string_view name) {
  // The result points into the vector, so it is good only until a record is added or removed or a
  // snapshot replaces the table.
  for (auto& s : BotsStatistics)
    if (s.Name == name) return &s;
  return nullptr;
}

void qn_AIMananger::CheckBotGoal() {
  qn_GameManager* gm = GameManager.get();
  if (!gm) return;
  // In any other mode the cast gives null and nothing happens.
  if (auto* ffa = dynamic_cast<qn_FreeForAll*>(gm->GameModeLogic())) ffa->CheckBotGoal();
}

void qn_AIMananger::SetBotKill(const std::string& killer) {
  if (!MatchNet::IsMaster()) return;
  BotsStats* s = FindStat(killer);
  if (!s) return;
  s->Kills += 1;
  s->Score += qn_GameData::Instance().ScoreReward.ScorePerKill;
  const Team team = s->Team;
  // The message carries the event, not the totals. Each client adds the kill and its own
  // ScorePerKill, so that setting has to match for the scores to agree.
  if (NetworkView* v = networkView())
    v->RPC(kRpcSyncBotStat, RpcTarget::Others, {NetValue(killer), NetValue(int32_t{0}), NetValue(kCmdKill)});
  if (qn_GameManager* gm = GameManager.get()) {
    gm->SetPoint(1, GameMode::FFA, Team::All);
    gm->SetPoint(1, GameMode::TDM, team);
  }
  CheckBotGoal();
}

void qn_AIMananger::SetBotDeath(const std::string& killed) {
  if (!MatchNet::IsMaster()) return;
  BotsStats* s = FindStat(killed);
  if (!s) return;
  s->Deaths += 1;
  if (NetworkView* v = networkView())
    v->RPC(kRpcSyncBotStat, RpcTarget::Others, {NetValue(killed), NetValue(int32_t{0}), NetValue(kCmdDeath)});
}

void qn_AIMananger::UpdateBotView(const qn_AIShooterAgent& bot, int viewID) {
  if (BotsStats* s = FindStat(bot.AIName())) s->ViewID = viewID;
}

qn_AIShooterAgent* qn_AIMananger::GetBot(int viewID) const {
  for (auto& b : AllBots)
    if (qn_AIShooterAgent* a = b.get())
      if (NetworkView* v = a->networkView(); v && v->viewID == viewID) return a;
  return nullptr;
}

void qn_AIMananger::DeleteBot(const std::string& name) {
  const auto it = std::find_if(BotsStatistics.begin(), BotsStatistics.end(), [&](auto& s) { return s.Name == name; });
  // An unknown name ends here, so deleting a bot twice sends no second message.
  if (it == BotsStatistics.end()) return;
  BotsStatistics.erase(it);
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->RemoveUIBot(name);
  if (NetworkView* v = networkView())
    v->RPC(kRpcSyncBotStat, RpcTarget::Others, {NetValue(name), NetValue(int32_t{0}), NetValue(kCmdRemove)});
}

BotsStats qn_AIMananger::GetBotWithMoreKills() const {
  if (BotsStatistics.empty()) {
    // A stand-alone "None" entry for callers that want a value in any case; BestBot tests for an
    // empty table first and returns false instead.
    BotsStats none;
    none.Name = "None";
    return none;
  }
  const BotsStats* best = &BotsStatistics.front();
  // Strictly greater, so a tie goes to the earlier record: with kills of 4, 7 and 7 the second bot
  // is returned.
  for (auto& s : BotsStatistics)
    if (s.Kills > best->Kills) best = &s;
  return *best;
}

std::string qn_AIMananger::GetCompiledBotsData() const { return BotsStatsText::Compile(BotsStatistics); }

void qn_AIMananger::SyncBotsDataToAllOthers() {
  if (!MatchNet::IsMaster()) return;
  if (NetworkView* v = networkView()) v->RPC(kRpcSyncAllBotsStats, RpcTarget::Others, {NetValue(GetCompiledBotsData())});
}

bool qn_AIMananger::hasBots() const { return BotsActive && !BotsStatistics.empty(); }

bool qn_AIMananger::BestBot(std::string& name, int& kills) const {
  if (BotsStatistics.empty()) return false;
  const BotsStats best = GetBotWithMoreKills();
  name = best.Name;
  kills = best.Kills;
  return true;
}

void qn_AIMananger::OnNewRound() {
  if (!MatchNet::IsMaster()) return;
  // The records stay and only their counts return to zero; one full snapshot then replaces a
  // message per bot.
  for (auto& s : BotsStatistics) s.Kills = s.Deaths = s.Score = 0;
  SyncBotsDataToAllOthers();
}

// --- remote calls -------------------------------------------------------------

void qn_AIMananger::RpcSyncAllBotsStats(NetArgs args, const NetMessageInfo& info) {
  NetCall call("SyncAllBotsStats", args, info);
  // Only the master's table is accepted, and the text is used only after Decoded has confirmed the
  // read.
  if (!call.FromMaster()) return;
  const std::string text = call.Text("snapshot", kMaxSnapshotBytes);
  if (!call.Decoded()) return;
  ApplySnapshot(text);
}

void qn_AIMananger::ApplySnapshot(std::string_view text) {
  std::vector<std::string> dropped;
  // The whole table is replaced, so pointers from FindStat end here. Malformed records are left
  // out and logged, cut to 80 bytes, while the others are kept.
  BotsStatistics = BotsStatsText::Parse(text, &dropped);
  for (auto& d : dropped) Debug::LogWarning("SyncAllBotsStats: dropped a malformed bot record: " + d.substr(0, 80));
  Debug::Log("Received bot info count: " + std::to_string(BotsStatistics.size()));
  OnMaterStatsReceived().Raise(BotsStatistics);
  hasMasterInfo = true;
  // The totals received may already reach the goal without a further kill message to start this
  // test.
  CheckBotGoal();
}

void qn_AIMananger::RpcSyncBotStat(NetArgs args, const NetMessageInfo& info) {
  NetCall call("SyncBotStat", args, info);
  if (!call.FromMaster()) return;
  // The reads follow the order in which the senders pack the values: name, number, command. The
  // number has a meaning only for kCmdView and is 0 otherwise.
  const std::string name = call.Text("botName", BotsStatsText::kMaxNameBytes);
  const int32_t value = call.Int("value", 0, std::numeric_limits<int32_t>::max());
  const uint8_t cmd = call.Byte("cmd", kCmdKill, kCmdView);
  if (!call.Decoded()) return;
  BotsStats* s = FindStat(name);
  if (!s) return;
  switch (cmd) {
    case kCmdKill:
      s->Kills += 1;
      s->Score += qn_GameData::Instance().ScoreReward.ScorePerKill;
      CheckBotGoal();
      break;
    case kCmdDeath:
      s->Deaths += 1;
      break;
    case kCmdRemove:
      if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->RemoveUIBot(name);
      // This frees the record that s points to, so s must not be used after it.
      std::erase_if(BotsStatistics, [&](const BotsStats& r) { return r.Name == name; });
      break;
    case kCmdView: {
      s->ViewID = value;
      // Listeners get a copy, since one that changes BotsStatistics could leave s pointing at
      // nothing.
      const BotsStats copy = *s;
      OnBotStatUpdate().Raise(copy);
      break;
    }
    default:
      break;
  }
}

// --- callbacks ----------------------------------------------------------------

void qn_AIMananger::OnPlayerPropertiesUpdate(const NetPlayer& player, const NetTable& changed) {
  if (isOneTeamMode() || !BotsActive) return;
  const NetValue* teamValue = changed.Find(PropertiesKeys::TeamKey);
  // Updates that don't touch the team, such as a change of score, end here.
  if (!teamValue) return;
  const std::optional<Team> team = TeamWire::FromProperty(teamValue);
  if (!team || (*team != Team::Team1 && *team != Team::Team2)) return;
  auto& slots = SlotsOf(*team);
  // A player who already has a place on this team keeps it; a repeated update must not take a
  // second one.
  for (auto& s : slots)
    if (s.Player == player.nickName) return;
  std::string botName;
  for (auto& s : slots)
    if (s.Player.empty()) {
      botName = s.Bot;
      // Deleting the record also stops a respawn that is still queued, because RespawnFront finds
      // no entry for the name.
      if (!botName.empty()) DeleteBot(botName);
      s.Player = player.nickName;
      s.Bot.clear();
      break;
    }
  // The live body is removed at once only when the master's own player first takes a bot's place.
  // In other cases a body still alive here loses its record, and RespawnFront destroys it after
  // its death instead of bringing it back.
  if (player.isMasterClient && MatchNet::IsMaster() && !isMasterAlredyInTeam && !botName.empty()) {
    for (auto& b : AllBots)
      if (qn_AIShooterAgent* a = b.get(); a && a->AIName() == botName) {
        if (qn_AIShooterHealth* h = a->health()) h->DestroyBot();
        // This erases from the list being looped over, so the loop has to end with the break
        // below.
        RemoveFromLive(a);
        MatchNet::Client().Destroy(a->gameObject());
        break;
      }
    isMasterAlredyInTeam = true;
  }
}

void qn_AIMananger::OnPlayerEnteredRoom(const NetPlayer& player) {
  if (!MatchNet::IsMaster()) return;
  // Sent to the newcomer alone; the others already follow the single changes.
  if (NetworkView* v = networkView()) v->RPC(kRpcSyncAllBotsStats, player.actorNumber, {NetValue(GetCompiledBotsData())});
}

void qn_AIMananger::OnMasterClientSwitched(const NetPlayer& /*newMaster*/) {
  if (!MatchNet::IsMaster()) return;
  // Places from what the room shows now: the members' teams, then the bots
  // that have a record.
  Team1PlayersSlots.clear();
  Team2PlayersSlots.clear();
  SetUpSlots();
  if (!isOneTeamMode()) {
    // Members are seated before bots, so that a bot can't book a place that belongs to a player.
    for (const NetPlayer* p : MatchNet::Client().playerList()) {
      const Team t = MatchNet::PlayerTeam(*p);
      if (t != Team::Team1 && t != Team::Team2) continue;
      for (auto& s : SlotsOf(t))
        if (s.Player.empty() && s.Bot.empty()) {
          s.Player = p->nickName;
          break;
        }
    }
  }
  AllBots.clear();
  AllBotsTransforms.clear();
  std::vector<qn_AIShooterAgent*> bodies = FindObjectsOfType<qn_AIShooterAgent>(true);
  // Names that have a live body. The list exposes duplicates in this loop and shows the next one
  // which bots still have to come back.
  std::vector<std::string> alive;
  for (qn_AIShooterAgent* a : bodies) {
    if (a->death) continue;
    const BotsStats* s = FindStat(a->AIName());
    const bool duplicate = std::find(alive.begin(), alive.end(), a->AIName()) != alive.end();
    if (duplicate) {
      // Never two live bodies with one name: keep the first.
      MatchNet::Client().Destroy(a->gameObject());
      continue;
    }
    alive.push_back(a->AIName());
    // A live bot without a record is still taken over below, but books no place.
    if (s && !isOneTeamMode()) {
      bool placed = false;
      for (auto& slot : SlotsOf(a->AITeam)) placed = placed || slot.Bot == a->AIName();
      if (!placed) CheckPlayerSlot(*a, a->AITeam);
    }
    a->TakeOver();
    AllBots.emplace_back(a);
    AllBotsTransforms.emplace_back(a->AimTarget.get());
    a->Init();
  }
  // Every bot with a record and no live body comes back once.
  for (const BotsStats& s : BotsStatistics) {
    if (std::find(alive.begin(), alive.end(), s.Name) != alive.end()) continue;
    qn_AIShooterAgent* deadBody = nullptr;
    // If no dead body is found the pointer stays null, which the queue allows: the respawn works
    // from the name and team.
    for (qn_AIShooterAgent* a : bodies)
      if (a->death && a->AIName() == s.Name) deadBody = a;
    // The place is booked now, while the bot waits, because SpawnBody looks for the name in a
    // slot. If no slot is free by then either, it drops the record.
    if (!isOneTeamMode()) {
      bool placed = false;
      for (auto& slot : SlotsOf(s.Team)) placed = placed || slot.Bot == s.Name;
      if (!placed)
        for (auto& slot : SlotsOf(s.Team))
          if (!placed && slot.Player.empty() && slot.Bot.empty()) {
            slot.Bot = s.Name;
            placed = true;
          }
    }
    // The wait starts afresh at its full length, unless the name is already in the queue, in which
    // case the earlier entry stands.
    QueueRespawn(deadBody, s.Name, s.Team);
  }
  // Dead bodies without a record were never coming back.
  for (qn_AIShooterAgent* a : bodies)
    if (a->death && !FindStat(a->AIName())) MatchNet::Client().Destroy(a->gameObject());
  Debug::Log("Bots data has been build in new Master Client");
}

}  // namespace Kelt
