/*
 * Keeps one character's health in step on every member's copy and carries out its death. A hit
 * passes the gate in GetDamage or GetFallDamage on the dealer's machine, travels as a buffered
 * call, is checked again in RpcSyncDamage, and only then changes health in ApplyDamage, which
 * calls Die once health drops below 1. Healing takes a similar route: the owner collects it in
 * healPending_, SendHealth sends it, and RpcPickUpHealth adds it on each copy. Until that call
 * returns, the owner's display counts the healing through ShownHealth. Once dead is set, later
 * hits and heals no longer change health.
 */
#include "player/qn_PlayerHealthManager.h"

#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/net_call.h"
#include "core/network_callbacks.h"
#include "core/properties_keys.h"
#include "core/team_wire.h"
#include "core/text_format.h"
#include "hud/qn_DamageIndicatorHud.h"
#include "hud/qn_HealthHud.h"
#include "hud/qn_HitMarkerHud.h"
#include "hud/qn_KillCam.h"
#include "hud/qn_MatchHud.h"
#include "hud/qn_WorldIconHud.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "match/qn_MatchTimeManager.h"
#include "player/qn_BodyPartManager.h"
#include "player/qn_PlayerAnimations.h"
#include "player/qn_PlayerNetwork.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/random.h"
#include "platform/engine/time.h"
#include "platform/physics/character_controller.h"
#include "weapons/qn_GunManager.h"
#include "weapons/qn_ObjectPooling.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PlayerHealthManager);

namespace {
constexpr int kSuicideDamage = 500;
constexpr size_t kMaxKillerBytes = 256;
// Also bounds the health values read in OwnerHealth, not just positions.
constexpr float kMaxCoordinate = 1e6f;
constexpr float kDeathIconSize = 20.f;

// The character's team: element 0 of its instantiation data.
Team TeamFromData(const NetworkView& view) {
  const auto& data = view.instantiationData();
  return data.empty() ? Team::None : TeamWire::FromValue(&data[0]).value_or(Team::None);
}

}  // namespace

// --- pure rules --------------------------------------------------------------

bool qn_PlayerHealthManager::SenderMayDeal(DamageCause cause, const std::string& killer, const NetPlayer& sender,
                                           int ownerActor, bool senderIsMaster) {
  // Who may report a hit depends on its cause. Player and explosion hits must come from the member
  // whose nickname is the killer's, bot hits from the master, and the rest from the character's
  // owner: a fire tick on actor 3's character is accepted from actor 3 alone.
  switch (cause) {
    case DamageCause::Player:
    case DamageCause::Explosion:
      return sender.nickName == killer;
    case DamageCause::Bot:
      return senderIsMaster;
    case DamageCause::FallDamage:
    case DamageCause::Self:
    case DamageCause::Map:
    case DamageCause::Fire:
      return sender.actorNumber == ownerActor;
  }
  // Reached only by a value outside the listed causes, which is refused.
  return false;
}

std::string qn_PlayerHealthManager::HealthText(float h, float maxH) {
  // Rounds down, so 99.7 health reads as 99.
  return Text::Format("{0}<size=12>/{1}</size>", static_cast<long long>(std::floor(h)), maxH);
}

float qn_PlayerHealthManager::HealthFraction(float h, float maxH) {
  // Written as a negated comparison so that a NaN maximum also ends here and not in the division.
  if (!(maxH > 0.f) || !std::isfinite(h)) return 0.f;
  return Mathf::Clamp01(h / maxH);
}

// --- lifecycle ---------------------------------------------------------------

