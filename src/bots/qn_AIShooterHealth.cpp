/*
 * Takes damage aimed at a bot, applies it on each member and settles the bot's death. Hits enter
 * through DoDamage or ReceiveDamage, travel as an RPC and reach ApplyDamage once RpcDoDamage has
 * accepted them, so even the sender's copy loses no health until its own message comes back. The
 * hit that uses up the health leads to Die, where dead_ shuts out later hits. Reporting is then
 * split: a player's kill is announced by that player's device, a bot's kill and the removal of the
 * body by the master. Burning feeds the same path from a repeating timer.
 */
#include "bots/qn_AIShooterHealth.h"

#include "bots/qn_AIAnimation.h"
#include "bots/qn_AIMananger.h"
#include "bots/qn_AIShooterAgent.h"
#include "bots/qn_AIShooterWeapon.h"
#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/game_data.h"
#include "core/net_call.h"
#include "core/network_callbacks.h"
#include "hud/qn_HitMarkerHud.h"
#include "hud/qn_WorldIconHud.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/random.h"
#include "weapons/qn_ObjectPooling.h"

#include <cmath>
#include <limits>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AIShooterHealth);

namespace {
constexpr float kMaxDirectionAxis = 1e6f;      // metres, any axis of a damage direction
constexpr size_t kMaxWeaponName = 64;
constexpr float kDeathIconSeconds = 5.f;
constexpr float kDeathIconSize = 20.f;
constexpr float kSwitchToAttacker = 7.f;    // metres nearer than the current target
// Upper end of the health range that RpcSync accepts.
constexpr int kMaxHealth = 100000;

// Cuts from the marker to the end, so "Bot 1 (die)" gives "Bot 1"; a name without the marker comes
// back unchanged.
std::string WithoutDie(std::string name) {
  const size_t at = name.find(" (die)");
  if (at != std::string::npos) name.erase(at);
  return name;
}

// The kill feed's weapon id of a weapon name: the catalogue's id, or a
// custom icon's negated index for "cmd:" names and names not in the catalogue.
int FeedWeaponID(const std::string& weaponName) {
  const int id = qn_GameData::Instance().GetWeaponID(weaponName);
  if (id != -1 && weaponName.find("cmd:") == std::string::npos) return id;
  std::string key = weaponName;
  if (key.rfind("cmd:", 0) == 0) key.erase(0, 4);
  const qn_KillFeed* feed = qn_KillFeed::Instance();
  const int index = feed ? feed->GetCustomIconIndex(key) : -1;
  // Only an index above zero can be told from a catalogue id by its sign: index 3 returns -3,
  // while 0 or -1 falls back to the catalogue's answer.
  return index > 0 ? -index : id;
}
}  // namespace

void qn_AIShooterHealth::Awake() {
  agent_ = GetComponent<qn_AIShooterAgent>();
  animation_ = GetComponentInChildren<qn_AIAnimation>(true);
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcDoDamage), [this](NetArgs a, const NetMessageInfo& i) { RpcDoDamage(a, i); });
    v->AddRpc(std::string(kRpcSync), [this](NetArgs a, const NetMessageInfo& i) { RpcSync(a, i); });
  }
}

void qn_AIShooterHealth::OnEnable() {}
// The burn timer must not go on ticking for a disabled body.
void qn_AIShooterHealth::OnDisable() { CancelRepetingDamage(); }

// Zero without an animation component; RpcDoDamage then accepts hit box 0 only, the one whole-body
// damage uses.
int qn_AIShooterHealth::hitBoxCount() const {
  const qn_AIAnimation* a = animation_.get();
  return a ? static_cast<int>(a->HitBoxes.size()) : 0;
}

// --- damage intake ---------------------------------------------------------------

void qn_AIShooterHealth::DoDamage(int damage, const std::string& weaponName, const Vector3& direction, int viewID,
                                  bool fromBot, Team team, bool ishead, int hitBoxID) {
  if (dead_) return;
  qn_AIShooterAgent* agent = agent_.get();
  if (GetGameMode() == GameMode::TDM && agent && team == agent->AITeam) return;
  // RpcDoDamage accepts damage from 1 upwards, so a smaller hit is dropped before it is sent.
  if (damage < 1) return;
  // In the service's order on every member, the sender too: of two fatal
  // hits on one bot, every member credits the same first one.
  if (NetworkView* v = networkView())
    v->RPC(kRpcDoDamage, RpcTarget::AllViaServer,
           {NetValue(int32_t{damage}), NetValue(weaponName), NetValue(direction), NetValue(int32_t{viewID}),
            NetValue(fromBot), NetValue(ishead), NetValue(int32_t{hitBoxID})});
}

