// The local player's weapon motion on a real map (bob, footsteps, running
// pose), the camera shake by key, and the weapon animation's two modes.

#include "player/movement_fixture.h"

#include "core/event_handler.h"
#include "core/update_manager.h"
#include "platform/engine/presentation.h"
#include "platform/engine/time.h"
#include "weapons/qn_CameraShaker.h"
#include "weapons/qn_WeaponAnimation.h"
#include "weapons/qn_WeaponBob.h"

#include <cmath>
#include <numbers>

using namespace kelt_combat_test;

namespace {

// One member alone on the map, moved to the lane and given half a second to settle. The pointer is
// taken only after the vector has been filled, because it points into that vector.
struct Solo {
  CombatSim s{21, false};
  std::vector<Member> ms;
  Member* a = nullptr;
  Solo() {
    ms = s.Start({{"A", Team::Team1}}, FightRules("TDM"));
    a = &ms[0];
    Teleport(*a, kLane);
    s.sim.RunFor(0.5);
  }
  template <class T>
  T* OnCharacter() {
    return CharacterOf(*a, *a)->GetComponentInChildren<T>(true);
  }
};

// The phase advanced by one physics step, in radians.
float PhaseStep(Solo& t, qn_WeaponBob* bob) {
  // Gives the gait time to settle before the first reading.
  t.s.sim.RunFor(0.3);
  const float before = bob->timer;
  const float fixedDt = t.a->On([] { return Time::fixedDeltaTime(); });
  // Ten steps are measured and averaged, which evens out small differences between single steps.
  t.s.sim.RunFor(fixedDt * 10.0);
  float d = bob->timer - before;
  // The phase wraps at a full turn, so a negative difference means one wrap. This works because
  // ten steps stay well below a turn: at 0.27 radians a step they add up to 2.7, against about
  // 6.28.
  if (d < 0.f) d += 2.f * std::numbers::pi_v<float>;
  return d / 10.f;
}

}  // namespace

TEST(WeaponBob, PhaseAmplitudeAndFootstepsFollowTheGait) {
  struct Case {
    const char* what;
    Hold in;
    float phase;      // radians per physics step
    float amplitude;  // metres
  } cases[] = {
      {"walking at 4.5 m/s", {0.f, 1.f}, 0.27f, 0.04f},
      {"running at 8 m/s", {0.f, 1.f, true}, 0.24f, 0.1f},
  };
  for (auto& k : cases) {
    Solo t;
    qn_WeaponBob* bob = t.OnCharacter<qn_WeaponBob>();
    ASSERT_NE(bob, nullptr);
    // Set before driving, so the expected figures are those of a weightless weapon.
    Mover(*t.a)->WeaponWeight = 0;
    Drive(*t.a, k.in);
    EXPECT_NEAR(PhaseStep(t, bob), k.phase, 0.005f) << k.what;
    EXPECT_FLOAT_EQ(bob->BobbingAmount, k.amplitude) << k.what;
    // Two steps per cycle.
    const int steps = bob->footSteps();
    t.s.sim.RunFor(2.0);
    const float fixedDt = t.a->On([] { return Time::fixedDeltaTime(); });
    // Physics steps in 2 seconds, times the phase per step, divided by a full turn. With a step of
    // 0.02 s, walking would give 100 * 0.27 / 6.28, or about 4.3 cycles and 8.6 footsteps.
    const float cycles = 2.f / fixedDt * k.phase / (2.f * std::numbers::pi_v<float>);
    // The tolerance is wide because footsteps are whole numbers and the count starts at an
    // arbitrary point in the cycle.
    EXPECT_NEAR(bob->footSteps() - steps, 2.f * cycles, 2.5f) << k.what;
  }
}

