// Class loadouts: the text forms, where they load from (account metadata or
// the local store) and save to, equipping at spawn, and the class
// customization scene's lists, locks and class choice.

#include "match/match_fixture.h"

#include "accounts/qn_DataBase.h"
#include "core/game_data.h"
#include "core/properties_keys.h"
#include "platform/engine/prefs.h"
#include "platform/engine/scene.h"
#include "progression/qn_ClassButtonHandler.h"
#include "progression/qn_ClassCustomize.h"
#include "progression/qn_ClassInfoUI.h"
#include "progression/qn_ClassManager.h"
#include "progression/qn_LevelManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Kelt;
using namespace Kelt::ClassCustomization;
using namespace kelt_match_test;

// The text form is four integers joined by "&", the primary weapon first and the lethal one last.
// FromString reports whether it could read the text, and the two-argument form first picks one
// entry from a comma-separated list, counting from 0.
TEST(ClassLoadout, TextFormsReadOnlyFourIntegers) {
  qn_PlayerClassLoadout l{7, 1, 2, 5};
  EXPECT_EQ(l.ToString(), "7&1&2&5");
  struct Case {
    const char* text;
    bool reads;
  };
  // Minus one is a legal value, so sign alone is no reason to refuse. The refused texts cover too
  // few and too many fields, a letter, an empty text, an empty field, a leading space, a trailing
  // comma and a number too large for an int.
  for (Case c : {Case{"9&8&-1&4", true}, {"1&2&3", false}, {"1&2&3&4&5", false}, {"a&1&2&3", false}, {"", false},
                 {"1&&2&3", false}, {" 1&2&3&4", false}, {"1&2&3&4,", false}, {"99999999999&1&2&3", false}}) {
    // Starts from values that match none of the texts, so a read that fails halfway and has
    // already written a field shows up in the comparison below.
    qn_PlayerClassLoadout r{7, 1, 2, 5};
    EXPECT_EQ(r.FromString(c.text), c.reads) << c.text;
    if (!c.reads) {
      EXPECT_EQ(r, l) << c.text;  // a failed read changes nothing
    }
  }
  const std::string all = "0&1&2&3,6&1&2&4,10&1&2&5,11&1&2&3";
  qn_PlayerClassLoadout r;
  ASSERT_TRUE(r.FromString(all, 2));
  EXPECT_EQ(r, (qn_PlayerClassLoadout{10, 1, 2, 5}));
  ASSERT_TRUE(r.FromString(all, 3));
  EXPECT_EQ(r, (qn_PlayerClassLoadout{11, 1, 2, 3}));
  // The list has four entries, so index 4 is one past the end and -1 lies before the start; both
  // are refused rather than clamped.
  EXPECT_FALSE(r.FromString(all, 4));
  EXPECT_FALSE(r.FromString(all, -1));
  EXPECT_FALSE(r.FromString("0&1&2&3", 1));
}

namespace {

// A device with its class manager, optionally an account object.
struct ClassDevice {
  // Declaration order matters: the scope must be active before the manager is built and must
  // outlive it, since members are constructed from top to bottom and destroyed in reverse.
  Device d{"d"};
  DeviceScope scope{d};
  qn_ClassManager m;  // built-in defaults 0&1&2&3 for every class

  // Recon gets its own default, so a test can tell it from the 0&1&2&3 of the others; 5 is in no
  // other class's default.
  ClassDevice() { m.DefaultReconClass = {10, 1, 2, 5}; }
  // Call this before GetID to test with an account present. Without it the manager finds no
  // account object and logs kNotLogged.
  qn_DataBase& Account() { return GameObject::Create("DataBase").AddComponent<qn_DataBase>(); }
};

}  // namespace

