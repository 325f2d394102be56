#pragma once
// The user record: the signed-in user's (from the sign-in reply), and the
// rows of the ranking and the staff search.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/qn_UserMetaData.h"
#include "platform/web/web.h"
#include "progression/qn_ShopUserData.h"

namespace Kelt {

class LoginUserInfo {
 public:
  enum class Status { NormalUser = 0, Admin = 1, Moderator = 2, Banned = 3 };

  std::string LoginName;
  std::string NickName;
  int ID = 0;
  int Kills = 0, Deaths = 0, Score = 0;
  int Coins = 0;
  int PlayTime = 0;  // seconds
  std::string IP;       // the client's address as the init request saw it
  std::string SavedIP;  // the address the server has on record
  qn_UserMetaData metaData;
  std::vector<std::string> FriendList;
  Status UserStatus = Status::NormalUser;
  // The purchases of the sign-in reply (its line as the server sent it, and
  // the items read from it).
  qn_ShopUserData ShopData;

  // The sign-in reply's layout: 16 fields, the status word first.
  static constexpr std::size_t kSignInFields = 16;

  // Fills the record from the sign-in reply's fields. False, and the record
  // left as it was, when there are fewer than 16 fields, an integer field is
  // not a decimal number, or the status is outside 0-3.
  bool ParseFullData(const std::vector<std::string>& fields);
  // Adds "kills", "deaths", "score" (the totals, in that order).
  WebForm& AddData(WebForm& form) const;
  // Adds each value to its total.
  void SetNewData(int score, int kills, int deaths);
  // Names joined by "/"; an empty line changes nothing, otherwise the list
  // is replaced by every piece, empty pieces included.
  void SetFriends(std::string_view line);

  bool isStaff() const { return UserStatus == Status::Admin || UserStatus == Status::Moderator; }

  // A ranking line: login name, nick, kills, deaths, score, status (numbers
  // read leniently). Null when it has fewer than six fields.
  static std::optional<LoginUserInfo> FromRankingLine(std::string_view line);
  // The staff search reply: "success", login name, kills, deaths, score, IP
  // on record, status, play time, nick. Null when it has fewer than nine fields.
  static std::optional<LoginUserInfo> FromSearchReply(const std::vector<std::string>& fields);
};

// The enumeration member's name ("NormalUser", "Admin", ...).
const char* StatusName(LoginUserInfo::Status status);
// A status from its wire value; values outside 0-3 read as NormalUser.
LoginUserInfo::Status StatusFromInt(int value);

}  // namespace Kelt
