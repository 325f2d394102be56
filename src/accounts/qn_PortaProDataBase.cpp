/*
 * Loads the account settings from JSON and answers from them: script URLs, the user name filter
 * and the remembered credentials kept in the player preferences. Instance runs Load on its first
 * call, lays environment values over the result and keeps the outcome, a failure included, for
 * later calls. The credential methods encrypt and decrypt with SecretKey and CredentialSalt, so a
 * change to either leaves an entry stored earlier unreadable.
 */
#include "accounts/qn_PortaProDataBase.h"

#include <cctype>
#include <cstdlib>
#include <memory>

#include "accounts/qn_DataBaseUtils.h"
#include "platform/web/crypto.h"
#include "platform/engine/device.h"
#include "platform/engine/json.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/presentation.h"
#include "platform/engine/resources.h"

namespace Kelt {
namespace {

// The flag is separate from the pointer so that a missing or malformed resource is tried once.
// Later calls then return null without reading it or logging again.
struct Loaded {
  bool tried = false;
  std::shared_ptr<qn_PortaProDataBase> data;
};
DeviceStatic<Loaded> s_settings;

std::string Lower(std::string_view s) {
  std::string out(s);
  // The cast keeps bytes above 127 from reaching tolower as negative values, for which its
  // behaviour is undefined.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// scheme "://" host [path], no white space anywhere.
bool IsAbsoluteUrl(std::string_view url) {
  for (char c : url)
    if (std::isspace(static_cast<unsigned char>(c))) return false;
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (char c : url.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-') return false;
  std::string_view rest = url.substr(sep + 3);
  auto hostEnd = rest.find_first_of("/?#");
  return (hostEnd == std::string_view::npos ? rest.size() : hostEnd) > 0;
}

// A key that is absent or null leaves the field as it was, so the defaults in the class stand for
// whatever the file omits.
template <class T>
void Take(const Json& j, const char* key, T& out) {
  if (auto it = j.find(key); it != j.end() && !it->is_null()) detail::ReadJsonField(*it, out, key);
}

}  // namespace

qn_PortaProDataBase* qn_PortaProDataBase::Instance() {
  Loaded& l = *s_settings;
  if (!l.tried) {
    l.tried = true;
    if (auto text = Resources::LoadText("PortaDataBasePro")) {
      auto data = std::make_shared<qn_PortaProDataBase>();
      std::string error;
      if (data->Load(*text, &error)) {
        // Deployment values from the environment win over the shipped file.
        if (const char* s = std::getenv("KELT_ACCOUNT_SECRET"); s && *s) data->SecretKey = s;
        // An empty variable counts as unset, as it does for the secret above.
        if (const char* s = std::getenv("KELT_CREDENTIAL_SALT"); s && *s) {
          if (auto salt = Crypto::Base64Decode(s))
            data->CredentialSalt = *salt;
          else
            Debug::LogError("KELT_CREDENTIAL_SALT is not Base64; the settings file's salt stays");
        }
        // Published after the environment values are applied, so callers do not see the file's
        // values in their place. The static keeps ownership and Instance hands out a borrowed
        // pointer.
        l.data = std::move(data);
      } else {
        Debug::LogError("PortaDataBasePro: " + error);
      }
    }
  }
  return l.data.get();
}

// Fields are written one by one as they are read, so a failure halfway leaves the object partly
// changed. Instance drops its object in that case; another caller should do likewise.
bool qn_PortaProDataBase::Load(std::string_view jsonText, std::string* error) {
  auto j = ParseJson(jsonText, error);
  if (!j || !j->is_object()) {
    // Fills in a reason when the text parsed but its top level is an array or a plain value. A
    // message from the parser is kept.
    if (error && error->empty()) *error = "not a JSON object";
    return false;
  }
  try {
    Take(*j, "PhpHostPath", PhpHostPath);
    Take(*j, "SecretKey", SecretKey);
    Take(*j, "OnLoginLoadLevel", OnLoginLoadLevel);
    Take(*j, "CheckGameVersion", CheckGameVersion);
    Take(*j, "AutomaticallyLoadScene", AutomaticallyLoadScene);
    Take(*j, "DetectBan", DetectBan);
    Take(*j, "RequiredEmailVerification", RequiredEmailVerification);
    Take(*j, "CanRegisterSameEmail", CanRegisterSameEmail);
    Take(*j, "BanComprobationInMid", BanComprobationInMid);
    Take(*j, "PlayerCanChangeNick", PlayerCanChangeNick);
    Take(*j, "ForceLoginScene", ForceLoginScene);
    Take(*j, "MinPasswordLenght", MinPasswordLenght);
    Take(*j, "CheckBanEach", CheckBanEach);
    Take(*j, "FilterUserNames", FilterUserNames);
    if (auto it = j->find("rememberMeBehave"); it != j->end()) {
      // The -1 stands for anything that is not an integer or does not fit an int, so those fail
      // the range test too. Unlike with Take, an explicit null is an error here; a missing key
      // keeps the default.
      int v = -1;
      if (it->is_number_integer()) v = detail::FittingNumber<int>(*it).value_or(-1);
      if (v < 0 || v > 2) throw std::invalid_argument("rememberMeBehave must be 0, 1 or 2");
      rememberMeBehave = static_cast<Porta::RememberMeBehave>(v);
    }
    Take(*j, "LoginPhp", LoginPhp);
    Take(*j, "RegisterPhp", RegisterPhp);
    Take(*j, "DataBasePhp", DataBasePhp);
    Take(*j, "RankingPhp", RankingPhp);
    Take(*j, "InitPhp", InitPhp);
    Take(*j, "BanListPhp", BanListPhp);
    Take(*j, "BanPhp", BanPhp);
    Take(*j, "ResetPassword", ResetPassword);
    Take(*j, "ChangePassword", ChangePassword);
    Take(*j, "RequestUser", RequestUser);
    Take(*j, "SupportPhp", SupportPhp);
    Take(*j, "DataBaseCreator", DataBaseCreator);
    Take(*j, "ClanPhp", ClanPhp);
    Take(*j, "ShopPhp", ShopPhp);
    Take(*j, "FullLogs", FullLogs);
    Take(*j, "RequestTimeout", RequestTimeout);
    if (RequestTimeout < 0.f) throw std::invalid_argument("RequestTimeout must not be negative");
    Take(*j, "UserNameFilters", UserNameFilters);
    if (auto it = j->find("CredentialSalt"); it != j->end()) {
      if (!it->is_string()) throw std::invalid_argument("CredentialSalt must be a string");
      // The file holds the salt as Base64, while the field holds the decoded bytes that the cipher
      // takes.
      auto salt = Crypto::Base64Decode(it->get<std::string>());
      if (!salt) throw std::invalid_argument("CredentialSalt is not Base64");
      CredentialSalt = *salt;
    }
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}

std::string qn_PortaProDataBase::ScriptName(URLType type) const {
  switch (type) {
    case URLType::Login: return LoginPhp;
    case URLType::Register: return RegisterPhp;
    case URLType::DataBase: return DataBasePhp;
    case URLType::Ranking: return RankingPhp;
    case URLType::Init: return InitPhp;
    case URLType::BanList: return BanListPhp;
    case URLType::Ban: return BanPhp;
    case URLType::ResetPassword: return ResetPassword;
    case URLType::ChangePassword: return ChangePassword;
    case URLType::RequestUser: return RequestUser;
    case URLType::Support: return SupportPhp;
    case URLType::Creator: return DataBaseCreator;
    case URLType::Clans: return ClanPhp;
    case URLType::Shop: return ShopPhp;
  }
  // Reached for a value outside the enumeration, since each enumerator returns above.
  return "None";
}

// Not const, because a missing final slash is added to the stored host path itself and later calls
// find it there. Host "h/api" and script "qn_Login" give "h/api/qn_Login.php". A malformed result
// is logged but still returned, so the request made from it is what fails.
std::string qn_PortaProDataBase::GetUrl(URLType type) {
  const std::string script = ScriptName(type);
  if (PhpHostPath.empty() || PhpHostPath.back() != '/') PhpHostPath += '/';
  std::string url = PhpHostPath + script + ".php";
  if (!IsAbsoluteUrl(url))
    Debug::Log(
        "URL is not well formed, please check if your php script have the same name and have assign the host path.");
  return url;
}

// True means the name contains a listed word, ignoring case. Parts of longer words count too:
// "Essex1" matches "sex". An empty entry in the list would match every name. FilterUserNames is
// not consulted here.
bool qn_PortaProDataBase::FilterName(std::string_view userName) const {
  const std::string name = Lower(userName);
  for (const auto& word : UserNameFilters)
    if (name.find(Lower(word)) != std::string::npos) return true;
  return false;
}

// The product name is part of the key, so renaming the product leaves the old entry behind and
// unread.
std::string qn_PortaProDataBase::GetRememberMeKey() const { return Application::productName() + ".login.remember"; }

std::string qn_PortaProDataBase::RememberCredentials() const {
  std::string stored = PlayerPrefs::GetString(GetRememberMeKey());
  if (stored.empty()) return {};
  return qn_DataBaseUtils::Decrypt(stored, SecretKey, CredentialSalt);
}

void qn_PortaProDataBase::SetRememberCredentials(std::string_view text) {
  PlayerPrefs::SetString(GetRememberMeKey(), qn_DataBaseUtils::Encrypt(text, SecretKey, CredentialSalt));
}

void qn_PortaProDataBase::DeleteRememberCredentials() { PlayerPrefs::DeleteKey(GetRememberMeKey()); }

}  // namespace Kelt
