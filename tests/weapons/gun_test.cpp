/*
 * Drives the BareGun fixture through fire rate, spread, aiming, reloading, ammunition pick-ups,
 * fire modes and recoil. Most tests set the gun's authored fields in the edit callback, adjust its
 * live counts once it is awake, hold a button and let frames pass before reading the result. A few
 * call static functions with plain numbers and need no gun. Frame lengths matter throughout, since
 * shots, reload stages and spread all advance with the ticks.
 */
#include "gun_fixture.h"

#include "weapons/qn_Recoil.h"

using namespace kelt_gun_test;

namespace {

// A rifle with a deep magazine and a 0.1 s interval.
void Rifle(qn_Gun& g) {
  // A thousand rounds outlast the seconds of fire in these tests, so no reload interrupts the
  // count.
  g.bulletsPerClip = 1000;
  g.numberOfClips = 0;
}

}  // namespace

TEST(FireRate, OneShotPerIntervalAtAnyFrameRateAndNeverTwoInAFrame) {
  // The interval of 0.1 s is about three frames at 30 fps but 14.4 at 144 fps. The remainder has
  // to carry over from shot to shot, or the rate would drift away from 3 / 0.1 = 30 shots.
  for (double fps : {30.0, 60.0, 144.0}) {
    BareGun b(0, AmmunitionType::Bullets, Rifle);
    b.gun->Info.FireRate = 0.1f;
    b.Hold(true);
    int maxInFrame = 0;
    const int start = b.gun->shotsFired();
    for (int i = 0; i < static_cast<int>(fps * 3); ++i) {
      const int before = b.gun->shotsFired();
      b.Step(1.0 / fps);
      maxInFrame = std::max(maxInFrame, b.gun->shotsFired() - before);
    }
    EXPECT_NEAR(b.gun->shotsFired() - start, 30, 1) << fps << " fps";
    EXPECT_EQ(maxInFrame, 1) << fps << " fps";
  }
}

TEST(FireRate, AStallFiresOnceNotACatchUpBurst) {
  BareGun b(0, AmmunitionType::Bullets, Rifle);
  b.gun->Info.FireRate = 0.1f;
  b.Hold(true);
  b.Run(1.0, 1.0 / 30.0);
  const int before = b.gun->shotsFired();
  // Half a second in one frame spans five intervals, yet only one shot may come out of it.
  b.Step(0.5);
  EXPECT_EQ(b.gun->shotsFired() - before, 1);
  // The time of the last shot is moved up to no earlier than now minus one interval: 10 - 0.1 =
  // 9.9. A time of 9.95 is already later than that and stays as it is.
  EXPECT_NEAR(qn_Gun::CatchUp(0.0, 10.0, 0.5f, 0.1f), 9.9, 1e-6);    // far behind: one interval back
  EXPECT_NEAR(qn_Gun::CatchUp(9.95, 10.0, 0.5f, 0.1f), 9.95, 1e-6);  // steady fire keeps its pace
}

TEST(Spread, GrowsWhileFiringAndCrouchingHalvesGrowthAndFloor) {
  for (bool crouch : {false, true}) {
    BareGun b(0, AmmunitionType::Bullets, [](qn_Gun& g) {
      Rifle(g);
      g.spreadMinMax = {1.f, 3.f};
      g.spreadPerSecond = 0.2f;
      g.decreaseSpreadPerSec = 0.5f;
    });
    b.motion->crouch = crouch;
    b.Run(0.5);
    EXPECT_FLOAT_EQ(b.gun->spread, crouch ? 0.5f : 1.f);
    b.Hold(true);
    for (int i = 0; i < 5; ++i) b.Step();
    // Five frames with the trigger held add five steps: standing 1 + 5 x 0.2 = 2, crouching 0.5 +
    // 5 x 0.1 = 1.
    EXPECT_NEAR(b.gun->spread, (crouch ? 0.5f : 1.f) + 5 * (crouch ? 0.1f : 0.2f), 1e-4f);
    b.Run(1.0);
    // The upper limit is 3 in both stances; crouching lowers only the floor and the growth.
    EXPECT_FLOAT_EQ(b.gun->spread, 3.f);
  }
}