TEST(ClassManager, FreshInstallWithoutAccountUsesTheDefaults) {
  ClassDevice c;
  // Class and kit start away from the expected results, so the checks below prove that GetID reset
  // them and did not just leave them alone.
  c.m.m_Class = PlayerClass::Support;
  c.m.ClassKit = 4;
  c.m.GetID();
  EXPECT_EQ(c.m.m_Class, PlayerClass::Assault);
  EXPECT_EQ(c.m.ClassKit, 0);
  for (PlayerClass pc : {PlayerClass::Assault, PlayerClass::Engineer, PlayerClass::Support, PlayerClass::Recon}) {
    ASSERT_NE(c.m.Loadout(pc), nullptr);
    EXPECT_EQ(*c.m.Loadout(pc), *c.m.DefaultLoadout(pc));
  }
  EXPECT_TRUE(c.d.log().Contains(LogLevel::Info, qn_ClassManager::kNotLogged));
  EXPECT_EQ(qn_ClassManager::StoredPlayerClass(), PlayerClass::Assault);
}

TEST(ClassManager, ClassIdUsesItsOwnNumberingAndUnknownValuesKeepTheClass) {
  ClassDevice c;
  struct Case {
    int stored;
    PlayerClass expected;
  };
  // Stored value 7 names no class. The class is put back to Support before each read, so 7 must
  // leave Support in place, while a fallback to Assault would fail.
  for (Case k : {Case{0, PlayerClass::Assault}, {1, PlayerClass::Engineer}, {2, PlayerClass::Support},
                 {3, PlayerClass::Recon}, {7, PlayerClass::Support}}) {
    c.m.m_Class = PlayerClass::Support;
    PlayerPrefs::SetInt(qn_ClassManager::kClassIDKey, k.stored);
    c.m.GetID();
    EXPECT_EQ(c.m.m_Class, k.expected) << k.stored;
  }
  // This key follows the enum's own values. StoredPlayerClass is static and has no current class
  // to keep, so 4 and -1 give 0 here, unlike the unknown ClassID above.
  for (int v : {1, 2, 3, 4, -1}) {
    PlayerPrefs::SetInt(PropertiesKeys::PlayerClassKey(), v);
    EXPECT_EQ(static_cast<int>(qn_ClassManager::StoredPlayerClass()), v >= 1 && v <= 3 ? v : 0) << v;
  }
}

TEST(ClassManager, SavedLocallyAndReadBackWithADamagedTextFallingBackToTheDefault) {
  ClassDevice c;
  // Loads the defaults first, so the save below has a loadout for the classes this test never
  // edits.
  c.m.GetID();
  *c.m.EngineerClass() = {6, 1, 2, 4};
  c.m.ClassKit = 2;
  bool called = false;
  c.m.SaveClass([&] { called = true; });
  // With no account there is nothing to wait for: the callback has run by the time SaveClass
  // returns.
  EXPECT_TRUE(called);
  EXPECT_EQ(PlayerPrefs::GetString("kelt.loadout.Engineer"), "6&1&2&4");
  // Recon was not edited, yet its default is written too: a save stores the untouched classes
  // along with the changed one.
  EXPECT_EQ(PlayerPrefs::GetString("kelt.loadout.Recon"), "10&1&2&5");
  EXPECT_EQ(PlayerPrefs::GetInt("class.kit.id"), 2);

  PlayerPrefs::SetString("kelt.loadout.Support", "7&x");
  // A second manager on the same device shares its prefs but none of the first one's memory, so
  // what it holds after GetID came from the store.
  qn_ClassManager again;
  again.GetID();
  EXPECT_EQ(*again.EngineerClass(), (qn_PlayerClassLoadout{6, 1, 2, 4}));
  EXPECT_EQ(*again.SupportClass(), again.DefaultSupportClass);
  EXPECT_TRUE(c.d.log().ContainsSubstring("The stored loadout of the class Support cannot be read"));
  EXPECT_EQ(again.ClassKit, 2);

  again.DeleteKeys();
  for (const char* k : {"kelt.loadout.Assault", "kelt.loadout.Engineer", "kelt.loadout.Recon", "kelt.loadout.Support"})
    EXPECT_FALSE(PlayerPrefs::HasKey(k)) << k;
}

