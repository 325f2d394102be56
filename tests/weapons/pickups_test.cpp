// Weapon pick-ups, map kits and supply drops between members of one room:
// what each machine shows, who gets the item, and that a peer can only
// remove pick-ups and kits.

#include "player/combat_fixture.h"

#include "core/event_handler.h"
#include "hud/qn_PickUpHud.h"
#include "platform/engine/prefs.h"
#include "platform/physics/map.h"
#include "weapons/qn_AmmoKit.h"
#include "weapons/qn_CameraRay.h"
#include "weapons/qn_DropDelivery.h"
#include "weapons/qn_GunPickUp.h"
#include "weapons/qn_GunPickUpManager.h"
#include "weapons/qn_ItemManager.h"
#include "weapons/qn_MedicalKit.h"
#include "weapons/qn_ThrowKits.h"

using namespace kelt_combat_test;

namespace {

const Vector3 kOpen{6.f, 0.f, 6.f};  // open floor on Outpost, away from kits

struct PickUpRoom {
  CombatSim s;
  std::vector<Member> ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"));
  Member& a = ms[0];
  Member& b = ms[1];
  std::vector<GunPickUpData> taken[2];  // pick-up events raised on A and on B

  PickUpRoom() {
    for (int i = 0; i < 2; ++i)
      ms[static_cast<size_t>(i)].On([&, i] {
        qn_EventHandler::OnPickUpGun().Add(this, [this, i](const GunPickUpData& e) { taken[i].push_back(e); });
        return 0;
      });
  }

  std::vector<qn_GunPickUp*> PickUps(Member& m) {
    return m.On([] {
      std::vector<qn_GunPickUp*> out;
      for (qn_GunPickUp* p : FindObjectsOfType<qn_GunPickUp>(true))
        if (p->IsAlive()) out.push_back(p);
      return out;
    });
  }
  void Throw(Member& m, int id, Vector3 at, std::array<int, 2> ammo = {2, 20}) {
    m.On([&] {
      qn_GunPickUpManager::Instance()->TrownGun(id, at, ammo, true);
      return 0;
    });
  }
  void Press(Member& m, KeyCode k) {
    m.device->input().SetKey(k, true);
    s.sim.Step();
    m.device->input().SetKey(k, false);
    s.sim.Step();
  }
};

}  // namespace

TEST(PickUps, AThrownWeaponAppearsOnEveryMemberAndGoesToTheOneWhoTakesIt) {
  PickUpRoom r;
  Place(r.b, r.a, kOpen + Vector3(0.f, 0.f, -3.f));
  Place(r.a, r.b, kOpen + Vector3(8.f, 0.f, 0.f));
  r.s.sim.RunFor(0.5);
  r.Throw(r.a, 6, kOpen + Vector3(0.f, 1.f, 0.f), {3, 30});
  r.s.sim.RunFor(3);
  auto onA = r.PickUps(r.a), onB = r.PickUps(r.b);
  ASSERT_EQ(onA.size(), 1u);
  ASSERT_EQ(onB.size(), 1u);
  EXPECT_EQ(onA[0]->name(), onB[0]->name());  // the name identifies it everywhere
  EXPECT_EQ(onA[0]->name().rfind("PickUp_SMGA", 0), 0u) << onA[0]->name();
  EXPECT_EQ(onB[0]->Info.Clips, 3);
  EXPECT_EQ(onB[0]->Info.Bullets, 30);

  // B walks onto it (armed by now) and presses E.
  const Vector3 lying = r.b.On([&] { return onB[0]->transform().position(); });
  Place(r.a, r.b, Vector3(lying.x, 0.f, lying.z));
  r.s.sim.RunFor(0.3);
  EXPECT_TRUE(onB[0]->Into);
  EXPECT_TRUE(r.b.Get<qn_PickUpHud>()->shown());
  EXPECT_FALSE(r.a.Get<qn_PickUpHud>()->shown());
  r.Press(r.b, KeyCode::E);
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(r.taken[1].size(), 1u);
  EXPECT_EQ(r.taken[1][0].ID, 6);
  EXPECT_EQ(r.taken[1][0].Clips, 3);
  EXPECT_EQ(r.taken[1][0].Bullets, 30);
  EXPECT_TRUE(r.taken[0].empty());
  EXPECT_TRUE(r.PickUps(r.a).empty());
  EXPECT_TRUE(r.PickUps(r.b).empty());
  EXPECT_FALSE(r.b.Get<qn_PickUpHud>()->shown());
}

