// The account server end to end: every script through qn_PortaWebRequest.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/web/crypto.h"
#include "server_fixture.h"

namespace kelt_test {
namespace {

using namespace Kelt;
using namespace Kelt::Porta;
using URL = qn_PortaProDataBase::URLType;

// Searches from the newest mail back and returns the len characters after the marker, or an empty
// string when no mail has it. The first occurrence in the body counts, so with a short marker such
// as "is " the wording ahead of the key must not contain the same letters.
std::string MailedToken(const std::vector<AccountServer::Mail>& outbox, const std::string& marker, std::size_t len) {
  for (auto it = outbox.rbegin(); it != outbox.rend(); ++it) {
    auto p = it->body.find(marker);
    if (p != std::string::npos) return it->body.substr(p + marker.size(), len);
  }
  return {};
}

TEST_F(ServerTest, InitAnswersClientAddressAndVersionExactly) {
  auto r = WebRequest::Get(client.settings.GetUrl(URL::Init));
  // Send has to run on the client's device. WaitForTransport waits for the network side only. The
  // result reaches the request on the next simulation step, so IsDone is checked after Step.
  client.device.Run([&] { r->Send(); });
  ASSERT_TRUE(r->WaitForTransport(10));
  sim.Step();
  ASSERT_TRUE(r->IsDone());
  EXPECT_EQ(r->text(), "127.0.0.1|2.5");
}

// The hash over name and password is correct, so the form is accepted and only its values are at
// issue. The account must still start with zero statistics, 1000 coins and the address the
// connection came from, whatever the form claims.
TEST_F(ServerTest, RegistrationAndSignInUseTheServersOwnValues) {
  // A forged form: statistics and coins of its own choosing.
  WebForm forged;
  for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"name", "alice"}, {"nick", "Ali"}, {"password", "pass1"}, {"kills", "500"}, {"deaths", "0"},
           {"score", "99999"}, {"coins", "999999"}, {"email", "a@x.org"}, {"multiemail", "0"},
           {"emailVerification", "1"}, {"uIP", "6.6.6.6"}})
    forged.AddField(k, v);
  forged.AddField("hash", qn_DataBaseUtils::RequestHash("alicepass1", kSecret));
  EXPECT_EQ(Body(URL::Register, forged), "success");

  SignedIn s = Login("alice", "pass1");
  // The sign-in reply is split at '|': 0 is the token, 1 the name, 2 the nick, 3 to 6 kills,
  // deaths, score and play time, 7 the status, 9 the friends, 10 the coins, 11 the address, 12 the
  // session, 13 the remember token, 14 the purchases and 15 the "meta" value. Later tests rely on
  // these positions.
  ASSERT_EQ(s.fields.size(), 16u);
  EXPECT_EQ(s.fields[0], "success");
  EXPECT_EQ(s.fields[1], "alice");
  EXPECT_EQ(s.fields[2], "Ali");
  EXPECT_EQ(s.fields[3] + s.fields[4] + s.fields[5] + s.fields[6], "0000");
  EXPECT_EQ(s.fields[7], "0");
  EXPECT_EQ(s.fields[10], "1000");
  EXPECT_EQ(s.fields[11], "127.0.0.1");
  EXPECT_EQ(s.token().size(), 64u);
  EXPECT_EQ(s.fields[13], "");
  EXPECT_EQ(s.fields[15], "");

  // Sign-in refusals are the bare codes.
  EXPECT_EQ(Body(LoginRequest{"alice", "wrong"}), "2");
  EXPECT_EQ(Body(LoginRequest{"nobody", "pass1"}), "1");
  // Duplicates, regardless of letter case.
  EXPECT_EQ(Register("ALICE", "Other", "pass1"), "3");
  EXPECT_EQ(Register("bob", "ali", "pass1"), "3");
  EXPECT_EQ(Register("bob", "Bobby", "pass1", "A@X.org"), "5");
}

TEST_F(ServerTest, RegistrationRulesAreCheckedAgain) {
  struct Case { const char* name; const char* nick; const char* password; };
  // Each row breaks one rule: name too short, character not allowed, filtered word, nick equal to
  // the name, '|' in a field, password of four characters, empty nick. The '|' matters most for
  // the format, since it separates the fields of a reply and would shift everything after it.
  const Case bad[] = {{"ab", "Nick1", "pass1"},      {"a-b", "Nick1", "pass1"},  {"carl", "nazi boy", "pass1"},
                      {"carl", "carl", "pass1"},      {"carl", "Ni|ck", "pass1"}, {"carl", "Nick1", "1234"},
                      {"carl", "", "pass1"},          {"c|rl", "Nick1", "pass1"}};
  for (const auto& c : bad) {
    std::string reply = Register(c.name, c.nick, c.password);
    EXPECT_EQ(reply.find("success"), std::string::npos) << c.name << "/" << c.nick << ": " << reply;
  }
  // Code 1 means no such user, where an existing account with another password would give 2. So
  // none of the refused rows for "carl" left an account behind.
  EXPECT_EQ(Body(LoginRequest{"carl", "pass1"}), "1");

  RegisterRequest wrongHash;
  wrongHash.name = "dave";
  wrongHash.nick = "Davey";
  wrongHash.password = "pass1";
  EXPECT_NE(Body(URL::Register, wrongHash.ToForm("not the secret")), "success");
  EXPECT_EQ(Body(LoginRequest{"dave", "pass1"}), "1");
}

