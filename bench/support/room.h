/*
 * Brings up a running match of simulated members with each of them in a team. Member 0 creates the
 * room and loads the map before the others join one at a time, and simulated time runs between the
 * steps so that they can take effect. A benchmark can then ask for the gun of one member.
 */
#pragma once
// A room of n members on the Harbor map, each spawned in a team, for the
// benchmarks that measure a running match.

#include "core/game_data.h"
#include "match/qn_GameManager.h"
#include "match/qn_RoomMenu.h"
#include "match/sim_match.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_GunManager.h"

#include <string>
#include <vector>

namespace KeltBench {

using namespace Kelt;

struct Room {
  SimMatch match{5};
  std::vector<SimMember> members;
  // n must be at least 1, because members[0] creates the room.
  explicit Room(int n) {
    for (int i = 0; i < n; ++i)
      members.push_back(match.Add("P" + std::to_string(i), [](qn_GameData& g) {
        g.useCountDownOnStart = false;
        g.SpawnProtectedTime = 0;
        g.DropGunOnDeath = false;
      }));
    match.WaitConnected(members, 10);
    RoomOptions o;
    o.customRoomProperties = NetTable{{"rTr", int32_t{3600}}, {"rGm", "TDM"}, {"rLn", "Harbor"},
                                      {"rGpr", int32_t{1}},    {"rG", int32_t{0}}, {"rAt", false},
                                      {"rFf", false},          {"rMp", int32_t{0}}, {"rWb", false}};
    match.Create(members[0], o);
    match.LoadMap(members[0], "Harbor");
    match.sim.RunFor(0.5);
    for (size_t i = 1; i < members.size(); ++i) {
      match.Join(members[i]);
      match.LoadMap(members[i], "Harbor");
      match.sim.RunFor(0.2);
    }
    match.sim.RunFor(1);
    for (size_t i = 0; i < members.size(); ++i)
      members[i].On([&] {
        // Teams alternate by index: members 0 and 2 join team 1, members 1 and 3 join team 2.
        qn_RoomMenu::Instance()->JoinTeam(i % 2 ? 2 : 1);
        return 0;
      });
    match.sim.RunFor(2);
  }
  // A negative id returns the current weapon. Otherwise the id must be on the manager's gun list,
  // and that gun takes slot 0. Null when the member has no local player or gun manager.
  qn_Gun* Hand(SimMember& m, int slotGunID = -1) {
    return m.On([&]() -> qn_Gun* {
      GameObject* go = qn_GameManager::Instance()->LocalPlayer.get();
      auto* g = go ? go->GetComponentInChildren<qn_GunManager>(true) : nullptr;
      if (!g) return nullptr;
      if (slotGunID >= 0) {
        qn_Gun* gun = g->GetGunOnListById(slotGunID);
        // Deactivated before the chosen gun is activated, so choosing the gun already in hand
        // still leaves it active.
        if (qn_Gun* inHand = g->GetCurrentWeapon()) inHand->gameObject().SetActive(false);
        g->PlayerEquip[0] = gun;
        gun->Setup(true);
        gun->gameObject().SetActive(true);
        return gun;
      }
      return g->GetCurrentWeapon();
    });
  }
};

}  // namespace KeltBench
