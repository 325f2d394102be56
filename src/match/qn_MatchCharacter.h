#pragma once
// The minimal networked character of the Player1/Player2 templates: names
// its object after its owner's nickname, announces itself to the actor
// list and takes a suicide. The player subsystem replaces it.

#include "core/kelt_player.h"
#include "core/network_helper.h"
#include "match/match_seams.h"

namespace Kelt {

class qn_MatchCharacter : public qn_NetworkHelper, public IMatchCharacter {
 public:
  bool damageEnabled = true;  // the damage gate (friendly fire, spawn protection)
  KELT_FIELDS(qn_MatchCharacter, damageEnabled)

  void Awake() override;
  void OnDisable() override;
  bool KillAsSuicide() override;

  bool dead() const { return dead_; }

 private:
  KeltPlayer record_;
  bool announced_ = false;
  bool dead_ = false;
};

}  // namespace Kelt
