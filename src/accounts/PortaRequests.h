#pragma once
// Every request the game sends to the account scripts, one typed builder
// each. ToForm() adds the fields in the order the scripts expect and signs
// the request with the "hash" digest of its named inputs and the secret.
//
// Requests that change an account, and staff requests, also carry the
// sign-in session token (the sign-in reply's field 12) as the last field,
// "session": the "hash" alone cannot tell who sends, since its secret ships
// inside every client. The token is kept in memory only.
#include <string>
#include <string_view>
#include <utility>

#include "accounts/qn_PortaProDataBase.h"
#include "platform/web/web.h"

namespace Kelt::Porta {

inline constexpr const char* kSessionField = "session";
inline constexpr int kSessionTokenIndex = 12;  // in the sign-in reply
// A remembered sign-in stands in for the password: the sign-in form sends
// "token" instead of "password", and the reply's field 13 carries the next
// one (each is good for one sign-in). "remember" = 1 after the password asks
// for a first one.
inline constexpr const char* kRememberField = "remember";
inline constexpr const char* kRememberTokenField = "token";
inline constexpr int kRememberTokenIndex = 13;  // in the sign-in reply

using URLType = qn_PortaProDataBase::URLType;

// GET, no body; reply "<client ip>|<game version>".
struct InitRequest {
  static constexpr URLType kScript = URLType::Init;
};

struct LoginRequest {
  static constexpr URLType kScript = URLType::Login;
  LoginRequest() = default;
  LoginRequest(std::string n, std::string p) : name(std::move(n)), password(std::move(p)) {}
  std::string name, password;
  std::string rememberToken;  // when set, sent as "token" in place of "password"
  bool remember = false;      // ask for a remembered token ("remember" = 1)
  WebForm ToForm(std::string_view secret) const;
};

struct RegisterRequest {
  static constexpr URLType kScript = URLType::Register;
  std::string name, nick, password;
  int coins = 0;                    // the configuration's initial coins; the server uses its own
  std::string email = "none";
  bool multiemail = false;          // CanRegisterSameEmail
  bool emailVerificationOff = true; // sent as "emailVerification" 1 when verification is off
  std::string uIP;
  WebForm ToForm(std::string_view secret) const;
};

struct ResetPasswordStep1Request {
  static constexpr URLType kScript = URLType::ResetPassword;
  std::string name, email, key;  // the server makes its own key and ignores this one
  WebForm ToForm(std::string_view secret) const;
};

struct ResetPasswordStep2Request {
  static constexpr URLType kScript = URLType::ResetPassword;
  std::string name, password, key;
  WebForm ToForm(std::string_view secret) const;
};

struct ChangePasswordRequest {
  static constexpr URLType kScript = URLType::ChangePassword;
  int id = 0;
  std::string password, newpassword, session;
  // The change ends every remembered sign-in; "remember" = 1 asks for a new
  // one for this device, answered as "success|<token>".
  bool remember = false;
  WebForm ToForm(std::string_view secret) const;
};

// DataBase typ 1: statistics totals.
struct SaveStatsRequest {
  static constexpr URLType kScript = URLType::DataBase;
  int kills = 0, deaths = 0, score = 0;
  std::string name, session;
  WebForm ToForm(std::string_view secret) const;
};

// DataBase typ 3: play time to add, seconds.
struct AddPlayTimeRequest {
  static constexpr URLType kScript = URLType::DataBase;
  int playTime = 0;
  std::string name, session;
  WebForm ToForm(std::string_view secret) const;
};

// DataBase typ 4.
struct ChangeNickRequest {
  static constexpr URLType kScript = URLType::DataBase;
  std::string name, nick, session;
  WebForm ToForm(std::string_view secret) const;
};

// DataBase typ 5: friends joined by "/".
struct SaveFriendsRequest {
  static constexpr URLType kScript = URLType::DataBase;
  std::string name, flist, session;
  WebForm ToForm(std::string_view secret) const;
};

// DataBase typ 6: the new wallet total.
struct SetCoinsRequest {
  static constexpr URLType kScript = URLType::DataBase;
  int coins = 0;
  int id = 0;  // sent as "name"
  std::string session;
  WebForm ToForm(std::string_view secret) const;
};

// DataBase typ 8: a named per-user value ("meta" is the metadata document).
struct SaveValueRequest {
  static constexpr URLType kScript = URLType::DataBase;
  int id = 0;  // sent as "name"; also the basic hash input
  std::string key, data, session;
  WebForm ToForm(std::string_view secret) const;
};

// BanList typ "0": the whole list.
struct BanListRequest {
  static constexpr URLType kScript = URLType::BanList;
  WebForm ToForm(std::string_view secret) const;
};

// BanList typ 1: is this account banned.
struct BanCheckRequest {
  static constexpr URLType kScript = URLType::BanList;
  std::string name;
  WebForm ToForm(std::string_view secret) const;
};

// Ban type 1 (staff session).
struct BanRequest {
  static constexpr URLType kScript = URLType::Ban;
  std::string name, reason, myIP, mBy = "Admin", session;
  WebForm ToForm(std::string_view secret) const;
};

// Ban type 2 (staff session).
struct UnbanRequest {
  static constexpr URLType kScript = URLType::Ban;
  std::string name, mBy = "Admin", session;
  WebForm ToForm(std::string_view secret) const;
};

// Ban type 3 (staff session).
struct SetStatusRequest {
  static constexpr URLType kScript = URLType::Ban;
  std::string name;
  int status = 0;
  std::string session;
  WebForm ToForm(std::string_view secret) const;
};

// RequestUser type 2 (staff session): look up an account.
struct RequestUserRequest {
  static constexpr URLType kScript = URLType::RequestUser;
  std::string name, session;
  WebForm ToForm(std::string_view secret) const;
};

// RequestUser type "4": whose a session is; the reply is
// "success|<account id>|<login name>|<nick>|<status>".
struct WhoseSessionRequest {
  static constexpr URLType kScript = URLType::RequestUser;
  std::string session;
  WebForm ToForm(std::string_view secret) const;
};

// RequestUser type "3": the four counts.
struct RequestStatsRequest {
  static constexpr URLType kScript = URLType::RequestUser;
  WebForm ToForm(std::string_view secret) const;
};

struct RankingRequest {
  static constexpr URLType kScript = URLType::Ranking;
  int top = 100;
  WebForm ToForm(std::string_view secret) const;
};

// Support type 1: open a ticket.
struct SupportSubmitRequest {
  static constexpr URLType kScript = URLType::Support;
  std::string nick, title, content, session;
  WebForm ToForm(std::string_view secret) const;
};

// Support type 2: the own open ticket.
struct SupportCheckRequest {
  static constexpr URLType kScript = URLType::Support;
  std::string nick, session;
  WebForm ToForm(std::string_view secret) const;
};

// Support type 3 (staff session): every unanswered ticket.
struct SupportListRequest {
  static constexpr URLType kScript = URLType::Support;
  std::string session;
  WebForm ToForm(std::string_view secret) const;
};

// Support type 4 (staff session): answer a ticket.
struct SupportAnswerRequest {
  static constexpr URLType kScript = URLType::Support;
  int id = 0;
  std::string reply, session;
  WebForm ToForm(std::string_view secret) const;
};

// Support type 5: close the own ticket.
struct SupportCloseRequest {
  static constexpr URLType kScript = URLType::Support;
  std::string nick;
  int id = 0;
  std::string session;
  WebForm ToForm(std::string_view secret) const;
};

struct ShopRequest {
  static constexpr URLType kScript = URLType::Shop;
  int id = 0;
  std::string name;
  int coins = 0;  // the item's price
  std::string line, session;  // line: the purchases line with the new item appended
  WebForm ToForm(std::string_view secret) const;
};

}  // namespace Kelt::Porta
