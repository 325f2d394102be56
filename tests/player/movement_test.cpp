// The local player's movement on a real map: speeds by stance and weapon,
// the rules before the match starts, falls, slides, ladders, jump pads,
// the view and the input gates.

#include "movement_fixture.h"

#include "core/input_gate.h"
#include "hud/qn_PlayerStateHud.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"
#include "player/MouseLook.h"
#include "player/qn_FirstPersonController.h"
#include "player/qn_FootStepsLibrary.h"
#include "player/qn_Ladder.h"

using namespace kelt_combat_test;

namespace {

// Horizontal metres per second over `seconds`.
float GroundSpeed(CombatSim& s, Member& m, double seconds) {
  const Vector3 a = Feet(m);
  s.sim.RunFor(seconds);
  Vector3 d = Feet(m) - a;
  d.y = 0.f;
  return Vec3::Magnitude(d) / static_cast<float>(seconds);
}

struct Solo {
  CombatSim s{21, false};
  std::vector<Member> ms;
  Member* a = nullptr;
  explicit Solo(const std::function<void(qn_GameData&)>& cfg = Quick) {
    ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"), cfg);
    a = &ms[0];
    s.sim.RunFor(0.5);  // the first landing after spawn is behind us
  }
  qn_FirstPersonController* c() { return Mover(*a); }
};

}  // namespace

TEST(Movement, SpeedsByStanceAndWeaponWeight) {
  Solo t;
  ASSERT_NE(t.c(), nullptr);
  ASSERT_TRUE(t.c()->isControlable);
  struct Case {
    const char* what;
    Hold in;
    int weight;
    float runSpeed;
    PlayerState state;
    float speed;
  } cases[] = {
      {"walk", {0.f, 1.f}, 1, 8.f, PlayerState::Walking, 3.5f},
      {"run", {0.f, 1.f, true}, 1, 8.f, PlayerState::Running, 7.f},
      {"run, weight 3", {0.f, 1.f, true}, 3, 8.f, PlayerState::Running, 5.f},
      {"run, weight 0, fast legs", {0.f, 1.f, true}, 0, 20.f, PlayerState::Running, 12.f},
      {"crouch walk", {0.f, 1.f, false, true}, 1, 8.f, PlayerState::Crouching, 2.f},
      {"run held while strafing", {1.f, 0.f, true}, 1, 8.f, PlayerState::Idle, 3.5f},
      {"backing", {0.f, -1.f}, 0, 8.f, PlayerState::Idle, 4.5f},
  };
  for (auto& k : cases) {
    Teleport(*t.a, kLane);
    Drive(*t.a, {});
    t.s.sim.RunFor(0.5);
    t.a->On([&] {
      t.c()->WeaponWeight = k.weight;
      t.c()->runSpeed = k.runSpeed;
      return 0;
    });
    Drive(*t.a, k.in);
    t.s.sim.RunFor(0.4);
    EXPECT_EQ(t.c()->State(), k.state) << k.what;
    EXPECT_FLOAT_EQ(t.c()->speed(), k.speed) << k.what;
    EXPECT_NEAR(GroundSpeed(t.s, *t.a, 0.5), k.speed, 0.1f) << k.what;
  }
}

TEST(Movement, NothingMovesOrJumpsBeforeTheMatchStartsAndMenusStopInput) {
  Solo t;
  qn_FirstPersonController* c = t.c();
  Teleport(*t.a, kLane);
  t.s.sim.RunFor(0.3);
  t.a->On([&] {
    c->isControlable = false;
    return 0;
  });
  Drive(*t.a, {0.f, 1.f, true});
  Press(t.s, *t.a, KeyCode::Space);
  t.s.sim.RunFor(1.0);
  EXPECT_FLOAT_EQ(c->speed(), 0.f);
  EXPECT_NEAR(Vec3::Distance(Feet(*t.a), kLane), 0.05f, 0.02f);  // settled on the floor, not walked
  EXPECT_FALSE(c->m_Jumping);

  // Open: moving again. A menu (cursor free), the chat or a blocked gate stop it.
  t.a->On([&] {
    c->OnMatchStart();
    return 0;
  });
  EXPECT_GT(GroundSpeed(t.s, *t.a, 0.5), 6.f);
  const std::function<void(bool)> gates[] = {
      [&](bool on) { t.a->On([&] { Cursor::SetLock(on ? Presentation::CursorLock::None : Presentation::CursorLock::Locked); return 0; }); },
      [&](bool on) { t.a->On([&] { qn_GameData::Instance().isChating = on; return 0; }); },
      [&](bool on) { t.a->On([&] { qn_Game::Input::SetBlock(qn_Game::Blocker::Console, on); return 0; }); },
  };
  for (size_t g = 0; g < std::size(gates); ++g) {
    Teleport(*t.a, kLane);
    gates[g](true);
    t.s.sim.RunFor(0.3);
    EXPECT_LT(GroundSpeed(t.s, *t.a, 0.5), 0.05f) << "gate " << g;
    gates[g](false);
    t.s.sim.RunFor(0.1);
  }
}

