/*
 * Runs one bot's body. On the master it chooses a target, moves between looking, following,
 * covering, searching and patrolling, and steers a navigation agent; on other members it eases the
 * body towards the streamed pose. UpdateList gathers the candidates, OnSlowUpdate finds or changes
 * the target, and OnUpdate acts on it. The decisions share AgentState, Target and
 * CachedTargetDistance, and move only through HeadFor, whose stored point FlushDestination turns
 * into a path under a per-frame budget. Init starts the candidate refresh, TakeOver re-enables the
 * agent that Start turns off on copies, and StopForDeath ends both ticks.
 */
#include "bots/qn_AIShooterAgent.h"

#include "bots/qn_AIAnimation.h"
#include "bots/qn_AICoverPoint.h"
#include "bots/qn_AICovertPointManager.h"
#include "bots/qn_AIMananger.h"
#include "bots/qn_AIShooterHealth.h"
#include "bots/qn_AIShooterWeapon.h"
#include "core/event_handler.h"
#include "core/net_call.h"
#include "core/network_callbacks.h"
#include "core/team_wire.h"
#include "hud/qn_NamePlate.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_MatchTimeManager.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/random.h"
#include "platform/engine/time.h"
#include "platform/physics/navigation.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AIShooterAgent);

namespace {
constexpr float kMaxStreamedCoordinate = 100000.f;  // metres, any axis of a streamed position
// At a frame time of 0.02 s the step is 0.02 * 7 = 0.14, so a copy closes 14 percent of the
// remaining gap in that frame.
constexpr float kStreamFactor = 7.f;        // per second, towards the streamed pose
constexpr float kHeadForStop = 3.f;         // metres short of a target
constexpr float kCoverStop = 0.1f;          // metres short of a cover
constexpr double kStaleDeathSeconds = 5.0;  // a death older than this is a replay for a late joiner
constexpr float kRagdollSeconds = 5.f;

// Death is read from the object's name, so whatever renames a target's object also decides whether
// bots still fight it.
bool Dying(const std::string& name) { return name.find("(die)") != std::string::npos; }
bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The plan budget of the current device's frame: full re-plans the bots may
// start this frame (a follower that moves its point every frame would plan
// every frame otherwise).
struct PlanBudget {
  // The largest value stands for "no frame yet", so the first TakePlan sees a different frame and
  // starts a fresh count.
  uint64_t frame = ~uint64_t{0};
  int used = 0;
};
DeviceStatic<PlanBudget> planBudget;

// The count restarts lazily at the first request of a new frame. With perFrame at 2, two calls
// succeed and the third is refused until frameCount changes.
bool TakePlan(int perFrame) {
  PlanBudget& b = *planBudget;
  const uint64_t frame = Time::frameCount();
  if (b.frame != frame) {
    b.frame = frame;
    b.used = 0;
  }
  if (b.used >= perFrame) return false;
  ++b.used;
  return true;
}
}  // namespace

// --- lifecycle ----------------------------------------------------------------

void qn_AIShooterAgent::Awake() {
  qn_UpdatableBehaviour::Awake();
  nav_ = GetComponent<NavMeshAgent>();
  animation_ = GetComponentInChildren<qn_AIAnimation>(true);
  health_ = GetComponent<qn_AIShooterHealth>();
  weapon_ = GetComponent<qn_AIShooterWeapon>();
  animator_ = GetComponentInChildren<Animator>(true);
  covers_ = qn_AICovertPointManager::Instance();
  // The manager is looked for on the cover manager's own object first; the global instance is the
  // fallback when there is no cover manager or it carries no bot manager.
  manager_ = covers_ ? covers_->GetComponent<qn_AIMananger>() : nullptr;
  if (!manager_) manager_ = qn_AIMananger::Instance();
  plate_ = GetComponentInChildren<qn_NamePlate>(true);
  // Until the first packet arrives, a copy eases towards these values; starting from its own pose
  // keeps it standing where it was spawned.
  correctPlayerPos = transform().position();
  correctPlayerRot = transform().rotation();
  PlayersInRoom.reserve(32);
  scratch_.reserve(32);
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcSyncTargetAI), [this](NetArgs a, const NetMessageInfo& i) { RpcSyncTargetAI(a, i); });
    v->AddRpc(std::string(kRpcResetTarget), [this](NetArgs a, const NetMessageInfo& i) { RpcResetTarget(a, i); });
    v->AddRpc(std::string(kRpcBotDestroy), [this](NetArgs a, const NetMessageInfo& i) { RpcBotDestroy(a, i); });
    v->AddObserved(*this, *this);
    // Entry 0 is the bot's name and entry 1 its team. With fewer than two entries neither is read;
    // otherwise each is checked on its own, so an overlong name is dropped while a valid team
    // still applies.
    const std::vector<NetValue>& data = v->instantiationData();
    if (data.size() >= 2) {
      const std::string* name = data[0].TryGet<std::string>();
      const std::optional<Team> team = TeamWire::FromValue(&data[1]);
      if (name && name->size() <= BotsStatsText::kMaxNameBytes) SetAIName(*name);
      if (team) AITeam = *team;
    }
  } else {
    Debug::LogError("qn_AIShooterAgent needs a NetworkView on its object");
  }
  RefreshNamePlate();
  if (!isMaster())
    if (qn_AIMananger* m = manager_.get()) m->UpdateBotView(*this, viewId());
}

void qn_AIShooterAgent::Start() {
  // Another member's copy follows the stream: its navigation agent must not
  // move it, or both would fight over the position.
  if (!isMaster())
    if (NavMeshAgent* n = nav_.get()) n->SetEnabled(false);
}