void qn_PlayerHealthManager::Awake() {
  qn_UpdatableBehaviour::Awake();
  // Without a connection nothing below is set up, so the component references stay empty and no
  // calls are registered.
  if (!isConnected()) return;
  const qn_GameData& gd = qn_GameData::Instance();
  HealthRegeneration = gd.HealthRegeneration;
  protecTime = gd.SpawnProtectedTime;
  gunManager_ = GetComponentInChildren<qn_GunManager>(true);
  playerSync_ = GetComponent<qn_PlayerNetwork>();
  controller_ = GetComponent<CharacterController>();
  NetworkView* v = networkView();
  if (!v) {
    Debug::LogError("qn_PlayerHealthManager needs a NetworkView on its object");
    return;
  }
  // The creator's clock stamp: every member counts the protection from it.
  createdAt_ = v->instantiationTime() > 0.0 ? v->instantiationTime() : MatchNet::ServerTime();
  // The handlers capture this object, so OnDestroy has to remove them under the same names.
  v->AddRpc(std::string(kRpcSyncDamage), [this](NetArgs a, const NetMessageInfo& i) { RpcSyncDamage(a, i); });
  v->AddRpc(std::string(kRpcPickUpHealth), [this](NetArgs a, const NetMessageInfo& i) { RpcPickUpHealth(a, i); });
  v->AddRpc(std::string(kRpcSyncHealth), [this](NetArgs a, const NetMessageInfo& i) { RpcSyncHealthHandler(a, i); });
}

void qn_PlayerHealthManager::Start() {
  health = maxHealth;
  // The team comes from the instantiation data, so each copy reads the same one without asking the
  // owner.
  if (NetworkView* v = networkView()) thisPlayerTeam = TeamFromData(*v);
  if (isLocal()) {
    qn_GameManager::SetLocalAlive(true);
    // The object's name doubles as the player's identity: FriendlyFireBlocks compares it with the
    // attacker's name, and Die uses it as the victim's name.
    gameObject().SetName(MatchNet::Client().nickName());
    RefreshHud();
  }
  // Replaces the full span set in Awake by the whole seconds still left, rounded up. A copy
  // created 1.4 seconds into a 5 second protection starts at 4, and one created after it ended
  // starts no countdown.
  protecTime = static_cast<int>(std::ceil(ProtectionLeft()));
  if (protecTime > 0) {
    protectionTicking_ = true;
    InvokeRepeating("OnProtectCount", 1.f, 1.f, [this] { OnProtectCount(); });
  }
}

void qn_PlayerHealthManager::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // Only the owner's copy listens to pick-ups, round end and joining members, so those handlers
  // can act for the owner.
  if (!isLocal() || subscribed_) return;
  subscribed_ = true;
  qn_EventHandler::onPickUpItem().Add<&qn_PlayerHealthManager::OnPickUp>(this);
  qn_EventHandler::OnRoundEnd().Add<&qn_PlayerHealthManager::OnRoundEnd>(this);
  qn_NetworkCallbacks::PlayerEnteredRoom().Add<&qn_PlayerHealthManager::OnPlayerEnter>(this);
}

void qn_PlayerHealthManager::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  // Tests the flag and not isLocal, so the handlers are removed even if the view's ownership has
  // changed since OnEnable.
  if (!subscribed_) return;
  subscribed_ = false;
  qn_EventHandler::onPickUpItem().Remove<&qn_PlayerHealthManager::OnPickUp>(this);
  qn_EventHandler::OnRoundEnd().Remove<&qn_PlayerHealthManager::OnRoundEnd>(this);
  qn_NetworkCallbacks::PlayerEnteredRoom().Remove<&qn_PlayerHealthManager::OnPlayerEnter>(this);
}

void qn_PlayerHealthManager::OnDestroy() {
  if (NetworkView* v = GetComponent<NetworkView>()) {
    v->RemoveRpc(kRpcSyncDamage);
    v->RemoveRpc(kRpcPickUpHealth);
    v->RemoveRpc(kRpcSyncHealth);
  }
  qn_UpdatableBehaviour::OnDestroy();
}

bool qn_PlayerHealthManager::isLocal() const {
  NetworkView* v = networkView();
  // Being in control of the view is not enough; this client must also be its owner.
  return v && v->isMine() && v->ownerActorNr() == MatchNet::Client().localActorNumber();
}

float qn_PlayerHealthManager::ProtectionLeft() const {
  const float span = static_cast<float>(qn_GameData::Instance().SpawnProtectedTime);
  // Subtracts the clock values as doubles before narrowing, which keeps fractions of a second when
  // server time is large. With a span of 5, creation at 100 and a server time of 103.5, 1.5
  // seconds are left.
  return std::max(0.f, span - static_cast<float>(MatchNet::ServerTime() - createdAt_));
}