TEST(Movement, FallDamageByHeightAndAirTime) {
  struct Case {
    const char* what;
    float height;
    float gravityMultiplier;
    bool firstLanding;
    bool padLaunch;
    int damage;
  } cases[] = {
      {"9 m", 9.f, 2.f, false, false, 60},
      {"3 m never hurts", 3.f, 2.f, false, false, 0},
      {"4 m", 4.f, 2.f, false, false, 26},
      {"4 m in under 0.4 s", 4.f, 15.f, false, false, 0},
      {"the first landing after spawn", 9.f, 2.f, true, false, 0},
      {"after a jump pad", 9.f, 2.f, false, true, 0},
  };
  for (auto& k : cases) {
    Solo t;
    qn_FirstPersonController* c = t.c();
    Teleport(*t.a, kLane);
    t.s.sim.RunFor(0.3);
    const float rest = Feet(*t.a).y;  // where the feet stand on the lane's floor
    if (k.firstLanding) {
      JoinTeam(*t.a, Team::Team1);  // a new character that has not landed yet
      t.s.sim.Step();
      c = t.c();
      ASSERT_FALSE(c->haslanding);
    }
    t.a->On([&] {
      c->m_GravityMultiplier = k.gravityMultiplier;
      c->Teleport(Vector3(kLane.x, rest + k.height, kLane.z), 0.f);
      if (k.padLaunch) c->PlatformJump(0.f);
      return 0;
    });
    t.s.sim.Step();
    ASSERT_TRUE(t.s.sim.RunUntil([&] { return c->haslanding && c->isGrounded() && !c->isFalling; }, 5)) << k.what;
    EXPECT_EQ(c->lastFallDamage(), k.damage) << k.what;
    t.s.sim.RunFor(0.3);
    EXPECT_FLOAT_EQ(HealthValue(*t.a, *t.a), 100.f - static_cast<float>(k.damage)) << k.what;
  }
}

TEST(Movement, JumpPadLaunchesAndItsLandingNeverHurts) {
  Solo t;
  qn_FirstPersonController* c = t.c();
  // The Outpost pad lies west of the tower: launched there, carried west.
  Teleport(*t.a, Vector3(-4.6f, 0.1f, 0.f), -90.f);
  Drive(*t.a, {0.f, 1.f});
  float peak = 0.f;
  for (int i = 0; i < 90; ++i) {
    t.s.sim.Step();
    peak = std::max(peak, Feet(*t.a).y);
  }
  EXPECT_GT(peak, 3.f);  // 11 m/s against twice the gravity
  ASSERT_TRUE(t.s.sim.RunUntil([&] { return c->isGrounded() && !c->isFalling && Feet(*t.a).y < 0.1f; }, 3));
  EXPECT_EQ(c->lastFallDamage(), 0);
  EXPECT_FLOAT_EQ(HealthValue(*t.a, *t.a), 100.f);
}