void qn_AIShooterAgent::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // The flag keeps a repeated enable from subscribing twice. Each Add here needs its matching
  // Remove in OnDisable, or an event would call into a body that is gone.
  if (subscribed_) return;
  subscribed_ = true;
  qn_EventHandler::onLocalPlayerSpawn().Add<&qn_AIShooterAgent::OnLocalPlayerSpawn>(this);
  qn_EventHandler::onMatchStart().Add<&qn_AIShooterAgent::OnMatchStart>(this);
  qn_NetworkCallbacks::PlayerEnteredRoom().Add<&qn_AIShooterAgent::OnPlayerEntered>(this);
  qn_AIMananger::OnMaterStatsReceived().Add<&qn_AIShooterAgent::OnMasterStats>(this);
  qn_AIMananger::OnBotStatUpdate().Add<&qn_AIShooterAgent::OnBotStat>(this);
}

void qn_AIShooterAgent::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (!subscribed_) return;
  subscribed_ = false;
  qn_EventHandler::onLocalPlayerSpawn().Remove<&qn_AIShooterAgent::OnLocalPlayerSpawn>(this);
  qn_EventHandler::onMatchStart().Remove<&qn_AIShooterAgent::OnMatchStart>(this);
  qn_NetworkCallbacks::PlayerEnteredRoom().Remove<&qn_AIShooterAgent::OnPlayerEntered>(this);
  qn_AIMananger::OnMaterStatsReceived().Remove<&qn_AIShooterAgent::OnMasterStats>(this);
  qn_AIMananger::OnBotStatUpdate().Remove<&qn_AIShooterAgent::OnBotStat>(this);
}

void qn_AIShooterAgent::OnDestroy() {
  qn_UpdatableBehaviour::OnDestroy();
  // An unnamed body has no key in the actor list, and the flag limits the removal notice to one.
  if (destroyedRemoved_ || aiName_.empty()) return;
  destroyedRemoved_ = true;
  // A newer body of the same bot may already be listed: only this body's
  // record leaves the actor list.
  qn_GameManager* gm = qn_GameManager::Instance();
  KeltPlayer* rec = gm ? gm->FindActor(aiName_) : nullptr;
  if (rec && rec->Actor && rec->Actor.get() != &transform()) return;
  // The record lives on the stack, so its pointer is valid only during the call that announces the
  // removal.
  KeltPlayer gone = BuildPlayer(false);
  qn_EventHandler::OnRemoteActorChange(aiName_, &gone, false);
}

// The name is the key BotKeltActor and OnDestroy use to find the actor record, so it must be set
// before any record is built or announced.
void qn_AIShooterAgent::SetAIName(const std::string& name) {
  aiName_ = name;
  gameObject().SetName(name);
  keltActorCached_ = false;
}

void qn_AIShooterAgent::Init() {
  isGameStarted = qn_MatchTimeManager::RoundRunning();
  // Cancelling first keeps a second Init from leaving two timers running. The direct UpdateList
  // call below fills the list before Init returns instead of waiting for the timer.
  CancelInvoke("UpdateList");
  InvokeRepeating("UpdateList", 0.f, UpdatePlayerEach, [this] { UpdateList(); });
  UpdateList();
  RefreshNamePlate();
}

// Used when this member starts to drive a body that the stream has moved so far. The agent is
// warped to the body's present place, as it did not follow those moves, and the plan flags are
// cleared so that the next HeadFor asks for a new path.
void qn_AIShooterAgent::TakeOver() {
  if (NavMeshAgent* n = nav_.get()) {
    n->SetEnabled(true);
    n->Warp(transform().position());
  }
  hasPlanned_ = hasPending_ = false;
}

// Without a name the call cancels every timer of this component, the UpdateList refresh included.
void qn_AIShooterAgent::OnDeath() { CancelInvoke(); }

// The death flag comes first because RefreshNamePlate reads it to hide the plate and both ticks
// test it before moving the body. The agent is touched only when enabled, since copies on other
// members have it off.
void qn_AIShooterAgent::StopForDeath() {
  death = true;
  OnDeath();
  if (NavMeshAgent* n = nav_.get(); n && n->enabled()) {
    n->ResetPath();
    n->Stop();
  }
  hasPlanned_ = hasPending_ = false;
  RefreshNamePlate();
  if (KeltPlayer* rec = BotKeltActor()) rec->isAlive = false;
}

// --- identity -----------------------------------------------------------------

KeltPlayer qn_AIShooterAgent::BuildPlayer(bool isAlive) const {
  KeltPlayer p;
  p.Name = aiName_;
  p.ActorView = networkView();
  p.isRealPlayer = false;
  p.Actor = &transform();
  p.AimPosition = AimTarget.get();
  p.Team = AITeam;
  p.isAlive = isAlive;
  return p;
}

// Returns null without a game manager, without a record, or when the record belongs to another
// body, so callers must test the result.
KeltPlayer* qn_AIShooterAgent::BotKeltActor() {
  qn_GameManager* gm = qn_GameManager::Instance();
  if (!gm) return nullptr;
  KeltPlayer* rec = gm->FindActor(aiName_);
  // Only this body's record: a newer body of the same name has its own.
  return rec && (!rec->Actor || rec->Actor.get() == &transform()) ? rec : nullptr;
}

bool qn_AIShooterAgent::isTeamMate() {
  if (isOneTeamMode()) return false;
  qn_GameManager* gm = qn_GameManager::Instance();
  // The game manager's team wins once it is set; while it is still None, the team known to the
  // network layer is used.
  const Team local = gm && gm->LocalPlayerTeam != Team::None ? gm->LocalPlayerTeam : MatchNet::LocalTeam();
  return AITeam == local;
}

int qn_AIShooterAgent::healthValue() const {
  const qn_AIShooterHealth* h = health_.get();
  // Without a health component the bot counts as unhurt, so the half-health rules in
  // OnTargetInSight and OnGetHit stay off.
  return h ? h->Health : 100;
}

int qn_AIShooterAgent::viewId() const {
  const NetworkView* v = networkView();
  return v ? v->viewID : 0;
}

bool qn_AIShooterAgent::isMaster() const { return MatchNet::IsMaster(); }

// A missing transform counts as dying, which lets GetNearestPlayer skip destroyed entries with the
// same test.
bool qn_AIShooterAgent::isDying(const Transform* t) const { return !t || Dying(t->gameObject().name()); }

// --- name plate and statistics link --------------------------------------------