bool qn_PlayerHealthManager::isProtectionEnable() const { return ProtectionLeft() > 0.f; }

void qn_PlayerHealthManager::OnProtectCount() {
  // Reads the clock again on each tick and does not count down by one, so a late tick cannot make
  // the number drift.
  protecTime = static_cast<int>(std::ceil(ProtectionLeft()));
  if (isLocal())
    if (qn_HealthHud* hud = qn_HealthHud::Instance()) hud->ShowSpawnProtection(protecTime);
  // The HUD has already been given the 0 at this point; cancelling earlier would leave the last
  // number on screen.
  if (protecTime <= 0) {
    protecTime = 0;
    protectionTicking_ = false;
    CancelInvoke("OnProtectCount");
  }
}

// --- the damage gate (dealer's machine) ----------------------------------------

bool qn_PlayerHealthManager::RoundOver() const {
  qn_GameManager* gm = qn_GameManager::Instance();
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  // Either source is enough to end the round, and with neither present the round counts as
  // running.
  return (gm && gm->GameFinish) || (timer && timer->isFinish);
}

bool qn_PlayerHealthManager::FriendlyFireBlocks(const DamageData& e) {
  // Judged from the attacker's own record, so a bot or a thrower is never
  // measured against the team of whoever runs the code.
  if (!e.KeltActor || e.KeltActor->Team == Team::None) return false;
  if (GetGameMode() == GameMode::FFA) return false;
  // A missing room property counts as friendly fire switched off, so team hits are blocked.
  if (MatchNet::RoomBool(PropertiesKeys::RoomFriendlyFire).value_or(false)) return false;
  if (e.KeltActor->Name == gameObject().name()) return false;  // one's own damage (grenade, fall)
  return e.KeltActor->Team == thisPlayerTeam;
}

void qn_PlayerHealthManager::Refused() {
  if (isLocal()) return;
  // Only the hit reaction plays, on the machine that ran the gate; health is untouched and nothing
  // is sent.
  if (auto* anim = GetComponentInChildren<qn_PlayerAnimations>()) anim->OnGetHit();
}

bool qn_PlayerHealthManager::GetDamage(const DamageData& e) {
  if (dead || RoundOver()) return false;
  // With damage disabled, a hit still passes if it carries an attacker record of another team. A
  // hit without a record, such as map damage, is refused.
  if (!DamageEnabled && !(e.KeltActor && e.KeltActor->Team != thisPlayerTeam)) {
    Refused();
    return false;
  }
  qn_GameManager* gm = qn_GameManager::Instance();
  if (FriendlyFireBlocks(e) || isProtectionEnable() || (gm && gm->GameMatchState == MatchState::Waiting)) {
    Refused();
    return false;
  }
  NetworkView* v = networkView();
  if (!v || !isRoomReady()) return false;
  // Through the service to everybody, the dealer too: every copy applies
  // the hits of this character in one order (one death, one killer).
  v->RPC(kRpcSyncDamage, RpcTarget::AllBufferedViaServer,
         {NetValue(static_cast<int32_t>(e.Damage)), NetValue(e.From), NetValue(ToInt(e.Cause)), NetValue(e.Direction),
          NetValue(e.isHeadShot), NetValue(static_cast<int32_t>(e.GunID)),
          NetValue(NetMember{MatchNet::Client().localActorNumber()})});
  // True means the hit was sent, not that it was applied: each copy still checks the sender and
  // drops the hit if the character has died by then.
  return true;
}