TEST(Movement, LandingWhileStillRisingIsMeasuredFromThisJump) {
  Solo t;
  qn_FirstPersonController* c = t.c();
  Teleport(*t.a, kLane + Vector3(0.f, 6.f, 0.f));  // an old fall leaves a high point behind
  t.s.sim.Step();
  ASSERT_TRUE(t.s.sim.RunUntil([&] { return c->isGrounded() && !c->isFalling; }, 5));
  ASSERT_EQ(c->lastFallDamage(), 40);
  GameObject* ledge = t.a->On([&] {
    GameObject& go = GameObject::Create("Ledge");
    go.transform().SetPosition(Vector3(kLane.x, 0.5f, kLane.z + 1.6f));  // top 1 m up, 0.2 m ahead
    go.AddComponent<BoxCollider>().SetSize(Vector3(2.f, 1.f, 2.f));
    return &go;
  });
  t.a->On([&] {
    c->jumpSpeed = 9.f;
    return 0;
  });
  t.s.sim.RunFor(0.5);
  Drive(*t.a, {0.f, 1.f});
  t.s.sim.RunFor(0.2);  // against the ledge's face
  InputState& in = t.a->device->input();
  in.SetKey(KeyCode::Space, true);
  t.s.sim.Step();  // the press is read; the jump leaves at the next physics step
  in.SetKey(KeyCode::Space, false);
  // Frames of 0.3 s: two see the rise (1.8 m, then 1.9 m), the third
  // already stands on the ledge, past a peak no frame saw, 0.6 s after the
  // first airborne frame.
  for (int i = 0; i < 2; ++i) {
    t.s.sim.Step(0.3);
    EXPECT_TRUE(c->isFalling) << i;
    EXPECT_EQ(c->JumpDirection, 1) << i;
  }
  t.s.sim.Step(0.3);
  EXPECT_TRUE(c->isGrounded());
  EXPECT_FALSE(c->isFalling);
  Drive(*t.a, {});
  t.s.sim.RunFor(0.5);
  EXPECT_GT(Feet(*t.a).y, 0.9f) << "on the ledge";
  EXPECT_EQ(c->lastFallDamage(), 0);
  EXPECT_FLOAT_EQ(HealthValue(*t.a, *t.a), 60.f);
  t.a->On([&] { Destroy(ledge); return 0; });
}

TEST(Movement, SlideNeedsSpeedCooldownAndClearance) {
  Solo t;
  qn_FirstPersonController* c = t.c();
  Teleport(*t.a, kLane);
  Drive(*t.a, {0.f, 1.f, true});
  t.s.sim.RunFor(0.5);
  Drive(*t.a, {0.f, 1.f, true, true});
  t.s.sim.Step();
  ASSERT_EQ(c->State(), PlayerState::Sliding);
  // The slide's own speed holds: faster than running, slowing by its friction.
  t.s.sim.RunFor(0.1);
  EXPECT_GT(c->speed(), 8.f);
  EXPECT_GT(GroundSpeed(t.s, *t.a, 0.1), 7.5f);
  t.s.sim.RunFor(0.7);
  EXPECT_NE(c->State(), PlayerState::Sliding);
  // Within slideTime x 1.2 of the last slide: crouching while running does not slide.
  Drive(*t.a, {0.f, 1.f, true});
  t.s.sim.RunFor(0.3);
  Drive(*t.a, {0.f, 1.f, true, true});
  t.s.sim.Step();
  EXPECT_NE(c->State(), PlayerState::Sliding);

  struct Case {
    float wallAhead;  // metres from the character to the wall, 0: none
    double sinceLast;
    bool slides;
  } cases[] = {{0.f, 1.0, true}, {0.f, 0.8, false}, {1.2f, 1.0, false}, {2.5f, 1.0, true}};
  for (auto& k : cases) {
    Teleport(*t.a, kLane);
    GameObject* wall = nullptr;
    if (k.wallAhead > 0.f)
      wall = t.a->On([&] {
        GameObject& go = GameObject::Create("Wall");
        go.transform().SetPosition(kLane + Vector3(0.f, 1.f, k.wallAhead + 0.25f));
        go.AddComponent<BoxCollider>().SetSize(Vector3(3.f, 2.f, 0.5f));
        return &go;
      });
    const bool can = t.a->On([&] {
      c->lastSlideTime = Time::time() - k.sinceLast;
      return c->CanSlide();
    });
    EXPECT_EQ(can, k.slides) << "wall " << k.wallAhead << " since " << k.sinceLast;
    if (wall) t.a->On([&] { Destroy(wall); return 0; });
    t.s.sim.Step();
  }
}