// With verification on, the address is checked first (code 4), and that refusal does not use up
// the name, because the same request then succeeds with a good address. Until the mailed token is
// opened, the right password gets code 7.
TEST_F(ServerTest, VerificationMailActivatesTheAccount) {
  RegisterRequest r;
  r.name = "erin";
  r.nick = "Erin1";
  r.password = "pass1";
  r.email = "not-an-email";
  r.emailVerificationOff = false;
  EXPECT_EQ(Body(r), "4");
  r.email = "erin@x.org";
  EXPECT_EQ(Body(r), "success");
  EXPECT_EQ(Body(LoginRequest{"erin", "pass1"}), "7");

  const std::string token = MailedToken(server.store().Outbox(), "token=", 48);
  ASSERT_EQ(token.size(), 48u);
  auto get = WebRequest::Get(client.settings.PhpHostPath + "qn_Verify.php?token=" + token);
  client.device.Run([&] { get->Send(); });
  ASSERT_TRUE(get->WaitForTransport(10));
  sim.Step();
  EXPECT_EQ(get->text(), "success");
  EXPECT_EQ(SplitText(Body(LoginRequest{"erin", "pass1"}), '|')[0], "success");
}

TEST_F(ServerTest, AccountWritesNeedThatAccountsOwnSession) {
  ASSERT_EQ(Register("alice", "Ali", "pass1"), "success");
  ASSERT_EQ(Register("bob", "Bobby", "pass2"), "success");
  SignedIn alice = Login("alice", "pass1");
  SignedIn bob = Login("bob", "pass2");

  SaveStatsRequest stats{};
  stats.kills = 12;
  stats.deaths = 3;
  stats.score = 4500;
  stats.name = "alice";
  AddPlayTimeRequest play{};
  play.playTime = 600;
  play.name = "alice";
  ChangeNickRequest nick{};
  nick.name = "alice";
  nick.nick = "AliNew";
  SaveFriendsRequest friends{};
  friends.name = "alice";
  friends.flist = "Bobby/Carly";
  SetCoinsRequest coins{};
  coins.coins = 1150;
  coins.id = alice.id();
  const std::string meta = R"({"rawData":{"WeaponsLoadouts":"1&2&3&4,5&6&7&8","ClassKit":2}})";
  SaveValueRequest value{};
  value.id = alice.id();
  value.key = "meta";
  value.data = meta;

  // Each closure copies its request before setting the session, so one run leaves nothing behind
  // for the next and the same table serves for the refused and the accepted round. The success
  // words differ by request type, so each row carries its own.
  struct Write { std::function<std::string(const std::string&)> send; const char* ok; };
  std::vector<Write> writes = {
      {[&](const std::string& t) { auto r = stats; r.session = t; return Body(r); }, "success"},
      {[&](const std::string& t) { auto r = play; r.session = t; return Body(r); }, "successpt"},
      {[&](const std::string& t) { auto r = nick; r.session = t; return Body(r); }, "successcn"},
      {[&](const std::string& t) { auto r = friends; r.session = t; return Body(r); }, "save"},
      {[&](const std::string& t) { auto r = coins; r.session = t; return Body(r); }, "save"},
      {[&](const std::string& t) { auto r = value; r.session = t; return Body(r); }, "save"},
  };
  for (const auto& w : writes) {
    // Three kinds of wrong session: none at all, a valid one of another account, and one of the
    // right length that was never issued. The second is the important case, since bob is signed in
    // but may not write to alice.
    for (const std::string& wrong : {std::string(), bob.token(), std::string(64, 'f')}) {
      std::string reply = w.send(wrong);
      EXPECT_EQ(reply.find(w.ok), std::string::npos) << reply;
    }
  }
  // Nothing changed.
  SignedIn same = Login("alice", "pass1");
  // Joined without separators: play time and kills "0" each, no friends, coins "1000" and no meta
  // value, which gives "001000".
  EXPECT_EQ(same.fields[3] + same.fields[6] + same.fields[9] + same.fields[10] + same.fields[15], "001000");
  EXPECT_EQ(same.fields[2], "Ali");

  // The token from the first sign-in still works although alice has signed in again since, so a
  // new session does not end older ones. The values also stay within one save's limits: coins go
  // from 1000 to 1150, a rise of 150 where 193 is allowed.
  for (const auto& w : writes) EXPECT_EQ(w.send(alice.token()), w.ok);
  SignedIn after = Login("alice", "pass1");
  EXPECT_EQ(after.fields[2], "AliNew");
  EXPECT_EQ(after.fields[3], "12");
  EXPECT_EQ(after.fields[4], "3");
  EXPECT_EQ(after.fields[5], "4500");
  EXPECT_EQ(after.fields[6], "600");
  EXPECT_EQ(after.fields[9], "Bobby/Carly");
  EXPECT_EQ(after.fields[10], "1150");
  EXPECT_EQ(after.fields[15], meta);  // byte for byte

  // The right session with a wrong hash is still refused.
  auto form = stats.ToForm("wrong secret");
  form.AddField(kSessionField, alice.token());
  EXPECT_NE(Body(URL::DataBase, form), "success");
}