void qn_PlayerHealthManager::GetFallDamage(int damage) {
  // Falls skip GetDamage and repeat its protection, round and waiting checks here. There is no
  // attacker, so there is no team check.
  if (dead || !isLocal() || isProtectionEnable() || RoundOver()) return;
  qn_GameManager* gm = qn_GameManager::Instance();
  if (gm && gm->GameMatchState == MatchState::Waiting) return;
  // Negative damage is sent as 0, the lower bound RpcSyncDamage reads it with.
  NetworkView* v = networkView();
  if (!v || !isRoomReady()) return;
  // Gives a point below and behind the body as the source of the hit. An unrotated, unscaled
  // character at (10, 0, 10) sends (10, -5, 9).
  const Vector3 direction = transform().position() - transform().TransformVector(Vector3(0.f, 5.f, 1.f));
  v->RPC(kRpcSyncDamage, RpcTarget::AllBufferedViaServer,
         {NetValue(static_cast<int32_t>(std::max(0, damage))), NetValue(MatchNet::Client().nickName()),
          NetValue(ToInt(DamageCause::FallDamage)), NetValue(direction), NetValue(false),
          NetValue(static_cast<int32_t>(kFallDamageGunID)), NetValue(NetMember{MatchNet::Client().localActorNumber()})});
}

bool qn_PlayerHealthManager::Suicide() {
  if (dead || !isLocal()) return false;
  DamageData d;
  d.Damage = kSuicideDamage;
  d.From = MatchNet::Client().nickName();
  d.Direction = transform().position();
  d.isHeadShot = false;
  // Takes the ordinary gate, so spawn protection, the waiting state or a finished round refuses it
  // with false.
  return GetDamage(d);
}

// --- repeating damage ----------------------------------------------------------

void qn_PlayerHealthManager::DoRepetingDamage(int damage, float each, const DamageData* info) {
  m_RepetingDamage = damage;
  // Keeps its own copy, so the caller's data need not outlive this call.
  if (info) RepetingDamageInfo = *info;
  else RepetingDamageInfo.reset();
  // A zero or negative interval becomes one second.
  repeatEach_ = each > 0.f ? each : 1.f;
  // Ends any running series first, so a second call replaces it and does not stack on it. The
  // first hit lands at once: with an interval of 2 the hits fall at 0, 2 and 4 seconds.
  CancelInvoke("MakeDamageRepeting");
  MakeDamageRepeting();
  InvokeRepeating("MakeDamageRepeting", repeatEach_, repeatEach_, [this] { MakeDamageRepeting(); });
}

void qn_PlayerHealthManager::MakeDamageRepeting() {
  if (RepetingDamageInfo) {
    // The amount given to DoRepetingDamage overrides whatever damage the stored record carried.
    RepetingDamageInfo->Damage = m_RepetingDamage;
    GetDamage(*RepetingDamageInfo);
    return;
  }
  DamageData d;
  d.Damage = m_RepetingDamage;
  // SenderMayDeal accepts this cause only from the character's owner, so a series without a record
  // takes effect only when it runs on the owner's machine.
  d.Cause = DamageCause::Map;
  d.Direction = Vec3::zero;
  GetDamage(d);
}

void qn_PlayerHealthManager::CancelRepetingDamage() { CancelInvoke("MakeDamageRepeting"); }
bool qn_PlayerHealthManager::isRepeting() const { return IsInvoking("MakeDamageRepeting"); }

// --- "SyncDamage" (every member) ------------------------------------------------

void qn_PlayerHealthManager::RpcSyncDamage(NetArgs args, const NetMessageInfo& info) {
  NetCall call("SyncDamage", args, info);
  if (!call.FromMember()) return;
  SyncDamageCall d;
  // The values are read in the order both senders write them: damage, killer, cause, direction,
  // headshot, weapon, sender. Changing one side means changing the others.
  d.damage = call.Int("damage", 0, std::max(0, MaxHitDamage));
  d.killer = call.Text("killer", kMaxKillerBytes);
  d.cause = call.Enum<DamageCause>("cause");
  d.direction = call.Vec3("direction", kMaxCoordinate);
  d.isHeatShot = call.Bool("isHeatShot");
  d.weaponID = call.Int("weaponID", INT32_MIN, INT32_MAX);
  call.MemberActor("sender");  // the service names the real sender
  // All reads come first and are judged together here, so a malformed call leaves before any of
  // its values is used.
  if (!call.Decoded()) return;
  NetworkView* v = networkView();
  if (!call.Allow(SenderMayDeal(d.cause, d.killer, *call.sender(), v ? v->ownerActorNr() : 0, call.senderIsMaster())))
    return;
  // Passes on the sender named by the service, not the actor number carried in the arguments.
  ApplyDamage(d, info.senderActor);
}

