// The weapon customizer: stored choices, the first-person weapon's
// attachments changing the gun, the announcement to the other members, and
// the customizer scene's locks, saving and leaving.

#include "player/combat_fixture.h"

#include "accounts/qn_DataBase.h"
#include "platform/engine/prefs.h"
#include "player/qn_NetworkGun.h"
#include "progression/qn_AttachmentGunModifier.h"
#include "progression/qn_Customizer.h"
#include "progression/qn_CustomizerData.h"
#include "progression/qn_CustomizerInfoButton.h"
#include "progression/qn_CustomizerManager.h"
#include "progression/qn_CustomizerWeapon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace kelt_combat_test;

namespace {

// Both paths start from the character's own transform. The first is used for the weapon a member
// sees on their own character, the second for the copy of that weapon on another member's device.
constexpr const char* kFpM4 = "LocalObjects/CameraRoot/HeadRoot/Recoil/CameraRig/Wiggle/HeadBob/Camera/Weapons/Gun_M4";
constexpr const char* kNetM4 = "RemoteObjects/Model/RightHand/NetGuns/NetGun_M4";

// Finds the part at `path` on the viewer's instance of the owner's character. A missing character,
// path or component gives null, so callers assert on the result before they read through it.
template <class T>
T* PartOf(Member& viewer, Member& owner, const char* path) {
  GameObject* character = CharacterOf(viewer, owner);
  Transform* t = character ? character->transform().Find(path) : nullptr;
  return t ? t->gameObject().GetComponent<T>() : nullptr;
}

// The lookup runs on the viewer's device, so the answer is what that member has in their own
// scene. A missing character or path also reads as not shown.
bool ModelShown(Member& viewer, Member& owner, const std::string& path) {
  return viewer.On([&] {
    GameObject* character = CharacterOf(viewer, owner);
    Transform* t = character ? character->transform().Find(path) : nullptr;
    return t && t->gameObject().activeSelf();
  });
}

}  // namespace