TEST(ClassManager, AccountMetadataWinsWhenItHoldsLoadouts) {
  ClassDevice c;
  // The local values differ from the metadata's (primary 8 against 0, kit 1 against 3), so each
  // check below shows which source was used.
  PlayerPrefs::SetString("kelt.loadout.Assault", "8&1&2&3");
  PlayerPrefs::SetInt("class.kit.id", 1);
  qn_DataBase& db = c.Account();
  db.LocalUser.metaData.rawData.ClassKit = 3;

  // Empty metadata loadouts: the local texts, and the local kit.
  c.m.GetID();
  // The loadout text decides for the kit as well: while it is empty, the metadata's kit 3 is
  // ignored and the local 1 is used.
  EXPECT_EQ(c.m.AssaultClass()->Primary, 8);
  EXPECT_EQ(c.m.ClassKit, 1);
  EXPECT_FALSE(c.d.log().Contains(qn_ClassManager::kNotLogged));

  // Loadouts in the metadata: read in the order Assault, Engineer, Recon, Support.
  db.LocalUser.metaData.rawData.WeaponsLoadouts = "0&1&2&3,6&1&2&4,10&1&2&5,11&1&2&3";
  c.m.GetID();
  EXPECT_EQ(c.m.ClassKit, 3);
  EXPECT_EQ(c.m.AssaultClass()->Primary, 0);
  EXPECT_EQ(c.m.EngineerClass()->Primary, 6);
  // Recon is the third entry and Support the fourth, the reverse of the order in which ClassID
  // numbers them. Mixing up the two orders would swap 10 and 11 here.
  EXPECT_EQ(c.m.ReconClass()->Primary, 10);
  EXPECT_EQ(c.m.SupportClass()->Primary, 11);

  // Saving writes the same order back to the metadata and the local store.
  c.m.SupportClass()->Letal = 5;
  c.m.ClassKit = 0;
  bool called = false;
  c.m.SaveClass([&] { called = true; });  // not signed in: the account answers at once
  EXPECT_TRUE(called);
  EXPECT_EQ(db.LocalUser.metaData.rawData.WeaponsLoadouts, "0&1&2&3,6&1&2&4,10&1&2&5,11&1&2&5");
  EXPECT_EQ(db.LocalUser.metaData.rawData.ClassKit, 0);
  EXPECT_EQ(PlayerPrefs::GetString("kelt.loadout.Support"), "11&1&2&5");
}

TEST(ClassManager, IsEquipedLooksAtThatClassOnly) {
  ClassDevice c;
  c.m.GetID();
  EXPECT_TRUE(c.m.isEquiped(5, PlayerClass::Recon));
  // Assault holds 0, 1, 2 and 3. Gun 5 is equipped in Recon, which must not count for Assault.
  EXPECT_FALSE(c.m.isEquiped(5, PlayerClass::Assault));
  // Gun 0 is Assault's primary, so a false here shows that an unknown class is not treated as
  // Assault.
  EXPECT_FALSE(c.m.isEquiped(0, static_cast<PlayerClass>(9)));
}

// --- the customization scene ------------------------------------------------------

namespace {

struct CustomizeScene {
  MatchSim s;
  Member a = s.Add("A");
  qn_ClassCustomize* ui = nullptr;
  std::vector<qn_ClassButtonHandler*> buttons;