void qn_PlayerHealthManager::PlayHitSound(DamageCause cause) {
  const bool injured = cause == DamageCause::FallDamage || cause == DamageCause::Fire;
  const std::vector<std::string>& clips = injured ? InjuredSounds : HitsSound;
  // Must come before the draw below, since an empty list has no valid index.
  if (clips.empty()) return;
  const std::string& clip = clips[static_cast<size_t>(Random::Range(0, static_cast<int>(clips.size())))];
  AudioSource* src = GetComponent<AudioSource>();
  if (src) src->PlayOneShot(clip, 1.f);
}

void qn_PlayerHealthManager::ApplyDamage(const SyncDamageCall& call, int senderActor) {
  // The dealer's gate decided (protection, friendly fire, round state):
  // every copy, a late joiner's too, applies what it let through.
  if (dead) return;
  const bool local = isLocal();
  // This block gives feedback only and reads the health from before the hit; the subtraction
  // follows further down.
  if (health >= 0.f) {
    if (local) {
      // The overlay grows with the damage and, slightly, with the health already missing. At 40 of
      // 100 health, 20 damage in a 0.02 second frame adds (20 + 60 * 0.02 * 3.14) * 0.2, about
      // 4.75.
      damageAlphaValue += (static_cast<float>(call.damage) + (maxHealth - health) * Time::deltaTime() * Mathf::PI) * 0.2f;
      qn_EventHandler::DoPlayerCameraShake(damageShakerPresent, "damage", 1.f);
      if (qn_DamageIndicatorHud* ind = qn_DamageIndicatorHud::Instance()) ind->PointAt(call.direction);
      // Every hit restarts the wait before regeneration.
      TimeToRegenerate = StartRegenerateIn;
    } else if (const NetPlayer* s = MatchNet::Member(senderActor);
               s && s->nickName == MatchNet::Client().nickName() && call.cause != DamageCause::Bot) {
      // Shown only on the machine that sent the hit. Bot hits are left out because the master
      // sends them and would otherwise see markers for shots it did not fire.
      if (qn_HitMarkerHud* marker = qn_HitMarkerHud::Instance()) marker->OnHit();
    }
  }
  PlayHitSound(call.cause);
  // Stored before Die runs, because AddKill reads it to name the killer.
  lastDamageGiverActor = call.killer;
  if (health > 0.f) {
    health -= static_cast<float>(call.damage);
    if (local) RefreshHud();
    else if (auto* anim = GetComponentInChildren<qn_PlayerAnimations>()) anim->OnGetHit();
  }
  // Less than one point counts as dead, matching the display, which would round it down to 0. A
  // character at 50.5 hit for 50 keeps 0.5 and dies.
  if (health < 1.f) {
    health = 0.f;
    if (local) {
      // Runs ahead of Die, while the character's children are still active.
      qn_GameManager::SetLocalAlive(false);
      qn_EventHandler::PlayerLocalDeathEvent();
    }
    Die(lastDamageGiverActor, call.isHeatShot, call.cause, call.weaponID, call.direction);
  }
}

// --- death ---------------------------------------------------------------------

