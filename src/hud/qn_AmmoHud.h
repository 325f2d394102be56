#pragma once
// The weapon panel: the loadout's slots, the ammunition of the weapon in
// hand, its fire-mode text and the short notices ("+30 Rifle Bullets").
// Counts are kept as numbers; only changes of weapon or mode are recorded.

#include "platform/engine/hud.h"

#include <array>
#include <string>
#include <string_view>

namespace Kelt {

class qn_AmmoHud : public HudPiece {
 public:
  static qn_AmmoHud* Instance();

  void SetLoadout(const std::array<int, 4>& gunIDs);  // -1: empty slot
  void SelectSlot(int slot);
  void ReplaceSlot(int slot, int gunID);
  // Every shot: kept, not recorded.
  void SetAmmo(int magazine, int reserve) {
    magazine_ = magazine;
    reserve_ = reserve;
  }
  void SetFireMode(std::string_view text);
  void Notify(std::string_view text);

  const std::array<int, 4>& loadout() const { return loadout_; }
  int slot() const { return slot_; }
  int magazine() const { return magazine_; }
  int reserve() const { return reserve_; }
  const std::string& fireMode() const { return fireMode_; }
  const std::string& lastNotice() const { return notice_; }

 private:
  std::array<int, 4> loadout_{-1, -1, -1, -1};
  int slot_ = 0;
  int magazine_ = 0;
  int reserve_ = 0;
  std::string fireMode_;
  std::string notice_;
};

}  // namespace Kelt