void qn_AIShooterHealth::ReceiveDamage(DamageData& d) {
  // The body as a whole (explosions): never the head rule of a hit box.
  std::string weaponName;
  // Undoes the negated index of FeedWeaponID: GunID -3 looks up icon 3 and sends its name with the
  // "cmd:" prefix, which FeedWeaponID strips again if the hit kills. An icon that is not found
  // leaves the name empty.
  if (d.GunID < 0) {
    const qn_KillFeed* feed = qn_KillFeed::Instance();
    const CustomIcons* icon = feed ? feed->GetCustomIconByIndex(-d.GunID) : nullptr;
    weaponName = icon ? "cmd:" + icon->Name : std::string();
  } else if (const qn_GunInfo* g = qn_GameData::Instance().GetWeapon(d.GunID)) {
    weaponName = g->Name;
  }
  const bool fromBot = d.Cause == DamageCause::Bot || (d.KeltActor && !d.KeltActor->isRealPlayer);
  // The team matters for the friendly-fire test in DoDamage. Without an actor, a bot's damage
  // counts as teamless and other damage as coming from the local player's team.
  const Team team = d.KeltActor ? d.KeltActor->Team : (fromBot ? Team::None : MatchNet::LocalTeam());
  DoDamage(d.Damage, weaponName, d.Direction, d.ActorViewID, fromBot, team, false, 0);
}

// Reads all arguments in the order DoDamage packed them, and checks the decoding before any value
// is used. The two argument lists must change together.
void qn_AIShooterHealth::RpcDoDamage(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcDoDamage, args, info);
  if (!call.FromMember()) return;
  const int32_t damage = call.Int("damage", 1, MaxHitDamage);
  const std::string weaponName = call.Text("weaponName", kMaxWeaponName);
  const Vector3 direction = call.Vec3("direction", kMaxDirectionAxis);
  const int32_t viewID = call.Int("viewID", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  const bool fromBot = call.Bool("fromBot");
  const bool ishead = call.Bool("ishead");
  // With 12 hit boxes the valid ids are 0 to 11; the max keeps the range at 0 to 0 when there are
  // none.
  const int32_t hitBoxID = call.Int("hitBoxID", 0, std::max(0, hitBoxCount() - 1));
  if (!call.Decoded()) return;
  // A bot's hit is the master's; a player's names a view its sender owns
  // (or one that is gone: a grenade that lands after its thrower died).
  if (fromBot) {
    if (!call.Allow(call.senderIsMaster())) return;
  } else {
    NetworkClient& c = MatchNet::Client();
    // Ids of zero or below are not looked up and pass like a view that is gone. A view that is
    // found must have an owner, and that owner must be the sender.
    const NetworkView* v = viewID > 0 ? c.FindView(viewID) : nullptr;
    if (!call.Allow(!v || (v->owner() && v->owner()->actorNumber == call.sender()->actorNumber))) return;
  }
  ApplyDamage(damage, weaponName, direction, viewID, fromBot, ishead, hitBoxID);
}