void qn_PlayerHealthManager::Die(const std::string& killer, bool isHeatShot, DamageCause cause, int gunID,
                                 const Vector3& direction) {
  // Set first, so a hit or heal arriving from now on finds the character dead and leaves its
  // health alone.
  dead = true;
  healPending_ = 0.f;
  CancelRepetingDamage();
  if (controller_) controller_->SetEnabled(false);
  const std::string victim = gameObject().name();
  qn_GameManager* gm = qn_GameManager::Instance();
  if (gm)
    if (KeltPlayer* rec = gm->FindActor(victim)) rec->isAlive = false;

  const qn_GameData& gd = qn_GameData::Instance();
  // The lookup may find nothing, so each use of the weapon below checks for null.
  const qn_GunInfo* weapon = gd.GetWeapon(gunID);
  const bool isExplosion = weapon && (weapon->Type == GunType::Grenade || weapon->Type == GunType::Launcher);
  const bool local = isLocal();

  qn_BodyPartManager* body = BodyManager.get();
  if (body) {
    if (local) {
      // The held weapons' root is passed along only when guns are not dropped on death; a dropped
      // gun is thrown further down.
      Transform* netRoot = (!gd.DropGunOnDeath && playerSync_) ? playerSync_->NetGunsRoot() : nullptr;
      const Vector3 velocity = controller_ ? controller_->velocity() : Vec3::zero;
      body->SetLocalRagdoll(direction, netRoot, velocity, isExplosion);
    } else {
      body->Ragdolled(direction, isExplosion, true);
    }
  }
  // The thrown weapon's place is taken before the children go.
  Vector3 throwPoint = transform().position() + transform().forward();
  if (playerSync_)
    if (Transform* root = playerSync_->NetGunsRoot()) throwPoint = root->position() + transform().forward();
  // Only the children are switched off. This object stays active to carry the delayed destroy at
  // the end.
  for (Transform* child : transform().children()) child->gameObject().SetActive(false);

  // Hits by players, bots and explosions are described by the weapon's name, or left empty for an
  // unknown weapon; other deaths take the name of their cause.
  std::string killMethod;
  if (cause == DamageCause::Player || cause == DamageCause::Bot || cause == DamageCause::Explosion)
    killMethod = weapon ? weapon->Name : std::string();
  else
    killMethod = std::string(EnumName(cause));

  NetworkClient& c = MatchNet::Client();
  const std::string& me = c.nickName();
  qn_KillFeed* feed = qn_KillFeed::Instance();
  if (!local) {
    // Among all copies, only the one on the killer's machine matches here, so a kill is counted
    // once.
    if (killer == me) AddKill(isHeatShot, killMethod, gunID);
    // The master counts a bot's kill of another member's character on its
    // copy: the victim's own machine counts only when it is the master.
    if (cause == DamageCause::Bot && !MatchNet::IsMemberName(killer) && c.isMasterClient())
      if (IBotRoster* bots = FindObjectOfType<IBotRoster>()) bots->SetBotKill(killer);
    NetworkView* v = networkView();
    const NetPlayer* owner = v ? v->owner() : nullptr;
    // The death icon marks fallen teammates, so it is skipped in free-for-all and for a character
    // whose owner is unknown.
    if (GetGameMode() != GameMode::FFA && owner && MatchNet::PlayerTeam(*owner) == MatchNet::LocalTeam()) {
      if (qn_ObjectPooling* pool = qn_ObjectPooling::Instance())
        if (GameObject* icon = pool->Instantiate("deathicon", transform().position(), transform().rotation()))
          if (auto* hud = icon->GetComponent<qn_WorldIconHud>()) hud->ShowIcon(DeathIcon, DeathIconShowTime, kDeathIconSize);
    }
    // Everything after this return runs on the victim's own machine.
    return;
  }

  // Counted here and nowhere else in Die, so one death adds one however many copies play it.
  qn_Extensions::PostDeaths(c.localPlayer(), 1);
  if (body) {
    body->gameObject().SetName("YOU");
    if (!KillCamPrefab.empty()) {
      if (GameObject* cam = Instantiate(KillCamPrefab, transform().position(), transform().rotation())) {
        if (auto* kc = cam->GetComponent<qn_KillCam>()) {
          if (gd.killCameraType == KillCameraType::OrbitTarget) {
            // A killer name that no member carries leaves this null, and the camera is given actor
            // 0 along with the name.
            const NetPlayer* s = nullptr;
            for (const NetPlayer* p : c.playerList())
              if (p->nickName == killer) s = p;
            kc->SetTarget(s ? s->actorNumber : 0, cause, killer, body->PelvisBone.get());
          } else {
            kc->PositionedAndLookAt(transform());
          }
        }
        body->KillCameraCache = cam;
      }
    }
  }
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->OnKillCam(true, killer, gunID);
  const Team myTeam = gm ? gm->LocalPlayerTeam : MatchNet::LocalTeam();
  // Covers deaths the player caused alone: falls get their own text, and other self-inflicted
  // deaths read as suicide.
  if (killer == me && feed)
    feed->SendTeamHighlightMessage(
        me, std::string(cause == DamageCause::FallDamage ? qn_GameTexts::DeathByFall : qn_GameTexts::CommittedSuicide),
        myTeam);
  // Uses the point measured before the children were switched off.
  if (gd.DropGunOnDeath && gunManager_) gunManager_->ThrwoCurrent(true, throwPoint);
  // A bot's kill is announced by its victim; a member's kill only by the
  // killer's own machine, which the kill feed's sender check expects.
  if (cause == DamageCause::Bot && !MatchNet::IsMemberName(killer)) {
    // Stays without a team when the manager has no record of the bot.
    Team botTeam = Team::None;
    if (gm)
      if (KeltPlayer* rec = gm->GetKeltPlayer(killer)) botTeam = rec->Team;
    if (feed) feed->SendKillMessageEvent(killer, victim, gunID, botTeam, isHeatShot);
    if (IBotRoster* bots = FindObjectOfType<IBotRoster>()) bots->SetBotKill(killer);
  }
  Invoke("DestroyOverNetwork", 0.15f, [this] {
    NetworkClient& client = MatchNet::Client();
    // If the network refuses the destroy, the object is removed locally so the dead character does
    // not remain.
    if (!client.Destroy(gameObject())) Kelt::Destroy(&gameObject());
  });
}

