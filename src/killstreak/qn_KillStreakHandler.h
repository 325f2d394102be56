#pragma once
// The local player's unlocked streak abilities: unlocks them as the streak
// grows, uses them from their keys or buttons, sends and receives network
// event 109 and creates the executers, and keeps the registry of enemy
// minimap items that a friendly UAV shows. One per match scene.

#include "core/kelt_player.h"
#include "core/kill_streak_info.h"
#include "core/updatable_behaviour.h"
#include "platform/engine/object.h"
#include "platform/net/network_value.h"

#include <string>
#include <vector>

namespace Kelt {

class qn_MiniMapItem;
class qn_MissileGust;
class qn_RoomNetwork;

class qn_KillStreakHandler : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_KillStreakHandler)
  std::string singleMissile = "Missile";  // template of one missile of a missile gust
  KELT_FIELDS(qn_KillStreakHandler, singleMissile)

  // Records of this device's "KillStreakData", in unlock order.
  std::vector<qn_KillstreakAbilityInfo*> availableAbilities;
  struct EnemyItem {
    std::string name;  // the actor's name (unregistered by name when its record is gone)
    Ref<Transform> actor;
    Ref<qn_MiniMapItem> item;
    Team team = Team::None;  // the record's team when it was registered
  };
  std::vector<EnemyItem> enemysMiniMapItems;
  bool isExecutingAbility = false;  // a use is in progress on this member
  int activeAUVs = 0;               // friendly UAVs now working
  Ref<qn_MissileGust> currentMissileExecuter;

  static qn_KillStreakHandler* Instance();
  // activeAUVs of the scene's handler; 0 without one.
  static int ActiveAUVs();

  // called on: the local member, by the streak manager
  void OnNewKill(int killCount);
  void OnUnlockAbility(qn_KillstreakAbilityInfo& ability);
  // A use request from a key or a button; ignored while a use is in progress.
  // called on: the local member
  void ConsumeAbility(qn_KillstreakAbilityInfo& ability);
  // Marks the ability used for the rest of the match.
  void Consume(qn_KillstreakAbilityInfo& ability);

  // Event 109: a member used an ability (or fired its missile gust).
  // called on: every member, the sender included
  void OnNetworkEvent(const NetTable* payload, int senderActor);
  // The remote-actor-change event: enemies with a minimap item are registered.
  void OnRemotePlayerSpawn(const std::string& name, KeltPlayer* data, bool spawning);
  // Shows or hides the minimap item of every registered actor that is not
  // a team-mate now.
  void ShowEnemyItems(bool show);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnUpdate() override;

 private:
  void StartSynchronised(AbilityType id, const NetTable& payload, int actor);
  void OnMissileGust(class NetCall& call, const NetTable& payload, int senderActor);
  static void WarnNoExecuter(AbilityType id);
  bool IsTeamMate(Transform& actor, Team recordTeam);

  bool listening_ = false;
  Ref<qn_RoomNetwork> roomNetwork_;
};

}  // namespace Kelt