// Runs on each member that accepted the hit: health, last attacker and hit reaction change
// everywhere, while the calls that steer the brain are kept to the master, who owns the body.
void qn_AIShooterHealth::ApplyDamage(int damage, const std::string& weaponName, const Vector3& direction, int viewID,
                                     bool fromBot, bool ishead, int hitBoxID) {
  if (dead_) return;
  Health -= damage;
  qn_AIShooterAgent* agent = agent_.get();
  // A hit from a different view than the last one ends the personal chase; the retargeting below
  // may start a new one.
  if (viewID != LastActorEnemy && agent) agent->personal = false;
  LastActorEnemy = viewID;
  lastHitBoxHitted = hitBoxID;
  const bool master = MatchNet::IsMaster();
  // Comes before the death check, so the agent hears of the fatal hit too.
  if (master && agent) agent->OnGetHit(direction);
  if (viewID == qn_GameManager::LocalPlayerViewID() && !fromBot)
    if (qn_HitMarkerHud* marker = qn_HitMarkerHud::Instance()) marker->OnHit();
  // With 100 health, a hit of 99 leaves 1 and the bot lives; a hit of 100 leaves 0 and it dies.
  if (Health < 1) {
    Die(viewID, fromBot, ishead, weaponName, direction);
    return;
  }
  if (master && agent) {
    qn_GameManager* gm = qn_GameManager::Instance();
    Transform* attacker = gm ? gm->FindActor(viewID) : nullptr;
    // Skips the bot's own body, as with its own grenade, and bodies that Die has already renamed,
    // so a bot does not turn on a corpse.
    if (attacker && attacker != &transform() && attacker->gameObject().name().find("(die)") == std::string::npos) {
      Transform* current = agent->Target.get();
      const Vector3 me = transform().position();
      if (!current) {
        agent->personal = true;
        agent->GetTarget(attacker);
      } else if (current != attacker &&
                 Vec3::Distance(me, current->position()) - Vec3::Distance(me, attacker->position()) > kSwitchToAttacker) {
        // With the current target 20 m away, an attacker at 12 m is 8 m nearer and takes over; at
        // 13 m the gain is exactly 7 and the target stays. The margin keeps the bot from flipping
        // between two enemies at similar range.
        agent->personal = true;
        agent->GetTarget(attacker);
      }
    }
  }
  if (agent)
    if (Animator* a = agent->animator()) a->Play(Random::value() > 0.5f ? "Left Hit" : "Right Hit", 2, 0.f);
  if (qn_AIAnimation* anim = animation_.get()) anim->OnGetHit();
}

void qn_AIShooterHealth::RpcSync(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcSync, args, info);
  if (!call.FromMaster()) return;
  const int32_t health = call.Int("health", 0, kMaxHealth);
  if (!call.Decoded()) return;
  // A late sync must not give health back to a dead bot. Setting the value does not itself call
  // Die.
  if (!dead_) Health = health;
}

// --- death ---------------------------------------------------------------------