void qn_PlayerHealthManager::AddKill(bool isHeadshot, const std::string& killMethod, int gunID) {
  NetworkClient& c = MatchNet::Client();
  const std::string victim = gameObject().name();
  qn_GameManager* gm = qn_GameManager::Instance();
  const Team myTeam = gm ? gm->LocalPlayerTeam : MatchNet::LocalTeam();
  if (qn_KillFeed* feed = qn_KillFeed::Instance())
    feed->SendKillMessageEvent(c.nickName(), victim, gunID, myTeam, isHeadshot);
  qn_Extensions::PostKill(c.localPlayer(), 1);
  const ScoreRewards& sr = qn_GameData::Instance().ScoreReward;
  // With rewards of 100 per kill and 50 per headshot, a headshot kill scores 150.
  const int score = sr.ScorePerKill + (isHeadshot ? sr.ScorePerHeadShot : 0);
  KillInfo info;
  // ApplyDamage set this just before Die, so it names the killer of this very hit.
  info.Killer = lastDamageGiverActor;
  info.Killed = victim;
  info.KillMethod = killMethod;
  info.byHeadShot = isHeadshot;
  qn_EventHandler::FireLocalKillEvent(info);
  qn_Extensions::PostScore(c.localPlayer(), score);
  if (gm) gm->OnLocalPlayerKill();
}

// --- health changes --------------------------------------------------------------

void qn_PlayerHealthManager::SendHealth() {
  NetworkView* v = networkView();
  // When the room is not ready the amount stays in healPending_ and goes out with a later send.
  if (!v || !isRoomReady() || healPending_ <= 0.f) return;
  // An increment through the service, like the hits: every copy, the
  // owner's too, adds it in the same order, so no copy's health can run
  // ahead of or behind the owner's. Buffered: a later joiner replays it in
  // order with the hits.
  v->RPC(kRpcPickUpHealth, RpcTarget::AllBufferedViaServer, {NetValue(healPending_)});
  // Moves the amount from pending to in flight, which leaves the shown health unchanged.
  healInFlight_ += healPending_;
  healPending_ = 0.f;
}

float qn_PlayerHealthManager::ShownHealth() const {
  // Keeps the display steady while a heal travels. At 60 health with 5 pending it shows 65; after
  // sending, the 5 is in flight and it still shows 65; once the call returns, health itself is 65.
  return std::min(maxHealth, health + healPending_ + healInFlight_);
}