TEST(PickUps, ANewPickUpIsNotOfferedForItsFirstTwoSecondsAndGoesAfterItsTime) {
  PickUpRoom r;
  Place(r.a, r.b, kOpen);
  r.s.sim.RunFor(0.5);
  r.Throw(r.a, 0, kOpen + Vector3(0.f, 0.5f, 0.f));
  r.s.sim.RunFor(0.5);
  auto onB = r.PickUps(r.b);
  ASSERT_EQ(onB.size(), 1u);
  r.Press(r.b, KeyCode::E);
  r.s.sim.RunFor(2.5);
  r.Press(r.b, KeyCode::E);  // still standing on it: it was not armed when B got there
  r.s.sim.RunFor(0.5);
  EXPECT_FALSE(onB[0]->Into);
  EXPECT_TRUE(r.taken[1].empty());
  r.s.sim.RunFor(12);  // 15 s after it appeared
  EXPECT_TRUE(r.PickUps(r.a).empty());
  EXPECT_TRUE(r.PickUps(r.b).empty());
}

TEST(PickUps, OfTwoMembersTakingTheSameWeaponOnlyTheFirstGetsIt) {
  PickUpRoom r;
  r.Throw(r.a, 9, kOpen + Vector3(0.f, 0.5f, 0.f));
  r.s.sim.RunFor(3);
  auto onA = r.PickUps(r.a), onB = r.PickUps(r.b);
  ASSERT_EQ(onA.size(), 1u);
  ASSERT_EQ(onB.size(), 1u);
  r.a.On([&] {
    onA[0]->Pickup();
    onA[0]->Pickup();  // a second press while the request travels sends nothing
    return 0;
  });
  r.b.On([&] {
    onB[0]->Pickup();
    return 0;
  });
  r.s.sim.RunFor(1);
  EXPECT_EQ(r.taken[0].size() + r.taken[1].size(), 1u);
  EXPECT_EQ(r.a.log().CountOf("This Gun does not exist in this scene") +
                r.b.log().CountOf("This Gun does not exist in this scene"),
            2u);
}

TEST(PickUps, InRaycastModeOnlyAPickUpTheCameraLooksAtIsOffered) {
  PickUpRoom r;
  Place(r.a, r.b, kOpen);
  r.s.sim.RunFor(0.5);
  r.Throw(r.a, 8, kOpen + Vector3(4.f, 0.5f, 0.f));
  r.s.sim.RunFor(3);
  auto onB = r.PickUps(r.b);
  ASSERT_EQ(onB.size(), 1u);
  qn_GunPickUp* p = onB[0];
  qn_CameraRay* ray = r.b.On([] { return qn_CameraRay::Local(); });
  ASSERT_NE(ray, nullptr);
  // Held in the air, in front of B's camera at `distance` metres.
  auto HoldAt = [&](float distance) {
    r.b.On([&] {
      if (Rigidbody* rb = p->GetComponent<Rigidbody>()) rb->SetKinematic(true);
      p->transform().SetPosition(ray->transform().position() + ray->transform().forward() * distance);
      return 0;
    });
  };
  r.b.On([&] {
    p->m_DetectMode = DetectMode::Raycast;
    // A wide trigger, so B stays inside while the pick-up is held up to its camera.
    for (SphereCollider* t : p->gameObject().GetComponents<SphereCollider>()) t->SetRadius(5.f);
    return 0;
  });
  Place(r.a, r.b, r.b.On([&] { return p->transform().position(); }) * Vector3(1, 0, 1));
  r.s.sim.RunFor(0.3);
  ASSERT_TRUE(p->Into);
  EXPECT_TRUE(ray->checking());
  HoldAt(3.f);  // beyond DistanceCheck
  r.s.sim.RunFor(0.3);
  EXPECT_FALSE(p->isFocus());
  r.Press(r.b, KeyCode::E);
  EXPECT_TRUE(r.taken[1].empty());
  HoldAt(1.5f);
  r.s.sim.RunFor(0.3);
  EXPECT_TRUE(p->isFocus());
  EXPECT_EQ(ray->focused(), p);
  EXPECT_TRUE(r.b.Get<qn_PickUpHud>()->shown());
  r.Press(r.b, KeyCode::E);
  r.s.sim.RunFor(0.5);
  ASSERT_EQ(r.taken[1].size(), 1u);
  EXPECT_FALSE(ray->checking());  // its pick-up went: the ray stops
}

