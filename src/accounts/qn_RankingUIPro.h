#pragma once
// One ranking row: rank, nick, score, kills and deaths, staff marked.
#include <string>

#include "accounts/LoginUserInfo.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_RankingUIPro : public Component {
 public:
  Vector4 AdminColor{1.f, 0.f, 0.f, 1.f};
  Vector4 ModColor{0.f, 0.f, 1.f, 1.f};
  KELT_FIELDS(qn_RankingUIPro, AdminColor, ModColor)

  // The row's texts, and the colour of the name (white unless staff).
  std::string RankText, PlayerNameText, ScoreText, KillsText, DeathsText;
  Vector4 nameColor{1.f, 1.f, 1.f, 1.f};

  void SetInfo(const LoginUserInfo& info, int rank);
  void CheckStatus(LoginUserInfo::Status status);
};

}  // namespace Kelt
