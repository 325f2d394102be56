#pragma once
// Combat on several devices: a room on a real map, characters spawned in
// teams, and helpers to reach each member's copy of a character, place it,
// hit it and read its health.

#include "match/match_fixture.h"

#include "core/extensions.h"
#include "hud/qn_HealthHud.h"
#include "match/match_net.h"
#include "player/qn_BodyPart.h"
#include "player/qn_BodyPartManager.h"
#include "player/qn_FirstPersonController.h"
#include "player/qn_PlayerHealthManager.h"
#include "platform/engine/input.h"
#include "weapons/qn_Gun.h"
#include "weapons/qn_GunManager.h"

#include <algorithm>
#include <string>
#include <vector>

namespace kelt_combat_test {

using namespace kelt_match_test;

// A clear lane of the Outpost: x = -7.5 from z = -21 to z = 21, floor at 0.
inline const Vector3 kLane{-7.5f, 0.05f, -14.f};

// Quick rules for fights: no spawn protection unless a test wants it.
inline void Quick(qn_GameData& g) {
  g.SpawnProtectedTime = 0;
  g.HealthRegeneration = false;
  g.DropGunOnDeath = false;
}

class CombatSim : public MatchSim {
 public:
  explicit CombatSim(uint64_t seed = 11, bool latency = true) : MatchSim(seed) {
    if (latency) cloud.SetDefaultLinkConditions(LinkConditions{0.04, 0.01, 0.0});
  }

  // Members named `names` in one room of `rules` on `map`, each in its team
  // ("" for free-for-all), spawned and past their weapons' draw.
  std::vector<Member> Start(const std::vector<std::pair<std::string, Team>>& names, NetTable rules,
                            const std::function<void(qn_GameData&)>& config = Quick,
                            const std::string& map = "Outpost") {
    std::vector<Member> ms;
    for (auto& [n, t] : names) ms.push_back(Add(n, config));
    rules.Set("rLn", map);
    Create(ms[0], rules);
    LoadMap(ms[0], map);
    for (size_t i = 1; i < ms.size(); ++i) Enter(ms[i], map);
    sim.RunFor(1);
    for (size_t i = 0; i < ms.size(); ++i) JoinTeam(ms[i], names[i].second == Team::None ? Team::All : names[i].second);
    sim.RunFor(1.5);
    return ms;
  }
};

// Member `owner`'s character as `viewer` sees it (its own or a copy).
inline GameObject* CharacterOf(Member& viewer, Member& owner) {
  const int id = owner.On([] { return qn_GameManager::LocalPlayerViewID(); });
  return viewer.On([&]() -> GameObject* {
    NetworkView* v = id > 0 ? viewer.client->FindView(id) : nullptr;
    return v ? &v->gameObject() : nullptr;
  });
}

inline qn_PlayerHealthManager* HealthOf(Member& viewer, Member& owner) {
  GameObject* go = CharacterOf(viewer, owner);
  return go ? go->GetComponent<qn_PlayerHealthManager>() : nullptr;
}

inline float HealthValue(Member& viewer, Member& owner) {
  qn_PlayerHealthManager* h = HealthOf(viewer, owner);
  return h ? h->health : -1.f;
}

// Places `owner`'s character: feet at `pos`, facing yaw degrees, on its
// owner's device (which streams it) and at once on `viewer`'s.
inline void Place(Member& viewer, Member& owner, Vector3 pos, float yaw = 0.f) {
  for (Member* m : {&owner, &viewer}) {
    GameObject* go = CharacterOf(*m, owner);
    ASSERT_NE(go, nullptr);
    m->On([&] {
      if (auto* c = go->GetComponent<qn_FirstPersonController>(); c && m == &owner) c->Teleport(pos, yaw);
      else go->transform().SetPositionAndRotation(pos, Quat::Euler(0.f, yaw, 0.f));
      return 0;
    });
  }
}

// On `dealer`'s device: a hit on `victim`'s hit box `box` ("Head", "Spine", ...).
inline void HitBox(Member& dealer, Member& victim, const std::string& box, int damage, int gunID = 0) {
  GameObject* go = CharacterOf(dealer, victim);
  ASSERT_NE(go, nullptr);
  dealer.On([&] {
    Transform* t = go->transform().Find("RemoteObjects/Model/" + box);
    EXPECT_NE(t, nullptr) << box;
    if (!t) return 0;
    DamageData d;
    d.Damage = damage;
    d.From = dealer.client->nickName();
    d.GunID = gunID;
    d.Actor = dealer.client->localActorNumber();
    d.KeltActor = qn_GameManager::Instance()->LocalActor;
    t->gameObject().GetComponent<qn_BodyPart>()->ReceiveDamage(d);
    return 0;
  });
}

inline int PlayerInt(Member& m, Member& of, std::string_view key) {
  return m.On([&] {
    const NetPlayer* p = m.client->FindPlayer(of.client->localActorNumber());
    return p ? MatchNet::PlayerInt(*p, key) : -1;
  });
}

// Kill-feed lines on `m` whose text holds every part.
inline size_t FeedLines(Member& m, std::initializer_list<std::string_view> parts) {
  auto* hud = m.Get<qn_KillFeedHud>();
  size_t n = 0;
  for (auto& line : hud->entries())
    if (std::all_of(parts.begin(), parts.end(), [&](std::string_view p) { return line.text.find(p) != std::string::npos; }))
      ++n;
  return n;
}

inline qn_GunManager* GunsOf(Member& m) {
  return m.On([&]() -> qn_GunManager* {
    GameObject* go = qn_GameManager::Instance()->LocalPlayer.get();
    return go ? go->GetComponentInChildren<qn_GunManager>(true) : nullptr;
  });
}

inline NetTable FightRules(const std::string& mode, bool friendlyFire = false) {
  NetTable r = RoomRules(mode, 600, 100);
  r.Set("rFf", friendlyFire);
  return r;
}

}  // namespace kelt_combat_test