TEST(WeaponBob, SwitchedOffOrAirborneTheWeaponRestsAndNoStepsPlay) {
  {
    // Each half has its own block, so the first match is torn down before the second one starts.
    Solo t;
    qn_WeaponBob* bob = t.OnCharacter<qn_WeaponBob>();
    // A zero idle speed is what switches the bob off, even while the player walks.
    bob->settings.idleBobbingSpeed = 0.f;
    Drive(*t.a, {0.f, 1.f});
    t.s.sim.RunFor(0.2);
    const float phase = bob->timer;
    const int steps = bob->footSteps();
    t.s.sim.RunFor(2.0);
    EXPECT_FLOAT_EQ(bob->timer, phase);
    EXPECT_EQ(bob->footSteps(), steps);
  }
  {
    Solo t;
    qn_WeaponBob* bob = t.OnCharacter<qn_WeaponBob>();
    qn_FirstPersonController* c = Mover(*t.a);
    Drive(*t.a, {0.f, 1.f});
    t.s.sim.RunFor(0.5);
    // Off a 20 m drop: well over a second in the air.
    t.a->On([&] {
      c->Teleport(Feet(*t.a) + Vector3(0.f, 20.f, 0.f), 0.f);
      return 0;
    });
    t.s.sim.RunFor(1.0);
    // Guards the next check, which means nothing if the player has already landed.
    ASSERT_FALSE(c->isGrounded());
    // Two centimetres is half the walking amplitude, so a weapon still bobbing fully would drift
    // outside it.
    EXPECT_LT(Vec3::Distance(bob->transform().localPosition(), bob->midpoint), 0.02f);
  }
}

TEST(CameraShaker, ShakesOfOneKeyReplaceEachOtherAndKeysAddUp) {
  Solo t;
  qn_CameraShaker* shaker = t.a->On([] {
    return &GameObject::Create("ShakenCamera").AddComponent<qn_CameraShaker>();
  });
  const Vector3 rest = shaker->transform().localPosition();
  ShakerPresent p;
  p.Duration = 0.5f;
  t.a->On([&] {
    shaker->AddShake(&p, "fpweapon", 1.f);
    return 0;
  });
  t.s.sim.RunFor(0.2);
  // currentTime starts at 1 and runs down as the shake fades.
  const float faded = shaker->shakes().front().second.currentTime;
  EXPECT_LT(faded, 1.f);
  t.a->On([&] {
    shaker->AddShake(&p, "fpweapon", 0.5f);  // replaces it at full strength
    shaker->AddShake(&p, "damage", 1.f);     // adds
    shaker->AddShake(nullptr, "damage", 1.f);  // ignored
    return 0;
  });
  ASSERT_EQ(shaker->shakes().size(), 2u);
  // The replaced shake keeps its place at the front with its time back at 1; the influence of 0.5
  // shows that it is the second one added.
  EXPECT_FLOAT_EQ(shaker->shakes()[0].second.currentTime, 1.f);
  EXPECT_FLOAT_EQ(shaker->shakes()[0].second.influence, 0.5f);
  t.s.sim.RunFor(0.1);
  EXPECT_GT(Vec3::Distance(shaker->transform().localPosition(), rest), 0.f);
  // Both fade out over their duration and the camera returns to rest.
  t.s.sim.RunFor(p.Duration);
  EXPECT_TRUE(shaker->shakes().empty());
  // An exact comparison: no remainder of the offset may stay on the camera.
  EXPECT_EQ(shaker->transform().localPosition(), rest);
  // The shake event reaches it too.
  t.a->On([&] {
    qn_EventHandler::DoPlayerCameraShake(p, "explosion", 1.f);
    return 0;
  });
  // No step is needed in between, as the event adds the shake during the call.
  EXPECT_EQ(shaker->shakes().size(), 1u);
}

TEST(CameraShaker, TheOffsetScalesWithAmplitudeAndInfluenceAndNeedsALayer) {
  // Calls the static function directly with the other arguments held equal, so the three results
  // differ only by amplitude (first argument) or influence (eighth).
  const Vector2 one = qn_CameraShaker::Shake(1.f, 0.98f, 2, 0.2f, 20.f, 0.5f, 2, 1.f, 3.7f);
  const Vector2 twice = qn_CameraShaker::Shake(2.f, 0.98f, 2, 0.2f, 20.f, 0.5f, 2, 1.f, 3.7f);
  const Vector2 half = qn_CameraShaker::Shake(1.f, 0.98f, 2, 0.2f, 20.f, 0.5f, 2, 0.5f, 3.7f);
  EXPECT_NEAR(twice.x, 2.f * one.x, 1e-5f);
  EXPECT_NEAR(half.y, 0.5f * one.y, 1e-5f);
  // With zero layers (third argument) there is nothing to sum, so the offset is exactly zero.
  EXPECT_EQ(qn_CameraShaker::Shake(1.f, 0.98f, 0, 0.2f, 20.f, 0.5f, 2, 1.f, 3.7f), Vector2(0.f));
  EXPECT_LE(std::abs(one.x), 1.1f);
}

