/*
 * Fills user records from the account server's replies and writes the match totals back into a
 * form. The sign-in reply is read strictly, and a bad number or status refuses it whole; ranking
 * and search rows are read leniently, and an unknown status becomes NormalUser. Both row readers
 * start from a fresh record, so fields the row does not carry keep their defaults.
 */
#include "accounts/LoginUserInfo.h"

#include "accounts/PortaReply.h"
#include "accounts/qn_DataBaseUtils.h"
#include "platform/engine/log.h"

namespace Kelt {

const char* StatusName(LoginUserInfo::Status status) {
  switch (status) {
    case LoginUserInfo::Status::NormalUser: return "NormalUser";
    case LoginUserInfo::Status::Admin: return "Admin";
    case LoginUserInfo::Status::Moderator: return "Moderator";
    case LoginUserInfo::Status::Banned: return "Banned";
  }
  // Reached only by a value cast from outside the enumeration.
  return "NormalUser";
}

LoginUserInfo::Status StatusFromInt(int value) {
  return value >= 0 && value <= 3 ? static_cast<LoginUserInfo::Status>(value) : LoginUserInfo::Status::NormalUser;
}

bool LoginUserInfo::ParseFullData(const std::vector<std::string>& f) {
  if (f.size() < kSignInFields) return false;
  int numbers[7];
  // Positions of the integer fields in the reply; numbers[] follows this order, so numbers[4] is
  // the status from field 7 and numbers[6] the coins from field 10.
  const int at[7] = {3, 4, 5, 6, 7, 8, 10};
  for (int i = 0; i < 7; ++i) {
    auto v = qn_DataBaseUtils::TryParseInt(f[at[i]]);
    if (!v) return false;
    numbers[i] = *v;
  }
  if (numbers[4] < 0 || numbers[4] > 3) return false;
  // Parsed into a local, and the members are assigned only after the last check that can fail, so
  // a refused reply leaves the record untouched. An empty field gives the defaults without a
  // warning.
  qn_UserMetaData meta;
  if (!f[15].empty() && !meta.FromString(f[15])) {
    // A damaged document is not worth a failed sign-in: the defaults stand.
    Debug::LogWarning("User meta data can't be read, defaults are used.");
    meta = {};
  }
  LoginName = f[1];
  NickName = f[2];
  Kills = numbers[0];
  Deaths = numbers[1];
  Score = numbers[2];
  PlayTime = numbers[3];
  UserStatus = static_cast<Status>(numbers[4]);
  ID = numbers[5];
  SetFriends(f[9]);
  Coins = numbers[6];
  SavedIP = f[11];
  ShopData.GetInfo(f);
  metaData = std::move(meta);
  return true;
}

WebForm& LoginUserInfo::AddData(WebForm& form) const {
  form.AddField("kills", Kills);
  form.AddField("deaths", Deaths);
  form.AddField("score", Score);
  return form;
}

// The arguments are amounts to add: a Score of 100 and a score of 25 give 125. The order is score,
// kills, deaths, unlike the form's.
void LoginUserInfo::SetNewData(int score, int kills, int deaths) {
  Score += score;
  Kills += kills;
  Deaths += deaths;
}

void LoginUserInfo::SetFriends(std::string_view line) {
  // An empty line is an empty list (a saved removal of the last friend).
  FriendList.clear();
  if (!line.empty()) FriendList = Porta::SplitFields(line, '/');
}

std::optional<LoginUserInfo> LoginUserInfo::FromRankingLine(std::string_view line) {
  auto f = Porta::SplitFields(line);
  if (f.size() < 6) return std::nullopt;
  LoginUserInfo u;
  u.LoginName = f[0];
  u.NickName = f[1];
  u.Kills = qn_DataBaseUtils::ToInt(f[2]);
  u.Deaths = qn_DataBaseUtils::ToInt(f[3]);
  u.Score = qn_DataBaseUtils::ToInt(f[4]);
  u.UserStatus = StatusFromInt(qn_DataBaseUtils::ToInt(f[5]));
  return u;
}

std::optional<LoginUserInfo> LoginUserInfo::FromSearchReply(const std::vector<std::string>& f) {
  if (f.size() < 9) return std::nullopt;
  LoginUserInfo u;
  // Field 0 is the reply's status word, so the data starts at 1; the nick comes last, at 8.
  u.LoginName = f[1];
  u.Kills = qn_DataBaseUtils::ToInt(f[2]);
  u.Deaths = qn_DataBaseUtils::ToInt(f[3]);
  u.Score = qn_DataBaseUtils::ToInt(f[4]);
  u.SavedIP = f[5];
  u.UserStatus = StatusFromInt(qn_DataBaseUtils::ToInt(f[6]));
  u.PlayTime = qn_DataBaseUtils::ToInt(f[7]);
  u.NickName = f[8];
  return u;
}

}  // namespace Kelt
