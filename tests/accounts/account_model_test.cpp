// Readers of the account replies and the registration form's checks.
#include <gtest/gtest.h>

#include "accounts/LoginUserInfo.h"
#include "accounts/PortaReply.h"
#include "accounts/qn_BanSystem.h"
#include "accounts/qn_PortaProDataBase.h"
#include "accounts/qn_RankingPro.h"
#include "accounts/qn_SignUp.h"
#include "accounts/qn_UserMetaData.h"
#include "platform/engine/device.h"
#include "platform/engine/simulation.h"

namespace Kelt {
namespace {

// Member order matters: the device belongs to the simulation and the scope refers to the device,
// so they are built in this order and destroyed in reverse.
struct ModelTest : ::testing::Test {
  Simulation sim{3};
  Device& device = sim.AddDevice("client");
  DeviceScope scope{device};
};

// A full record of 16 fields, indexed from 0. The trailing bar yields an empty field 15, the
// metadata document, and tests overwrite single fields by index.
std::vector<std::string> SignInFields() {
  return Porta::SplitFields("success|alice|Ali|12|3|4500|600|2|7|Bobby/Carly/|1150|1.2.3.4|sess|next|0,1-|");
}

TEST_F(ModelTest, SignInRecordIsReadByPositionAndCheckedFirst) {
  LoginUserInfo u;
  ASSERT_TRUE(u.ParseFullData(SignInFields()));
  EXPECT_EQ(u.LoginName, "alice");
  EXPECT_EQ(u.NickName, "Ali");
  // Fields 3 and 4 hold 12 and 3; the sum shows that both were read.
  EXPECT_EQ(u.Kills + u.Deaths, 15);
  EXPECT_EQ(u.Score, 4500);
  EXPECT_EQ(u.PlayTime, 600);
  EXPECT_EQ(u.UserStatus, LoginUserInfo::Status::Moderator);
  EXPECT_EQ(u.ID, 7);
  EXPECT_EQ(u.FriendList, (std::vector<std::string>{"Bobby", "Carly", ""}));  // a trailing "/" adds an empty name
  EXPECT_EQ(u.Coins, 1150);
  EXPECT_EQ(u.SavedIP, "1.2.3.4");
  EXPECT_EQ(u.ShopData.PurchasesSource, "0,1-");
  EXPECT_TRUE(u.ShopData.isItemPurchase(ShopItemType::Weapon, 1));
  // The empty metadata field leaves the defaults in place, and they still serialise as a complete
  // document.
  EXPECT_EQ(u.metaData.ToString(), R"({"rawData":{"WeaponsLoadouts":"","ClassKit":0}})");

  struct Case { int field; const char* value; };
  // Each case spoils one field of a good record: trailing letters, an empty number, an exponent,
  // and a status just above and just below the accepted range.
  const Case bad[] = {{3, "12a"}, {8, ""}, {10, "1e3"}, {7, "4"}, {7, "-1"}};
  for (const auto& c : bad) {
    auto f = SignInFields();
    f[c.field] = c.value;
    LoginUserInfo v;
    EXPECT_FALSE(v.ParseFullData(f)) << c.field << "=" << c.value;
    EXPECT_EQ(v.LoginName, "");  // left as it was
  }
  auto shortReply = SignInFields();
  // Fifteen fields are refused, even though the dropped one was empty.
  shortReply.pop_back();
  EXPECT_FALSE(LoginUserInfo().ParseFullData(shortReply));

  auto withMeta = SignInFields();
  withMeta[15] = R"({"rawData":{"WeaponsLoadouts":"1&2&3&4","ClassKit":2}})";
  ASSERT_TRUE(u.ParseFullData(withMeta));
  EXPECT_EQ(u.metaData.rawData.WeaponsLoadouts, "1&2&3&4");
  EXPECT_EQ(u.metaData.rawData.ClassKit, 2);
  // Writing the parsed document back must reproduce the input text exactly, including the order of
  // its keys.
  EXPECT_EQ(u.metaData.ToString(), withMeta[15]);
  // The metadata document comes from the server: a number beyond an int is refused.
  qn_UserMetaData meta;
  EXPECT_FALSE(meta.FromString(R"({"rawData":{"ClassKit":1e308}})"));
  // This value still fits an unsigned 64-bit integer, so it takes a different path through a JSON
  // parser than the floating-point 1e308 above.
  EXPECT_FALSE(meta.FromString(R"({"rawData":{"ClassKit":18000000000000000000}})"));
  EXPECT_EQ(meta.rawData.ClassKit, 0);
}

TEST_F(ModelTest, LogsNeverCarryTheSignInTokens) {
  const std::string reply = "success|alice|Ali|0|0|0|0|0|1||1000|ip|sessiontoken|remembertoken||";
  const std::string shown = Porta::RedactSignInReply(reply);
  EXPECT_EQ(shown.find("sessiontoken"), std::string::npos);
  EXPECT_EQ(shown.find("remembertoken"), std::string::npos);
  // The redacted text must keep its separators, so that the fields can still be told apart by
  // position.
  EXPECT_EQ(Porta::SplitFields(shown).size(), 16u);
}

TEST_F(ModelTest, RankingIsEmptyOnlyForExactly009) {
  EXPECT_TRUE(qn_RankingPro::ParseReply("009").empty());
  // Of the four lines, the two-field one and the blank one are dropped. Unlike the sign-in record,
  // a bad number does not reject the row: the kills "x" become 0 and the unknown status 9 becomes
  // a normal user.
  auto users = qn_RankingPro::ParseReply("alice|Ali|3|1|10095|1\nbad|line\n\nbob|Bobby|x|0|500|9");
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].Score, 10095);
  EXPECT_EQ(users[0].UserStatus, LoginUserInfo::Status::Admin);
  EXPECT_EQ(users[1].Kills, 0);  // lenient numbers
  EXPECT_EQ(users[1].UserStatus, LoginUserInfo::Status::NormalUser);
}

