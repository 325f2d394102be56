#pragma once
// The lobby's profile panel: the signed-in player's nick, score, kills,
// deaths, coins and play time; nick and password changes; sign-out; the
// way to the ranking.
#include <memory>
#include <string>
#include <string_view>

#include "accounts/qn_PortaWebRequest.h"
#include "core/event.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_UserProfile : public Component {
 public:
  std::string CurrentPassNick;  // the password confirming a nick change
  std::string NewNickInput, CurrentPassInput, NewPassInput, RePassInput;
  bool isSettingOpen = false;
  bool isOpen = false;

  static qn_UserProfile* Instance();
  // Raised by SignOut before the sign-in scene loads: the lobby leaves the
  // networking service there (per device).
  static qn_Event<>& OnSignOut();

  void Start() override;
  void OnEnable() override;
  void OnDisable() override;

  void OnLogin();
  void OnSettings();
  void OnProfile();
  void ChangeName();
  void ChangePass();
  void SignOut();
  void OpenRanking();
  void SetLog(std::string_view text);
  void CleanLog();

 private:
  void Refresh();
  qn_PortaWebRequest& Web();
  std::unique_ptr<qn_PortaWebRequest> web_;
};

}  // namespace Kelt
