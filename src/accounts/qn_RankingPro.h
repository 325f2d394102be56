#pragma once
// The ranking window: the server's best players, one row each, best first.
#include <memory>
#include <vector>

#include "accounts/LoginUserInfo.h"
#include "accounts/qn_PortaWebRequest.h"
#include "accounts/qn_RankingUIPro.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_RankingPro : public Component {
 public:
  bool FetchOnStart = true;
  int Top = 100;  // how many users to ask for
  KELT_FIELDS(qn_RankingPro, FetchOnStart, Top)

  bool Requesting = false;

  void Awake() override;
  void Open();
  void Refresh();
  void InstanceUI(const std::vector<LoginUserInfo>& users);
  void Clean();
  // The rows shown, best first.
  std::vector<qn_RankingUIPro*> Rows() const;

  // The reply's users; empty when it is exactly "009" (nobody registered).
  static std::vector<LoginUserInfo> ParseReply(const std::string& reply);

 private:
  void Fetch();
  std::vector<Ref<qn_RankingUIPro>> currentList_;
  std::unique_ptr<qn_PortaWebRequest> web_;
};

}  // namespace Kelt