  // `before` runs on the device ahead of any scene object, so a test can put an account, a score
  // or levels in place for the scene to find.
  explicit CustomizeScene(const std::function<void()>& before = {}) {
    a.On([&] {
      if (before) before();
      GameObject& root = GameObject::Create("ClassCustomize");
      for (PlayerClass pc : {PlayerClass::Assault, PlayerClass::Engineer, PlayerClass::Support, PlayerClass::Recon}) {
        auto& b = GameObject::Create(std::string(EnumName(pc)), &root.transform()).AddComponent<qn_ClassButtonHandler>();
        b.m_PlayerClass = pc;
        buttons.push_back(&b);
      }
      // The root stays inactive while the component is added and filled, so its weapon lists and
      // flags are complete when SetActive(true) below brings it to life.
      root.SetActive(false);
      ui = &root.AddComponent<qn_ClassCustomize>();
      // Every weapon of the catalogue, the SMG switched off.
      const auto& all = qn_GameData::Instance().AllWeapons;
      // The four classes get the same full list, with each gun at the position equal to its id.
      // Whatever a test finds missing was therefore removed by the enabled flag, the slot's flags
      // or the launcher rule.
      for (int i = 0; i < static_cast<int>(all.size()); ++i)
        for (ClassWeapons* w : {&ui->assaultWeapons, &ui->engineerWeapons, &ui->supportWeapons, &ui->reconWeapons})
          w->AllWeapons.push_back({all[static_cast<size_t>(i)].Name, i, i != 6});
      // One flag is on in each of these three slots; they let through gun 1, gun 2 and guns 3 to 5
      // respectively.
      ui->SecondaryAllowedWeapons = {false, true, false, false, false, false};
      ui->KnifeAllowedWeapons = {false, false, false, false, true, false};
      ui->GrenadesAllowedWeapons = {false, false, false, false, false, true};
      // Primary flags are on by default, so these three are switched off to keep guns 1 to 5 out
      // of the primary list.
      ui->PrimaryAllowedWeapons.AllowPistols = ui->PrimaryAllowedWeapons.AllowKnifes =
          ui->PrimaryAllowedWeapons.AllowGrenades = false;
      root.SetActive(true);
      return 0;
    });
    s.sim.Step();
  }

  // Returns the gun ids in row order, which the tests compare exactly. Each call replaces the rows
  // of the slot shown before.
  std::vector<int> Listed(int slot) {
    std::vector<int> ids;
    a.On([&] {
      ui->ShowList(slot);
      for (qn_ClassInfoUI* r : ui->Rows()) ids.push_back(r->GunID());
      return 0;
    });
    return ids;
  }
  // Searches the rows now on screen, so list the right slot first and look the row up again after
  // every new listing. Null means the gun is not listed.
  qn_ClassInfoUI* Row(int gunID) {
    for (qn_ClassInfoUI* r : ui->Rows())
      if (r->GunID() == gunID) return r;
    return nullptr;
  }
};

}  // namespace

TEST(ClassCustomize, ListsHoldOnlyAllowedEnabledWeaponsAndNeverLaunchers) {
  CustomizeScene c;
  EXPECT_EQ(c.ui->Value("className"), "ASSAULT CLASS");
  EXPECT_EQ(c.ui->Value("slot0.name"), "M4");
  EXPECT_EQ(c.ui->Value("slot3.name"), "GRENADE");
  EXPECT_FALSE(c.a.client->isConnected());  // the scene plays outside the service

  EXPECT_EQ(c.Listed(0), (std::vector<int>{0, 7, 8, 9, 10, 11}));  // no SMG (disabled), no launcher
  EXPECT_EQ(c.Listed(1), (std::vector<int>{1}));
  EXPECT_EQ(c.Listed(2), (std::vector<int>{2}));
  EXPECT_EQ(c.Listed(3), (std::vector<int>{3, 4, 5}));
  c.a.On([&] {
    c.ui->PrimaryAllowedWeapons = {};  // every flag on: still no launcher
    return 0;
  });
  for (int slot = 0; slot < 4; ++slot)
    for (int id : c.Listed(slot)) EXPECT_NE(id, 12) << slot;
  // Position and id are equal in this fixture, so gun 9 answers 9; an id without an entry answers
  // -1.
  EXPECT_EQ(c.a.On([&] { return c.ui->GetListId(PlayerClass::Recon, 9); }), 9);
  EXPECT_EQ(c.a.On([&] { return c.ui->GetListId(PlayerClass::Recon, 99); }), -1);
}