TEST(PickUps, ForgedRemovalsTouchOnlyPickUpsAndKits) {
  PickUpRoom r;
  r.b.On([&] {
    NetworkView* pum = qn_GunPickUpManager::Instance()->networkView();
    pum->RPC("PickUp", RpcTarget::All, {std::string("GameManager"), int32_t{0}, std::vector<int32_t>{0, 0}});
    pum->RPC("TrowGunRPC", RpcTarget::All,
             {int32_t{99}, Vector3(0.f), std::string("x"), std::vector<int32_t>{1, 1, -1}, true});
    qn_ItemManager::Instance()->networkView()->RPC("DestroyGOSync", RpcTarget::All, {std::string("GameManager")});
    return 0;
  });
  r.s.sim.RunFor(0.5);
  for (Member* m : {&r.a, &r.b}) {
    EXPECT_NE(m->gm(), nullptr);
    EXPECT_TRUE(m->On([] { return GameObject::Find("GameManager") != nullptr; }));
    EXPECT_TRUE(r.PickUps(*m).empty());
  }
  EXPECT_TRUE(r.a.log().ContainsSubstring("TrowGunRPC"));
}

// --- map kits ---------------------------------------------------------------------------

namespace {

// The kit of that name on `m`, active or not (null once destroyed).
template <class K>
K* KitNamed(Member& m, const std::string& name) {
  return m.On([&]() -> K* {
    for (K* k : FindObjectsOfType<K>(true))
      if (k->IsAlive() && k->name() == name) return k;
    return nullptr;
  });
}

qn_MedicalKit* MedWest(Member& m) { return KitNamed<qn_MedicalKit>(m, "MedWest"); }

}  // namespace

TEST(Kits, AMedicalKitHealsOnlyAHurtPlayerAndComesBackForEveryoneIncludingLateJoiners) {
  PickUpRoom r;
  qn_MedicalKit* onA = MedWest(r.a);
  qn_MedicalKit* onB = MedWest(r.b);
  ASSERT_NE(onA, nullptr);
  ASSERT_NE(onB, nullptr);
  EXPECT_EQ(onA->m_id, onB->m_id);

  Place(r.b, r.a, Vector3(-18.f, 0.f, 0.f));  // at full health: the kit stays
  r.s.sim.RunFor(0.5);
  EXPECT_TRUE(onA->gameObject().activeSelf());
  EXPECT_TRUE(onB->gameObject().activeSelf());

  Place(r.b, r.a, kOpen);
  r.s.sim.RunFor(0.3);
  HealthOf(r.a, r.a)->health = 50.f;
  Place(r.b, r.a, Vector3(-18.f, 0.f, 0.f));
  r.s.sim.RunFor(0.5);
  EXPECT_FLOAT_EQ(HealthValue(r.a, r.a), 75.f);
  EXPECT_FALSE(onA->gameObject().activeSelf());
  EXPECT_FALSE(onB->gameObject().activeSelf());

  // A member joining now replays the removal.
  Member c = r.s.Add("C", Quick);
  r.s.Enter(c);
  r.s.sim.RunFor(1);
  qn_MedicalKit* onC = MedWest(c);
  ASSERT_NE(onC, nullptr);
  EXPECT_FALSE(onC->gameObject().activeSelf());

  // Back after the 30 s its map place asks for, not the manager's 15 s.
  Place(r.b, r.a, kOpen);
  r.s.sim.RunFor(14.5);  // 15 s after the take
  EXPECT_FALSE(onA->gameObject().activeSelf());
  r.s.sim.RunFor(15);
  EXPECT_TRUE(onA->gameObject().activeSelf());
  EXPECT_TRUE(onB->gameObject().activeSelf());
  EXPECT_FLOAT_EQ(HealthValue(r.a, r.a), 75.f);
}