TEST_F(ServerTest, SavesRiseByOneMatchAtMostAndNeverFall) {
  // One match of the game's default rewards: 1200 kills, 241 deaths,
  // 93,700 points, 93 + 100 coins.
  const auto& b = server.service().config().saveBounds;
  EXPECT_EQ(b.kills, 1200);
  EXPECT_EQ(b.deaths, 241);
  EXPECT_EQ(b.score, 93700);
  EXPECT_EQ(b.coins, 193);
  ASSERT_EQ(Register("alice", "Ali", "pass1"), "success");
  SignedIn alice = Login("alice", "pass1");
  auto stats = [&](int kills, int deaths, int score) {
    SaveStatsRequest r;
    r.kills = kills;
    r.deaths = deaths;
    r.score = score;
    r.name = "alice";
    r.session = alice.token();
    return Body(r);
  };
  auto coins = [&](int total) {
    SetCoinsRequest r;
    r.coins = total;
    r.id = alice.id();
    r.session = alice.token();
    return Body(r);
  };
  // The rows run in order and build on each other, because each limit is measured from the stored
  // total. After the first row kills may reach 2400, so 2401 fails. Score may reach 187400, so
  // 187401 fails. After 1193 coins the next ceiling is 1386, so 1387 fails. A refused row must
  // leave the totals alone, or the rows after it would be measured from the wrong base.
  struct Case { const char* what; std::function<std::string()> send; const char* reply; };
  const Case cases[] = {
      {"a match's worth", [&] { return stats(1200, 241, 93700); }, "success"},
      {"a kill too many", [&] { return stats(2401, 241, 93700); }, "denied: kills out of bounds"},
      {"a point too many", [&] { return stats(1200, 241, 187401); }, "denied: score out of bounds"},
      {"a lower total", [&] { return stats(1199, 241, 93700); }, "denied: kills out of bounds"},
      {"the same totals", [&] { return stats(1200, 241, 93700); }, "success"},
      {"coins within", [&] { return coins(1193); }, "save"},
      {"a coin too many", [&] { return coins(1387); }, "denied: coins out of bounds"},
      {"a debit", [&] { return coins(1000); }, "denied: coins out of bounds"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.send(), c.reply) << c.what;
  SignedIn after = Login("alice", "pass1");
  // The highest accepted totals remain, and neither the excessive nor the lower ones have replaced
  // them.
  EXPECT_EQ(after.fields[3] + "/" + after.fields[5] + "/" + after.fields[10], "1200/93700/1193");
}

// A remember token replaces the password for one sign-in. The reply to that sign-in carries a new
// token without being asked again, together with a new session, and the old token is spent. A
// client therefore has to store field 13 after each such sign-in or it loses the ability to
// return.
TEST_F(ServerTest, RememberedSignInIsAskedForUsedOnceAndRotated) {
  ASSERT_EQ(Register("alice", "Ali", "pass1"), "success");
  EXPECT_EQ(Login("alice", "pass1").fields[13], "");  // not asked for
  LoginRequest ask("alice", "pass1");
  ask.remember = true;
  auto first = SplitText(Body(ask), '|');
  ASSERT_EQ(first.size(), 16u);
  ASSERT_EQ(first[13].size(), 64u);
  LoginRequest again;
  again.name = "alice";
  again.rememberToken = first[13];
  auto second = SplitText(Body(again), '|');
  ASSERT_EQ(second.size(), 16u);
  EXPECT_EQ(second[0], "success");
  EXPECT_NE(second[13], first[13]);
  EXPECT_NE(second[12], first[12]);
  EXPECT_EQ(Body(again), "2");  // spent
  ASSERT_EQ(Register("bob", "Bobby", "pass2"), "success");
  again.name = "bob";
  // This is alice's current, unspent token, so the refusal can only come from the name that goes
  // with it. The reply is the same code 2 as for a wrong password.
  again.rememberToken = second[13];
  EXPECT_EQ(Body(again), "2");  // another account's
}

TEST_F(ServerTest, ASessionTellsWhoseItIs) {
  ASSERT_EQ(Register("alice", "Ali", "pass1"), "success");
  SignedIn alice = Login("alice", "pass1");
  WhoseSessionRequest r;
  r.session = alice.token();
  // The reply holds the id, name, nick and status that belong to the session. An empty session and
  // an unknown one get the same answer.
  EXPECT_EQ(Body(r), "success|" + std::to_string(alice.id()) + "|alice|Ali|0");
  for (const std::string& wrong : {std::string(), std::string(64, 'f')}) {
    r.session = wrong;
    EXPECT_EQ(Body(r), "denied: not signed in");
  }
}

TEST_F(ServerTest, WriteValuesAreChecked) {
  ASSERT_EQ(Register("alice", "Ali", "pass1"), "success");
  ASSERT_EQ(Register("bob", "Bobby", "pass2"), "success");
  SignedIn a = Login("alice", "pass1");
  // Takes any request type that has a session member and sets alice's valid session on its own
  // copy, so the refusals below come from the values and not from a missing sign-in.
  auto withSession = [&](auto r) {
    r.session = a.token();
    return Body(r);
  };
  SaveStatsRequest neg{};
  neg.kills = -1;
  neg.name = "alice";
  EXPECT_EQ(withSession(neg).find("success"), std::string::npos);
  AddPlayTimeRequest tooLong{};
  tooLong.playTime = 10'000'000;
  tooLong.name = "alice";
  EXPECT_EQ(withSession(tooLong).find("successpt"), std::string::npos);
  ChangeNickRequest taken{};
  taken.name = "alice";
  taken.nick = "BOBBY";
  EXPECT_EQ(withSession(taken).find("successcn"), std::string::npos);
  SaveFriendsRequest many{};
  many.name = "alice";
  // Builds "f0/f1/.../f25", 26 names joined by '/', the separator of the friends list. That is
  // more than one account may store.
  for (int i = 0; i < 26; ++i) many.flist += (i ? "/f" : "f") + std::to_string(i);
  EXPECT_NE(withSession(many), "save");
  SaveValueRequest badKey{};
  badKey.id = a.id();
  badKey.key = "bad key";
  badKey.data = "x";
  EXPECT_NE(withSession(badKey), "save");
  // Copying badKey keeps the id, and only key and data change. "meta" is an allowed key, but its
  // value must be valid JSON. Under another key plain text is judged instead, and there '|' is
  // refused.
  SaveValueRequest badMeta = badKey;
  badMeta.key = "meta";
  badMeta.data = "{not json";
  EXPECT_NE(withSession(badMeta), "save");
  SaveValueRequest pipe = badKey;
  pipe.key = "note";
  pipe.data = "a|b";
  EXPECT_NE(withSession(pipe), "save");
  SetCoinsRequest negCoins{};
  negCoins.coins = -5;
  negCoins.id = a.id();
  EXPECT_NE(withSession(negCoins), "save");
  EXPECT_EQ(Login("alice", "pass1").fields[10], "1000");
}

TEST_F(ServerTest, SqlMetacharactersAreStoredAsPlainText) {
  // As a password this text is legal and must sign in again unchanged, while the name rule refuses
  // similar text outright. Quotes are also legal in an email, a ticket and a JSON value, so each
  // of these is written and then used or read back.
  const std::string evil = "x'); DROP TABLE accounts; --";
  RegisterRequest r;
  r.name = "Robert'); DROP TABLE accounts; --";
  r.nick = "Bobby";
  r.password = evil;
  EXPECT_NE(Body(r), "success");  // refused by the name rule
  r.name = "robert";
  r.email = "o'brien@x.org";
  EXPECT_EQ(Body(r), "success");
  SignedIn s = Login("robert", evil);
  ASSERT_EQ(s.fields[0], "success");

  SupportSubmitRequest t{};
  t.nick = "Bobby";
  t.title = "'; DELETE FROM tickets; --";
  t.content = "\" OR 1=1 -- %27 \\ ; SELECT * FROM sessions";
  t.session = s.token();
  EXPECT_EQ(Body(t), "success");
  SupportCheckRequest check{};
  check.nick = "Bobby";
  check.session = s.token();
  auto fields = SplitText(Body(check), '|');
  // The reply has four fields separated by '|', and the content comes back as field 1 with its
  // quotes, backslash and percent sign unchanged.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[1], t.content);

  SaveValueRequest v{};
  v.id = s.id();
  v.key = "meta";
  v.data = R"({"s":"' OR '1'='1"})";
  v.session = s.token();
  EXPECT_EQ(Body(v), "save");
  EXPECT_EQ(Login("robert", evil).fields[15], v.data);

  ResetPasswordStep1Request reset{"robert", "o'brien@x.org", ""};
  EXPECT_EQ(Body(reset), "success");
  // Matched as plain text, the condition names no account, so the answer is "no" here and code 1
  // for the sign-in below. If it were run as SQL it would match every row.
  EXPECT_EQ(Body(BanCheckRequest{"' OR 1=1 --"}), "no");
  EXPECT_EQ(Body(LoginRequest{"' OR '1'='1", "' OR '1'='1"}), "1");
  RankingRequest rank{};
  EXPECT_EQ(SplitText(Body(rank), '\n').size(), 1u);
}

TEST_F(ServerTest, StaffRequestsNeedAStaffSession) {
  ASSERT_EQ(Register("alice", "Ali", "pass1"), "success");
  ASSERT_EQ(Register("bob", "Bobby", "pass2"), "success");
  SignedIn alice = Login("alice", "pass1");
  SignedIn bob = Login("bob", "pass2");
  SignedIn root = MakeStaff("root");
  // Status values seen in this test: 0 is a normal account, 1 staff, 2 a moderator and 3 banned.
  ASSERT_EQ(root.fields[7], "1");

  BanRequest ban{};
  ban.name = "alice";
  ban.reason = "cheating";
  // No session, another player's session, and the session of the very account to be banned are all
  // refused, and the list is still "empty" afterwards.
  for (const std::string& t : {std::string(), bob.token(), alice.token()}) {
    ban.session = t;
    EXPECT_NE(Body(ban), "success");
  }
  EXPECT_EQ(Body(BanListRequest{}), "empty");
  RequestUserRequest who{};
  who.name = "alice";
  who.session = bob.token();
  EXPECT_EQ(Body(who).find("success"), std::string::npos);
  SupportListRequest list{};
  list.session = bob.token();
  EXPECT_EQ(Body(list).find('|'), std::string::npos);

  ban.session = root.token();
  EXPECT_EQ(Body(ban), "success");
  // A row holds the name, the reason, the address and who imposed the ban. The last comes from the
  // staff session, not from the form, whose mBy field says "Admin" by default.
  EXPECT_EQ(Body(BanListRequest{}), "result\nalice|cheating|127.0.0.1|root_staff");
  EXPECT_EQ(Body(BanCheckRequest{"alice"}), "yes");
  // Just the ban that went through is logged. The three refused attempts add no staff action.
  EXPECT_EQ(server.store().StaffActionCount(root.id()), 1);

  // A banned account still signs in, with status 3, and its session writes nothing.
  SignedIn banned = Login("alice", "pass1");
  EXPECT_EQ(banned.fields[7], "3");
  SetCoinsRequest coins{};
  coins.coins = 5;
  coins.id = banned.id();
  coins.session = banned.token();
  EXPECT_NE(Body(coins), "save");

  who.session = root.token();
  EXPECT_EQ(Body(who), "success|alice|0|0|0|127.0.0.1|3|0|Ali");

  UnbanRequest unban{};
  unban.name = "alice";
  unban.session = root.token();
  EXPECT_EQ(Body(unban), "success");
  EXPECT_EQ(Body(BanCheckRequest{"alice"}), "no");

  SetStatusRequest promote{};
  promote.name = "bob";
  promote.status = 2;
  promote.session = root.token();
  EXPECT_EQ(Body(promote), "update");
  SignedIn mod = Login("bob", "pass2");
  // A moderator grants nothing and nobody changes their own status.
  SetStatusRequest escalate{};
  escalate.name = "alice";
  escalate.status = 1;
  escalate.session = mod.token();
  EXPECT_NE(Body(escalate), "update");
  SetStatusRequest self{};
  self.name = "root";
  self.status = 0;
  self.session = root.token();
  EXPECT_NE(Body(self), "update");
  // Status 0 confirms two things at once: lifting the ban put alice back to a normal account, and
  // the moderator's attempt to raise her to 1 changed nothing.
  EXPECT_EQ(Login("alice", "pass1").fields[7], "0");
}

TEST_F(ServerTest, SupportTicketsBelongToTheAccount) {
  ASSERT_EQ(Register("alice", "Ali", "pass1"), "success");
  SignedIn alice = Login("alice", "pass1");
  SignedIn root = MakeStaff("root");

  SupportSubmitRequest submit{};
  submit.nick = "Ali";
  submit.title = "Lost coins";
  submit.content = "My coins went missing yesterday";
  submit.session = alice.token();
  EXPECT_EQ(Body(submit), "success");
  EXPECT_NE(Body(submit), "success");  // one open ticket
  SupportCheckRequest check{};
  check.nick = "Ali";
  check.session = alice.token();
  auto own = SplitText(Body(check), '|');
  // The fields are the word "reply", the ticket's content, the staff answer (empty until there is
  // one) and the ticket id that answering and closing need.
  ASSERT_EQ(own.size(), 4u);
  EXPECT_EQ(own[0], "reply");
  EXPECT_EQ(own[2], "");
  const int id = std::stoi(own[3]);

  SupportListRequest list{};
  list.session = root.token();
  EXPECT_EQ(Body(list), "Lost coins|My coins went missing yesterday||" + std::to_string(id) + "|Ali");
  SupportAnswerRequest answer{};
  answer.id = id;
  answer.reply = "Refunded";
  answer.session = alice.token();
  EXPECT_NE(Body(answer), "success");  // not staff
  answer.session = root.token();
  EXPECT_EQ(Body(answer), "success");
  // An answered ticket leaves the staff list but stays open for its owner, who reads the answer in
  // field 2 and then closes it. Closing is tied to the owner's session, so even staff cannot do it
  // for them.
  EXPECT_EQ(Body(list), "");
  EXPECT_EQ(SplitText(Body(check), '|')[2], "Refunded");

  SupportCloseRequest close{};
  close.nick = "Ali";
  close.id = id;
  close.session = root.token();  // someone else's ticket
  EXPECT_NE(Body(close), "success");
  close.session = alice.token();
  EXPECT_EQ(Body(close), "success");
  EXPECT_EQ(Body(check).find("reply"), std::string::npos);
}

// The line is the whole list of purchases as it should stand afterwards, each item written as two
// numbers and ended by '-'. It must be the stored line plus exactly one item, and coins must be
// the server's price for that item. Sending the whole line is what exposes a repeated or outdated
// request.
TEST_F(ServerTest, ShopChecksPriceLineAndWallet) {
  ASSERT_EQ(Register("alice", "Ali", "pass1"), "success");
  SignedIn a = Login("alice", "pass1");
  ShopRequest buy{};
  buy.id = a.id();
  buy.name = "alice";
  buy.session = a.token();
  struct Case { int price; const char* line; };
  const Case refused[] = {{1, "0,1-"},        // price not the server's
                          {500, "0,9-"},      // unknown item
                          {1250, "0,1-1,0-"},  // two items at once
                          {500, "0,1"},       // malformed
                          {500, ""}};
  for (const auto& c : refused) {
    buy.coins = c.price;
    buy.line = c.line;
    EXPECT_NE(Body(buy), "done") << c.line;
  }
  buy.coins = 500;
  buy.line = "0,1-";
  EXPECT_EQ(Body(buy), "done");
  EXPECT_NE(Body(buy), "done");  // line is stale now
  buy.line = "0,1-0,1-";
  EXPECT_NE(Body(buy), "done");  // already owned
  // The item is new and 750 is its price, but the first purchase took 500 of the 1000 coins. The
  // next one costs 250, which leaves the 250 checked at the end.
  buy.coins = 750;
  buy.line = "0,1-0,2-";
  EXPECT_NE(Body(buy), "done");  // 500 left
  buy.coins = 250;
  buy.line = "0,1-1,0-";
  EXPECT_EQ(Body(buy), "done");
  SignedIn after = Login("alice", "pass1");
  EXPECT_EQ(after.fields[10], "250");
  EXPECT_EQ(after.fields[14], "0,1-1,0-");
}

TEST_F(ServerTest, ConcurrentClientsLoseNoUpdate) {
  ASSERT_EQ(Register("alice", "Ali", "pass1"), "success");
  Client second(sim, "second", server.HostPath());
  SignedIn s1 = Login("alice", "pass1");
  SignedIn s2 = Login("alice", "pass1");

  // Each slot is filled when its reply arrives, so the requests of both clients are under way
  // together. Slots may be read only after AwaitAll has returned true.
  std::vector<std::shared_ptr<std::optional<PortaResult>>> slots;
  for (int i = 0; i < 10; ++i) {
    AddPlayTimeRequest p{};
    p.playTime = 7;
    p.name = "alice";
    p.session = s1.token();
    slots.push_back(client.Start(URL::DataBase, p.ToForm(kSecret)));
    p.session = s2.token();
    slots.push_back(second.Start(URL::DataBase, p.ToForm(kSecret)));
  }
  ASSERT_TRUE(AwaitAll(sim, slots));
  for (auto& s : slots) EXPECT_EQ((*s)->request->text(), "successpt");
  // 10 rounds of 2 clients adding 7 each make 140. A lower total would mean that two requests read
  // the same old value and one overwrote the other.
  EXPECT_EQ(Login("alice", "pass1").fields[6], "140");

  // Two purchases with coins for one: exactly one goes through.
  ShopRequest a{};
  a.id = s1.id();
  a.name = "alice";
  a.coins = 1000;
  a.line = "0,3-";
  a.session = s1.token();
  ShopRequest b = a;
  b.coins = 750;
  b.line = "0,2-";
  b.session = s2.token();
  auto ra = client.Start(URL::Shop, a.ToForm(kSecret));
  auto rb = second.Start(URL::Shop, b.ToForm(kSecret));
  ASSERT_TRUE(AwaitAll(sim, {ra, rb}));
  // Either purchase alone fits the 1000 coins, but together they cost 1750. Which one arrives
  // first is open, so the test counts successes and then accepts either end state, provided that
  // coins and purchase line belong to the same winner: 0 with "0,3-" or 250 with "0,2-".
  const int done = ((*ra)->request->text() == "done") + ((*rb)->request->text() == "done");
  EXPECT_EQ(done, 1);
  SignedIn after = Login("alice", "pass1");
  EXPECT_TRUE((after.fields[10] == "0" && after.fields[14] == "0,3-") ||
              (after.fields[10] == "250" && after.fields[14] == "0,2-"))
      << after.fields[10] << " " << after.fields[14];
}

TEST_F(ServerTest, PasswordChangeAndResetEndOtherSessions) {
  ASSERT_EQ(Register("alice", "Ali", "pass1", "a@x.org"), "success");
  SignedIn here = Login("alice", "pass1");
  SignedIn elsewhere = Login("alice", "pass1");

  ChangePasswordRequest change{};
  change.id = here.id();
  change.password = "wrong";
  change.newpassword = "pass2";
  change.session = here.token();
  EXPECT_EQ(Body(change), "2");
  // No account has this id, which gives code 8, distinct from the 2 for a wrong current password.
  change.id = here.id() + 50;
  EXPECT_EQ(Body(change), "8");
  change.id = here.id();
  change.password = "pass1";
  // The current password is right this time, so a damaged session alone is enough to refuse the
  // change.
  change.session = elsewhere.token() + "x";
  EXPECT_NE(Body(change), "success");
  change.session = here.token();
  EXPECT_EQ(Body(change), "success");
  EXPECT_EQ(Body(LoginRequest{"alice", "pass1"}), "2");

  SaveStatsRequest stats{};
  stats.name = "alice";
  stats.kills = 1;
  stats.session = elsewhere.token();
  EXPECT_NE(Body(stats), "success");  // revoked
  // A password change spares the session that made it and ends the others. The reset further down
  // is done without a session, so it ends this one too, although saving the same total again would
  // otherwise be accepted.
  stats.session = here.token();
  EXPECT_EQ(Body(stats), "success");  // kept

  EXPECT_EQ(Body(ResetPasswordStep1Request{"alice", "b@x.org", ""}), "9");
  // A key the client picks is ignored: it never opens the account.
  EXPECT_EQ(Body(ResetPasswordStep1Request{"alice", "a@x.org", "LS-AAAAAAAA"}), "success");
  EXPECT_EQ(Body(ResetPasswordStep2Request{"alice", "hacked", "LS-AAAAAAAA"}), "9");
  // The key is 11 characters, "LS-" and eight more, and the account's owner gets it by mail. The
  // refused attempt with the self-chosen key did not use it up.
  const std::string key = MailedToken(server.store().Outbox(), "is ", 11);
  ASSERT_EQ(key.rfind("LS-", 0), 0u) << key;
  EXPECT_EQ(Body(ResetPasswordStep2Request{"alice", "pass3", key}), "success");
  EXPECT_EQ(Body(ResetPasswordStep2Request{"alice", "pass4", key}), "9");  // single use
  EXPECT_EQ(SplitText(Body(LoginRequest{"alice", "pass3"}), '|')[0], "success");
  stats.session = here.token();
  EXPECT_NE(Body(stats), "success");  // a reset ends every session
}

TEST_F(ServerTest, RankingAndCounts) {
  RankingRequest top{};
  // With nobody to rank the reply is the bare code "009", not an empty body.
  EXPECT_EQ(Body(top), "009");
  for (auto [n, k] : std::vector<std::pair<std::string, int>>{{"alice", 10}, {"bob", 30}, {"carl", 20}}) {
    ASSERT_EQ(Register(n, n + "_n", "pass1"), "success");
    SignedIn s = Login(n, "pass1");
    SaveStatsRequest st{};
    st.name = n;
    st.kills = k;
    st.score = k * 100;
    st.session = s.token();
    ASSERT_EQ(Body(st), "success");
  }
  // One line per account, best first, with name, nick, kills, deaths and score in that order.
  // There is no line break after the last one, so splitting at '\n' gives exactly the number of
  // accounts.
  EXPECT_EQ(Body(top), "bob|bob_n|30|0|3000|0\ncarl|carl_n|20|0|2000|0\nalice|alice_n|10|0|1000|0");
  top.top = 0;  // clamped to 1
  EXPECT_EQ(Body(top), "bob|bob_n|30|0|3000|0");
  EXPECT_EQ(Body(RequestStatsRequest{}), "info|3|3|0|0");
}

// Calls the service directly because the client address is then an argument. Through the HTTP
// server of the other tests every request comes from the same local address. The address on the
// list is the one alice registered from, not the myIP field of the ban form.
TEST(ServiceTest, BanListShowsAnAddressOnlyToThatAddress) {
  InProcessServer server;
  auto& svc = server.service();
  AccountServer::Form reg = AccountServer::Form::Parse(
      "name=alice&nick=Ali&password=pass1&email=none&emailVerification=1&hash=" +
      qn_DataBaseUtils::RequestHash("alicepass1", kSecret));
  ASSERT_EQ(svc.Handle("qn_Register", reg, "10.0.0.7").body, "success");
  ASSERT_TRUE(svc.CreateStaff("root", "staffpass").ok());
  auto login = SplitText(svc.Handle("qn_Login", AccountServer::Form::Parse("name=root&password=staffpass"), "1.2.3.4").body, '|');
  ASSERT_EQ(login.size(), 16u);
  AccountServer::Form ban;
  for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
           {"name", "alice"}, {"reason", "spam"}, {"myIP", "9.9.9.9"}, {"mBy", "Admin"}, {"type", "1"},
           {"hash", qn_DataBaseUtils::RequestHash("alice", kSecret)}, {"session", login[12]}})
    ban.Add(k, v);
  ASSERT_EQ(svc.Handle("qn_Ban", ban, "1.2.3.4").body, "success");
  AccountServer::Form list = AccountServer::Form::Parse("typ=0");
  EXPECT_EQ(svc.Handle("qn_BanList", list, "10.0.0.7").body, "result\nalice|spam|10.0.0.7|root_staff");
  // For other callers the address is blank but its separators stay, so the name of the banning
  // account keeps its place as the fourth field.
  EXPECT_EQ(svc.Handle("qn_BanList", list, "10.0.0.8").body, "result\nalice|spam||root_staff");
}

