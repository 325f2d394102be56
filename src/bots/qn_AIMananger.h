#pragma once
// The bots of a match scene. On the master client it decides whether bots
// play, builds the team places, spawns the bots, keeps their statistics,
// respawns dead bots after the player respawn time and gives a bot's place
// to a real player who joins its team. Every member keeps a copy of the
// statistics, kept in step by "SyncBotStat" and "SyncAllBotsStats".
//
// Kill credit (one rule for every killer and victim): the master credits a
// bot's kill when its own copy of the victim dies. Every member applies a
// character's hits in the service's order, so the master sees every death,
// a non-master player's too, exactly once.

#include "core/bots_stats.h"
#include "core/event.h"
#include "core/network_helper.h"
#include "match/match_seams.h"
#include "platform/engine/object.h"

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_AIShooterAgent;
class qn_GameManager;

// One place of a team: held by a real player, a bot, or free (both "").
struct PlayersSlots {
  std::string Player;  // nick name of the real player holding it
  std::string Bot;     // name of the bot holding it
};

class qn_AIMananger : public qn_NetworkHelper, public IBotRoster {
 public:
  int NumberOfBots = 5;  // places; replaced by the room's maximum player count when it has one
  KELT_FIELDS(qn_AIMananger, NumberOfBots)

  static constexpr std::string_view kRpcSyncAllBotsStats = "SyncAllBotsStats";
  static constexpr std::string_view kRpcSyncBotStat = "SyncBotStat";

  // A dead bot waiting for its respawn: its body (may be gone) and its record's key.
  struct PendingBot {
    Ref<qn_AIShooterAgent> agent;
    std::string name;
    Team team = Team::None;
    double due = 0.0;  // engine time of the respawn
  };

  std::vector<Ref<qn_AIShooterAgent>> AllBots;    // live bots (master)
  std::vector<Ref<Transform>> AllBotsTransforms;  // their aim targets, same order
  std::vector<BotsStats> BotsStatistics;
  Ref<qn_GameManager> GameManager;
  std::vector<PlayersSlots> Team1PlayersSlots, Team2PlayersSlots;
  bool BotsActive = false;
  std::vector<std::string> BotsNames;  // names not yet given
  std::deque<PendingBot> SpawningBots; // oldest first
  bool hasMasterInfo = false;
  bool isMasterAlredyInTeam = false;

  // Per device: a full snapshot was applied; a bot's view id changed.
  static qn_Event<const std::vector<BotsStats>&>& OnMaterStatsReceived();
  static qn_Event<const BotsStats&>& OnBotStatUpdate();
  static qn_AIMananger* Instance();

  // called on: the master. Builds the places and spawns the first bots.
  void FirstSpawn();
  void SetUpSlots();
  // called on: the master. A new bot of `team` (agent none) or the respawn
  // of `agent`'s bot; the new body, or null when none was made.
  qn_AIShooterAgent* SpawnBot(qn_AIShooterAgent* agent = nullptr, Team team = Team::None);
  // called on: the master. One more bot of `team` (None in free-for-all),
  // whether or not the room turns bots on: the simple way for tools and
  // harnesses to fill a room. Null when no body could be made.
  qn_AIShooterAgent* AddBot(Team team);
  bool CheckPlayerSlot(const qn_AIShooterAgent& agent, Team team);
  bool hasSpaceInTeamForBot(Team team) const;
  bool hasSpaceInTeam(Team team) const;
  // called on: the master, by the bot's health at its death.
  void OnBotDeath(qn_AIShooterAgent& agent, qn_AIShooterAgent* killer);
  void SpawnPendingBot();
  // The aim targets `bot` (an aim target) may fight; written into `out`.
  void GetOtherBots(const Transform& bot, Team team, std::vector<Ref<Transform>>& out) const;
  // called on: the master.
  void SetBotKill(const std::string& killer) override;
  void SetBotDeath(const std::string& killed);
  void UpdateBotView(const qn_AIShooterAgent& bot, int viewID);
  qn_AIShooterAgent* GetBot(int viewID) const;
  void DeleteBot(const std::string& name);
  BotsStats GetBotWithMoreKills() const;
  std::string GetCompiledBotsData() const;
  void SyncBotsDataToAllOthers();
  BotsStats* FindStat(std::string_view name);

  // IBotRoster.
  bool hasBots() const override;
  bool BestBot(std::string& name, int& kills) const override;
  void OnNewRound() override;

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnEnable() override;
  void OnDisable() override;

 private:
  void OnPlayerPropertiesUpdate(const NetPlayer& player, const NetTable& changed);
  void OnPlayerEnteredRoom(const NetPlayer& player);
  void OnMasterClientSwitched(const NetPlayer& newMaster);
  void RpcSyncAllBotsStats(NetArgs args, const NetMessageInfo& info);
  void RpcSyncBotStat(NetArgs args, const NetMessageInfo& info);
  void ApplySnapshot(std::string_view text);
  // Spawns a body for the named bot (a respawn when `isRespawn`).
  qn_AIShooterAgent* SpawnBody(const std::string& name, Team team, bool isRespawn, int nameIndex);
  // Draws a name for a new bot: "" when none is left (logged once).
  int DrawNameIndex();
  void RemoveFromLive(const qn_AIShooterAgent* agent);
  void CheckBotGoal();
  void RespawnFront();
  void QueueRespawn(qn_AIShooterAgent* agent, const std::string& name, Team team);
  std::vector<PlayersSlots>& SlotsOf(Team team) { return team == Team::Team2 ? Team2PlayersSlots : Team1PlayersSlots; }
  const std::vector<PlayersSlots>& SlotsOf(Team team) const {
    return team == Team::Team2 ? Team2PlayersSlots : Team1PlayersSlots;
  }

  bool subscribed_ = false;
  bool namesExhaustedLogged_ = false;
  bool noSpawnLogged_ = false;
};

}  // namespace Kelt
