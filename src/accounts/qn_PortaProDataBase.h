#pragma once
// Account settings: where the account scripts live, the shared secret, and
// the sign-in screen's switches. Loaded once per device from the resource
// "PortaDataBasePro".
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

namespace Porta {
enum class RememberMeBehave { RememberUserName = 0, RememberSession = 1, NoRemember = 2 };
}

class qn_PortaProDataBase {
 public:
  enum class URLType {
    Login = 0,
    Register = 1,
    DataBase = 2,
    Ranking = 3,
    Init = 4,
    BanList = 5,
    Ban = 6,
    ResetPassword = 7,
    ChangePassword = 8,
    RequestUser = 9,
    Support = 10,
    Creator = 11,
    Clans = 12,
    Shop = 13,
  };

  std::string PhpHostPath;
  // Shared with the account server. A deployment setting: the settings file
  // or the environment (KELT_ACCOUNT_SECRET) gives it.
  std::string SecretKey;
  std::string OnLoginLoadLevel = "NextLevelName";
  bool CheckGameVersion = true;
  bool AutomaticallyLoadScene = false;
  bool DetectBan = true;
  bool RequiredEmailVerification = true;
  bool CanRegisterSameEmail = false;
  bool BanComprobationInMid = true;
  bool PlayerCanChangeNick = true;
  bool ForceLoginScene = true;
  int MinPasswordLenght = 5;
  int CheckBanEach = 10;  // seconds
  bool FilterUserNames = true;
  Porta::RememberMeBehave rememberMeBehave = Porta::RememberMeBehave::RememberSession;
  std::string LoginPhp = "qn_Login";
  std::string RegisterPhp = "qn_Register";
  std::string DataBasePhp = "qn_DataBase";
  std::string RankingPhp = "qn_Ranking";
  std::string InitPhp = "qn_Init";
  std::string BanListPhp = "qn_BanList";
  std::string BanPhp = "qn_Ban";
  std::string ResetPassword = "qn_ResetPassword";
  std::string ChangePassword = "qn_ChangePassword";
  std::string RequestUser = "qn_RequestUser";
  std::string SupportPhp = "qn_Support";
  std::string DataBaseCreator = "qn_DatabaseCreator";
  std::string ClanPhp = "qn_Clan";
  std::string ShopPhp = "qn_Shop";
  bool FullLogs = false;
  // Time-out of every account request's whole exchange, in seconds. Below
  // the 10 s that the match-leaving fade waits for pending saves, so a
  // stalled server fails a save (a transport error) before the fade gives up.
  static constexpr float kDefaultRequestTimeout = 8.f;
  float RequestTimeout = kDefaultRequestTimeout;
  std::vector<std::string> UserNameFilters = {"fuck",  "fucker", "motherfucker", "nigga", "nigger", "porn",
                                              "pussy", "cock",   "anus",         "racist", "vih",   "puto",
                                              "fagot", "shit",   "bullshit",     "gay",   "sex",   "nazi"};
  // The 13-byte salt of the remembered-credentials cipher; a deployment
  // setting ("CredentialSalt", Base64, or KELT_CREDENTIAL_SALT).
  std::string CredentialSalt;

  // The loaded settings of the current device, or null when the resource
  // does not exist (callers then do nothing).
  static qn_PortaProDataBase* Instance();
  // Reads settings from the resource's JSON text; false when malformed.
  bool Load(std::string_view jsonText, std::string* error = nullptr);

  std::string GetUrl(URLType type);
  std::string ScriptName(URLType type) const;
  bool FilterName(std::string_view userName) const;

  std::string RememberCredentials() const;
  void SetRememberCredentials(std::string_view text);
  std::string GetRememberMeKey() const;
  void DeleteRememberCredentials();
};

}  // namespace Kelt