namespace {

// A weapon model on its own: legacy clips or an animator.
struct Model {
  // The device is declared before its scope, so it exists first and is destroyed last.
  Device device{"anim"};
  DeviceScope scope{device};
  GameObject* go = nullptr;
  qn_WeaponAnimation* anim = nullptr;
  explicit Model(AnimationType type) {
    GameObject::Create("UpdateManager").AddComponent<qn_UpdateManager>();
    go = &GameObject::Create("Model");
    if (type == AnimationType::Animation) {
      go->AddComponent<Animation>().clips = {{"draw", 0.6f}, {"hide", 0.4f}, {"fire1", 0.2f}, {"aimfire", 0.3f}};
    } else {
      go->AddComponent<Animator>().stateLengths = {{"Draw", 0.6f}, {"Fire", 0.2f}, {"AimFire", 0.3f},
                                                   {"Idle", 1.f},  {"Walk", 1.f},  {"Run", 1.f}};
    }
    anim = &go->AddComponent<qn_WeaponAnimation>();
    anim->m_AnimationType = type;
  }
};

}  // namespace

TEST(WeaponAnimation, BothModesReturnTheirClipLengthsAndNoClipIsReadyAtOnce) {
  Model legacy(AnimationType::Animation);
  auto& l = *legacy.anim;
  l.DrawSpeed = 2.f;
  l.HideSpeed = 2.f;
  EXPECT_FLOAT_EQ(l.DrawWeapon(), 0.f);  // no draw clip: ready at once
  EXPECT_FLOAT_EQ(l.Fire(), 0.f);        // no fire clips
  l.DrawName = "draw";
  l.TakeOut = "hide";
  l.FireAnimations = {"fire1", ""};
  l.FireAimAnimation = "aimfire";
  // The clip length divided by the speed: 0.6 / 2 here, and 0.4 / 2 for hiding below.
  EXPECT_FLOAT_EQ(l.DrawWeapon(), 0.3f);
  EXPECT_EQ(legacy.go->GetComponent<Animation>()->playing(), "draw");
  EXPECT_FLOAT_EQ(l.HideWeapon(), 0.2f);
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(l.Fire(), 0.2f);  // the empty entry falls back to entry 0
  // The draw at double speed, 0.3, plus the aimed shot, 0.3. The hip shot of 0.2 would give 0.5
  // instead.
  EXPECT_FLOAT_EQ(l.GetFirePlusDrawLenght(), 0.3f + 0.3f);

  Model animator(AnimationType::Animator);
  auto& m = *animator.anim;
  m.DrawSpeed = 2.f;
  EXPECT_FLOAT_EQ(m.DrawWeapon(), 0.3f);
  EXPECT_EQ(animator.go->GetComponent<Animator>()->currentState(0), "Draw");
  // DrawSpeed does not touch this one: it is the full 0.3 s of the AimFire state.
  EXPECT_FLOAT_EQ(m.AimFire(), 0.3f);
}

TEST(WeaponAnimation, AnimatedMovementsNeverCutAShortAndFollowTheGait) {
  Model model(AnimationType::Animator);
  Animator* a = model.go->GetComponent<Animator>();
  qn_WeaponAnimation& w = *model.anim;
  a->Play("Idle", 0);
  model.device.Tick(1.0 / 60.0);
  w.UpdateAnimated(PlayerState::Walking);  // no gun: a busy weapon
  // The walking state was not taken over, so the animator stays in Idle as well.
  EXPECT_EQ(w.TempState, PlayerState::Jumping);
  EXPECT_EQ(a->currentState(0), "Idle");
}