void qn_AIShooterAgent::RefreshNamePlate() {
  qn_NamePlate* plate = plate_.get();
  if (!plate) return;
  plate->SetName(aiName_);
  qn_GameManager* gm = qn_GameManager::Instance();
  const bool localExists = gm && gm->LocalPlayer;
  // The plate shows only for a living team mate, in a team mode, once the local player exists.
  // These inputs change at different times, so the method is run again after a spawn, a death or
  // new statistics.
  const bool show = !isOneTeamMode() && localExists && !death && isTeamMate();
  plate->SetVisible(show);
  plateShown_ = show;
}

void qn_AIShooterAgent::OnLocalPlayerSpawn() { RefreshNamePlate(); }

void qn_AIShooterAgent::OnMatchStart() { isGameStarted = true; }

// The record is matched by view id, because the name is one of the things being learned here. Name
// and team are stored before BuildPlayer, which copies both into the announced record.
void qn_AIShooterAgent::OnMasterStats(const std::vector<BotsStats>& stats) {
  const int view = viewId();
  for (const BotsStats& s : stats) {
    if (s.ViewID != view) continue;
    SetAIName(s.Name);
    AITeam = s.Team;
    BotStat = s;
    KeltPlayer rec = BuildPlayer(!death);
    qn_EventHandler::OnRemoteActorChange(aiName_, &rec, true);
    RefreshNamePlate();
    return;
  }
}

// The single-record form of OnMasterStats: updates of other bots are ignored by view id, and this
// body's actor record is announced again with the new name and team.
void qn_AIShooterAgent::OnBotStat(const BotsStats& stat) {
  if (stat.ViewID != viewId()) return;
  BotStat = stat;
  SetAIName(stat.Name);
  AITeam = stat.Team;
  KeltPlayer rec = BuildPlayer(!death);
  qn_EventHandler::OnRemoteActorChange(aiName_, &rec, true);
}

// A newcomer has not seen the earlier hits, so the master sends the current health to that member
// alone.
void qn_AIShooterAgent::OnPlayerEntered(const NetPlayer& player) {
  if (!isMaster() || death) return;
  if (NetworkView* v = networkView())
    v->RPC(qn_AIShooterHealth::kRpcSync, player.actorNumber, {NetValue(int32_t{healthValue()})});
}

// --- per frame ------------------------------------------------------------------

void qn_AIShooterAgent::OnUpdate() {
  if (death) return;
  // A copy takes no decisions: it only eases towards the last accepted pose and returns before any
  // navigation or target code.
  if (!isMaster()) {
    const float t = Time::deltaTime() * kStreamFactor;
    Transform& tr = transform();
    tr.SetPositionAndRotation(Vec3::Lerp(tr.position(), correctPlayerPos, t),
                              Quat::Lerp(tr.rotation(), correctPlayerRot, t));
    return;
  }
  NavMeshAgent* n = nav_.get();
  vel = n && n->enabled() ? n->velocity() : Vec3::zero;
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  if (timer && timer->isFinish) {
    if (n && n->enabled()) n->Stop();
    return;
  }
  // Undoes the stop made above while the match timer was finished, so bots move again once it no
  // longer is.
  if (n && n->enabled() && n->isStopped()) n->Resume();
  // Covering has its own controller because it judges distance and time spent in cover; the other
  // states go through the distance bands of TargetControll.
  if (isGameStarted && Target) {
    if (AgentState == AIAgentState::Covering) OnCovering();
    else TargetControll();
  }
  // The flush comes after the decisions, so if several of them name a point in one frame only the
  // last is planned.
  FlushDestination();
}

void qn_AIShooterAgent::OnSlowUpdate() {
  if (death || !isMaster()) return;
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  if (timer && timer->isFinish) return;
  // Polling the round covers a body that was not subscribed when the match start event was raised.
  if (!isGameStarted) isGameStarted = qn_MatchTimeManager::RoundRunning();
  if (!isGameStarted) return;
  if (!Target) {
    Trail(-1, true);
    // The search runs before the patrol, so a target found now already shapes the patrol's
    // distance and state.
    SearchPlayers();
    RandomPatrol(!isOneTeamMode());
  } else {
    CheckEnemysDistances();
    CalculateAngle();
  }
  NavMeshAgent* n = nav_.get();
  const float speed = n && n->enabled() ? Vec3::Magnitude(n->velocity()) : 0.f;
  if (speed >= 1.f && !FootSteps.empty()) {
    // Above 5 m/s a step sounds at least 0.45 s after the last one, and from 1 to 5 m/s at least
    // 0.6 s. The test runs only on the slow tick, so the real gap extends to the next tick.
    const float interval = speed > 5.f ? 0.45f : 0.6f;
    const float now = static_cast<float>(Time::time());
    if (now - stepTime > interval) {
      if (AudioSource* src = FootStepSource.get())
        src->PlayOneShot(FootSteps[static_cast<size_t>(Random::Range(0, static_cast<int>(FootSteps.size())))]);
      stepTime = now;
    }
  }
  // Asks for a patrol point chosen in this tick at once; if the budget is spent, the flush in
  // OnUpdate tries again.
  FlushDestination();
}

void qn_AIShooterAgent::OnNetworkSerialize(NetStream& stream, const NetMessageInfo&) {
  if (stream.isWriting()) {
    // The order position, rotation, velocity is the packet's format: the reading half below must
    // take the same types in the same order.
    stream.SendNext(transform().localPosition());
    stream.SendNext(transform().rotation());
    NavMeshAgent* n = nav_.get();
    stream.SendNext(n && n->enabled() ? n->velocity() : Vec3::zero);
    return;
  }
  Vector3 p, v;
  Quaternion q;
  // All three values are read before any is used, so a short packet changes nothing.
  if (!stream.Receive(p) || !stream.Receive(q) || !stream.Receive(v)) return;
  const float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  // A malformed pose is dropped: the last good one stays.
  if (!IsFinite(p) || !IsFinite(v) || std::fabs(p.x) > kMaxStreamedCoordinate ||
      std::fabs(p.y) > kMaxStreamedCoordinate || std::fabs(p.z) > kMaxStreamedCoordinate || !std::isfinite(len) ||
      len < 1e-3f)
    return;
  correctPlayerPos = p;
  // Dividing by the length restores a unit rotation: (0, 0, 0, 2) has length 2 and becomes (0, 0,
  // 0, 1). The lower bound on the length above keeps this division away from zero.
  correctPlayerRot = q / len;
  vel = v;
  // The first good packet places the body directly, so a new copy does not slide across the map
  // from its spawn point.
  if (!firstPackage) {
    firstPackage = true;
    transform().SetLocalPosition(p);
    transform().SetRotation(correctPlayerRot);
  }
}

