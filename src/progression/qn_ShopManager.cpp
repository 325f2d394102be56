/*
 * Lists the weapon catalogue as shop rows, previews items and carries a purchase through to the
 * account database. Start runs StartUp, which waits for the game data, builds Items and then fills
 * the rows and the category drop-down. Preview feeds the info panel and infoPreviewData;
 * PreviewItem copies an item and its price into previewData and CurrentPrice, which BuyCurrent
 * later sends. The bussy flag spans the request, and its callback refreshes coins and rows on
 * success before clearing the flag.
 */
#include "progression/qn_ShopManager.h"

#include "accounts/qn_DataBase.h"
#include "core/game_data.h"
#include "core/text_format.h"
#include "lobby/qn_Lobby.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"
#include "progression/qn_ShopData.h"
#include "progression/qn_ShopItemUI.h"

#include <utility>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ShopManager);

namespace {

constexpr ShopItemType kShopIconTypes[] = {ShopItemType::Weapon, ShopItemType::WeaponCamo, ShopItemType::PlayerSkin,
                                           ShopItemType::PlayerAccesory};

std::string ShopIconElement(std::string_view group, ShopItemType type) {
  return std::string(group) + "/" + std::string(EnumName(type));
}

}  // namespace

qn_ShopManager* qn_ShopManager::Instance() { return FindInstance<qn_ShopManager>(); }

void qn_ShopManager::Start() { StartCoroutine("StartUp", StartUp()); }

Routine qn_ShopManager::StartUp() {
  buyWindowPos = BuyWindowPosition;
  // The catalogue is the game data's weapon list: wait for a load in flight.
  while (qn_GameData::isLoading()) co_await NextFrame{};
  // A catalogue that is already filled is kept, since BuildCatalogue would clear it.
  if (Items.empty()) BuildCatalogue();
  InstanceItems();
  FillCategories();
}

void qn_ShopManager::BuildCatalogue() {
  Items.clear();
  Weapons = qn_GameData::Instance().AllWeapons;
  for (size_t i = 0; i < Weapons.size(); ++i) {
    const qn_GunInfo& gun = Weapons[i];
    qn_ShopItemData item;
    // The ID is the weapon's index in AllWeapons, and purchases are recorded under it.
    // InstanceItems may shuffle Items, so identify an item by ID, not by its position there.
    item.ID = static_cast<int>(i);
    item.Name = gun.Name;
    item.Type = ShopItemType::Weapon;
    item.GunInfo = gun;
    item.Price = gun.Price;
    Items.push_back(std::move(item));
  }
}

void qn_ShopManager::FillCategories() {
  categoryOptions = {"ALL"};
  for (const ShopCategoryInfo& c : qn_ShopData::Instance().categorys) categoryOptions.push_back(Text::ToUpper(c.Name));
  std::string joined;
  // The bar goes between options only: categories Rifles and Skins give ALL|RIFLES|SKINS, in the
  // order ChangeCategory's indexes expect.
  for (const std::string& o : categoryOptions) joined += (joined.empty() ? "" : "|") + o;
  SetText("catDropDown", joined);
}

void qn_ShopManager::ChangeCategory(int categoryIndex) {
  const auto& categories = qn_ShopData::Instance().categorys;
  // The upper bound is inclusive because ALL takes index 0: with 3 categories, 0 to 3 are valid
  // and 3 reads categories[2].
  if (categoryIndex < 0 || categoryIndex > static_cast<int>(categories.size())) {
    Debug::LogWarning(Text::Format("There is no shop category {0}.", categoryIndex));
    return;
  }
  sortByType = categoryIndex == 0 ? ShopItemType::None : categories[static_cast<size_t>(categoryIndex - 1)].itemType;
  InstanceItems();
}

bool qn_ShopManager::IsOwned(const qn_ShopItemData& item) {
  // Free items count as owned before the account is asked, so they need no database object.
  if (item.Price < 1) return true;
  const qn_DataBase* db = qn_DataBase::Instance();
  return db && db->LocalUser.ShopData.isItemPurchase(item);
}