TEST_F(ModelTest, BanListSkipsOnlyItsHeader) {
  EXPECT_TRUE(qn_BanSystem::ParseList("result").empty());
  // Only a line that is exactly the header goes. The user name "resultbob" starts with the same
  // letters and must survive, while the blank line and the two-field line are skipped, leaving two
  // entries.
  auto list = qn_BanSystem::ParseList("result\nresultbob|spam|1.1.1.1|Mod\n\ncarl|cheating|2.2.2.2|Admin\nshort|x");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].User, "resultbob");
  EXPECT_EQ(list[1].Reason, "cheating");
}

TEST_F(ModelTest, RegistrationChecksInOrder) {
  auto* data = qn_PortaProDataBase::Instance();
  ASSERT_NE(data, nullptr);
  data->RequiredEmailVerification = true;
  struct Case { const char* user; const char* nick; const char* pass; const char* repass; const char* email; const char* message; };
  // Some inputs break two rules, and the expected message shows which check comes first: an empty
  // login name is also shorter than 3 characters, and an empty email also has no email format, yet
  // both are reported as empty.
  const Case cases[] = {
      {"", "Nick1", "pass1", "pass1", "a@x.org", "Login name is empty"},
      {"carl", "", "pass1", "pass1", "a@x.org", "Nick name is empty"},
      {"carl", "Nick1", "pass1", "pass1", "", "Email is empty"},
      {"carl", "Nick1", "pass1", "pass1", "a@x", "The given email is not a email format."},
      {"carl", "Nick1", "pas", "pas", "a@x.org", "your password must be at least <b>5</b> characters"},
      {"carl", "Nick1", "pass1", "pass2", "a@x.org", "Passwords doesn't match."},
      {"ca", "Nick1", "pass1", "pass1", "a@x.org", "Login name need have at least 3 or more characters length."},
      {"carl", "Ni|ck", "pass1", "pass1", "a@x.org", "Nick Name contain not allowed characters."},
      {"carl", "MrNAZI", "pass1", "pass1", "a@x.org", "Your nick name is or contain an word that is not allowed."},
      {"carl", "carl", "pass1", "pass1", "a@x.org", "Nick name can't be same as Login Name."},
      {"carl", "Carl", "pass1", "pass1", "a@x.org", ""},  // letter case differs: allowed
  };
  GameObject& go = GameObject::Create("form");
  auto& form = go.AddComponent<qn_SignUp>();
  // One form serves all the cases, so every input is rewritten each time and nothing carries over
  // from the case before.
  for (const auto& c : cases) {
    form.UserNameInput = c.user;
    form.NickNameInput = c.nick;
    form.PasswordInput = c.pass;
    form.RePasswordInput = c.repass;
    form.EmailInput = c.email;
    EXPECT_EQ(form.Check(), c.message) << c.user << "/" << c.nick;
  }
  // Typed symbols leave the user name at once, and it stays within its length.
  form.UserNameInput = "a-b!c d_efghijklmnopqrstu";
  // Update is called by hand in place of a frame. It strips "-", "!" and "_" but keeps the space,
  // then cuts the rest to 15 characters, ending at "n".
  form.Update();
  EXPECT_EQ(form.UserNameInput, "abc defghijklmn");
}

}  // namespace
}  // namespace Kelt