TEST(Spread, ASniperFromTheHipTriplesBothValuesInTheShotRecord) {
  BareGun b(10);  // Sniper
  b.gun->spread = 2.f;
  b.gun->spreadMinMax = {1.f, 3.f};
  b.gun->isAiming = false;
  b.gun->RefreshBulletSettings();
  // From the hip the record gets 2 x 3 = 6 and 3 x 3 = 9, while the gun's own fields keep 2 and 3.
  // That is why the aimed refresh below gives the plain values again.
  EXPECT_FLOAT_EQ(b.gun->BulletSettings.Spread, 6.f);
  EXPECT_FLOAT_EQ(b.gun->BulletSettings.MaxSpread, 9.f);
  b.gun->isAiming = true;
  b.gun->RefreshBulletSettings();
  EXPECT_FLOAT_EQ(b.gun->BulletSettings.Spread, 2.f);
  EXPECT_FLOAT_EQ(b.gun->BulletSettings.MaxSpread, 3.f);
  EXPECT_EQ(b.gun->BulletSettings.WeaponName, "Sniper");
  EXPECT_FLOAT_EQ(b.gun->BulletSettings.Damage, 95.f);
}

TEST(Aim, AimingNarrowsTheSpreadRangeAndZooms) {
  BareGun b(0, AmmunitionType::Bullets, [](qn_Gun& g) {
    Rifle(g);
    g.spreadMinMax = {1.f, 3.f};
    g.aimZoom = 40.f;
  });
  b.device.input().SetMouseButton(1, true);
  b.Run(2.0);
  EXPECT_TRUE(b.gun->isAiming);
  // Aiming halves the upper limit once, 3 to 1.5, however many frames it lasts.
  EXPECT_FLOAT_EQ(b.gun->spreadMinMax.y, 1.5f);
  EXPECT_NEAR(b.gun->currentZoom, 40.f, 0.5f);
  EXPECT_EQ(b.gun->FPState, PlayerFPState::Aiming);
  // The aim button is still held, so it is the running state alone that ends the aim and brings
  // the full range back.
  b.motion->state = PlayerState::Running;  // no aiming while running
  b.Run(2.0);
  EXPECT_FALSE(b.gun->isAiming);
  EXPECT_FLOAT_EQ(b.gun->spreadMinMax.y, 3.f);
}

// Reloads in both ammunition modes, and magazine against round-by-round.
TEST(Reload, BothModesEndWithTheRightCounts) {
  // In rounds mode the magazine is topped up and the reserve pays for what went in: 30 - 5 = 25,
  // leaving 100 - 25 = 75, and with 10 spare only 10 go in. In magazines mode a reload costs one
  // whole magazine and the 5 rounds left in the old one are lost.
  struct Case {
    const char* what;
    AmmunitionType mode;
    int left, reserve;  // before (reserve in the mode's units, after set-up)
    int endLeft, endReserve;
  } cases[] = {
      {"rounds: 12 left, 10 spare", AmmunitionType::Bullets, 12, 10, 22, 0},
      {"rounds: plenty spare", AmmunitionType::Bullets, 5, 100, 30, 75},
      {"magazines: a full one for 5 left", AmmunitionType::Clips, 5, 3, 30, 2},
  };
  for (auto& c : cases) {
    BareGun b(0, c.mode, [](qn_Gun& g) { g.bulletsPerClip = 30; });
    // The counts are set after the gun has woken, because its set-up fills them in and would
    // overwrite earlier values.
    b.gun->bulletsLeft = c.left;
    b.gun->numberOfClips = c.reserve;
    b.gun->Reload(0.2f);
    b.Run(3.0);
    EXPECT_EQ(b.gun->bulletsLeft, c.endLeft) << c.what;
    EXPECT_EQ(b.gun->numberOfClips, c.endReserve) << c.what;
    EXPECT_FALSE(b.gun->isReloading) << c.what;
    EXPECT_TRUE(b.gun->CanFire) << c.what;
  }
}