int qn_ShopManager::Wallet() {
  // Guests and signed-out users also fall back to the local balance, not only sessions without a
  // database object.
  if (const qn_DataBase* db = qn_DataBase::Instance(); db && db->isLogged() && !db->isGuest()) return db->LocalUser.Coins;
  return qn_GameData::Instance().VirtualCoins.UserCoins;
}

void qn_ShopManager::ClearRows() {
  for (const auto& row : rows_)
    if (Shop::qn_ShopItemUI* ui = row.get()) Destroy(&ui->gameObject());
  rows_.clear();
}

void qn_ShopManager::AddRow(const qn_ShopItemData& item) {
  Transform* panel = transform().Find("ListPanel");
  GameObject& go = GameObject::Create(item.Name, panel ? panel : &transform());
  auto& row = go.AddComponent<Shop::qn_ShopItemUI>();
  row.Set(item);
  rows_.emplace_back(&row);
}

void qn_ShopManager::InstanceItems() {
  ClearRows();
  const qn_ShopData& settings = qn_ShopData::Instance();
  // Shuffles from the back, swapping slot n - 1 with a drawn one. This reorders Items itself and
  // happens only for the unfiltered list; a category listing keeps the current order.
  if (sortByType == ShopItemType::None && settings.randomizeItemsInShop) {
    for (int n = static_cast<int>(Items.size()); n >= 2; --n)
      std::swap(Items[static_cast<size_t>(Random::Range(0, n))], Items[static_cast<size_t>(n - 1)]);
  }
  for (size_t i = 0; i < Items.size(); ++i) {
    const qn_ShopItemData& item = Items[i];
    if (item.Price < 1 && !settings.ShowFreeItems) continue;
    if (sortByType != ShopItemType::None && item.Type != sortByType) continue;
    AddRow(item);
    if (i == 0) Preview(item, IsOwned(item));
  }
}

void qn_ShopManager::ShowInventory() {
  ClearRows();
  const bool hasAccount = qn_DataBase::Instance() != nullptr;
  for (size_t i = 0; i < Items.size(); ++i) {
    const qn_ShopItemData& item = Items[i];
    if (hasAccount && !IsOwned(item)) continue;
    AddRow(item);
    if (i == 0) Preview(item, IsOwned(item));
  }
}

void qn_ShopManager::Preview(const qn_ShopItemData& item, bool isOwned) {
  for (ShopItemType t : kShopIconTypes) SetShown(ShopIconElement("PreviewIcons", t), false);
  SetShown("InfoPanel", true);
  SetText("PreviewNameText", Text::ToUpper(item.Name));
  SetText("PreviewPriceText", Text::Format("PRICE ${0}", item.Price));
  if (item.Type == ShopItemType::Weapon && item.GunInfo) {
    const qn_GunInfo& gun = *item.GunInfo;
    const std::string icon = ShopIconElement("PreviewIcons", ShopItemType::Weapon);
    SetShown(icon, true);
    SetText(icon, gun.GunIcon);
    static constexpr const char* kLabels[] = {"DAMAGE:", "FIRE RATE:", "ACCURACY:", "WEIGHT:"};
    // Scales the stats to bar fill: Damage 50 gives 0.5, Accuracy 4 gives 0.8 and Weight 2 gives
    // 0.5, while FireRate is taken as it is.
    PreviewBarFill = {static_cast<float>(gun.Damage) / 100.f, gun.FireRate, static_cast<float>(gun.Accuracy) / 5.f,
                      static_cast<float>(gun.Weight) * 0.25f};
    for (size_t b = 0; b < PreviewBarFill.size(); ++b) {
      SetText("PreviewBars/" + std::to_string(b), kLabels[b]);
      SetValue("PreviewBars/" + std::to_string(b) + "/fill", Text::FormatValue(PreviewBarFill[b], "F2"));
    }
  }
  SetShown("BuyPreviewButton", !isOwned);
  infoPreviewData = item;
}

