// The client half of the account protocol: reading replies, utilities,
// the credentials cipher and the request forms.
#include <gtest/gtest.h>

#include <set>

#include "accounts/LoginErrorCode.h"
#include "accounts/PortaRequests.h"
#include "accounts/PortaResult.h"
#include "accounts/qn_DataBaseUtils.h"
#include "accounts/qn_PortaProDataBase.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/simulation.h"

namespace Kelt {
namespace {

// This constant has to equal the secret in the settings the client loads. The last test of the
// file compares a hash made by CreateForm, which is handed no secret, with one computed from this
// value.
constexpr const char* kSecret = "kelt-dev-secret-change-me";
constexpr const char* kSalt = "Kelt-Salt-13b";

// Members are built in the order written and destroyed in reverse, so the scope ends before the
// simulation that made the device. Tests that read the device's log or PlayerPrefs need this
// fixture. The plain TEST cases do without it.
struct ProtocolTest : ::testing::Test {
  Simulation sim{3};
  Device& device = sim.AddDevice("client");
  DeviceScope scope{device};
};

// The token "success" is itself seven characters long, so finding it within the first seven means
// the body starts with it. Classify and TextOf share this rule: on a match TextOf drops exactly
// seven characters, otherwise it returns the body whole, so that an error text or a bare code such
// as "2" reaches the caller uncut.
TEST(PortaResultTest, SuccessIsATokenInTheFirstSevenCharacters) {
  using S = PortaResult::Status;
  struct Case { const char* body; S state; const char* text; };
  const Case cases[] = {
      {"success", S::Success, ""},              // exactly 7: nothing left
      {"success|a|b", S::Success, "|a|b"},
      {"success!!", S::Success, "!!"},          // cut by length, not by token
      {"xsuccess", S::Unknown, "xsuccess"},     // the token no longer fits the 7 characters
      {"succes", S::Unknown, "succes"},         // 6 characters can never succeed
      {"", S::Unknown, ""},
      {"  success", S::Unknown, "  success"},   // token starts past the 7 characters
      {"successpt", S::Success, "pt"},
      {"2", S::Unknown, "2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PortaResult::Classify(false, c.body), c.state) << c.body;
    EXPECT_EQ(PortaResult::TextOf(c.body), c.text) << c.body;
  }
  // A transport error outranks the body: even a perfect "success" is an Error when the first
  // argument is true.
  EXPECT_EQ(PortaResult::Classify(true, "success"), S::Error);
}

// Spaces around the number are dropped, but one stray character spoils the whole text: "12a" gives
// 0, not 12. A returned 0 can therefore mean either zero or unreadable, and only the warning in
// the log tells them apart.
TEST_F(ProtocolTest, ToIntParsesDecimalOrWarnsAndGivesZero) {
  EXPECT_EQ(qn_DataBaseUtils::ToInt(" 7 "), 7);
  EXPECT_EQ(qn_DataBaseUtils::ToInt("-12"), -12);
  EXPECT_EQ(qn_DataBaseUtils::ToInt("+3"), 3);
  EXPECT_EQ(qn_DataBaseUtils::ToInt("12a"), 0);
  EXPECT_TRUE(device.log().Contains(LogLevel::Warning, "Can't parse this string: 12a"));
  EXPECT_EQ(qn_DataBaseUtils::ToInt(""), 0);
  EXPECT_EQ(qn_DataBaseUtils::ToInt("99999999999"), 0);  // out of range
}

TEST(UtilsTest, ToIntTakesOneSignAtMost) {
  struct Case { const char* text; int value; };
  const Case cases[] = {{" 7 ", 7}, {"+7", 7}, {"-7", -7}, {"+-7", 0}, {"-+7", 0}, {"--7", 0}, {"+", 0}};
  // TryParseInt gives an empty optional for text it refuses, and value_or folds that into 0. None
  // of the texts spells zero, so an expected 0 here stands for a refusal.
  for (const auto& c : cases) EXPECT_EQ(qn_DataBaseUtils::TryParseInt(c.text).value_or(0), c.value) << c.text;
}

TEST(UtilsTest, TimeFormatShowsHoursOfDayAndMinutes) {
  EXPECT_EQ(qn_DataBaseUtils::TimeFormat(0), "00h:00m");
  EXPECT_EQ(qn_DataBaseUtils::TimeFormat(3599), "00h:59m");
  EXPECT_EQ(qn_DataBaseUtils::TimeFormat(3600), "01h:00m");
  // 90000 s is 25 whole hours, and 25 modulo 24 leaves 1. Seconds are cut, not rounded, so 3599 s
  // stays at 59 minutes.
  EXPECT_EQ(qn_DataBaseUtils::TimeFormat(90000), "01h:00m");  // 25 h: days are not shown
  EXPECT_EQ(qn_DataBaseUtils::TimeFormat(86399), "23h:59m");
  // From a reply or a file: never a negative field from an overflow.
  EXPECT_EQ(qn_DataBaseUtils::TimeFormat(INFINITY), "00h:00m");
  EXPECT_EQ(qn_DataBaseUtils::TimeFormat(-INFINITY), "00h:00m");
  EXPECT_EQ(qn_DataBaseUtils::TimeFormat(NAN), "00h:00m");
  // Both values are beyond the range of a 64-bit integer (about 9.2e18), where a plain cast from
  // float is undefined in C++. The digits are left open here. Only the shape is fixed: no minus
  // sign, and seven characters as in "00h:00m".
  for (float huge : {1e19f, 3e38f}) {
    std::string t = qn_DataBaseUtils::TimeFormat(huge);
    EXPECT_EQ(t.find('-'), std::string::npos) << huge << " gave " << t;
    EXPECT_EQ(t.size(), 7u) << t;
  }
}

TEST(UtilsTest, Md5SumAndRequestHash) {
  // Md5Sum writes upper-case hex and RequestHash lower-case. The two forms are not interchangeable
  // where hashes are compared as text.
  EXPECT_EQ(qn_DataBaseUtils::Md5Sum("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(qn_DataBaseUtils::RequestHash("7", kSecret), "c622a3dd90e3f13bca60a54922293712");
  // Outside ASCII becomes '?' before hashing, as the server does.
  EXPECT_EQ(qn_DataBaseUtils::RequestHash("caf\xc3\xa9", kSecret), "4df457070a8d917b2620ca65a4d85b29");
}

// 40 keys of 50 characters make 2000 draws from 62 symbols (26 + 26 + 10). With uniform draws the
// chance that some symbol never turns up is below one in a trillion, so a failure at the size
// check points to a symbol the generator cannot produce, not to bad luck.
TEST(UtilsTest, GenerateKeyDrawsFromTheWholeAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 40; ++i)
    for (char c : qn_DataBaseUtils::GenerateKey(50)) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
      seen.insert(c);
    }
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_EQ(qn_DataBaseUtils::GenerateKey(8).size(), 8u);
  EXPECT_TRUE(qn_DataBaseUtils::GenerateKey(0).empty());
}

// The fixed answer pins the whole scheme: the same text, secret and salt must keep giving the same
// output, or credentials already stored could no longer be read. Every failure of Decrypt, be it
// bad base64 or the wrong secret, comes back as an empty string, the same result as for empty
// input.
TEST(CipherTest, KnownAnswerAndFormDamage) {
  const std::string plain = "alice:pa+ss w\xc3\xb6rd";
  const std::string expected = "LtcLmw00x/pJgzWGLbvrVqFhgtxkT6Kmz/0ZtgQibTOY01V0+w5tfk4gzZ40CX3y";
  EXPECT_EQ(qn_DataBaseUtils::Encrypt(plain, kSecret, kSalt), expected);
  EXPECT_EQ(qn_DataBaseUtils::Decrypt(expected, kSecret, kSalt), plain);
  // A form round trip turned every '+' into a space.
  std::string damaged = expected;
  // A space is not a base64 character, so Decrypt can turn each one back into '+' without
  // ambiguity. The expected text contains a '+', which is what makes this step a real change.
  std::replace(damaged.begin(), damaged.end(), '+', ' ');
  EXPECT_EQ(qn_DataBaseUtils::Decrypt(damaged, kSecret, kSalt), plain);
  EXPECT_EQ(qn_DataBaseUtils::Encrypt("", kSecret, kSalt), "");
  EXPECT_EQ(qn_DataBaseUtils::Decrypt("", kSecret, kSalt), "");
  EXPECT_EQ(qn_DataBaseUtils::Decrypt("not base64!", kSecret, kSalt), "");
  EXPECT_EQ(qn_DataBaseUtils::Decrypt(expected, "other secret", kSalt), "");
}

// A reply that reads as a number, spaces allowed, is looked up as a code, and an unlisted number
// is quoted in the message. Text that is no number is passed on behind "Unknown error". One code,
// NoUserInRanking, has an empty message.
TEST(LoginErrorTest, RepliesMapToMessages) {
  using Porta::DescribeLoginError;
  EXPECT_EQ(DescribeLoginError("1"), "User with this name not exist");
  EXPECT_EQ(DescribeLoginError(" 7 "), "Your account is not active yet, verify your email to active.");
  EXPECT_EQ(DescribeLoginError("9"), "User or email is not found, or they are not of the same account.");
  EXPECT_EQ(DescribeLoginError("10"), "Error code not define: 10");
  EXPECT_EQ(DescribeLoginError("0"), "Error code not define: 0");
  EXPECT_EQ(DescribeLoginError("bad hash"), "Unknown error: bad hash");
  EXPECT_TRUE(Porta::LoginErrorMessage(Porta::LoginErrorCode::NoUserInRanking).empty());
}

TEST_F(ProtocolTest, SettingsLoadFromResourcesAndBuildUrls) {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data, qn_PortaProDataBase::Instance());  // loaded once
  EXPECT_EQ(data->CredentialSalt.size(), 13u);
  EXPECT_EQ(data->UserNameFilters.size(), 18u);

  // A local object keeps the host path set below out of the shared instance. GetUrl adds the
  // missing slash to PhpHostPath itself, so the second call finds it there and must not add
  // another.
  qn_PortaProDataBase s;
  s.PhpHostPath = "http://host/scripts";
  const std::string noSlash = s.GetUrl(qn_PortaProDataBase::URLType::Login);
  EXPECT_EQ(s.PhpHostPath, "http://host/scripts/");  // stored back
  EXPECT_EQ(noSlash, "http://host/scripts/qn_Login.php");
  EXPECT_EQ(s.GetUrl(qn_PortaProDataBase::URLType::Login), noSlash);
  EXPECT_EQ(s.GetUrl(qn_PortaProDataBase::URLType::Shop), "http://host/scripts/qn_Shop.php");
  EXPECT_EQ(s.ScriptName(static_cast<qn_PortaProDataBase::URLType>(99)), "None");
  // This check has to come before the unset object below, whose GetUrl call writes that very
  // warning. The warning does not stop the call: a URL without a host is still returned.
  EXPECT_FALSE(device.log().ContainsSubstring("URL is not well formed"));

  qn_PortaProDataBase unset;
  EXPECT_EQ(unset.GetUrl(qn_PortaProDataBase::URLType::Init), "/qn_Init.php");
  EXPECT_TRUE(device.log().Contains(
      "URL is not well formed, please check if your php script have the same name and have assign the host path."));
}

TEST(SettingsTest, MalformedSettingsAreRefused) {
  qn_PortaProDataBase s;
  std::string error;
  EXPECT_FALSE(s.Load("[1,2]", &error));
  EXPECT_FALSE(s.Load(R"({"MinPasswordLenght": "five"})", &error));
  EXPECT_FALSE(s.Load(R"({"rememberMeBehave": 7})", &error));
  // Each number fits JSON but not its member. 4294967296 is 2^32 and 18446744073709551616 is 2^64,
  // so cutting either to 32 bits would leave 0 instead of a refusal. The error text is cleared on
  // every turn so that an earlier message cannot satisfy the check.
  for (const char* huge : {R"({"MinPasswordLenght": 1e308})", R"({"CheckBanEach": -1e308})",
                           R"({"rememberMeBehave": 18446744073709551616})", R"({"rememberMeBehave": 4294967296})",
                           R"({"MinPasswordLenght": 18000000000000000000})"}) {
    error.clear();
    EXPECT_FALSE(s.Load(huge, &error)) << huge;
    EXPECT_FALSE(error.empty()) << huge;
  }
  EXPECT_TRUE(s.Load(R"({"LoginPhp": "signin", "rememberMeBehave": 2})", &error)) << error;
  EXPECT_EQ(s.LoginPhp, "signin");
  EXPECT_EQ(s.rememberMeBehave, Porta::RememberMeBehave::NoRemember);
  EXPECT_EQ(s.RegisterPhp, "qn_Register");  // missing members keep defaults
}

TEST(SettingsTest, FilterNameIsSubstringAndCaseInsensitive) {
  qn_PortaProDataBase s;
  EXPECT_TRUE(s.FilterName("SuperNAZIkiller"));
  EXPECT_TRUE(s.FilterName("essex"));
  EXPECT_FALSE(s.FilterName("Player_One"));
  // Assigning the list replaces the defaults, which is why "nazi" passes afterwards. Case is
  // ignored on both sides: the filter "Bad" matches "bAD".
  s.UserNameFilters = {"Bad"};
  EXPECT_TRUE(s.FilterName("xxbADxx"));
  EXPECT_FALSE(s.FilterName("nazi"));
}

// The value is read back raw from PlayerPrefs to show that the password is not stored in clear,
// then through RememberCredentials to show that it decrypts. Deleting removes the key itself, not
// just its value.
TEST_F(ProtocolTest, RememberedCredentialsAreStoredEncrypted) {
  qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->GetRememberMeKey(), "Kelt.login.remember");
  EXPECT_EQ(data->RememberCredentials(), "");
  data->SetRememberCredentials("bob:secret1");
  const std::string stored = PlayerPrefs::GetString(data->GetRememberMeKey());
  EXPECT_EQ(stored.find("secret1"), std::string::npos);
  EXPECT_EQ(data->RememberCredentials(), "bob:secret1");
  data->DeleteRememberCredentials();
  EXPECT_FALSE(PlayerPrefs::HasKey(data->GetRememberMeKey()));
}

std::vector<std::string> Names(const WebForm& f) {
  std::vector<std::string> out;
  for (const auto& [k, v] : f.fields()) out.push_back(k);
  return out;
}
using V = std::vector<std::string>;

// Comparing vectors of names checks order as well as presence, so moving a field in ToForm fails
// here. The hash covers different fields per request: name plus password for registration
// ("alicepw123"), the email for the first reset step, the id for a password change.
TEST(RequestsTest, FieldsGoInCatalogueOrderWithTheirHash) {
  using namespace Porta;
  const std::string s = kSecret;
  auto h = [&](const std::string& in) { return qn_DataBaseUtils::RequestHash(in, s); };

  RegisterRequest reg{};
  reg.name = "alice";
  reg.nick = "Ali";
  reg.password = "pw123";
  reg.coins = 1000;
  WebForm f = reg.ToForm(s);
  EXPECT_EQ(Names(f), (V{"name", "nick", "password", "kills", "deaths", "score", "coins", "email", "multiemail",
                         "emailVerification", "uIP", "hash"}));
  EXPECT_EQ(*f.Find("hash"), h("alicepw123"));
  EXPECT_EQ(*f.Find("kills"), "0");

  const ResetPasswordStep1Request r1{"a", "a@b.cd", "k"};
  EXPECT_EQ(Names(r1.ToForm(s)), (V{"name", "email", "key", "step", "hash"}));
  EXPECT_EQ(*r1.ToForm(s).Find("hash"), h("a@b.cd"));
  const ResetPasswordStep2Request r2{"a", "p", "k"};
  EXPECT_EQ(Names(r2.ToForm(s)), (V{"name", "password", "step", "key", "hash"}));

  ChangePasswordRequest cp{};
  cp.id = 42;
  cp.session = "tok";
  EXPECT_EQ(Names(cp.ToForm(s)), (V{"id", "password", "newpassword", "hash", "session"}));
  EXPECT_EQ(*cp.ToForm(s).Find("hash"), h("42"));

  SaveStatsRequest st{};
  st.name = "alice";
  st.session = "tok";
  EXPECT_EQ(Names(st.ToForm(s)), (V{"kills", "deaths", "score", "name", "typ", "hash", "session"}));
  // The session goes last, and only when it is set: an empty one adds no field at all, so the form
  // ends at the hash.
  EXPECT_EQ(Names(AddPlayTimeRequest{}.ToForm(s)), (V{"playTime", "name", "typ", "hash"}));  // no session: none sent
  EXPECT_EQ(Names(ChangeNickRequest{}.ToForm(s)), (V{"name", "nick", "typ", "hash"}));
  EXPECT_EQ(Names(SaveFriendsRequest{}.ToForm(s)), (V{"name", "flist", "typ", "hash"}));
  SetCoinsRequest coins{};
  coins.id = 5;
  EXPECT_EQ(Names(coins.ToForm(s)), (V{"coins", "name", "typ", "hash"}));
  // The account id travels in the field called "name", and the hash is taken over its decimal
  // text, here "5".
  EXPECT_EQ(*coins.ToForm(s).Find("name"), "5");
  EXPECT_EQ(*coins.ToForm(s).Find("hash"), h("5"));
  SaveValueRequest val{};
  val.id = 5;
  EXPECT_EQ(Names(val.ToForm(s)), (V{"hash", "typ", "name", "key", "data"}));
  EXPECT_EQ(*BanListRequest{}.ToForm(s).Find("typ"), "0");
  EXPECT_EQ(Names(BanCheckRequest{}.ToForm(s)), (V{"typ", "name"}));
  EXPECT_EQ(Names(BanRequest{}.ToForm(s)), (V{"name", "reason", "myIP", "mBy", "type", "hash"}));
  EXPECT_EQ(*BanRequest{}.ToForm(s).Find("mBy"), "Admin");
  EXPECT_EQ(Names(UnbanRequest{}.ToForm(s)), (V{"name", "mBy", "type", "hash"}));
  EXPECT_EQ(Names(SetStatusRequest{}.ToForm(s)), (V{"name", "status", "type", "hash"}));
  EXPECT_EQ(Names(RequestUserRequest{}.ToForm(s)), (V{"name", "type"}));
  EXPECT_EQ(*RequestStatsRequest{}.ToForm(s).Find("type"), "3");
  EXPECT_EQ(Names(RankingRequest{}.ToForm(s)), (V{"top"}));
  EXPECT_EQ(Names(SupportSubmitRequest{}.ToForm(s)), (V{"hash", "name", "title", "content", "type"}));
  EXPECT_EQ(Names(SupportCheckRequest{}.ToForm(s)), (V{"hash", "name", "type"}));
  EXPECT_EQ(*SupportListRequest{}.ToForm(s).Find("hash"), h("dev"));
  EXPECT_EQ(Names(SupportAnswerRequest{}.ToForm(s)), (V{"hash", "name", "id", "reply", "type"}));
  EXPECT_EQ(Names(SupportCloseRequest{}.ToForm(s)), (V{"hash", "name", "id", "type"}));
  ShopRequest shop{};
  shop.name = "alice";
  EXPECT_EQ(Names(shop.ToForm(s)), (V{"hash", "id", "name", "coins", "line"}));
  EXPECT_EQ(*shop.ToForm(s).Find("hash"), h("alice"));
}

// CreateForm takes the secret from the loaded settings and hashes the account id, or "1" when none
// is given. With id 7 the result must equal the RequestHash("7") answer pinned earlier.
TEST_F(ProtocolTest, BasicHashFormUsesTheAccountIdOrOne) {
  WebForm none = qn_DataBaseUtils::CreateForm(false);
  EXPECT_TRUE(none.empty());
  WebForm basic = qn_DataBaseUtils::CreateForm(true);
  ASSERT_NE(basic.Find("hash"), nullptr);
  EXPECT_EQ(*basic.Find("hash"), qn_DataBaseUtils::RequestHash("1", kSecret));
  EXPECT_EQ(*qn_DataBaseUtils::CreateForm(true, 7).Find("hash"), "c622a3dd90e3f13bca60a54922293712");
}

}  // namespace
}  // namespace Kelt