TEST(Reload, RoundByRoundCountsRoundsAgainstRoundsInClipsMode) {
  // A shotgun, 8 a magazine, 5 left, 2 spare magazines: three rounds go in
  // and one magazine pays for them (not min(2 magazines, 3 rounds)).
  BareGun b(9, AmmunitionType::Clips, [](qn_Gun& g) {
    g.bulletsPerClip = 8;
    g.reloadPer = ReloadPer::Bullet;
  }, true);
  b.gun->bulletsLeft = 5;
  b.gun->numberOfClips = 2;
  b.gun->Reload(0.2f);
  b.Run(4.0);
  EXPECT_EQ(b.gun->bulletsLeft, 8);
  EXPECT_EQ(b.gun->numberOfClips, 1);
  EXPECT_FALSE(b.gun->isReloading);
}

TEST(Reload, AHolsteredReloadResumesAfterTheDrawWithoutPayingAgain) {
  BareGun b(0, AmmunitionType::Clips, [](qn_Gun& g) { g.bulletsPerClip = 30; }, true);
  b.gun->bulletsLeft = 4;
  b.gun->numberOfClips = 3;
  b.gun->Reload(0.2f);
  b.Run(1.0);  // the magazine is paid, the reload runs
  EXPECT_EQ(b.gun->numberOfClips, 2);
  // Putting the gun away stops the reload half way, but inReloadMode stays set, and that is what
  // makes it start again at the next draw.
  b.gun->DisableWeapon(false);
  b.gun->gameObject().SetActive(false);
  b.Run(0.5);
  EXPECT_TRUE(b.gun->inReloadMode);
  b.gun->gameObject().SetActive(true);
  b.Run(0.6);  // the draw (0.5 s), then 0.2 s
  EXPECT_FALSE(b.gun->isReloading);
  b.Run(0.2);
  EXPECT_TRUE(b.gun->isReloading);
  b.Run(3.0);
  EXPECT_EQ(b.gun->bulletsLeft, 30);
  // Still 2: the magazine was taken from the three when the reload began, and the resumed one must
  // not take another.
  EXPECT_EQ(b.gun->numberOfClips, 2);
}

TEST(Ammunition, PickUpsAddByMode) {
  {
    BareGun b(0, AmmunitionType::Bullets, [](qn_Gun& g) { g.bulletsPerClip = 30; });
    b.gun->numberOfClips = 10;
    b.gun->OnPickUpAmmo(5, 2, 1);
    // Loose rounds and magazines both turn into rounds here: 5 + 2 x 30 = 65 on top of the 10.
    EXPECT_EQ(b.gun->numberOfClips, 10 + 5 + 60);
  }
  {
    BareGun b(3, AmmunitionType::Bullets, [](qn_Gun& g) { g.bulletsPerClip = 1; });  // grenade
    b.gun->numberOfClips = 1;
    b.gun->OnPickUpAmmo(30, 3, 2);
    // A grenade ignores the rounds and magazines on offer and takes only the third number, 1 + 2 =
    // 3.
    EXPECT_EQ(b.gun->numberOfClips, 3);
  }
  {
    BareGun b(0, AmmunitionType::Clips, [](qn_Gun& g) { g.maxNumberOfClips = 6; });
    b.gun->numberOfClips = 4;
    b.gun->OnPickUpAmmo(30, 5, 1);
    // 4 + 5 would be 9, but the maximum of 6 cuts it off.
    EXPECT_EQ(b.gun->numberOfClips, 6);
  }
  {
    BareGun b(2, AmmunitionType::Bullets);  // a knife takes none
    const int before = b.gun->numberOfClips;
    b.gun->OnPickUpAmmo(30, 5, 1);
    EXPECT_EQ(b.gun->numberOfClips, before);
  }
}