// --- targets ----------------------------------------------------------------------

void qn_AIShooterAgent::UpdateList() {
  // Rebuilt from nothing on each refresh, so members who left or changed team drop out. In team
  // modes a player of the bot's own team, or of neither Team1 nor Team2, is skipped; in
  // free-for-all the team is not asked.
  PlayersInRoom.clear();
  if (Transform* aim = AimTarget.get()) aim->gameObject().SetName(aiName_);
  qn_GameManager* gm = qn_GameManager::Instance();
  const bool ffa = isOneTeamMode();
  if (gm)
    for (const NetPlayer* p : MatchNet::Client().playerList()) {
      if (!ffa) {
        const Team t = MatchNet::PlayerTeam(*p);
        if (t != Team::Team1 && t != Team::Team2) continue;
        if (t == AITeam) continue;
      }
      if (Transform* actor = gm->FindActor(*p)) PlayersInRoom.emplace_back(actor);
    }
  if (qn_AIMananger* m = manager_.get())
    if (Transform* aim = AimTarget.get()) m->GetOtherBots(*aim, AITeam, PlayersInRoom);
}

Transform* qn_AIShooterAgent::GetNearestPlayer() const {
  Transform* best = nullptr;
  // Also the search limit: anyone 1000 m away or more is not found, and the result is then null.
  float bestDistance = 1000.f;
  const Vector3 me = transform().position();
  for (const Ref<Transform>& r : PlayersInRoom) {
    Transform* t = r.get();
    if (isDying(t)) continue;
    const float d = Vec3::Distance(me, t->position());
    if (d < bestDistance) {
      bestDistance = d;
      best = t;
    }
  }
  return best;
}

// Without a target, team modes fall back to the nearest living enemy, then to a point 3 m ahead.
// In free-for-all, or with an empty list, the result is the world origin, and TargetDistance then
// measures to that origin.
Vector3 qn_AIShooterAgent::TargetPosition() const {
  if (Transform* t = Target.get()) return t->position();
  if (!const_cast<qn_AIShooterAgent*>(this)->isOneTeamMode() && !PlayersInRoom.empty()) {
    if (Transform* n = GetNearestPlayer()) return n->position();
    return transform().position() + transform().forward() * 3.f;
  }
  return Vec3::zero;
}

float qn_AIShooterAgent::TargetDistance() const { return Vec3::Distance(transform().position(), TargetPosition()); }

float qn_AIShooterAgent::Speed() const {
  const NavMeshAgent* n = nav_.get();
  return n ? n->speed : 0.f;
}

void qn_AIShooterAgent::SearchPlayers() {
  Trail(-2, false);
  const bool ffa = isOneTeamMode();
  const Vector3 me = transform().position();
  for (const Ref<Transform>& r : PlayersInRoom) {
    Transform* t = r.get();
    if (!t) continue;
    const float d = Vec3::Distance(me, t->position());
    // List entries may be aim targets deep inside a body, so the agent is looked up on the root.
    // Entries without one are passed over by this loop, though the random start pick below can
    // still choose them.
    qn_AIShooterAgent* bot = t->root().gameObject().GetComponent<qn_AIShooterAgent>();
    if (!bot || Dying(t->gameObject().name()) || bot->death) continue;
    if (d < LookRange && (ffa || bot->AITeam != AITeam)) GetTarget(t);
  }
  // Happens once per body, at the first search with a filled list. The chance is spent even when
  // the drawn entry is dying or gone.
  if (isMaster() && !randomOnStartTake && !PlayersInRoom.empty() && GetRandomTargetOnStart) {
    Transform* pick = PlayersInRoom[static_cast<size_t>(Random::Range(0, static_cast<int>(PlayersInRoom.size())))].get();
    if (pick && !Dying(pick->gameObject().name())) Target = pick;
    randomOnStartTake = true;
  }
  // Looking and Following make sense only with someone to look at or follow, so without a target
  // both fall back to Searching.
  if (!Target && (AgentState == AIAgentState::Looking || AgentState == AIAgentState::Following))
    AgentState = AIAgentState::Searching;
}

void qn_AIShooterAgent::GetTarget(Transform* t) {
  if (!t) return;
  // The others already follow this target: a search that finds it again sends nothing.
  if (Target.get() == t) return;
  // The target is set before its network view is checked, so this bot still fights a target that
  // cannot be announced to the others.
  Target = t;
  NetworkView* view = t->root().gameObject().GetComponent<NetworkView>();
  if (!view) {
    Debug::Log("The target " + t->gameObject().name() + " has no network view");
    return;
  }
  if (NetworkView* v = networkView()) v->RPC(kRpcSyncTargetAI, RpcTarget::Others, {NetValue(int32_t{view->viewID})});
}

// Clears the target here at once and then on the members by remote call; with no target nothing is
// sent.
void qn_AIShooterAgent::KillTheTarget() {
  if (!Target) return;
  Target = nullptr;
  if (NetworkView* v = networkView()) v->RPC(kRpcResetTarget, RpcTarget::All);
}

void qn_AIShooterAgent::ResetTarget() { Target = nullptr; }

void qn_AIShooterAgent::CheckTargets() {
  if (Transform* t = Target.get(); t && Dying(t->gameObject().name())) Target = nullptr;
  else if (Target.raw() && !Target) Target = nullptr;
}

