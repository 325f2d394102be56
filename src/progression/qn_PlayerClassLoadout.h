#pragma once
// One class's loadout: four catalogue ids. Its text form "P&S&K&G" is what
// the local store keeps per class and what the account's metadata keeps
// for all four classes (joined by ",").

#include "platform/engine/json.h"

#include <string>
#include <string_view>

namespace Kelt {

struct qn_PlayerClassLoadout {
  int Primary = 0;    // weapon slot 0, chosen from the primary list
  int Secondary = 1;  // weapon slot 1, chosen from the secondary list
  int Perks = 2;      // weapon slot 3 (melee), chosen from the knife list
  int Letal = 3;      // weapon slot 2 (lethal), chosen from the grenade list
  KELT_RECORD(qn_PlayerClassLoadout, Primary, Secondary, Perks, Letal)

  // "{Primary}&{Secondary}&{Perks}&{Letal}", decimal.
  std::string ToString() const;
  // Reads exactly four decimal integers separated by "&". False, and the
  // loadout as it was, for any other text (stored texts can be damaged).
  bool FromString(std::string_view text);
  // Group `index` of an all-loadouts text (groups separated by ","); false
  // when there is no such group or it does not read.
  bool FromString(std::string_view all, int index);

  bool operator==(const qn_PlayerClassLoadout&) const = default;
};

}  // namespace Kelt
