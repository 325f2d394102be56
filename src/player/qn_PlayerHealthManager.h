#pragma once
// The character's health on every member: the damage gate on the dealer's
// machine, "SyncDamage" applied by every copy, regeneration, spawn
// protection and the death sequence (ragdoll, kill credit, respawn).

#include "core/damage_data.h"
#include "core/event_records.h"
#include "core/updatable_behaviour.h"
#include "match/match_seams.h"
#include "platform/engine/gradient.h"
#include "platform/engine/scene.h"

#include <optional>
#include <string>
#include <vector>

namespace Kelt {

class qn_BodyPartManager;
class qn_GunManager;
class qn_PlayerNetwork;
class CharacterController;

// The arguments of "SyncDamage" as a peer may send them.
struct SyncDamageCall {
  int damage = 0;
  std::string killer;
  DamageCause cause = DamageCause::Player;
  Vector3 direction{0.f};
  bool isHeatShot = false;
  int weaponID = 0;
};

class qn_PlayerHealthManager : public qn_UpdatableBehaviour, public IMatchCharacter, public IRepeatingDamageable {
 public:
  KELT_UPDATE_HOOKS(qn_PlayerHealthManager)

  bool DamageEnabled = true;       // the friendly-fire gate (set per copy each frame by the network sync)
  float health = 100.f;
  float maxHealth = 100.f;         // upper bound of pick-ups and regeneration
  float StartRegenerateIn = 4.f;   // seconds without damage before regeneration
  float RegenerationSpeed = 3.f;   // health per second
  float DeathIconShowTime = 5.f;   // seconds
  std::string DeathIcon;
  Gradient HealthColorGradient;    // health text and bar colour by health fraction
  ShakerPresent damageShakerPresent;
  std::vector<std::string> HitsSound;
  std::vector<std::string> InjuredSounds;
  std::string KillCamPrefab;       // template made at the owner's death
  SceneRef<qn_BodyPartManager> BodyManager;
  int MaxHitDamage = 1000;         // largest damage one "SyncDamage" may carry [>= 500: a suicide]
  KELT_FIELDS(qn_PlayerHealthManager, DamageEnabled, health, maxHealth, StartRegenerateIn, RegenerationSpeed,
              DeathIconShowTime, DeathIcon, HealthColorGradient, damageShakerPresent, HitsSound, InjuredSounds,
              KillCamPrefab, BodyManager, MaxHitDamage)

  static constexpr std::string_view kRpcSyncDamage = "SyncDamage";
  static constexpr std::string_view kRpcPickUpHealth = "PickUpHealth";
  static constexpr std::string_view kRpcSyncHealth = "RpcSyncHealth";

  // Run-time state.
  bool dead = false;
  std::string lastDamageGiverActor;  // the killer's name at death
  bool HealthRegeneration = true;
  float TimeToRegenerate = 4.f;
  int protecTime = 0;                // whole seconds of spawn protection left
  int m_RepetingDamage = 1;
  std::optional<DamageData> RepetingDamageInfo;
  float damageAlphaValue = 0.f;
  float damageOverlayAlpha = 0.f;    // what the overlay shows
  Team thisPlayerTeam = Team::None;
  float nextHealthSend = 0.f;

  // Called on: the dealer's machine. The single entry for damage; true when
  // the gate let it through (it then goes to every member as "SyncDamage").
  bool GetDamage(const DamageData& e);
  // Called on: the owner (the movement controller).
  void GetFallDamage(int damage);
  // Called on: the owner, while alive. A 500-point hit from oneself.
  bool Suicide();
  bool KillAsSuicide() override { return Suicide(); }

  // Called on: the dealer's machine. Deals `damage` now and every `each` seconds.
  void DoRepetingDamage(int damage, float each, const DamageData* info) override;
  void CancelRepetingDamage() override;
  bool isRepeting() const;

  // Spawn protection runs for the configured seconds from the character's
  // creation on the synchronised clock: the same answer on every member.
  bool isProtectionEnable() const;
  float ProtectionLeft() const;
  bool isLocal() const;

  // Local events (owner).
  void OnPickUp(int amount);
  void OnRoundEnd();
  void OnPlayerEnter(const NetPlayer& player);

  // Which member may send a "SyncDamage" of this cause: the killer for
  // players and explosions, the master for bots, the victim's owner for
  // falls, suicide, areas and burns.
  static bool SenderMayDeal(DamageCause cause, const std::string& killer, const NetPlayer& sender, int ownerActor,
                            bool senderIsMaster);
  // The health text "floor(h)<size=12>/max</size>" and the bar fill h / max in [0, 1].
  static std::string HealthText(float health, float maxHealth);
  static float HealthFraction(float health, float maxHealth);

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnUpdate() override;

 private:
  void RpcSyncDamage(NetArgs args, const NetMessageInfo& info);
  void RpcPickUpHealth(NetArgs args, const NetMessageInfo& info);
  void RpcSyncHealthHandler(NetArgs args, const NetMessageInfo& info);
  void ApplyDamage(const SyncDamageCall& call, int senderActor);
  void Die(const std::string& killer, bool isHeatShot, DamageCause cause, int gunID, const Vector3& direction);
  void AddKill(bool isHeadshot, const std::string& killMethod, int gunID);
  void MakeDamageRepeting();
  void OnProtectCount();
  void RefreshHud();
  void SendHealth();
  float ShownHealth() const;
  void Refused();
  bool RoundOver() const;
  bool FriendlyFireBlocks(const DamageData& e);
  void PlayHitSound(DamageCause cause);

  Ref<qn_GunManager> gunManager_;
  Ref<qn_PlayerNetwork> playerSync_;
  Ref<CharacterController> controller_;
  double createdAt_ = 0.0;  // synchronised clock
  float repeatEach_ = 1.f;
  bool subscribed_ = false;
  bool protectionTicking_ = false;
  // The owner's healing not yet applied: regenerated but not sent, and sent
  // but not yet back through the service. Health itself changes only in
  // the service's order, alike on every copy; the HUD shows the sum.
  float healPending_ = 0.f;
  float healInFlight_ = 0.f;
};

}  // namespace Kelt