TEST(Kits, AnAmmunitionKitGivesOncePerActivation) {
  PickUpRoom r;
  int given = 0;
  r.a.On([&] {
    qn_EventHandler::OnKitAmmo().Add(&given, [&given](int, int, int) { ++given; });
    return 0;
  });
  qn_AmmoKit* kit = KitNamed<qn_AmmoKit>(r.a, "AmmoNorth");
  ASSERT_NE(kit, nullptr);
  Place(r.b, r.a, Vector3(0.f, 0.f, 12.f));
  r.s.sim.RunFor(3);
  EXPECT_EQ(given, 1);
  EXPECT_FALSE(kit->gameObject().activeSelf());
  r.s.sim.RunFor(28);  // its place's 30 s: back while A still stands there, a new activation gives again
  EXPECT_EQ(given, 2);
}

// --- supply drops --------------------------------------------------------------------------

TEST(SupplyDrop, TheClassKitLandsOnTheMarkerOnEveryMachineAndIsTakenOnce) {
  CombatSim s;
  auto ms = s.Start({{"A", Team::Team1}, {"B", Team::Team2}}, FightRules("TDM"), [](qn_GameData& g) {
    Quick(g);
    PlayerPrefs::SetInt("class.kit.id", 1);  // the ammunition kit
  });
  Member& a = ms[0];
  Member& b = ms[1];
  Place(b, a, kOpen);
  s.sim.RunFor(0.5);
  qn_ThrowKits* thrower = a.On([] { return FindObjectOfType<qn_ThrowKits>(); });
  ASSERT_NE(thrower, nullptr);
  a.device->input().SetKey(KeyCode::J, true);
  s.sim.Step();
  a.device->input().SetKey(KeyCode::J, false);
  EXPECT_EQ(thrower->AmountOfKits, 2);
  s.sim.RunFor(1.5);  // the marker calls after 1.4 s
  auto Delivery = [](Member& m) { return m.On([] { return FindObjectOfType<qn_DropDelivery>(); }); };
  qn_DropDelivery* onA = Delivery(a);
  qn_DropDelivery* onB = Delivery(b);
  ASSERT_NE(onA, nullptr);
  ASSERT_NE(onB, nullptr);
  s.sim.RunFor(2.2);  // the beam has opened
  EXPECT_TRUE(onB->timeTextShown());
  s.sim.RunFor(5);
  EXPECT_EQ(onB->timeText().substr(0, 3), "00:");
  s.sim.RunFor(5 + 1.5 + 0.3);
  qn_AmmoKit* kitA = KitNamed<qn_AmmoKit>(a, "Kit0");
  qn_AmmoKit* kitB = KitNamed<qn_AmmoKit>(b, "Kit0");
  ASSERT_NE(kitA, nullptr);
  ASSERT_NE(kitB, nullptr);
  EXPECT_EQ(kitA->typekit, 2);
  const Vector3 pa = a.On([&] { return kitA->transform().position(); });
  const Vector3 pb = b.On([&] { return kitB->transform().position(); });
  EXPECT_LT(glm::distance(pa, pb), 1e-3f);
  EXPECT_EQ(Delivery(a), nullptr);

  // B takes it: gone on both, for good.
  Place(a, b, Vector3(pb.x, 0.f, pb.z));
  s.sim.RunFor(1);
  EXPECT_EQ(KitNamed<qn_AmmoKit>(a, "Kit0"), nullptr);
  EXPECT_EQ(KitNamed<qn_AmmoKit>(b, "Kit0"), nullptr);
}

// A kit place's own respawn time: a number of seconds in range, else the manager's.
TEST(Kits, APlaceRespawnTimeIsReadOnlyWhenItIsInRange) {
  Simulation sim(1);
  Device& d = sim.AddDevice("kits");
  DeviceScope scope(d);
  const struct {
    const char* data;
    std::optional<float> seconds;
    bool warned;
  } cases[] = {{R"({})", std::nullopt, false},        {R"({"respawn": 30})", 30.f, false},
               {R"({"respawn": 0})", 0.f, false},     {R"({"respawn": -1})", std::nullopt, true},
               {R"({"respawn": "soon"})", std::nullopt, true}, {R"({"respawn": 1e9})", std::nullopt, true}};
  for (const auto& c : cases) {
    MapPlace place;
    place.name = "K";
    place.data = Json::parse(c.data);
    const size_t warnings = d.log().entries().size();
    EXPECT_EQ(qn_ItemManager::PlaceRespawn(place), c.seconds) << c.data;
    EXPECT_EQ(d.log().entries().size() > warnings, c.warned) << c.data;
  }
}
