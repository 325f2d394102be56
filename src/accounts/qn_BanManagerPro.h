#pragma once
// The administration scene's account tools: look an account up, ban it
// with a reason, lift the ban, change its status. For staff sessions only.
#include <memory>
#include <optional>
#include <string>

#include "accounts/LoginUserInfo.h"
#include "accounts/qn_PortaWebRequest.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_DataBase;

class qn_BanManagerPro : public Component {
 public:
  std::string SearchInput, ReasonText;
  std::optional<LoginUserInfo> CurrentUser;
  bool isRequesting = false;

  void Awake() override;
  void Search();
  void Ban();
  void UnBan();
  void ChangeStatus(int newStatus);
  void ShowUserInfo(const LoginUserInfo& info);
  void LoadLevel(const std::string& sceneName);

 private:
  qn_PortaWebRequest& Web();
  // The shared guard of search, ban and unban: no request in flight and a staff session.
  bool BeginStaffRequest(qn_DataBase*& db, qn_PortaProDataBase*& data);
  void EndStaffRequest();
  void ShowBanControls(bool banned);
  void SetStatusButtons(bool shown, bool usable, int current);
  std::unique_ptr<qn_PortaWebRequest> web_;
};

}  // namespace Kelt