// Changes to a clearly better enemy. A candidate must lie within LosseRange, less than 55 degrees
// off the forward direction and more than 5 m nearer than the current target: with that one at 20
// m, an enemy at 14 m qualifies and one at 15 m does not.
void qn_AIShooterAgent::CheckEnemysDistances() {
  const float now = static_cast<float>(Time::time());
  if (PlayersInRoom.empty() || now < nextEnemysCheck) return;
  CachedTargetDistance = TargetDistance();
  const Vector3 me = transform().position();
  const Vector3 fwd = transform().forward();
  for (const Ref<Transform>& r : PlayersInRoom) {
    Transform* t = r.get();
    if (!t || t == Target.get() || Dying(t->gameObject().name())) continue;
    const float d = Vec3::Distance(me, t->position());
    if (d > LosseRange || d >= CachedTargetDistance || CachedTargetDistance - d <= 5.f) continue;
    if (Vec3::Angle(fwd, t->position() - me) >= 55.f) continue;
    Target = t;
    // Three seconds without another check keep the bot from flipping between two enemies at
    // similar distances.
    nextEnemysCheck = now + 3.f;
  }
}

void qn_AIShooterAgent::CalculateAngle() {
  Transform* t = Target.get();
  if (!t) {
    ObstacleBetweenTarget = false;
    return;
  }
  // The sideways offset in the bot's own space decides: 1.5 counts as in front and 2.5 does not.
  // The depth is not looked at, so a target straight behind passes too.
  const float x = transform().InverseTransformPoint(t->position()).x;
  playerInFront = x > -2.f && x < 2.f;
  qn_AIShooterWeapon* w = weapon_.get();
  const Vector3 from = w ? w->FirePoint().position() : transform().position();
  RaycastHit hit;
  // The line runs from the muzzle when there is a weapon, so the answer matches what a shot would
  // meet. A hit on a body tagged as a player is not an obstacle, and neither is a free line.
  if (Physics::Linecast(from, TargetPosition(), hit, ObstaclesLayer)) {
    Transform* ht = hit.transform();
    ObstacleBetweenTarget = !ht || !ht->root().gameObject().CompareTag("Player");
    // A bot's own hit boxes or the target bot's are not obstacles either.
    if (ht && ObstacleBetweenTarget) {
      Transform& root = ht->root();
      if (&root == &transform() || &root == &t->root()) ObstacleBetweenTarget = false;
    }
  } else {
    ObstacleBetweenTarget = false;
  }
}

// --- decisions --------------------------------------------------------------------

void qn_AIShooterAgent::TargetControll() {
  // The bands are tested from near to far, which relies on FollowRange < LookRange < LosseRange:
  // follow, then engage, then engage with a forced choice of cover. Beyond LosseRange the current
  // state decides whether the bot pursues, searches or gives up.
  Transform* t = Target.get();
  if (!t) return;
  const float d = Vec3::Distance(transform().localPosition(), t->position());
  CachedTargetDistance = d;
  if (d < LosseRange) {
    if (d <= FollowRange) {
      Trail(4, true);
      Follow();
    } else if (d < LookRange) {
      Trail(3, true);
      OnTargetInSight(false);
    } else {
      Trail(5, true);
      OnTargetInSight(true);
    }
    return;
  }
  NavMeshAgent* n = nav_.get();
  if (AgentState == AIAgentState::Following || personal) {
    if (!isOneTeamMode()) {
      // A standing path is refreshed only every 300th frame, about every 5 s at 60 frames per
      // second.
      if (n && (!n->hasPath() || Time::frameCount() % 300 == 0)) HeadFor(TargetPosition(), kHeadForStop);
    } else {
      RandomPatrol(true);
    }
    Trail(0, true);
  } else if (AgentState == AIAgentState::Searching) {
    Trail(1, true);
    RandomPatrol(true);
  } else {
    Trail(2, true);
    // The target is cleared before the patrol, so that TargetPosition uses its fallback rather
    // than the enemy just lost.
    Target = nullptr;
    RandomPatrol(false);
    AgentState = AIAgentState::Patroling;
  }
  SetSpeed(walkSpeed);
  if (qn_AIShooterWeapon* w = weapon_.get(); w && !w->isFiring)
    if (Animator* a = animator_.get()) a->SetInteger("UpperState", 4);
}

void qn_AIShooterAgent::OnTargetInSight(bool overrideCover) {
  if (AgentState == AIAgentState::Following || (forceFollowAtHalfHealth && healthValue() <= 49)) {
    // Cover acts first and moves the bot even if the later tests fail. When it succeeds it has
    // just restarted CoverTime, so with a positive maxCoverTime the CanCover test is false and the
    // bot fires from cover, unless AllOrNothing sends it on to the branches below.
    if (Cover(overrideCover, AIAgentCoverArea::ToPoint) && !CanCover(maxCoverTime) && !AllOrNothing) {
      if (Target) FireWeapon(CachedTargetDistance < 12.f ? 2 : 1);
      Trail(19, false);
      SetCrouch(true);
    } else if (CachedTargetDistance <= 3.f) {
      Trail(35, false);
      Cover(true, AIAgentCoverArea::ToRandomPoint);
    } else {
      Trail(18, false);
      Follow();
    }
  } else if (AgentState == AIAgentState::Covering) {
    // A bot in cover looks for another point only after 5 s there and with the target at least 7 m
    // away, which stops it from hopping between covers.
    if (CanCover(5.f) && TargetDistance() >= 7.f) {
      Trail(21, false);
      Cover(true, AIAgentCoverArea::ToPoint);
    } else {
      Trail(22, false);
    }
  } else {
    Trail(23, false);
    Look();
    SetCrouch(false);
    // The speed comes after SetCrouch, because SetCrouch sets the agent's speed itself and would
    // overwrite a run.
    SetSpeed(Target && CachedTargetDistance > 20.f ? RunSpeed : walkSpeed);
  }
}

