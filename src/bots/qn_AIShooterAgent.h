#pragma once
// The brain of one bot, on the root of its body. The master client (which
// owns every bot body) keeps the enemy list, picks a target, chooses between
// patrolling, following, looking, covering and searching, moves the
// navigation agent, turns the body and pulls the trigger; it streams the
// body's position, rotation and velocity, which the other members follow.

#include "core/bots_stats.h"
#include "core/kelt_player.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/math.h"
#include "platform/net/network.h"
#include "platform/physics/physics.h"
#include "platform/engine/routine.h"

#include <string>
#include <vector>

namespace Kelt {

class Animator;
class AudioSource;
class NavMeshAgent;
class qn_AIAnimation;
class qn_AICoverPoint;
class qn_AICovertPointManager;
class qn_AIMananger;
class qn_AIShooterHealth;
class qn_AIShooterWeapon;
class qn_NamePlate;

enum class AIAgentState : int32_t { Idle = 0, Patroling = 1, Following = 2, Covering = 3, Looking = 4, Searching = 5 };
enum class AIAgentBehave : int32_t { Agressive = 0, Pasive = 1, Protective = 2 };
enum class AIAgentCoverArea : int32_t { ToPoint = 0, ToTarget = 1, ToRandomPoint = 2 };

class qn_AIShooterAgent : public qn_UpdatableBehaviour, public NetworkObserved {
 public:
  KELT_UPDATE_HOOKS(qn_AIShooterAgent)

  AIAgentBehave agentBehave = AIAgentBehave::Agressive;
  bool GetRandomTargetOnStart = true;
  bool forceFollowAtHalfHealth = true;
  float walkSpeed = 4.f;         // m/s
  float RunSpeed = 8.f;          // m/s
  float crounchSpeed = 2.f;      // m/s
  float RotationLerp = 6.f;      // turn factor per second
  float maxCoverTime = 10.f;     // seconds a cover is kept
  float UpdatePlayerEach = 5.f;  // seconds between enemy-list rebuilds
  float FollowRange = 10.f;      // metres
  float LookRange = 25.f;        // metres
  float PatrolRadius = 20.f;     // metres
  float LosseRange = 50.f;       // metres
  LayerMask ObstaclesLayer = Physics::DefaultRaycastLayers;
  bool DebugStates = false;
  SceneRef<Transform> AimTarget;
  SceneRef<AudioSource> FootStepSource;
  std::vector<std::string> FootSteps;
  // A new destination within this many metres of the current one keeps the
  // planned path (a follower re-aims every frame; a re-plan costs an A* search).
  float RepathTolerance = 0.75f;
  KELT_FIELDS(qn_AIShooterAgent, agentBehave, GetRandomTargetOnStart, forceFollowAtHalfHealth, walkSpeed, RunSpeed,
              crounchSpeed, RotationLerp, maxCoverTime, UpdatePlayerEach, FollowRange, LookRange, PatrolRadius,
              LosseRange, ObstaclesLayer, DebugStates, AimTarget, FootStepSource, FootSteps, RepathTolerance)

  static constexpr std::string_view kRpcSyncTargetAI = "SyncTargetAI";
  static constexpr std::string_view kRpcResetTarget = "ResetTarget";
  static constexpr std::string_view kRpcBotDestroy = "BotDestroyRpc";
  // Full path plans the bots of one device may start in one frame; the rest wait a frame.
  static constexpr int kPathPlansPerFrame = 4;

  // Run-time state.
  AIAgentState AgentState = AIAgentState::Idle;
  Team AITeam = Team::None;
  bool death = false;
  bool personal = false;
  bool playerInFront = false;
  bool ObstacleBetweenTarget = false;
  Ref<Transform> Target;
  std::vector<Ref<Transform>> PlayersInRoom;
  float CachedTargetDistance = 0.f;
  Ref<qn_AICoverPoint> CoverPoint;
  bool ForceCoverFire = false;
  float CoverTime = -1000.f;
  bool lookToDirection = false;
  Vector3 LastHitDirection{0.f};
  int SwitchCoverTimes = 0;
  float lookTime = 0.f;
  bool randomOnStartTake = false;
  bool AllOrNothing = false;
  Vector3 finalPosition{0.f};
  float lastPathTime = 0.f;
  float stepTime = 0.f;
  float nextEnemysCheck = 0.f;
  bool isGameStarted = false;
  Vector3 vel{0.f};
  Vector3 correctPlayerPos{0.f};
  Quaternion correctPlayerRot{Quat::identity};
  bool firstPackage = false;
  BotsStats BotStat;
  std::string DebugLine;