void qn_PlayerHealthManager::OnUpdate() {
  if (!isLocal() || dead) return;
  const float dt = Time::deltaTime();
  // The red overlay follows the damage taken and fades.
  damageOverlayAlpha = damageAlphaValue > 0.f ? Mathf::Lerp(damageOverlayAlpha, damageAlphaValue, dt * 6.f) : 0.f;
  // Fades by one per second and stops at 0, where the overlay is switched straight to clear.
  damageAlphaValue = std::max(0.f, damageAlphaValue - dt);
  if (qn_HealthHud* hud = qn_HealthHud::Instance()) hud->SetDamageOverlay(damageOverlayAlpha);
  // Compares the shown health, so healing already on its way is not generated twice.
  if (!HealthRegeneration || ShownHealth() >= maxHealth) return;
  if (TimeToRegenerate > 0.f) {
    // The wait runs slightly faster than real time: a value of 4 lasts about 3.5 seconds.
    TimeToRegenerate -= dt * 1.15f;
    return;
  }
  // Pending healing is capped at what is still missing. With a maximum of 100, health at 90 and 6
  // in flight, at most 4 can be pending.
  healPending_ = std::min(healPending_ + dt * RegenerationSpeed, std::max(0.f, maxHealth - health - healInFlight_));
  const float now = static_cast<float>(Time::time());
  if (ShownHealth() >= maxHealth) {
    // The last step always goes out: copies end where the owner ends.
    nextHealthSend = now + 1.f;
    SendHealth();
  } else if (now - nextHealthSend > 1.f) {
    nextHealthSend = now + 1.f;
    SendHealth();
  }
  RefreshHud();
}

void qn_PlayerHealthManager::OnPickUp(int amount) {
  if (dead) return;
  // Negative amounts count as 0. The sum may exceed what is missing, because the receiving side
  // caps it: 25 picked up at 90 of 100 ends at 100.
  healPending_ += static_cast<float>(std::max(0, amount));
  SendHealth();
  RefreshHud();
}

// Subscribed on the owner's copy alone, so this handler clears the flag there and not on the
// remote copies.
void qn_PlayerHealthManager::OnRoundEnd() { DamageEnabled = false; }

void qn_PlayerHealthManager::OnPlayerEnter(const NetPlayer& player) {
  NetworkView* v = networkView();
  if (!v || !isLocal() || dead) return;
  // Sends the confirmed health to the newcomer alone. Healing still pending or in flight is left
  // out because it travels in its own call.
  v->RPC(kRpcSyncHealth, player.actorNumber, {NetValue(health)});
}

namespace {
// A health value from the member that drives the character's view.
std::optional<float> OwnerHealth(std::string_view what, NetArgs args, const NetMessageInfo& info) {
  NetCall call(what, args, info);
  // Shared by both health handlers: an empty result means the call is to be ignored, either
  // because the sender does not control the view or because the value could not be read.
  if (!call.FromViewController()) return std::nullopt;
  const float h = call.Float("health", -kMaxCoordinate, kMaxCoordinate);
  if (!call.Decoded()) return std::nullopt;
  return h;
}
}  // namespace

void qn_PlayerHealthManager::RpcPickUpHealth(NetArgs args, const NetMessageInfo& info) {
  auto h = OwnerHealth("PickUpHealth", args, info);
  if (!h) return;
  // A negative amount is raised to 0, so a heal cannot lower health.
  const float gain = std::max(0.f, *h);
  // Settled before the death check, so a heal that returns after death still leaves the in-flight
  // sum. The floor at 0 absorbs rounding left over from adding and subtracting floats.
  if (isLocal()) healInFlight_ = std::max(0.f, healInFlight_ - gain);
  if (dead) return;
  health = std::min(maxHealth, health + gain);
  if (isLocal()) RefreshHud();
}

void qn_PlayerHealthManager::RpcSyncHealthHandler(NetArgs args, const NetMessageInfo& info) {
  auto h = OwnerHealth("RpcSyncHealth", args, info);
  // The call must also belong to this character's own view.
  if (!h || dead || info.view != networkView()) return;
  // Replaces the health outright, where RpcPickUpHealth adds to it.
  health = Mathf::Clamp(*h, 0.f, maxHealth);
}

void qn_PlayerHealthManager::RefreshHud() {
  qn_HealthHud* hud = qn_HealthHud::Instance();
  if (!hud) return;
  // Text, bar and colour are taken from this one value, so they cannot disagree.
  const float shown = ShownHealth();
  const float f = HealthFraction(shown, maxHealth);
  hud->SetHealth(HealthText(shown, maxHealth), f, HealthColorGradient.Evaluate(f));
}

}  // namespace Kelt