TEST(ClassCustomize, LocksFollowPurchasesAndLevelsAndEquippedRowsAreUnusable) {
  qn_DataBase* db = nullptr;
  CustomizeScene c([&] {
    db = &GameObject::Create("DataBase").AddComponent<qn_DataBase>();
    // A score of 150 passes the 100 mark but not 300, far from the level 5 that gun 9 asks for.
    db->LocalUser.Score = 150;
    // Parts are split at "-" and read as "type,id". The unreadable part must not cost the player
    // the purchases before it.
    db->LocalUser.ShopData.SetLine("1,4-0,9-bad-");  // a camouflage 4, the shotgun, a damaged part
    qn_LevelManager::Instance().Levels = {{"L0", 0, "", 0}, {"L1", 100, "", 1}, {"L2", 300, "", 2}};
  });
  c.Listed(0);
  struct Case {
    int gun;
    bool locked, usable;
    const char* lockText;
  };
  // Lock and usability are separate: gun 0 is unlocked but cannot be chosen again. The price text
  // stays on gun 9 even though it is bought and open.
  for (Case k : {Case{0, false, false, ""},        // equipped in this class
                 {9, false, true, "PRICE: $2000"}, // bought: no level gate (needs level 5)
                 {8, true, false, "PRICE: $1500"}}) {
    qn_ClassInfoUI* r = c.Row(k.gun);
    ASSERT_NE(r, nullptr) << k.gun;
    EXPECT_EQ(r->locked(), k.locked) << k.gun;
    EXPECT_EQ(r->interactable(), k.usable) << k.gun;
    EXPECT_EQ(r->Value("lockText"), k.lockText) << k.gun;
  }
  // Free weapons: gated by level only when weapons lock by level.
  c.a.On([&] {
    // At price 0 the earlier purchase no longer opens gun 9; the level gate applies instead, and
    // the lock text changes from the price to the level.
    qn_GameData::Instance().AllWeapons[9].Price = 0;
    return 0;
  });
  c.Listed(0);
  EXPECT_TRUE(c.Row(9)->locked());
  EXPECT_EQ(c.Row(9)->Value("lockText"), "REQUIRE LEVEL: 5");
  c.a.On([&] {
    qn_GameData::Instance().LockWeaponsByLevel = false;
    return 0;
  });
  c.Listed(0);
  EXPECT_FALSE(c.Row(9)->locked());
  EXPECT_TRUE(c.Row(9)->interactable());
  // Rows fade in one after another.
  EXPECT_EQ(c.Row(9)->alpha(), 0.f);
  c.s.sim.RunFor(1.0);
  EXPECT_EQ(c.Row(9)->alpha(), 1.f);
}

