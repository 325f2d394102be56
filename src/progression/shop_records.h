#pragma once
// The shop's small records: item types, one owned item, one catalogue
// entry and one category of the drop-down.

#include "core/enums.h"
#include "core/gun_info.h"
#include "platform/engine/json.h"

#include <optional>
#include <string>

namespace Kelt {

// None also stands for "every category".
enum class ShopItemType : int32_t { Weapon = 0, WeaponCamo = 1, PlayerSkin = 2, PlayerAccesory = 3, None = 99 };

template <>
struct EnumInfo<ShopItemType> {
  struct Member {
    ShopItemType value;
    std::string_view name;
  };
  static constexpr Member members[] = {{ShopItemType::Weapon, "Weapon"},
                                       {ShopItemType::WeaponCamo, "WeaponCamo"},
                                       {ShopItemType::PlayerSkin, "PlayerSkin"},
                                       {ShopItemType::PlayerAccesory, "PlayerAccesory"},
                                       {ShopItemType::None, "None"}};
};
inline void to_json(Json& j, ShopItemType e) { detail::EnumToJson(j, e); }
inline void from_json(const Json& j, ShopItemType& e) { detail::EnumFromJson(j, e, "ShopItemType"); }

// One owned item.
struct qn_ShopPurchase {
  int TypeID = 0;  // a ShopItemType value
  int ID = 0;      // within its type; a weapon's catalogue index
  bool operator==(const qn_ShopPurchase&) const = default;
};

// One entry of the shop's catalogue.
struct qn_ShopItemData {
  std::string Name;
  int Price = 0;  // coins; below 1 is free (owned by everybody)
  ShopItemType Type = ShopItemType::Weapon;
  int ID = 0;
  std::optional<qn_GunInfo> GunInfo;  // the catalogue entry, for weapons
};

struct ShopCategoryInfo {
  std::string Name;
  ShopItemType itemType = ShopItemType::Weapon;
  KELT_RECORD(ShopCategoryInfo, Name, itemType)
};

}  // namespace Kelt
