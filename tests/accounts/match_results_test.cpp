// Match results a room server reports to the account server: the report's
// codec, what the account server takes and refuses, and the client's own
// saves once the room servers report.
#include <gtest/gtest.h>

#include "accounts/MatchResultsWire.h"
#include "accounts/qn_DataBaseUtils.h"
#include "server_fixture.h"

namespace Kelt {
namespace {

using namespace kelt_test;
using AccountServer::Form;
namespace MR = MatchResults;

// Checks match reports from their text encoding up to the totals they change in the store. A
// report is built by ReportFor, signed by ToForm, copied into a server form by FormOf and handed
// straight to the service's Handle, with no HTTP between. Reports are signed with this secret,
// while client requests are hashed with kSecret, and a report signed with the client's one must be
// refused. The last test turns client results off and shows which saves a signed-in client then
// loses.
constexpr const char* kServersSecret = "servers-only-secret-5d2e";
// Serves as both the server's clock and the default report stamp, so a report is exactly zero
// seconds old unless a test shifts its stamp.
constexpr std::int64_t kNow = 1'800'000'000;

Form FormOf(const WebForm& w) {
  Form f;
  for (auto& [k, v] : w.fields()) f.Add(k, v);
  return f;
}

TEST(MatchResultsWire, EntriesDecodeStrictly) {
  const std::vector<MR::Entry> two{{7, 3, 1, 450, 120, 0}, {12, 0, 4, 90, 30, 0}};
  EXPECT_EQ(MR::DecodeEntries(MR::EncodeEntries(two)), two);
  // Each string breaks one rule: empty, five fields, seven fields, a minus or plus sign, account
  // id 0, the same id twice, one more than a signed 32-bit integer holds, a trailing separator,
  // and a space.
  for (const char* bad : {"", "7,1,1,1,1", "7,1,1,1,1,1,1", "7,1,1,1,1,-1", "7,1,1,1,1,+1", "0,1,1,1,1,1",
                          "7,1,1,1,1,1/7,2,2,2,2,2", "7,1,1,1,1,2147483648", "7,1,1,1,1,1/", "7, 1,1,1,1,1"})
    EXPECT_FALSE(MR::DecodeEntries(bad)) << bad;
  std::vector<MR::Entry> many;
  // Ids start at 1 and never repeat, since a zero or duplicate id is refused anyway; only the
  // number of entries can fail here. Dropping one leaves exactly kMaxEntries, which decodes.
  for (int i = 1; i <= static_cast<int>(MR::kMaxEntries) + 1; ++i) many.push_back({i, 0, 0, 0, 1, 0});
  EXPECT_FALSE(MR::DecodeEntries(MR::EncodeEntries(many)));
  many.pop_back();
  EXPECT_TRUE(MR::DecodeEntries(MR::EncodeEntries(many)));
}

class MatchResultsServerTest : public ::testing::Test {
 protected:
  // Static because the server member's initialiser calls it; tests also use it for a second server
  // with other settings.
  static AccountServer::ServerConfig Config(bool clientResults) {
    auto c = TestConfig();
    c.resultsSecret = kServersSecret;
    c.clientResults = clientResults;
    c.clock = [] { return kNow; };
    return c;
  }
  // The hash covers name and password joined, in that order, and must match what is sent in those
  // two fields.
  static std::int64_t NewAccount(InProcessServer& on, const std::string& name) {
    Form f;
    f.Add("name", name);
    f.Add("nick", name + "_n");
    f.Add("password", "pass1");
    f.Add("email", "none");
    f.Add("emailVerification", "1");
    f.Add("hash", qn_DataBaseUtils::RequestHash(name + "pass1", kSecret));
    EXPECT_EQ(on.service().Handle("qn_Register", f, "10.0.0.1").body, "success");
    return on.store().FindByName(name)->id;
  }
  // The match name decides what counts as a retry: two calls with the default describe the same
  // match, and another name makes a new one.
  MR::Report ReportFor(std::int64_t id, const std::string& match = "m-1") {
    return {"room-eu-1", match, kNow, {{id, 3, 1, 450, 120, 0}}};
  }
  std::string Send(const MR::Report& r, const std::string& secret = kServersSecret) {
    return server.service().Handle(MR::kScript, FormOf(MR::ToForm(r, secret)), "10.0.0.9").body;
  }