TEST(Movement, OutpostLadderUpAndDown) {
  Solo t;
  qn_FirstPersonController* c = t.c();
  auto* hud = t.a->Get<qn_PlayerStateHud>();
  // At the foot of the tower's ladder, walking west into it.
  Teleport(*t.a, Vector3(5.2f, 0.05f, 0.f), -90.f);
  t.s.sim.RunFor(0.3);
  Drive(*t.a, {0.f, 1.f});
  ASSERT_TRUE(t.s.sim.RunUntil([&] { return c->isClimbing; }, 2));
  EXPECT_EQ(c->State(), PlayerState::Climbing);
  EXPECT_TRUE(hud->ladderIndicator());
  // Up the rungs and onto the top landing.
  ASSERT_TRUE(t.s.sim.RunUntil([&] { return !c->isClimbing && !c->MoveToStarted; }, 8));
  Drive(*t.a, {});
  t.s.sim.RunFor(0.5);
  const Vector3 top = Feet(*t.a);
  EXPECT_NEAR(top.y, 3.f, 0.1f);
  EXPECT_LT(top.x, 3.f);  // on the tower
  EXPECT_FALSE(hud->ladderIndicator());
  EXPECT_EQ(c->lastFallDamage(), 0);
  // Just left at the top: unusable for 1.5 s; then back east into it and down.
  t.s.sim.RunFor(1.5);
  t.a->On([&] {
    c->Teleport(Feet(*t.a), 90.f);
    return 0;
  });
  Drive(*t.a, {0.f, 1.f});
  ASSERT_TRUE(t.s.sim.RunUntil([&] { return c->isClimbing; }, 2));
  ASSERT_TRUE(t.s.sim.RunUntil([&] { return !c->MoveToStarted; }, 3));
  EXPECT_NEAR(Feet(*t.a).x, 3.6f, 0.1f);
  Drive(*t.a, {0.f, -1.f});
  ASSERT_TRUE(t.s.sim.RunUntil([&] { return !c->isClimbing; }, 4));
  Drive(*t.a, {});
  ASSERT_TRUE(t.s.sim.RunUntil([&] { return c->isGrounded() && !c->isFalling; }, 3));
  EXPECT_NEAR(Feet(*t.a).y, 0.f, 0.1f);
  EXPECT_EQ(c->lastFallDamage(), 0);
  EXPECT_FLOAT_EQ(HealthValue(*t.a, *t.a), 100.f);
}

TEST(Movement, MouseLookTurnsByTheRoomMenusSensitivityAndClampsPitch) {
  Solo t;
  qn_FirstPersonController* c = t.c();
  Teleport(*t.a, kLane);
  auto* menu = t.a->Get<qn_RoomMenu>();
  menu->Sensitivity = 3.f;
  menu->InvertVertical = true;
  InputState& in = t.a->device->input();
  in.SetAxis("Mouse X", 2.f);
  in.SetAxis("Mouse Y", 1.f);
  t.s.sim.Step();
  in.SetAxis("Mouse X", 0.f);
  in.SetAxis("Mouse Y", 0.f);
  t.s.sim.Step();
  GameObject* go = CharacterOf(*t.a, *t.a);
  const float yaw = t.a->On([&] { return Mathf::DeltaAngle(0.f, go->transform().eulerAngles().y); });
  EXPECT_NEAR(yaw, 6.f, 1e-3f);
  EXPECT_NEAR(c->mouseLook.pitch(), 3.f, 1e-3f);  // inverted: the mouse up looks down
  in.SetAxis("Mouse Y", 30.f);
  t.s.sim.Step();
  EXPECT_NEAR(c->mouseLook.pitch(), 90.f, 1e-3f);

  struct Case {
    float pitch, lo, hi, expected;
  } clamps[] = {{30.f, -90.f, 90.f, 30.f}, {-120.f, -90.f, 90.f, -90.f}, {60.f, -45.f, 45.f, 45.f}};
  for (auto& k : clamps) {
    const Quaternion q = MouseLook::ClampRotationAroundXAxis(Quat::Euler(k.pitch, 0.f, 0.f), k.lo, k.hi);
    EXPECT_NEAR(2.f * Mathf::Rad2Deg * std::atan(q.x / q.w), k.expected, 1e-3f) << k.pitch;
  }
}

TEST(Footsteps, PickNeverRepeatsAndSurvivesShortLists) {
  std::vector<std::string> none;
  EXPECT_EQ(qn_FootStepsLibrary::Pick(none), nullptr);
  std::vector<std::string> one{"a"};
  ASSERT_NE(qn_FootStepsLibrary::Pick(one), nullptr);
  EXPECT_EQ(*qn_FootStepsLibrary::Pick(one), "a");
  Device d("steps");
  DeviceScope scope(d);
  std::vector<std::string> three{"a", "b", "c"};
  std::string last = "a";
  for (int i = 0; i < 50; ++i) {
    const std::string* p = qn_FootStepsLibrary::Pick(three);
    ASSERT_NE(p, nullptr);
    EXPECT_NE(*p, last);
    EXPECT_EQ(three[0], *p);
    last = *p;
  }
}