TEST(ServiceTest, NoRefusalReadsAsSuccess) {
  InProcessServer server;
  auto& svc = server.service();
  // The token is the word that means success for that script. A refusal containing it anywhere
  // could be taken for success by a client that searches the body, as "unsuccessful" contains
  // "success" and "not done" contains "done". The refusal must not be empty either.
  struct Case { const char* script; const char* form; const char* token; };
  const Case cases[] = {
      {"qn_Register", "", "success"},
      {"qn_Register", "name=x&nick=y&password=z&hash=0", "success"},
      {"qn_ResetPassword", "step=1&name=a&email=b&hash=0", "success"},
      {"qn_ResetPassword", "step=2&name=a&password=b&key=c&hash=0", "success"},
      {"qn_ChangePassword", "id=1&password=a&newpassword=b&hash=0", "success"},
      {"qn_DataBase", "typ=1&name=a&hash=0", "success"},
      {"qn_DataBase", "typ=3&name=a&hash=0", "successpt"},
      {"qn_DataBase", "typ=4&name=a&hash=0", "successcn"},
      {"qn_DataBase", "typ=5&name=a&hash=0", "save"},
      {"qn_DataBase", "typ=6&name=1&hash=0", "save"},
      {"qn_DataBase", "typ=8&name=1&hash=0", "save"},
      {"qn_DataBase", "typ=9", "save"},
      {"qn_BanList", "", "result"},
      {"qn_BanList", "typ=7", "empty"},
      {"qn_Ban", "type=1&name=a&hash=0", "success"},
      {"qn_Ban", "type=3&name=a&hash=0", "update"},
      {"qn_RequestUser", "type=2&name=a", "success"},
      {"qn_RequestUser", "type=9", "info"},
      {"qn_Ranking", "top=abc", "009"},
      {"qn_Support", "type=2&name=a&hash=0", "reply"},
      {"qn_Support", "type=1&name=a&hash=0", "success"},
      {"qn_Shop", "id=1&name=a&coins=1&line=0,1-&hash=0", "done"},
      {"qn_Login", "name=&password=", "success"},
  };
  for (const auto& c : cases) {
    auto reply = svc.Handle(c.script, AccountServer::Form::Parse(c.form), "127.0.0.1");
    EXPECT_EQ(reply.body.find(c.token), std::string::npos) << c.script << "?" << c.form << " -> " << reply.body;
    EXPECT_FALSE(reply.body.empty()) << c.script;
  }
  EXPECT_TRUE(AccountServer::IsSafeRefusal("denied: bad hash"));
  EXPECT_FALSE(AccountServer::IsSafeRefusal("unsuccessful"));
  EXPECT_FALSE(AccountServer::IsSafeRefusal("not done"));
}

