// Server replies the game's readers depend on: ranking size, the sign-in
// screen's codes, ban entries the list reader can see, the shipped settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "accounts/qn_DataBaseUtils.h"
#include "accounts/qn_PortaProDataBase.h"
#include "server_config.h"
#include "core/game_data.h"
#include "platform/engine/device.h"
#include "platform/engine/resources.h"
#include "server_fixture.h"

namespace Kelt {
namespace {

using namespace kelt_test;
using AccountServer::Form;

// The pairs come in by value so that each key and value can be moved into the form; fields are
// added in the order they are listed.
Form Fields(std::vector<std::pair<std::string, std::string>> pairs) {
  Form f;
  for (auto& [k, v] : pairs) f.Add(std::move(k), std::move(v));
  return f;
}

// Every account made here gets the password "pass1", so SignIn has to be given the same one. The
// request hash covers the name and password joined together, "alicepass1" for alice, and the reply
// body comes back unparsed so that callers can compare it with "success".
std::string RegisterVia(AccountServer::AccountService& svc, const std::string& name, const std::string& nick) {
  return svc
      .Handle("qn_Register",
              Fields({{"name", name}, {"nick", nick}, {"password", "pass1"}, {"email", "none"},
                      {"emailVerification", "1"}, {"hash", qn_DataBaseUtils::RequestHash(name + "pass1", kSecret)}}),
              "10.0.0.1")
      .body;
}

// Splits the reply at '|'. A successful sign-in has 16 fields, and the tests below take the
// account id from field 8 and the session from field 12, so they assert the size before they
// index.
std::vector<std::string> SignIn(AccountServer::AccountService& svc, const std::string& name,
                                const std::string& password) {
  return SplitText(svc.Handle("qn_Login", Fields({{"name", name}, {"password", password}}), "10.0.0.1").body, '|');
}

TEST(ServerReplies, RankingClampsAnyTopToOneThroughHundred) {
  InProcessServer server;
  auto& svc = server.service();
  // The nick is built from the name, "alice_n" and so on, so the three accounts cannot clash on
  // it. Three accounts also set the most lines a ranking can have here.
  for (const char* n : {"alice", "bobby", "carol"}) ASSERT_EQ(RegisterVia(svc, n, std::string(n) + "_n"), "success");
  struct Case { const char* top; std::size_t lines; };
  // "-5" and "0" are raised to 1, "2" is used as it is, and "100" lists all three accounts. The
  // last value is too large for a 64-bit integer and must act as a large number, not as a parse
  // failure or a wrapped one.
  const Case cases[] = {{"-5", 1}, {"0", 1}, {"2", 2}, {"100", 3}, {"99999999999999999999", 3}};
  for (const auto& c : cases) {
    auto body = svc.Handle("qn_Ranking", Fields({{"top", c.top}}), "10.0.0.1").body;
    EXPECT_EQ(SplitText(body, '\n').size(), c.lines) << c.top << " -> " << body;
    // Even the smallest ranking has a first line of six fields.
    EXPECT_EQ(SplitText(SplitText(body, '\n')[0], '|').size(), 6u) << c.top << " -> " << body;
  }
  // A top that is not a number must give neither "009", the reply for an empty ranking, nor any
  // '|', so the answer cannot be read as ranking rows.
  auto bad = svc.Handle("qn_Ranking", Fields({{"top", "many"}}), "10.0.0.1").body;
  EXPECT_EQ(bad.find("009"), std::string::npos);
  EXPECT_EQ(bad.find('|'), std::string::npos);
}

TEST(ServerReplies, PasswordChangeWithoutOwnSessionAnswersCodeEight) {
  InProcessServer server;
  auto& svc = server.service();
  ASSERT_EQ(RegisterVia(svc, "alice", "Ali"), "success");
  ASSERT_EQ(RegisterVia(svc, "bobby", "Bob"), "success");
  auto alice = SignIn(svc, "alice", "pass1");
  auto bob = SignIn(svc, "bobby", "pass1");
  ASSERT_EQ(alice.size(), 16u);
  ASSERT_EQ(bob.size(), 16u);
  const std::string id = alice[8];
  // No session, another player's valid session, and Alice's own with one character added. The
  // password and hash are right in all three, so only the session can cause the "8".
  for (const std::string& session : {std::string(), bob[12], alice[12] + "x"}) {
    auto f = Fields({{"id", id}, {"password", "pass1"}, {"newpassword", "pass2"},
                     {"hash", qn_DataBaseUtils::RequestHash(id, kSecret)}, {"session", session}});
    EXPECT_EQ(svc.Handle("qn_ChangePassword", f, "10.0.0.1").body, "8") << session;
  }
  EXPECT_EQ(SignIn(svc, "alice", "pass1").size(), 16u);  // password unchanged
}

TEST(ServerReplies, ServerFiltersNicksWithTheGamesDefaultWords) {
  // Compares two default-constructed objects, so changing the word list on one side alone fails
  // here.
  EXPECT_EQ(AccountServer::ServerConfig{}.nameFilters, qn_PortaProDataBase{}.UserNameFilters);
}

TEST(ServerReplies, BanReasonTheListReaderWouldSkipIsRefused) {
  InProcessServer server;
  auto& svc = server.service();
  ASSERT_EQ(RegisterVia(svc, "alice", "Ali"), "success");
  ASSERT_TRUE(svc.CreateStaff("root", "staffpass").ok());
  auto staff = SignIn(svc, "root", "staffpass");
  ASSERT_EQ(staff.size(), 16u);
  // The hash covers the banned player's name, while the session is the staff member's, taken from
  // field 12 of the sign-in.
  auto ban = [&](const std::string& reason) {
    return svc
        .Handle("qn_Ban",
                Fields({{"name", "alice"}, {"reason", reason}, {"myIP", ""}, {"mBy", "Admin"}, {"type", "1"},
                        {"hash", qn_DataBaseUtils::RequestHash("alice", kSecret)}, {"session", staff[12]}}),
                "10.0.0.2")
        .body;
  };
  // The reason contains "result", the word that also heads the ban list reply below, where it
  // marks the header and not an entry.
  const std::string refused = ban("result of cheating");
  EXPECT_EQ(refused.find("success"), std::string::npos) << refused;
  // The refused ban must leave nothing behind, so the list still gives its empty reply.
  EXPECT_EQ(svc.Handle("qn_BanList", Fields({{"typ", "0"}}), "10.0.0.2").body, "empty");
  EXPECT_EQ(ban("cheating"), "success");
  // The last field is "root_staff" although the form sent "Admin" as mBy, so the name shown does
  // not come from the request.
  EXPECT_EQ(svc.Handle("qn_BanList", Fields({{"typ", "0"}}), "10.0.0.2").body, "result\nalice|cheating||root_staff");
}

}  // namespace
}  // namespace Kelt