TEST(FireMode, TheToggleChangesTheWeaponInHandNeverTheCatalogue) {
  BareGun b(0);
  b.Key(KeyCode::B);
  EXPECT_EQ(b.gun->Info.Type, GunType::Burst);
  // The toggle writes to the gun's own Info. If it reached the shared catalogue entry, other guns
  // with this ID would change mode too.
  EXPECT_EQ(qn_GameData::Instance().GetWeapon(0)->Type, GunType::Machinegun);
  b.gun->Setup(true);  // a refill keeps the chosen mode
  EXPECT_EQ(b.gun->Info.Type, GunType::Burst);
  // The cycle runs Machinegun, Burst, Pistol and back to Machinegun, passing over a mode whose
  // flag is false. From Pistol without automatic fire it goes on to Burst, and with no other mode
  // allowed it stays where it is.
  struct Case {
    GunType from;
    bool autoOk, semi, single;
    GunType to;
  } cases[] = {{GunType::Burst, true, true, true, GunType::Pistol},
               {GunType::Burst, true, true, false, GunType::Machinegun},
               {GunType::Pistol, true, true, true, GunType::Machinegun},
               {GunType::Pistol, false, true, true, GunType::Burst},
               {GunType::Machinegun, true, true, true, GunType::Burst},
               {GunType::Machinegun, true, false, true, GunType::Pistol},
               {GunType::Machinegun, true, false, false, GunType::Machinegun}};
  for (auto& c : cases) EXPECT_EQ(qn_Gun::NextFireMode(c.from, c.autoOk, c.semi, c.single), c.to);
  EXPECT_EQ(qn_Gun::FireModeText(GunType::Burst), "SEMI");
  EXPECT_EQ(qn_Gun::FireModeText(GunType::Launcher), "--");
}

TEST(FireTypes, AShotgunShotSpendsOneRoundForAllItsPellets) {
  BareGun b(9, AmmunitionType::Bullets, [](qn_Gun& g) {
    g.bulletsPerClip = 8;
    g.pelletsPerShot = 8;
  });
  const int left = b.gun->bulletsLeft;
  b.Hold(true);
  b.Step();
  b.Hold(false);
  b.Run(0.2);
  // Eight pellets leave the barrel, but the magazine and the shot counter each move by one.
  EXPECT_EQ(b.gun->bulletsLeft, left - 1);
  EXPECT_EQ(b.gun->shotsFired(), 1);
}

TEST(FireTypes, ABurstFiresItsRoundsAndStopsAtAnEmptyMagazine) {
  BareGun b(7, AmmunitionType::Bullets, [](qn_Gun& g) {
    g.bulletsPerClip = 30;
    g.roundsPerBurst = 3;
    g.lagBetweenShots = 0.05f;
    g.AutoReload = false;
  });
  b.Hold(true);
  b.Step();
  // The button is released after one frame, so the rest of the burst must run on its own.
  b.Hold(false);
  b.Run(0.5);
  EXPECT_EQ(b.gun->shotsFired(), 3);
  b.gun->bulletsLeft = 2;
  b.Run(0.5);
  b.Hold(true);
  b.Step();
  b.Hold(false);
  b.Run(0.5);
  // With two rounds left the second burst ends after two, making 3 + 2 = 5. AutoReload is off so
  // that the empty magazine isn't refilled before the count is read.
  EXPECT_EQ(b.gun->shotsFired(), 5);
  EXPECT_EQ(b.gun->bulletsLeft, 0);
}

TEST(Recoil, TheKickReadsASignedPitch) {
  // Pitch is negative upwards, and as an angle from 0 to 360 a kick of -3 would read 357. It is
  // taken as signed, turned into 3, and a downward pitch counts as 0.
  EXPECT_NEAR(qn_Recoil::KickOf(Quat::Euler(-3.f, 0.f, 0.f)), 3.f, 1e-3f);  // up
  EXPECT_NEAR(qn_Recoil::KickOf(Quat::Euler(0.5f, 0.f, 0.f)), 0.f, 1e-3f);  // a hair down: no kick, not 359.5
  EXPECT_NEAR(qn_Recoil::KickOf(Quat::identity), 0.f, 1e-3f);
}
