#pragma once
// The sign-in scene's ban checks: the ban list is read once at start; a
// client whose address is on it is blocked, and so is a sign-in to a
// banned account.
#include <string>
#include <vector>

#include "accounts/LoginUserInfo.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_BanSystem : public Component {
 public:
  struct BanUserInfo {
    std::string User;
    std::string Reason;
    std::string IP;
    std::string BannedBy = "None";
  };
  std::vector<BanUserInfo> BanList;

  // The start check (the sign-in controller hands over to it); it ends with
  // the remembered sign-in, as the controller would.
  void StartProcess();
  Routine Process();
  // After a sign-in: the ban list's entry of that exact name, or a banned
  // status on the record (a ban set through the status has no list entry).
  bool CheckBanAccount(const std::string& userName, LoginUserInfo::Status status = LoginUserInfo::Status::NormalUser);
  void CheckBan();
  void OnBan(int index);
  bool blocked() const { return blocked_; }

  // Reads the ban-list reply's entry lines (the "result" header skipped).
  static std::vector<BanUserInfo> ParseList(const std::string& reply);

 private:
  void ShowBan(const BanUserInfo& entry);
  bool blocked_ = false;
};

}  // namespace Kelt