void qn_AIShooterAgent::Follow() {
  // A bot in cover ignores about half of these calls, so it does not leave its place at the first
  // chance.
  if (AgentState == AIAgentState::Covering && Random::value() > 0.5f) return;
  lookToDirection = false;
  SetCrouch(false);
  HeadFor(TargetPosition(), kHeadForStop);
  if (CachedTargetDistance > 3.f) {
    SetSpeed(CachedTargetDistance > 20.f ? RunSpeed : walkSpeed);
    Trail(33, false);
    FireWeapon(0);
    return;
  }
  SetSpeed(walkSpeed);
  // Within 3 m the bot makes room: a cover near the target, else a random one, else 3 m straight
  // back. A point chosen here replaces the one given to HeadFor above, as nothing has been planned
  // yet.
  if (Cover(true, AIAgentCoverArea::ToTarget)) {
    Trail(29, false);
  } else if (Cover(true, AIAgentCoverArea::ToRandomPoint)) {
    Trail(30, false);
  } else {
    Trail(34, false);
    HeadFor(transform().position() - transform().forward() * 3.f, 0.1f);
  }
  // The state is set before Look, which would otherwise turn it into Looking or Following. The
  // SetCrouch after it undoes the crouch that Look may apply in this state.
  AgentState = AIAgentState::Covering;
  Look();
  SetCrouch(false);
  FireWeapon(2);
}

// True means a cover was chosen and the state is now Covering. False does not mean that nothing
// happened: the bot may be heading for the target or for a forced cover, or may have turned to
// Following.
bool qn_AIShooterAgent::Cover(bool overridePoint, AIAgentCoverArea coverArea) {
  if (agentBehave == AIAgentBehave::Agressive && CachedTargetDistance > 20.f) {
    AgentState = AIAgentState::Following;
    return false;
  }
  qn_AICovertPointManager* reg = covers_.get();
  const Transform& reference =
      coverArea == AIAgentCoverArea::ToTarget && Target ? *Target.get() : static_cast<const Transform&>(transform());
  if (!overridePoint) {
    Trail(14, false);
    CoverPoint = reg ? reg->GetCloseCover(reference) : nullptr;
  } else {
    NavMeshAgent* n = nav_.get();
    // Without a complete path the earlier CoverPoint is kept, so an override can lead back to the
    // same cover.
    if (reg && n && n->pathStatus() == NavMeshPathStatus::PathComplete) {
      CoverPoint = coverArea == AIAgentCoverArea::ToRandomPoint ? reg->GetCoverOnRadius(reference, 30.f)
                                                                 : reg->GetCloseCover(reference, CoverPoint.get());
    }
    Trail(13, false);
  }
  if (qn_AICoverPoint* c = CoverPoint.get()) {
    Trail(15, false);
    SetSpeed(playerInFront ? walkSpeed : RunSpeed);
    HeadFor(c->transform().position(), kCoverStop);
    AgentState = AIAgentState::Covering;
    // Starts the clock that CanCover reads; each newly taken cover restarts it.
    CoverTime = static_cast<float>(Time::time());
    FireWeapon(agentBehave == AIAgentBehave::Agressive ? 0 : 1);
    LookAtTarget();
    return true;
  }
  // No cover but a target: the bot closes in on it instead, and personal makes TargetControll keep
  // pursuing even beyond LosseRange.
  if (Target) {
    Trail(16, false);
    HeadFor(TargetPosition(), kHeadForStop);
    SetSpeed(CachedTargetDistance < 20.f ? walkSpeed : RunSpeed);
    AgentState = AIAgentState::Searching;
    personal = true;
    return false;
  }
  Trail(17, false);
  CoverPoint = reg ? reg->GetCloseCoverForced(transform()) : nullptr;
  if (qn_AICoverPoint* c = CoverPoint.get()) HeadFor(c->transform().position(), kCoverStop);
  SetSpeed(Random::value() > 0.5f ? RunSpeed : walkSpeed);
  return false;
}

void qn_AIShooterAgent::OnCovering() {
  const float d = TargetDistance();
  CachedTargetDistance = d;
  NavMeshAgent* n = nav_.get();
  const bool noPath = !n || !n->hasPath();
  // The first matching case wins, so the order is the priority: a visible enemy in range, a lost
  // one, return fire after a hit, a change of cover, a turn towards the enemy, and last plain fire
  // from the spot.
  if (d <= LookRange && playerInFront) {
    if (agentBehave == AIAgentBehave::Agressive) {
      Trail(6, true);
      if (noPath) {
        AgentState = AIAgentState::Following;
        HeadFor(TargetPosition(), kHeadForStop);
      }
    } else {
      Trail(7, true);
      AgentState = AIAgentState::Covering;
      if (noPath) Cover(false, AIAgentCoverArea::ToPoint);
    }
    FireWeapon(0);
  } else if (d > LosseRange && CanCover(7.f)) {
    Trail(8, true);
    AgentState = AIAgentState::Searching;
    SetCrouch(false);
    FireWeapon(1);
  } else if (ForceCoverFire && !ObstacleBetweenTarget) {
    Trail(9, true);
    FireWeapon(2);
    // Returning fire does not pin the bot down: once the cover has been held for maxCoverTime it
    // moves on as well.
    if (CanCover(maxCoverTime)) SwichCover();
  } else if (d >= 7.f && CanCover(maxCoverTime)) {
    Trail(10, true);
    SwichCover();
    FireWeapon(1);
  } else if (!playerInFront) {
    Trail(12, true);
    SetSpeed(RunSpeed);
    Look();
    SetCrouch(false);
  } else {
    SetSpeed(walkSpeed);
    FireWeapon(2);
    Trail(11, true);
  }
  // Comes after the cases because some of them stand the bot up; a crouch cover then lowers it
  // again, except in the states SetCrouch refuses.
  if (n && n->pathStatus() == NavMeshPathStatus::PathComplete)
    if (qn_AICoverPoint* c = CoverPoint.get(); c && c->Crouch) SetCrouch(true);
  if (lookToDirection) LookToHitDirection();
  else LookAtTarget();
}

