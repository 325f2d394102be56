#pragma once
// The match scene's central component: spawns and despawns the local
// player's character, keeps the list of every actor in the match, owns the
// spawn points, holds the match state the master distributes, registers the
// single active game mode and forwards match events to it.

#include "core/enums.h"
#include "core/kelt_player.h"
#include "core/network_helper.h"
#include "match/IGameMode.h"
#include "platform/engine/device.h"
#include "platform/engine/presentation.h"

#include <functional>
#include <string>
#include <vector>

namespace Kelt {

class qn_RoomMenu;
class qn_MatchTimeManager;

// Why the local player leaves a match; every way out runs one leave routine.
enum class LeaveReason : int32_t { Menu, Suicides, MatchEnd, Idle, Ping, Kick, Disconnect };

class qn_GameManager : public qn_NetworkHelper, public NetworkListener {
 public:
  int WaitingPlayersAmount = 1;  // players required before a waiting match may start
  KELT_FIELDS(qn_GameManager, WaitingPlayersAmount)

  // Per-device "statics".
  static int& LocalPlayerViewID();  // -1 when there is no local character
  static int& SuicideCount();
  static bool& Joined();
  static bool isLocalAlive();
  static void SetLocalAlive(bool alive);

  static qn_GameManager* Instance();

  int Headshots = 0;
  bool GameFinish = false;
  bool spawnInQueque = false;
  Ref<GameObject> LocalPlayer;
  MatchState GameMatchState = MatchState::Starting;
  std::vector<Ref<Transform>> AllSpawnPoints;
  std::vector<Ref<Transform>> DeltaSpawnPoint;  // Team1
  std::vector<Ref<Transform>> ReconSpawnPoint;  // Team2
  int currentDeltaSpawnPoint = 0;
  int currentReconSpawnPoint = 0;
  bool EnterInGamePlay = false;
  std::vector<KeltPlayer> OthersActorsInScene;
  KeltPlayer LocalActor;
  Team LocalPlayerTeam = Team::None;
  double StartPlayTime = 0.0;
  std::function<void()> onAllPlayersRequiredIn;

  // Spawning: the local member's own character.
  // called on: the local member (each member spawns only itself)
  bool SpawnPlayer(Team t_team);
  void SpawnPlayerWithCurrentTeam();
  void SpawnPlayerIfAlreadyInstanced();
  void SetLocalPlayerToTeam(Team team);
  // The room's mode lets players in only at a round's start (its rule
  // WaitUntilRoundFinish) and a round is running.
  bool MustWaitForRound();
  // Joins `team` without a character until the next round: the room menu's
  // onWaitUntilRoundFinish (spectating) and the "Team" property.
  void WaitForNextRound(Team team);
  // Every spawn that is not a round's own (the clock's first start, the
  // waiting room's team): while a round that lets nobody in runs, a
  // character already in it is kept and a member without one waits for
  // the next round; otherwise SpawnPlayer.
  bool SpawnUnlessRoundRunning(Team team);
  void DestroyPlayer(bool ActiveCamera);
  void AddSpawnPoint(Team team, Transform& point);
  void RemoveSpawnPoint(Transform& point);

  // Game mode.
  // called on: every member, by each mode component as it starts
  bool IsGameMode(GameMode mode, IGameMode* logic);
  IGameMode* GameModeLogic() const;
  // called on: the member that scored (a bot's kill: the master)
  void SetPoint(int points, GameMode mode, Team team);
  void SetPointFromLocalPlayer(int points, GameMode mode);
  // called on: the killer's member
  void OnLocalPlayerKill();
  // called on: every member, when its timer finishes the round
  void OnGameTimeFinish(bool gameOver);
  bool isLocalPlayerWinner() const;

  // Match state.
  // called on: every member (objective modes as they start); the state goes out from the master
  bool WaitForPlayers(int MinPlayers);
  // Sends "RPCMatchState" to every member; does nothing off the master.
  // called on: the master
  void SetGameState(MatchState state);
  // called on: every member, when a member's "Team" becomes a real team; the master starts the clock
  void CheckPlayersInMatch();

  // Actors.
  void OnRemoteActorChange(const std::string& actorName, KeltPlayer* playerData, bool spawning);
  Transform* FindActor(int ViewID);
  Transform* FindActor(const NetPlayer& member);
  KeltPlayer* FindActor(const std::string& actorName);
  KeltPlayer* GetKeltPlayer(const std::string& nickName);
  std::vector<KeltPlayer*> GetNonTeamMatePlayers(bool includeBots);

  // Spawn points for bots.
  Transform* GetAnSpawnPoint();
  Transform* GetAnTeamSpawnPoint(Team team, bool sequencial);

  double PlayedTime() const;

  Camera* CameraRendered() const;
  void SetCameraRendered(Camera* camera);

  // Leaving: one routine for every way out. Saves what is unsaved (the
  // statistics only when `saveStatistics`), cancels pending kick checks and
  // leaves the room (or loads the lobby when not connected). Runs once.
  void LeaveMatch(LeaveReason reason, bool saveStatistics);
  // The leave routine without the leaving itself (the room is already left).
  void RunLeaveRoutine(LeaveReason reason, bool saveStatistics);
  bool isLeaving() const { return leaving_; }
  // Play time since the last save, saved once.
  void SavePlayTime();
  // The round's statistics (score, kills, deaths) of the local member.
  void SaveRoundStatistics();
  // A one-match room saves its statistics once.
  bool matchStatisticsSaved() const { return matchStatisticsSaved_; }
  void MarkMatchStatisticsSaved() { matchStatisticsSaved_ = true; }

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnApplicationQuit() override;

  // NetworkListener.
  void OnPlayerPropertiesUpdate(const NetPlayer& target, const NetTable& changed) override;
  // called on: every member; the master sends "RPCSyncGame" to the newcomer
  void OnPlayerEnteredRoom(const NetPlayer& player) override;
  void OnPlayerLeftRoom(const NetPlayer& player) override;
  void OnMasterClientSwitched(const NetPlayer& newMaster) override;
  void OnDisconnected(DisconnectCause cause) override;

 private:
  void SpawnPlayerModel(Team playerTeam);
  bool GetSpawn(std::vector<Ref<Transform>>& list, Vector3& pos, Quaternion& rot);
  void AfterSpawnSetup();
  void AttachModeRelays();
  void DetachModeRelays();
  void OnLocalDeath();
  // "RPCMatchState" (MatchState): from the master, on every member.
  void RpcMatchState(NetArgs args, const NetMessageInfo& info);
  // "RPCSyncGame" (MatchState): from the master, to one newcomer.
  void RpcSyncGame(NetArgs args, const NetMessageInfo& info);
  void ShowWaitingCount();
  bool TeamsPopulated() const;

  Ref<Component> modeComponent_;
  IGameMode* mode_ = nullptr;
  Ref<Camera> cameraRendered_;
  bool listening_ = false;
  bool relaysAttached_ = false;
  bool leaving_ = false;
  bool matchStatisticsSaved_ = false;
  double playTimeFrom_ = 0.0;  // engine time from which play time is not yet saved
  bool playTimeSavedOnce_ = false;
};

}  // namespace Kelt