  const std::string& AIName() const { return aiName_; }
  // Also renames the body object.
  void SetAIName(const std::string& name);

  // called on: the master, after the spawn.
  void Init();
  void CheckTargets();
  void GetTarget(Transform* t);
  void KillTheTarget();
  void ResetTarget();
  // called on: the master, by the health at a hit.
  void OnGetHit(const Vector3& pos);
  void OnDeath();
  KeltPlayer BuildPlayer(bool isAlive) const;
  KeltPlayer* BotKeltActor();
  bool isTeamMate();
  Vector3 TargetPosition() const;
  float TargetDistance() const;
  float Speed() const;
  // Stops the agent, stores the death and dims the name plate (the health's death).
  void StopForDeath();
  // The member becoming master takes over the body: nav agent on, the brain runs.
  void TakeOver();

  qn_AIShooterHealth* health() const { return health_.get(); }
  qn_AIShooterWeapon* weapon() const { return weapon_.get(); }
  NavMeshAgent* navAgent() const { return nav_.get(); }
  Animator* animator() const { return animator_.get(); }
  qn_AIAnimation* animation() const { return animation_.get(); }
  bool nameplateShown() const { return plateShown_; }

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnUpdate() override;
  void OnSlowUpdate() override;
  void OnNetworkSerialize(NetStream& stream, const NetMessageInfo& info) override;

  // The decision steps (public for tests of their boundaries).
  void TargetControll();
  void OnTargetInSight(bool overrideCover);
  void Follow();
  bool Cover(bool overridePoint, AIAgentCoverArea coverArea);
  void OnCovering();
  void SwichCover();
  void Look();
  void LookAtTarget();
  void LookToHitDirection();
  void RandomPatrol(bool precision);
  void SearchPlayers();
  void CheckEnemysDistances();
  void CalculateAngle();
  void UpdateList();
  Transform* GetNearestPlayer() const;
  void SetCrouch(bool crouch);
  void SetSpeed(float speed);
  // Sets the stopping distance, then the destination (within the tolerance
  // and the per-frame plan budget).
  void HeadFor(const Vector3& point, float stoppingDistance);
  bool CanCover(float seconds) const;
  int healthValue() const;

 private:
  void RpcSyncTargetAI(NetArgs args, const NetMessageInfo& info);
  void RpcResetTarget(NetArgs args, const NetMessageInfo& info);
  void RpcBotDestroy(NetArgs args, const NetMessageInfo& info);
  Routine RemoveAfterRagdoll(Vector3 direction, bool explosion);
  void OnMasterStats(const std::vector<BotsStats>& stats);
  void OnBotStat(const BotsStats& stat);
  void OnLocalPlayerSpawn();
  void OnMatchStart();
  void OnPlayerEntered(const NetPlayer& player);
  void RefreshNamePlate();
  void FireWeapon(int reason);
  void FaceTowards(const Vector3& point);
  void Trail(int n, bool fresh);
  void FlushDestination();
  bool isMaster() const;
  bool isDying(const Transform* t) const;
  int viewId() const;

  std::string aiName_;
  Ref<NavMeshAgent> nav_;
  Ref<qn_AIAnimation> animation_;
  Ref<qn_AIShooterHealth> health_;
  Ref<qn_AIShooterWeapon> weapon_;
  Ref<Animator> animator_;
  Ref<qn_AICovertPointManager> covers_;
  Ref<qn_AIMananger> manager_;
  Ref<qn_NamePlate> plate_;
  std::vector<Ref<Transform>> scratch_;
  Vector3 plannedDestination_{0.f};
  Vector3 pendingDestination_{0.f};
  bool hasPlanned_ = false;
  bool hasPending_ = false;
  bool crouched_ = false;
  bool plateShown_ = false;
  bool subscribed_ = false;
  bool keltActorCached_ = false;
  bool destroyedRemoved_ = false;
};

}  // namespace Kelt