void qn_AIShooterAgent::SwichCover() {
  NavMeshAgent* n = nav_.get();
  if (!n || n->pathStatus() != NavMeshPathStatus::PathComplete) return;
  // The counter passes at 0, 1, 2 and 3, so four calls look for a new cover. The fifth sends the
  // bot after its target, sets AllOrNothing so that OnTargetInSight no longer settles in cover,
  // and starts the count again.
  if (SwitchCoverTimes <= 3) {
    Cover(true, AIAgentCoverArea::ToTarget);
    ++SwitchCoverTimes;
    return;
  }
  AgentState = AIAgentState::Following;
  HeadFor(TargetPosition(), kHeadForStop);
  AllOrNothing = true;
  SwitchCoverTimes = 0;
}

// Measures from the last cover taken: with CoverTime at 100, CanCover(7) turns true at 107.
bool qn_AIShooterAgent::CanCover(float seconds) const {
  return static_cast<float>(Time::time()) - CoverTime >= seconds;
}

void qn_AIShooterAgent::Look() {
  if (AgentState != AIAgentState::Covering) {
    // Looking lasts for 5 s of summed frame time. The call that finds the time used up only
    // changes the state to Following and neither turns nor fires.
    if (lookTime >= 5.f) {
      lookTime = 0.f;
      AgentState = AIAgentState::Following;
      return;
    }
    AgentState = AIAgentState::Looking;
    lookTime += Time::deltaTime();
  }
  FaceTowards(TargetPosition());
  FireWeapon(0);
  SetCrouch(playerInFront);
  lookToDirection = false;
}

void qn_AIShooterAgent::LookAtTarget() {
  if (Target) FaceTowards(TargetPosition());
}

void qn_AIShooterAgent::LookToHitDirection() {
  if (LastHitDirection == Vec3::zero || !Target) return;
  Vector3 dir = Target->position() - LastHitDirection;
  // A zero offset would name the bot's own position as the point to face; a point ahead keeps its
  // present heading.
  if (dir == Vec3::zero) dir = transform().forward() * 10.f;
  FaceTowards(transform().localPosition() + dir);
  SetCrouch(playerInFront);
  SetSpeed(playerInFront ? walkSpeed : RunSpeed);
}

void qn_AIShooterAgent::FaceTowards(const Vector3& point) {
  Vector3 dir = point - transform().localPosition();
  dir.y = 0.f;  // the body turns about its vertical axis; the head aims
  // Within a millimetre of the point there is no usable direction to build a rotation from, so the
  // heading stays.
  if (Vec3::SqrMagnitude(dir) < 1e-6f) return;
  transform().SetRotation(
      Quat::Slerp(transform().rotation(), Quat::LookRotation(dir), Time::deltaTime() * RotationLerp));
}

// The reaction depends on the state: in cover, facing the target, the bot starts returning fire;
// otherwise it turns and changes cover. A follower turns when the target is within LookRange, and
// all other cases seek cover.
void qn_AIShooterAgent::OnGetHit(const Vector3& pos) {
  LastHitDirection = pos;
  if (AgentState == AIAgentState::Covering) {
    if (playerInFront) {
      lookToDirection = false;
      ForceCoverFire = true;
    } else {
      lookToDirection = true;
      Cover(true, AIAgentCoverArea::ToPoint);
    }
    NavMeshAgent* n = nav_.get();
    // At 50 health or less a bot in cover moves again even if it faces its enemy.
    if (healthValue() <= 50 && n && n->pathStatus() == NavMeshPathStatus::PathComplete)
      Cover(true, AIAgentCoverArea::ToPoint);
  } else if (AgentState == AIAgentState::Following) {
    if (TargetDistance() <= LookRange) lookToDirection = true;
    else Cover(false, AIAgentCoverArea::ToPoint);
  } else {
    Cover(false, AIAgentCoverArea::ToPoint);
  }
}

// With precision the bot closes in on an enemy: a 5 m circle when one is nearer than LookRange, 8
// m otherwise, and the behaviour setting picks the next state. Without it the bot wanders within
// PatrolRadius and forgets a forced return of fire.
void qn_AIShooterAgent::RandomPatrol(bool precision) {
  if (death) return;
  float radius = PatrolRadius;
  const float targetDistance = TargetDistance();
  if (precision && targetDistance < LookRange) {
    Trail(24, false);
    if (!Target) Target = GetNearestPlayer();
    radius = 5.f;
    AgentState = agentBehave == AIAgentBehave::Protective ? AIAgentState::Covering : AIAgentState::Looking;
  } else if (precision) {
    Trail(25, false);
    radius = 8.f;
    AgentState = agentBehave == AIAgentBehave::Agressive ? AIAgentState::Following : AIAgentState::Searching;
  } else {
    Trail(26, false);
    ForceCoverFire = false;
    AgentState = AIAgentState::Patroling;
  }
  lookToDirection = false;
  if (qn_AIShooterWeapon* w = weapon_.get()) w->isFiring = false;
  NavMeshAgent* n = nav_.get();
  const float now = static_cast<float>(Time::time());
  // A running path is kept while it is fresh and the enemy is more than 5.2 m away, so repeated
  // calls do not draw a new point each time.
  if (n && n->hasPath() && targetDistance > 5.2f && now - lastPathTime <= 5.f) {
    Trail(n->hasPath() ? 28 : 32, false);
    HeadFor(finalPosition, 1.f);
    return;
  }
  Trail(27, false);
  Vector3 p = TargetPosition() + Random::insideUnitSphere() * radius;
  // About one call in ten goes to a nearby cover instead of the random point, when one is found.
  if (Random::value() <= 0.1f)
    if (qn_AICovertPointManager* reg = covers_.get())
      if (qn_AICoverPoint* c = reg->GetCoverOnRadius(transform(), 20.f)) p = c->transform().position();
  // With no target in free-for-all TargetPosition is zero, so the random offset is taken from the
  // bot: at (40, 0, 10) an offset of (3, 0, -2) gives (43, 0, 8).
  if (!Target && isOneTeamMode()) p = p + transform().localPosition();
  NavMeshHit hit;
  // Only a point that lies on the navigation mesh within the radius is accepted; otherwise the bot
  // heads for the previous finalPosition.
  if (NavMesh::SamplePosition(p, hit, radius, 1)) finalPosition = hit.position;
  // A stamp in the future lengthens the five-second hold above: now + 3 keeps the path for up to 8
  // s. The random part keeps bots from all choosing new points together.
  lastPathTime = now + static_cast<float>(Random::Range(0, 5));
  SetSpeed(CachedTargetDistance > LookRange ? RunSpeed : walkSpeed);
  SetCrouch(false);
  HeadFor(finalPosition, 1.f);
}