TEST(Customizer, ChoicesAreStoredPerWeaponAndDamagedTextReadsAsNoChoice) {
  Device d("d");
  DeviceScope scope(d);
  struct Case {
    const char* line;
    std::optional<CustomizerChoice> ids;
  };
  // A line needs five whole numbers. "1,2,0,3," fails because nothing follows the last comma, and
  // one bad field such as x rejects the whole line rather than only its own slot.
  const Case cases[] = {{"1,2,0,3,4", CustomizerChoice{1, 2, 0, 3, 4}},
                        {"1,2,0,3,4,9", CustomizerChoice{1, 2, 0, 3, 4}},  // the first five count
                        {"1,2,0,3", std::nullopt},
                        {"1,2,0,3,", std::nullopt},
                        {"1,2,x,3,4", std::nullopt},
                        {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(qn_CustomizerData::ParseLine(c.line), c.ids) << c.line;

  qn_CustomizerData& data = qn_CustomizerData::Instance();
  // With nothing stored, the load gives five zeros, not an empty result, so callers can use the
  // choice directly.
  EXPECT_EQ(data.LoadAttachmentsForWeapon("M4"), (CustomizerChoice{0, 0, 0, 0, 0}));  // never customized
  data.SaveAttachmentsForWeapon("M4", {1, 0, 1, 1, 2});
  EXPECT_EQ(PlayerPrefs::GetString("cmz.att.M4"), "1,0,1,1,2");
  // Saving also records the weapon's customizer id. The default of -1 keeps a key that was never
  // written from passing as id 0.
  EXPECT_EQ(PlayerPrefs::GetInt("cmz.cweaponid", -1), data.GetCustomizerID(0));
  EXPECT_EQ(data.LoadAttachmentsForWeapon("M4"), (CustomizerChoice{1, 0, 1, 1, 2}));
  // "1,0" has two of the five numbers. The load falls back to zeros for all slots, keeping neither
  // of the two it could read, and logs the raw text.
  PlayerPrefs::SetString("cmz.att.M4", "1,0");
  EXPECT_EQ(data.LoadAttachmentsForWeapon("M4"), (CustomizerChoice{0, 0, 0, 0, 0}));
  EXPECT_TRUE(d.log().ContainsSubstring("The customization of M4 can't be read: 1,0"));
}

// A's stored choice: suppressor, red dot, grip and extended magazine. B has none.
TEST(Customizer, ChosenAttachmentsChangeTheGunAndReachEveryMember) {
  CombatSim s;
  Member a = s.Add("A", Quick);
  // The choice is stored on A's device before the match is created, so it is already there when
  // A's weapon first appears.
  a.On([] {
    PlayerPrefs::SetString("cmz.att.M4", "1,1,1,1,2");
    return 0;
  });
  Member b = s.Add("B", Quick);
  NetTable rules = FightRules("TDM");
  rules.Set("rLn", "Outpost");
  s.Create(a, rules);
  s.LoadMap(a);
  s.Enter(b);
  s.sim.RunFor(1);
  JoinTeam(a, Team::Team1);
  JoinTeam(b, Team::Team2);
  s.sim.RunFor(1.5);

  // B's uncustomized M4 is the baseline. The expectations below are differences from it, so they
  // still hold if the weapon's base values are retuned.
  qn_Gun* mine = PartOf<qn_Gun>(a, a, kFpM4);
  qn_Gun* plain = PartOf<qn_Gun>(b, b, kFpM4);
  qn_CustomizerWeapon* fp = PartOf<qn_CustomizerWeapon>(a, a, kFpM4);
  ASSERT_TRUE(mine && plain && fp);
  a.On([&] {
    EXPECT_EQ(mine->bulletsPerClip, plain->bulletsPerClip + 10);
    EXPECT_FLOAT_EQ(mine->aimZoom, plain->aimZoom - 10.f);
    EXPECT_EQ(mine->extraDamage, -3);
    EXPECT_EQ(mine->Damage(), plain->Damage() - 3);
    EXPECT_EQ(mine->FireSound, "sfx/m4_suppressed");
    EXPECT_FLOAT_EQ(mine->defaultSpreadRange.y, plain->defaultSpreadRange.y - 0.4f);
    return 0;
  });
  EXPECT_EQ(fp->announcements, 1);

  // Hiding and showing the extended magazine again never stacks its rounds.
  a.On([&] {
    // Hiding must take back exactly the 10 rounds that showing added. If it did not, the two
    // further shows would leave the clip at 30 above the baseline instead of 10.
    GameObject& mag = mine->transform().Find("Attachments/ExtendedMagazine")->gameObject();
    mag.SetActive(false);
    EXPECT_EQ(mine->bulletsPerClip, plain->bulletsPerClip);
    mag.SetActive(true);
    mag.SetActive(false);
    mag.SetActive(true);
    EXPECT_EQ(mine->bulletsPerClip, plain->bulletsPerClip + 10);
    // A second enable of the weapon announces nothing new.
    mine->gameObject().SetActive(false);
    mine->gameObject().SetActive(true);
    return 0;
  });
  // Gives a repeated announcement time to go out before the count is read.
  s.sim.RunFor(0.5);
  EXPECT_EQ(fp->announcements, 1);

  // B's copy of A shows the same models and camouflage.
  qn_CustomizerWeapon* copy = PartOf<qn_CustomizerWeapon>(b, a, kNetM4);
  ASSERT_NE(copy, nullptr);
  // The fifth number is the camouflage. The first four pick the attachment models.
  EXPECT_EQ(copy->AttachmentsIds, (CustomizerChoice{1, 1, 1, 1, 2}));
  EXPECT_TRUE(ModelShown(b, a, std::string(kNetM4) + "/Attachments/Suppressor"));
  // The extended magazine was chosen, so the plain one has to disappear from the copy as well.
  EXPECT_FALSE(ModelShown(b, a, std::string(kNetM4) + "/Attachments/Magazine"));
  EXPECT_EQ(b.On([&] { return PartOf<Renderer>(b, a, (std::string(kNetM4) + "/Body").c_str())->material; }),
            "m4_arctic");
  // B's own weapon announced its choice (none) once, too.
  EXPECT_EQ(PartOf<qn_CustomizerWeapon>(b, b, kFpM4)->announcements, 1);

  // A member who joins later hears it once more.
  Member c = s.Add("C", Quick);
  // C was not there for the first announcement, so A's weapon has to send its choice again. The
  // count goes from 1 to 2, and C's copy of A ends with the same five ids.
  s.Enter(c);
  s.sim.RunFor(1.5);
  EXPECT_EQ(fp->announcements, 2);
  qn_CustomizerWeapon* late = PartOf<qn_CustomizerWeapon>(c, a, kNetM4);
  ASSERT_NE(late, nullptr);
  EXPECT_EQ(late->AttachmentsIds, (CustomizerChoice{1, 1, 1, 1, 2}));
}

namespace {

// The customizer scene on a device whose account owns what `purchases` says.
struct CustomizerScene {
  // Price, level and purchases are set before the scene loads, so that anything the scene works
  // out while starting already sees them.
  explicit CustomizerScene(const std::string& purchases, int m4Price = 0, int m4Level = 0) : d(sim.AddDevice("d")) {
    d.Run([&] {
      qn_GameData& gd = qn_GameData::Instance();
      gd.AllWeapons[0].Price = m4Price;
      gd.AllWeapons[0].LevelUnlock = m4Level;
      db = &GameObject::Create("DataBase").AddComponent<qn_DataBase>();
      db->LocalUser.ShopData.SetLine(purchases);
      ASSERT_TRUE(d.scenes().LoadSceneNow("Customizer"));
    });
    sim.RunFor(0.5);  // the model swap halfway through "Change"
  }
  qn_CustomizerManager* manager() {
    return FindObject<qn_CustomizerManager>();
  }
  template <class T>
  T* FindObject() {
    // Passing true includes inactive objects, so a component on a hidden panel is found too. The
    // result stays null if there is none.
    T* out = nullptr;
    d.Run([&] { out = FindObjectOfType<T>(true); });
    return out;
  }
  // The simulation must be declared before `d`, because members are initialised in declaration
  // order and `d` is bound to a device that `sim` creates.
  Simulation sim{5};
  Device& d;
  qn_DataBase* db = nullptr;
};

}  // namespace

TEST(Customizer, SceneSavesBeforeLeavingAndLocksWhatIsNotOwned) {
  CustomizerScene s("");
  qn_CustomizerManager* m = s.manager();
  qn_Customizer* model = s.FindObject<qn_Customizer>();
  ASSERT_TRUE(m && model);
  s.d.Run([&] {
    ASSERT_EQ(m->CurrentCustomizer.get(), model);
    EXPECT_EQ(model->AttachmentsIDs, (CustomizerChoice{0, 0, 0, 0, 0}));
    EXPECT_EQ(m->Text("SeparateButton"), "SEPARATE");
    // Only the free camouflage: the others are neither bought nor choosable.
    EXPECT_EQ(model->availableCamos, (std::vector<int>{0}));
    m->ShowCamos("M4");
    ASSERT_EQ(m->camoButtons.size(), 3u);
    EXPECT_FALSE(m->camoButtons[0].interactable);  // the current one
    EXPECT_TRUE(m->camoButtons[1].blocked);
    EXPECT_EQ(m->camoButtons[1].priceText, "$250");
    // Choosing a blocked camouflage is refused: the camouflage slot, index 4, stays at 0.
    m->OnSelectCamo(1);
    EXPECT_EQ(model->AttachmentsIDs[4], 0);

    // The selection comes before the window is opened, so button 1 is drawn as the current choice
    // and can't be pressed.
    m->OnSelectAttachment(qn_AttachType::Suppressers, 1);
    m->ChangeAttachWindow(model->WeaponInfo->Attachments.Suppressers, qn_AttachType::Suppressers);
    EXPECT_FALSE(m->attachButtons[1].interactable);
    // The suppressor chosen above is not stored yet, so this call only raises the warning. After
    // Save the same call leaves the scene.
    m->Exit();  // not saved: the warning, and the scene stays
    EXPECT_TRUE(m->IsShown("UnsavedWarning"));
    m->Save();
    EXPECT_EQ(PlayerPrefs::GetString("cmz.att.M4"), "1,0,0,0,0");
    EXPECT_EQ(PlayerPrefs::GetInt("cmz.cweaponid", -1), 0);
    m->Separate();
    // The label names what the next press will do, so it flips once the parts are separated.
    EXPECT_EQ(m->Text("SeparateButton"), "UNITE");
    m->AutoRotate();
    EXPECT_EQ(m->Text("AutoRotateButton"), "AUTOROTATE [ON]");
    m->Exit();
  });
  // The scene change completes while the simulation advances, so the active scene is read after
  // two steps.
  s.sim.Step();
  s.sim.Step();
  EXPECT_EQ(s.d.scenes().activeScene().name(), "MainMenu");
}

TEST(Customizer, WeaponButtonShowsThePriceOrTheLevelStillLockingABoughtWeapon) {
  struct Case {
    const char* purchases;
    int status;
    const char* text;
  };
  // The M4 at 500 coins from level 3; the account's score is level 0.
  for (const Case& c : {Case{"", 1, "PRICE: $500"}, Case{"0,0-", 2, "REQUIRES LEVEL: 3"}}) {
    CustomizerScene s(c.purchases, 500, 3);
    qn_CustomizerInfoButton* button = s.FindObject<qn_CustomizerInfoButton>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->lockStatus, c.status) << c.purchases;
    EXPECT_EQ(button->Text("LockedText"), c.text);
    EXPECT_TRUE(button->IsShown("LockUI"));
    EXPECT_FALSE(button->IsInteractable("Button"));
  }
  // Bought camouflages can be used.
  CustomizerScene s("1,1-");
  EXPECT_EQ(s.FindObject<qn_Customizer>()->availableCamos, (std::vector<int>{0, 1}));
}