namespace Kelt {
namespace {

// The settings file can carry its own word list, so it is compared with the game's as well as the
// built-in default.
TEST(ServerReplies, ShippedServerSettingsLoad) {
  std::string error;
  auto config = AccountServer::LoadServerConfig(Kelt::Resources::DefaultRoot() + "/accounts/server.json", error);
  ASSERT_TRUE(config) << error;
  EXPECT_FALSE(config->canRegisterSameEmail);
  EXPECT_EQ(config->nameFilters, qn_PortaProDataBase{}.UserNameFilters);
}

// The server prices a weapon from the same catalogue the game shows, so a
// reordered catalogue cannot misprice one.
TEST(ServerReplies, EveryWeaponCostsOnTheServerWhatTheGameAsks) {
  const std::string root = Kelt::Resources::DefaultRoot();
  AccountServer::ServerConfig config;
  std::string error;
  // Both loaders fill the same config, and the checks below need the shop items and the weapons in
  // it together.
  ASSERT_TRUE(AccountServer::LoadShopPrices(root + "/accounts/shop_prices.json", config, error)) << error;
  ASSERT_TRUE(AccountServer::LoadWeaponPrices(root + "/GameData.json", config, error)) << error;
  Device device("shop");
  DeviceScope scope(device);
  auto text = Resources::LoadText("GameData");
  ASSERT_TRUE(text);
  const qn_GameData game = qn_GameData::FromJson(*ParseJson(*text), "GameData.json");
  // With an empty catalogue the comparisons below would pass without checking a single price.
  ASSERT_FALSE(game.AllWeapons.empty());
  size_t weapons = 0;
  // The count has to come before the price loop, because operator[] there inserts a zero price for
  // any weapon the server lacks and would raise the count.
  for (auto& [item, price] : config.shopPrices)
    if (item.first == AccountServer::kWeaponItemType) ++weapons;
  EXPECT_EQ(weapons, game.AllWeapons.size());
  // A weapon's id is its position in AllWeapons, under item type 0.
  for (size_t i = 0; i < game.AllWeapons.size(); ++i)
    EXPECT_EQ(config.shopPrices[std::make_pair(0, static_cast<int>(i))], game.AllWeapons[i].Price)
        << game.AllWeapons[i].Name;
  // A weapon in the other list would be a second price.
  const std::string stray = ::testing::TempDir() + "/stray_prices.json";
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the loader opens it.
  std::ofstream(stray) << R"({"items": [{"type": 0, "id": 1, "price": 5}]})";
  EXPECT_FALSE(AccountServer::LoadShopPrices(stray, config, error));
}

// Values the clock is added to, or that size a buffer, are bounded; numbers
// beyond their type are refused naming the setting, never wrapped.
TEST(ServerReplies, ServerSettingsOutOfRangeAreRefusedNamingTheSetting) {
  // The process id keeps test processes that run at the same time from writing to the same file.
  const auto path = std::filesystem::temp_directory_path() / ("kelt-server-settings-" + std::to_string(::getpid()));
  // The first value still fits a signed 64-bit integer and is refused by the setting's own limit,
  // while 1e19 already fails in conversion. 18446744073709551615 is the largest unsigned 64-bit
  // value, and 200 brackets go past the 128 levels allowed.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {R"({"sessionSeconds": 9000000000000000000})", "\"sessionSeconds\" is out of range"},
      {R"({"sessionSeconds": 1e19})", "bad value for \"sessionSeconds\": 1e+19 is outside the range of a 64-bit"},
      {R"({"initialCoins": 1e308})", "bad value for \"initialCoins\""},
      {R"({"passwordIterations": 2000000000})", "\"passwordIterations\" is out of range"},
      {R"({"rateLimitPerMinute": -1})", "\"rateLimitPerMinute\" is out of range"},
      {R"({"maxValueBytes": 18446744073709551615})", "\"maxValueBytes\" is out of range"},
      {R"({"nameFilters": )" + std::string(200, '[') + std::string(200, ']') + "}", "nested deeper than 128 levels"},
  };
  for (auto& c : cases) {
    std::ofstream(path) << c.text;
    std::string error;
    EXPECT_FALSE(AccountServer::LoadServerConfig(path.string(), error)) << c.text;
    // Looks for the expected text anywhere in the message, so a case may give only its telling
    // part.
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << " gave " << error;
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace Kelt
