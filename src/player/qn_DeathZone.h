#pragma once
// An out-of-bounds volume: a player inside sees a count-down and dies at
// its end unless it leaves. A suicide refused by spawn protection is tried
// again every second while the player stays inside and alive.

#include "core/network_helper.h"

#include <string>

namespace Kelt {

class qn_PlayerHealthManager;

class qn_DeathZone : public qn_NetworkHelper {
 public:
  int TimeToDeath = 5;  // seconds
  std::string CustomMessage = "you're in a zone prohibited \n returns to the playing area or die at \n";
  KELT_FIELDS(qn_DeathZone, TimeToDeath, CustomMessage)

  bool mOn = false;
  int CountDown = 5;

  // The warning: CustomMessage + "<color=red><size=25>" + CountDown (two digits) + "</size>s</color>".
  std::string WarningText() const;

  void Awake() override;
  void OnDisable() override;
  void OnTriggerEnter(Collider& other) override;
  void OnTriggerExit(Collider& other) override;

 private:
  void Tick();
  void Stop();
  void Show();
  Ref<qn_PlayerHealthManager> tracked_;
};

}  // namespace Kelt