TEST(ServiceTest, RateAndBodyLimitsAreTransportErrors) {
  auto config = TestConfig();
  config.rateLimitPerMinute = 3;
  AccountServer::HttpLimits limits;
  limits.maxBody = 1024;
  InProcessServer server(config, limits);
  Simulation sim(5);
  Client client(sim, "c", server.HostPath());
  // EXPECT is used because a fatal ASSERT needs a function that returns void, and this lambda
  // returns the result.
  auto send = [&](const WebForm& f) {
    auto slot = client.Start(qn_PortaProDataBase::URLType::Ranking, f);
    EXPECT_TRUE(AwaitAll(sim, {slot}));
    return **slot;
  };
  WebForm big;
  big.AddField("top", std::string(4096, '1'));
  PortaResult tooBig = send(big);
  EXPECT_TRUE(tooBig.isError());
  EXPECT_EQ(tooBig.request->responseCode(), 413);
  WebForm top;
  top.AddField("top", 5);
  // The limit is three per minute. If the oversized request had been counted, the third pass of
  // this loop would already fail. As it is, the fourth request of normal size gets 429. Both
  // refusals are transport errors, so callers see them through isError and not as body text.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(send(top).isError());  // the refused big body did not count
  PortaResult limited = send(top);
  EXPECT_TRUE(limited.isError());
  EXPECT_EQ(limited.request->responseCode(), 429);
}

}  // namespace
}  // namespace kelt_test