void qn_ShopManager::ShowCurrentPreview() {
  if (!infoPreviewData) return;
  Transform* button = transform().Find("BuyPreviewButton");
  PreviewItem(*infoPreviewData, button ? button->position() : transform().position());
}

void qn_ShopManager::PreviewItem(const qn_ShopItemData& item, const Vector3& origin) {
  if (item.Type == ShopItemType::Weapon && item.GunInfo) SetText("BuyIconImage", item.GunInfo->GunIcon);
  SetText("BuyNameText", Text::ToUpper(item.Name));
  SetText("BuyPriceText", Text::Format("${0}", item.Price));
  previewData = item;
  CurrentPrice = item.Price;
  // Shown afresh, so its opening plays from the start.
  SetShown("BuyWindow", false);
  SetShown("BuyWindow", true);
  // A previous opening may still be running; stopping it keeps two routines from writing the same
  // scale and position.
  StopCoroutine("OpenBuyWindow");
  StartCoroutine("OpenBuyWindow", OpenBuyWindow(origin));
}

Routine qn_ShopManager::OpenBuyWindow(Vector3 origin) {
  buyWindowScale = 0.f;
  buyWindowPos = origin;
  for (float t = 0.f; t < 1.f;) {
    co_await NextFrame{};
    // t gains 5 per second, so the opening lasts about 0.2 s: frames of 0.05 s give 0.25, 0.5,
    // 0.75 and 1. The clamp makes the last pass use exactly 1, which leaves the window at
    // BuyWindowPosition.
    t = std::min(1.f, t + 5.f * Time::deltaTime());
    buyWindowScale = ScaleCurve.Evaluate(t);
    buyWindowPos = Vec3::Lerp(origin, BuyWindowPosition, t);
  }
}

void qn_ShopManager::BuyCurrent() {
  // One request at a time: until the callback clears bussy, further presses do nothing.
  if (!previewData || bussy) return;
  qn_DataBase* db = qn_DataBase::Instance();
  if (!db) {
    Debug::LogError(kNoAccount);
    return;
  }
  // The buy window also opens from the info panel, which asks nobody.
  if (db->isGuest() || !db->isLogged()) {
    Debug::LogWarning(kNotSignedIn);
    return;
  }
  if (CurrentPrice > Wallet()) {
    SetShown("NoCoinsWindow", true);
    return;
  }
  bussy = true;
  SetShown("LoadingUI", true);
  const qn_ShopPurchase item{ToInt(previewData->Type), previewData->ID};
  // The reply can outlive the screen, so the callback holds a Ref rather than a bare this. A
  // result other than Done changes neither coins nor rows; it only hides the loading screen and
  // allows another try.
  db->Purchase(item, CurrentPrice, [self = Ref<qn_ShopManager>(this)](qn_DataBase::PurchaseResult result) {
    qn_ShopManager* shop = self.get();
    if (!shop) return;  // the screen went with its scene
    if (result == qn_DataBase::PurchaseResult::Done) shop->OnPurchased();
    shop->SetShown("LoadingUI", false);
    shop->bussy = false;
  });
}

void qn_ShopManager::OnPurchased() {
  // Brings the local balance, which Wallet falls back on, in line with the account's before the
  // lobby and the rows are refreshed.
  if (const qn_DataBase* db = qn_DataBase::Instance()) qn_GameData::Instance().VirtualCoins.UserCoins = db->LocalUser.Coins;
  if (qn_Lobby* lobby = qn_Lobby::Instance()) lobby->RefreshCoins();
  InstanceItems();
  SetText("ConfirmationIcon", Text("BuyIconImage"));
  SetShown("PurchaseAnimationUI", true);
  Debug::Log(kPurchased);
}

std::vector<Shop::qn_ShopItemUI*> qn_ShopManager::Rows() const {
  std::vector<Shop::qn_ShopItemUI*> out;
  // Rows whose object is gone are skipped. The pointers do not own anything: the next relisting
  // destroys these rows through ClearRows.
  for (const auto& r : rows_)
    if (Shop::qn_ShopItemUI* ui = r.get()) out.push_back(ui);
  return out;
}

}  // namespace Kelt