void qn_AIShooterHealth::Die(int viewID, bool fromBot, bool ishead, const std::string& weaponName,
                             const Vector3& direction) {
  if (dead_) return;
  // Set before anything else, so that a call made further down cannot enter the death a second
  // time.
  dead_ = true;
  CancelRepetingDamage();
  qn_AIShooterAgent* agent = agent_.get();
  // Taken before the rename below, so the kill feed and the statistics get the plain name.
  const std::string botName = agent && !agent->AIName().empty() ? agent->AIName() : WithoutDie(gameObject().name());
  if (agent) {
    agent->StopForDeath();
    if (qn_AIShooterWeapon* w = agent->weapon()) w->OnDeath();
    // ApplyDamage on other bots looks for this marker to rule out dead attackers.
    gameObject().SetName(botName + " (die)");
    if (Transform* aim = agent->AimTarget.get()) aim->gameObject().SetName(botName + " (die)");
  }
  NetworkClient& c = MatchNet::Client();
  qn_GameManager* gm = qn_GameManager::Instance();
  qn_KillFeed* feed = qn_KillFeed::Instance();
  const qn_GameData& gd = qn_GameData::Instance();
  const Team localTeam = gm && gm->LocalPlayerTeam != Team::None ? gm->LocalPlayerTeam : MatchNet::LocalTeam();

  // True on the killer's own device only, so the feed line, kill, score and team point are each
  // posted once although Die runs on every member. The score is the kill reward, plus the headshot
  // reward for a head hit.
  if (!fromBot && viewID == qn_GameManager::LocalPlayerViewID() && viewID > 0) {
    const int gunID = FeedWeaponID(weaponName);
    if (feed) feed->SendKillMessageEvent(c.nickName(), botName, gunID, localTeam, ishead);
    qn_Extensions::PostKill(c.localPlayer(), 1);
    int score = gd.ScoreReward.ScorePerKill;
    if (ishead) {
      if (gm) ++gm->Headshots;
      score += gd.ScoreReward.ScorePerHeadShot;
    }
    qn_Extensions::PostScore(c.localPlayer(), score);
    KillInfo k;
    k.Killer = c.nickName();
    k.Killed = botName;
    k.KillMethod = weaponName;
    k.byHeadShot = ishead;
    qn_EventHandler::FireLocalKillEvent(k);
    if (gm) gm->SetPoint(1, GameMode::TDM, localTeam);
  }

  const bool master = MatchNet::IsMaster();
  qn_AIMananger* manager = qn_AIMananger::Instance();
  qn_AIShooterAgent* killerBot = nullptr;
  // Bots have no device of their own, so the master reports for them. If the killer's view is
  // gone, the feed still gets a line, with the name "Unknown" and no team.
  if (fromBot && master) {
    NetworkView* kv = viewID > 0 ? c.FindView(viewID) : nullptr;
    killerBot = kv ? kv->gameObject().GetComponent<qn_AIShooterAgent>() : nullptr;
    std::string killerName = "Unknown";
    Team killerTeam = Team::None;
    if (killerBot) {
      killerName = killerBot->AIName().empty() ? WithoutDie(killerBot->gameObject().name()) : killerBot->AIName();
      killerTeam = killerBot->AITeam;
    }
    // A bot killed by its own grenade counts a death, not a kill.
    const bool self = killerBot == agent;
    if (!self && manager) manager->SetBotKill(killerName);
    if (feed) feed->SendKillMessageEvent(killerName, botName, FeedWeaponID(weaponName), killerTeam, ishead);
    if (killerBot && !self) killerBot->KillTheTarget();
    else if (!killerBot) Debug::Log("Bot can't be found");
    // The manager is then told of a death without a killer bot, the same as when a player made the
    // kill.
    if (self) killerBot = nullptr;
  }
  if (master) {
    if (manager) manager->SetBotDeath(botName);
    if (!isOneTeamMode() && agent && agent->AITeam == localTeam)
      if (qn_ObjectPooling* pool = qn_ObjectPooling::Instance())
        if (GameObject* icon = pool->Instantiate("deathicon", transform().position(), transform().rotation()))
          if (auto* hud = icon->GetComponent<qn_WorldIconHud>()) hud->ShowIcon(DeathIcon, kDeathIconSeconds, kDeathIconSize);
    if (manager && agent) manager->OnBotDeath(*agent, killerBot);
    NetTable t{{"direction", direction}};
    // Any weapon whose name contains "Grenade" marks the death as an explosion; the match is
    // case-sensitive.
    if (weaponName.find("Grenade") != std::string::npos) t.Set("explosion", true);
    if (NetworkView* v = networkView()) v->RPC(qn_AIShooterAgent::kRpcBotDestroy, RpcTarget::AllBuffered, {NetValue(std::move(t))});
  }
}

// Removes the body through the same RPC as a death, but with "instant" in place of a direction; it
// touches neither dead_ nor the feed and statistics.
void qn_AIShooterHealth::DestroyBot() {
  if (NetworkView* v = networkView())
    v->RPC(qn_AIShooterAgent::kRpcBotDestroy, RpcTarget::AllBuffered, {NetValue(NetTable{{"instant", true}})});
}

// --- burning ---------------------------------------------------------------------

void qn_AIShooterHealth::DoRepetingDamage(int damage, float each, const DamageData* info) {
  m_RepetingDamage = damage;
  if (info) RepetingDamageInfo = *info;
  else RepetingDamageInfo.reset();
  CancelInvoke("MakeDamageRepeting");
  InvokeRepeating("MakeDamageRepeting", 0.f, each > 0.f ? each : 1.f, [this] { MakeDamageRepeting(); });
}

void qn_AIShooterHealth::MakeDamageRepeting() {
  if (dead_) {
    CancelRepetingDamage();
    return;
  }
  // A burn started without info is put down to the map; the filled-in info is kept for the next
  // ticks.
  if (!RepetingDamageInfo) {
    DamageData d;
    d.Cause = DamageCause::Map;
    RepetingDamageInfo = d;
  }
  // Each tick is sent as a hit by this device's player, so a burn that kills is credited to that
  // player.
  DoDamage(m_RepetingDamage, "[Burn]", RepetingDamageInfo->Direction, qn_GameManager::LocalPlayerViewID(), false,
           MatchNet::LocalTeam(), false, 0);
}

void qn_AIShooterHealth::CancelRepetingDamage() { CancelInvoke("MakeDamageRepeting"); }

}  // namespace Kelt