namespace kelt_test {
namespace {

// The limits are probed from outside: a key of 65 characters and names of 2 and 33 are refused. In
// a domain each label must start with a letter, must not end with a hyphen or hold two in a row,
// and at least one dot is needed.
TEST(ServiceTest, FieldRules) {
  using namespace Kelt::AccountServer;
  for (const char* ok : {"a@b.cd", "o'brien@x.org", "a.b+c@d-e.fg", "x@a.b.c"}) EXPECT_TRUE(IsValidEmail(ok)) << ok;
  for (const char* bad : {"", "a..b@c.de", ".a@b.cd", "a.@b.cd", "a@b", "a@1b.cd", "a@b-.cd", "a@b--c.de",
                          "a|b@c.de", "a b@c.de", "@b.cd", "a@b..cd"})
    EXPECT_FALSE(IsValidEmail(bad)) << bad;
  EXPECT_TRUE(IsValidValueKey("meta.v2_x-1"));
  EXPECT_FALSE(IsValidValueKey(""));
  EXPECT_FALSE(IsValidValueKey(std::string(65, 'k')));
  EXPECT_FALSE(IsValidValueKey("a b"));
  EXPECT_TRUE(IsValidName("a_b 1"));
  EXPECT_FALSE(IsValidName("ab"));
  EXPECT_FALSE(IsValidName(std::string(33, 'a')));
  // The parser returns an optional, so a refusal differs from a real zero. The last value has
  // eleven digits and does not fit a 32-bit integer.
  EXPECT_EQ(ParseNonNegative("12"), 12);
  EXPECT_FALSE(ParseNonNegative("-1"));
  EXPECT_FALSE(ParseNonNegative("1x"));
  EXPECT_FALSE(ParseNonNegative("99999999999"));
}

}  // namespace
}  // namespace kelt_test
