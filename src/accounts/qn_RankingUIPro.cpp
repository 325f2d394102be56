/*
 * Turns one user's record and rank into the row's display strings, with staff marked by a tag and
 * a name colour.
 */
#include "accounts/qn_RankingUIPro.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_RankingUIPro);

void qn_RankingUIPro::SetInfo(const LoginUserInfo& info, int rank) {
  RankText = std::to_string(rank);
  PlayerNameText = info.NickName;
  ScoreText = std::to_string(info.Score);
  KillsText = std::to_string(info.Kills);
  DeathsText = std::to_string(info.Deaths);
  // Has to follow the assignment of PlayerNameText, because the staff tag is appended to it.
  CheckStatus(info.UserStatus);
}

void qn_RankingUIPro::CheckStatus(LoginUserInfo::Status status) {
  if (status == LoginUserInfo::Status::Moderator) {
    PlayerNameText += " [Moderator]";
    nameColor = ModColor;
  } else if (status == LoginUserInfo::Status::Admin) {
    PlayerNameText += " [Admin]";
    nameColor = AdminColor;
  }
}

}  // namespace Kelt
