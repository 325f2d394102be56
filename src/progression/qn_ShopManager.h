#pragma once
// The lobby's shop screen: the catalogue (every weapon of the game data,
// priced as there), the listing by category, the info panel, the buy window
// and the purchase itself. The account server is the authority on coins and
// prices: the screen checks the wallet only to spare a refused request, and
// the wallet and purchases change on the server's "done" alone.
//
// Screen elements (qn_ScreenHud names): "ContentUI", "BuyWindow",
// "NoCoinsWindow", "LoadingUI", "PurchaseAnimationUI", "BuyPreviewButton",
// "InfoPanel", "BuyIconImage", "ConfirmationIcon", "BuyNameText",
// "BuyPriceText", "PreviewNameText", "PreviewPriceText", "catDropDown",
// "PreviewBars/<0-3>" (label text; fill in PreviewBarFill),
// "PreviewIcons/<item type>".

#include "hud/qn_ScreenHud.h"
#include "platform/engine/math.h"
#include "progression/key_curve.h"
#include "progression/shop_records.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace Kelt {

namespace Shop {
class qn_ShopItemUI;
}

class qn_ShopManager : public qn_ScreenHud {
 public:
  KeyCurve ScaleCurve{{{0.f, 0.f}, {0.7f, 1.1f}, {1.f, 1.f}}};  // buy window scale over its opening (t 0-1)
  Vector3 BuyWindowPosition{0.f};                                // the buy window's resting position
  KELT_FIELDS(qn_ShopManager, ScaleCurve, BuyWindowPosition)

  std::vector<qn_ShopItemData> Items;  // the catalogue
  std::vector<qn_GunInfo> Weapons;     // the game's weapon list it was built from
  ShopItemType sortByType = ShopItemType::None;  // None lists every category
  std::optional<qn_ShopItemData> previewData;      // in the buy window
  std::optional<qn_ShopItemData> infoPreviewData;  // in the info panel
  int CurrentPrice = 0;
  bool bussy = false;  // a purchase is in flight

  // The drop-down's options: "ALL", then each category's name upper-cased.
  std::vector<std::string> categoryOptions;
  std::array<float, 4> PreviewBarFill{};  // damage, fire rate, accuracy, weight
  // The buy window's animated state.
  float buyWindowScale = 1.f;
  Vector3 buyWindowPos{0.f};

  static qn_ShopManager* Instance();

  // 0 is "ALL"; i selects category i - 1. Relists.
  void ChangeCategory(int categoryIndex);
  void InstanceItems();
  // Items that cost nothing or that the user owns (every item without an account object).
  void ShowInventory();
  void Preview(const qn_ShopItemData& item, bool isOwned);
  void PreviewItem(const qn_ShopItemData& item, const Vector3& origin);
  void ShowCurrentPreview();
  void BuyCurrent();

  // Owned: free, or bought by the signed-in user.
  static bool IsOwned(const qn_ShopItemData& item);
  // The wallet every price check compares with: the account's coins, or the
  // local balance without an account object.
  static int Wallet();
  // Null while the catalogue is being built.
  std::vector<Shop::qn_ShopItemUI*> Rows() const;

  void Start() override;

  static constexpr std::string_view kNotSignedIn = "You has to be login in order to make a purchase.";
  static constexpr std::string_view kNoAccount = "You have to log in with an account in order to make a purchase.";
  static constexpr std::string_view kPurchased = "Purchase successfully";

 private:
  Routine StartUp();
  Routine OpenBuyWindow(Vector3 origin);
  void BuildCatalogue();
  void FillCategories();
  void ClearRows();
  void AddRow(const qn_ShopItemData& item);
  void OnPurchased();
  std::vector<Ref<Shop::qn_ShopItemUI>> rows_;
};

}  // namespace Kelt