  InProcessServer server{Config(true)};
};

TEST_F(MatchResultsServerTest, ASignedFreshReportAddsOncePerMatch) {
  auto id = NewAccount(server, "alice");
  // The three numbers count entries credited, entries already credited for this match, and entries
  // whose account does not exist.
  EXPECT_EQ(Send(ReportFor(id)), "success|1|0|0");
  EXPECT_EQ(Send(ReportFor(id)), "success|0|1|0");  // a retry changes nothing
  MR::Report withStranger = ReportFor(id, "m-2");
  // No account has this id. The stranger is counted and skipped, while alice's entry in the same
  // report is still credited.
  withStranger.entries.push_back({id + 50, 1, 1, 1, 1, 0});
  EXPECT_EQ(Send(withStranger), "success|1|0|1");
  auto a = server.store().FindById(id);
  // Two of the three reports counted: 3 + 3 kills, 450 + 450 score and 120 + 120 play time.
  EXPECT_EQ(a->kills, 6);
  EXPECT_EQ(a->score, 900);
  EXPECT_EQ(a->playTime, 240);
}

TEST_F(MatchResultsServerTest, ForgedStaleMalformedAndOversizedReportsChangeNothing) {
  auto id = NewAccount(server, "alice");
  const auto& bounds = server.service().config().saveBounds;
  struct Case {
    const char* what;
    std::function<Form()> form;
    const char* answer;
  };
  // Captures copies, because the form is built later, when the loop calls it and these parameters
  // are gone.
  auto signedForm = [&](MR::Report r, const std::string& secret = kServersSecret) {
    return [r, secret] { return FormOf(MR::ToForm(r, secret)); };
  };
  // Four copies of one valid report, each then changed in a single field, so each answer has only
  // one possible cause.
  MR::Report stale = ReportFor(id), future = ReportFor(id), huge = ReportFor(id), badName = ReportFor(id);
  // One second past the allowed skew, and the same on the other side for the future stamp.
  stale.stamp = kNow - MR::kMaxClockSkewSeconds - 1;
  future.stamp = kNow + MR::kMaxClockSkewSeconds + 1;
  huge.entries[0].kills = bounds.kills + 1;
  badName.server = "room eu";
  const Case cases[] = {
      {"the game's secret", signedForm(ReportFor(id), kSecret), "denied: bad signature"},
      {"another server secret", signedForm(ReportFor(id), "some-other-secret-value"), "denied: bad signature"},
      {"results changed after signing",
       [&] {
         Form f = FormOf(MR::ToForm(ReportFor(id), kServersSecret));
         // Rebuilds the form with kills raised from 3 to 90 but keeps the old signature, which
         // therefore no longer fits the results.
         Form g;
         for (auto& [k, v] : f.fields()) g.Add(k, k == "results" ? std::to_string(id) + ",90,1,450,120,0" : v);
         return g;
       },
       "denied: bad signature"},
      {"stale", signedForm(stale), "denied: stale report"},
      {"from the future", signedForm(future), "denied: stale report"},
      {"beyond one match", signedForm(huge), "denied: beyond bounds"},
      {"bad server name", signedForm(badName), "denied: bad report"},
      {"no signature",
       [&] {
         const Form all = FormOf(MR::ToForm(ReportFor(id), kServersSecret));
         Form f;
         for (auto& [k, v] : all.fields())
           if (k != "sig") f.Add(k, v);
         return f;
       },
       "missing field"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(server.service().Handle(MR::kScript, c.form(), "10.0.0.9").body, c.answer) << c.what;
  EXPECT_EQ(server.store().FindById(id)->kills, 0);
  EXPECT_EQ(Send(ReportFor(id)), "success|1|0|0");  // none of them used up the match

  // A server without the servers' secret takes no report at all.
  auto config = TestConfig();
  // The same fixed clock keeps the report fresh, so its age cannot be the reason for the refusal.
  config.clock = [] { return kNow; };
  InProcessServer plain{config};
  EXPECT_EQ(plain.service().Handle(MR::kScript, FormOf(MR::ToForm(ReportFor(1), "")), "10.0.0.9").body,
            "denied: reports not enabled");
}

TEST_F(MatchResultsServerTest, WithRoomServerResultsTheClientCannotWriteItsTotals) {
  // A second server with its own store; the account has to be created here, not on the fixture's
  // server.
  InProcessServer strict{Config(false)};
  auto& svc = strict.service();
  auto id = NewAccount(strict, "alice");
  Form login;
  login.Add("name", "alice");
  login.Add("password", "pass1");
  const auto fields = SplitText(svc.Handle("qn_Login", login, "10.0.0.1").body, '|');
  // Field 12 of the login answer is the session sent with each save below, so the size is asserted
  // before it is read.
  ASSERT_EQ(fields.size(), 16u);
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string name;
  };
  // The coin save is keyed by account id and the other two by account name; the hash is taken over
  // whichever is sent.
  const Case cases[] = {{{{"typ", "1"}, {"kills", "5"}, {"deaths", "0"}, {"score", "999"}}, "alice"},
                        {{{"typ", "3"}, {"playTime", "600"}}, "alice"},
                        {{{"typ", "6"}, {"coins", "2000"}}, std::to_string(id)}};
  for (const auto& c : cases) {
    Form f;
    for (auto& [k, v] : c.fields) f.Add(k, v);
    f.Add("name", c.name);
    f.Add("hash", qn_DataBaseUtils::RequestHash(c.name, kSecret));
    f.Add("session", fields[12]);
    EXPECT_EQ(svc.Handle("qn_DataBase", f, "10.0.0.1").body, "denied: room servers report matches")
        << c.fields[0].second;
  }
  auto a = strict.store().FindById(id);
  EXPECT_EQ(a->score, 0);
  EXPECT_EQ(a->playTime, 0);
  // A new account starts with 1000 coins, so the refused save of 2000 left the balance alone.
  EXPECT_EQ(a->coins, 1000);
  // Its other saves still go (a nick change here).
  Form nick;
  // Uses the same session and hash as the refused saves, which shows they were turned down for
  // their kind and not for their credentials.
  nick.Add("typ", "4");
  nick.Add("nick", "Ally");
  nick.Add("name", "alice");
  nick.Add("hash", qn_DataBaseUtils::RequestHash("alice", kSecret));
  nick.Add("session", fields[12]);
  EXPECT_EQ(svc.Handle("qn_DataBase", nick, "10.0.0.1").body, "successcn");
}

}  // namespace
}  // namespace Kelt