TEST(ClassCustomize, ChoosingAWeaponAndAClassAndSaving) {
  CustomizeScene c;
  EXPECT_TRUE(c.buttons[0]->highlighted());
  EXPECT_EQ(c.buttons[0]->Value("height"), "70");
  c.a.On([&] {
    qn_GameData::Instance().LockWeaponsByLevel = false;
    // Free and with the level gate off, gun 5 is not locked, so its row can be chosen below.
    qn_GameData::Instance().AllWeapons[5].Price = 0;
    c.ui->ShowList(3);
    return 0;
  });
  EXPECT_EQ(c.ui->Value("saveButton"), "false");
  c.a.On([&] {
    c.Row(5)->ChangeSlot();  // the smoke grenade into the grenade slot
    return 0;
  });
  // The instance belongs to the device, so it has to be fetched inside On; the reference is then
  // used directly.
  qn_ClassManager& m = *c.a.On([] { return &qn_ClassManager::Instance(); });
  EXPECT_EQ(m.AssaultClass()->Letal, 5);
  EXPECT_EQ(c.ui->Value("slot3.name"), "SMOKE");
  EXPECT_TRUE(c.ui->Rows().empty());  // the list closes
  EXPECT_EQ(c.ui->Value("saveButton"), "true");

  c.a.On([&] {
    c.buttons[3]->SendNewClass();  // Recon
    return 0;
  });
  EXPECT_EQ(m.m_Class, PlayerClass::Recon);
  EXPECT_EQ(c.ui->Value("className"), "RECON CLASS");
  EXPECT_TRUE(c.buttons[3]->highlighted());
  EXPECT_FALSE(c.buttons[0]->highlighted());
  // The class choice is stored as soon as the button is pressed, before any SaveClass. The default
  // of -1 would reveal a missing key.
  EXPECT_EQ(c.a.On([] { return PlayerPrefs::GetInt("ClassID", -1); }), 3);
  EXPECT_EQ(c.a.On([] { return qn_ClassManager::StoredPlayerClass(); }), PlayerClass::Recon);
  c.a.On([&] {
    c.ui->ChangeClass(PlayerClass::Engineer);
    c.ui->ChangeKit(2);
    c.ui->SaveClass();
    return 0;
  });
  EXPECT_EQ(c.a.On([] { return PlayerPrefs::GetInt("ClassID", -1); }), 1);
  EXPECT_EQ(c.ui->Value("saveButton"), "false");
  EXPECT_EQ(c.ui->Value("loading"), "true");
  // The loading sign lasts about a second: still on at 0.9 s, gone by 1.1 s.
  c.s.sim.RunFor(0.9);
  EXPECT_EQ(c.ui->Value("loading"), "true");
  c.s.sim.RunFor(0.2);
  EXPECT_EQ(c.ui->Value("loading"), "false");
  // The smoke grenade was chosen for Assault and the save came while Engineer was current, so
  // edits to other classes are kept: 0&1&2&3 became 0&1&2&5.
  EXPECT_EQ(c.a.On([] { return PlayerPrefs::GetString("kelt.loadout.Assault"); }), "0&1&2&5");
  EXPECT_EQ(c.a.On([] { return PlayerPrefs::GetInt("class.kit.id"); }), 2);

  // The next start reads the class back.
  c.a.On([&] {
    // Overwrites the class in memory, so Engineer can only come back from the stored ClassID of 1.
    m.m_Class = PlayerClass::Assault;
    m.Init();
    return 0;
  });
  EXPECT_EQ(m.m_Class, PlayerClass::Engineer);
}

TEST(ClassCustomize, TheShippedSceneListsEveryClassWeaponsAndMarksTheSavedClass) {
  MatchSim s;
  // Stored during the member's setup, before the scene loads, so the scene has to open on Support
  // (2) and not on the default class.
  Member a = s.Add("A", [](qn_GameData&) { PlayerPrefs::SetInt("ClassID", 2); });
  ASSERT_TRUE(a.On([&] { return a.device->scenes().LoadSceneNow("ClassCustomization"); }));
  s.sim.Step();
  qn_ClassCustomize* ui = a.On([] { return qn_ClassCustomize::Instance(); });
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(ui->Value("className"), "SUPPORT CLASS");
  for (PlayerClass pc : {PlayerClass::Assault, PlayerClass::Engineer, PlayerClass::Support, PlayerClass::Recon}) {
    a.On([&] {
      ui->ChangeClass(pc);
      for (int slot = 0; slot < 4; ++slot) {
        ui->ShowList(slot);
        EXPECT_FALSE(ui->Rows().empty()) << EnumName(pc) << " slot " << slot;
      }
      return 0;
    });
  }
  // The loop above ended on Recon, so its button should now carry the highlight. Inactive buttons
  // are searched too, and buttons of other classes do not add to the count.
  int highlighted = 0;
  for (auto* b : a.On([] { return FindObjectsOfType<qn_ClassButtonHandler>(true); }))
    highlighted += b->highlighted() && b->m_PlayerClass == PlayerClass::Recon;
  EXPECT_EQ(highlighted, 1);
  // Covers the scene load and all 16 lists opened above: none of them may log an error.
  EXPECT_EQ(a.log().Count(LogLevel::Error), 0u);
}