// --- movement primitives --------------------------------------------------------------

void qn_AIShooterAgent::SetSpeed(float speed) {
  NavMeshAgent* n = nav_.get();
  if (!n) return;
  const Animator* a = animator_.get();
  // The animator's crouch flag overrules the requested speed, so asking for a run while crouched
  // still gives 2.
  n->SetSpeed(a && a->GetBool("Crouch") ? 2.f : speed);
}

void qn_AIShooterAgent::SetCrouch(bool crouch) {
  // Looking and Following refuse a crouch, so the state must be set before this call. The flag is
  // written before any later SetSpeed, which reads it back.
  const bool c = crouch && AgentState != AIAgentState::Looking && AgentState != AIAgentState::Following;
  crouched_ = c;
  if (Animator* a = animator_.get()) a->SetBool("Crouch", c);
  if (NavMeshAgent* n = nav_.get()) n->SetSpeed(c ? crounchSpeed : walkSpeed);
}

void qn_AIShooterAgent::HeadFor(const Vector3& point, float stoppingDistance) {
  NavMeshAgent* n = nav_.get();
  if (!n || !n->enabled()) return;
  n->SetStoppingDistance(stoppingDistance);
  // A point near the planned one keeps the path: followers re-aim every
  // frame at a target that moves a few centimetres.
  if (hasPlanned_ && n->hasPath() && Vec3::Distance(point, plannedDestination_) <= RepathTolerance) {
    // The newest wish is the path already under way, so an older waiting point must not replace
    // it.
    hasPending_ = false;
    return;
  }
  pendingDestination_ = point;
  hasPending_ = true;
}

void qn_AIShooterAgent::FlushDestination() {
  if (!hasPending_) return;
  NavMeshAgent* n = nav_.get();
  if (!n || !n->enabled()) {
    hasPending_ = false;
    return;
  }
  // Over the budget the request waits for a later frame (the newest point wins).
  if (!TakePlan(kPathPlansPerFrame)) return;
  hasPending_ = false;
  plannedDestination_ = pendingDestination_;
  // When the agent refuses the point, hasPlanned_ stays false and the next HeadFor queues a
  // request even for the same place.
  hasPlanned_ = n->SetDestination(pendingDestination_);
}

void qn_AIShooterAgent::FireWeapon(int reason) {
  // The number is cast straight to FireReason, so the 0, 1 and 2 passed in this class must keep
  // matching that enum's values.
  if (qn_AIShooterWeapon* w = weapon_.get()) w->Fire(static_cast<qn_AIShooterWeapon::FireReason>(reason));
}

// Builds a trace of the branches taken: a fresh number starts the line and the others are
// appended. A bot following from beyond 3 m leaves "4&33".
void qn_AIShooterAgent::Trail(int n, bool fresh) {
  if (!DebugStates) return;
  if (fresh) DebugLine = std::to_string(n);
  else DebugLine += "&" + std::to_string(n);
}

// --- remote calls ------------------------------------------------------------------------

void qn_AIShooterAgent::RpcSyncTargetAI(NetArgs args, const NetMessageInfo& info) {
  // The sender is checked before the arguments, and a call that does not decode changes nothing.
  NetCall call(kRpcSyncTargetAI, args, info);
  if (!call.FromMaster()) return;
  const int32_t view = call.Int("view", 1, std::numeric_limits<int32_t>::max());
  if (!call.Decoded()) return;
  // An id with no body on this member leaves the old target in place. The copy aims at the root
  // transform, as only the root's view id travels.
  if (GameObject* root = FindPlayerRoot(view)) Target = &root->transform();
}

void qn_AIShooterAgent::RpcResetTarget(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcResetTarget, args, info);
  if (!call.FromMaster()) return;
  if (!call.Decoded()) return;
  Target = nullptr;
}

void qn_AIShooterAgent::RpcBotDestroy(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcBotDestroy, args, info);
  if (!call.FromMaster()) return;
  const NetValue* v = args.size() == 1 ? &args[0] : nullptr;
  const NetTable* table = v ? v->TryGet<NetTable>() : nullptr;
  if (!table) {
    Debug::LogWarning("BotDestroyRpc: dropped a call without its table");
    return;
  }
  // The presence of the key decides, not its value, and the same holds for "explosion" below.
  if (table->Find("instant")) {
    if (!isMaster()) Kelt::Destroy(&gameObject());
    return;
  }
  Vector3 direction = Vec3::zero;
  // A missing or non-finite direction leaves zero, so a bad value does not reach the ragdoll.
  if (const NetValue* d = table->Find("direction"))
    if (const Vector3* p = d->TryGet<Vector3>(); p && IsFinite(*p)) direction = *p;
  const bool explosion = table->Find("explosion") != nullptr;
  // Compares server times, which the members share: a death sent at 100 still plays its ragdoll at
  // 104, but at 106 the copy is removed without one.
  if (MatchNet::ServerTime() - info.sentServerTime > kStaleDeathSeconds) {
    if (!isMaster()) Kelt::Destroy(&gameObject());
    return;
  }
  StartCoroutine("RemoveAfterRagdoll", RemoveAfterRagdoll(direction, explosion));
}

// The parameters are taken by value because the routine goes on after its caller has returned;
// references to the caller's locals would dangle after the wait.
Routine qn_AIShooterAgent::RemoveAfterRagdoll(Vector3 direction, bool explosion) {
  if (qn_AIAnimation* a = animation_.get()) a->Ragdolled(direction, explosion);
  co_await WaitForSeconds{kRagdollSeconds};
  // The master's copy goes at the respawn (the manager destroys it over the network).
  if (!isMaster()) Kelt::Destroy(&gameObject());
}

}  // namespace Kelt
