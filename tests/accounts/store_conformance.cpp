/*
 * Checks accounts, sessions, single-use keys, match results, purchases, staff actions, tickets,
 * ranking and rate counters purely through the AccountStore interface. Each test fills the store
 * its fixture opened, mostly through Make and Create, then checks the outcomes of calls and what
 * later reads return, so that a refused write is also seen to change nothing. Times are passed in
 * as plain numbers instead of being read from a clock, which makes expiry exact. Three tests write
 * from several threads at once to show that no update is lost or applied twice.
 */
#include "store_conformance.h"

#include <atomic>
#include <thread>
#include <vector>

namespace kelt_test {
namespace {

using namespace Kelt::AccountServer;

NewAccount Make(const std::string& name, const std::string& nick, const std::string& email = "", int coins = 100) {
  NewAccount a;
  a.name = name;
  a.nick = nick;
  a.email = email;
  a.passwordHash = "h-" + name;
  a.coins = coins;
  a.ip = "10.0.0.1";
  a.now = 1000;
  return a;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failure
// the test therefore goes on with whatever id the result holds.
std::int64_t Create(AccountStore& s, const NewAccount& a) {
  auto r = s.CreateAccount(a);
  EXPECT_TRUE(r.ok()) << r.detail;
  return r.id;
}

TEST_P(StoreConformance, AccountsAreFoundByIdAndByNameInAnyCase) {
  auto id = Create(*store, Make("Alice", "Ali", "a@x.org", 250));
  auto byName = store->FindByName("aLiCe");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->id, id);
  // The lookup ignores case, but the name keeps the spelling it was created with.
  EXPECT_EQ(byName->name, "Alice");
  EXPECT_EQ(byName->coins, 250);
  // One sum covers the four counters, which all start at zero.
  EXPECT_EQ(byName->kills + byName->deaths + byName->score + byName->playTime, 0);
  EXPECT_TRUE(byName->active);
  EXPECT_EQ(store->FindById(id)->nick, "Ali");
  EXPECT_FALSE(store->FindByName("bob"));
  EXPECT_FALSE(store->FindById(id + 100));
}

TEST_P(StoreConformance, NamesNicksAndEmailsAreUniqueRegardlessOfCase) {
  Create(*store, Make("Alice", "Ali", "a@x.org"));
  struct Case { NewAccount a; const char* what; };
  // Each case clashes with Alice in one field only, so the detail must name exactly that field.
  // Bob and Bobby are refused here and created further down, which also shows that a refused
  // account does not keep its name or nick reserved.
  const Case cases[] = {{Make("ALICE", "Other"), "name"},
                        {Make("Bob", "ali"), "nick"},
                        {Make("Bob", "Bobby", "A@X.org"), "email"}};
  for (const auto& c : cases) {
    auto r = store->CreateAccount(c.a);
    EXPECT_EQ(r.outcome, Outcome::Conflict) << c.what;
    EXPECT_EQ(r.detail, c.what);
  }
  // No e-mail is no conflict.
  Create(*store, Make("Carl", "Carly"));
  // Dora is the second account with an empty e-mail. A plain unique rule that treated the empty
  // text as a value would refuse her after Carl.
  Create(*store, Make("Dora", "Dory"));
  // A nick change runs into the same constraint.
  auto bob = Create(*store, Make("Bob", "Bobby"));
  EXPECT_EQ(store->SetNick(bob, "ALI").outcome, Outcome::Conflict);
  // The refused change must leave the old nick in place.
  EXPECT_EQ(store->FindById(bob)->nick, "Bobby");
}

TEST_P(StoreConformance, SessionsExpireAndPasswordChangesEndOtherSessions) {
  auto id = Create(*store, Make("Alice", "Ali"));
  ASSERT_TRUE(store->CreateSession(id, "s1", 1000, 2000, "1.2.3.4").ok());
  ASSERT_TRUE(store->CreateSession(id, "s2", 1000, 2000, "1.2.3.4").ok());
  EXPECT_EQ(store->FindByName("Alice")->ip, "1.2.3.4");
  EXPECT_EQ(store->FindByName("Alice")->lastLogin, 1000);
  ASSERT_TRUE(store->FindSession("s1", 1500));
  EXPECT_EQ(store->FindSession("s1", 1500)->accountId, id);
  // The expiry time itself is already too late: the session is found at 1500 and gone at exactly
  // 2000.
  EXPECT_FALSE(store->FindSession("s1", 2000));  // expired
  EXPECT_FALSE(store->FindSession("nope", 1500));

  // The second argument is the hash the caller believes is current. "stale" does not match
  // "h-Alice", so nothing changes, and of two changes that start from the same old password only
  // the first can succeed.
  EXPECT_EQ(store->SetPassword(id, "stale", "new", "s1").outcome, Outcome::Conflict);
  ASSERT_TRUE(store->SetPassword(id, "h-Alice", "new", "s1").ok());
  // The last argument names the session to keep, so s1 survives and s2 ends, though both would
  // have run until 2000.
  EXPECT_TRUE(store->FindSession("s1", 1500));
  EXPECT_FALSE(store->FindSession("s2", 1500));
  EXPECT_EQ(store->FindById(id)->passwordHash, "new");
}

TEST_P(StoreConformance, RememberedSignInsAreSingleUseOwnAccountAndEndWithThePassword) {
  auto alice = Create(*store, Make("Alice", "Ali", "a@x.org"));
  auto bob = Create(*store, Make("Bob", "Bobby"));
  ASSERT_TRUE(store->CreateRememberToken(alice, "r1", 1000, 2000).ok());
  // This one stays unused until the password changes, so its refusal later cannot be put down to
  // an earlier use.
  ASSERT_TRUE(store->CreateRememberToken(alice, "r2", 1000, 2000).ok());
  EXPECT_EQ(store->TakeRememberToken(bob, "r1", 1500).outcome, Outcome::NotFound);  // another account's
  EXPECT_EQ(store->TakeRememberToken(alice, "r1", 2000).outcome, Outcome::NotFound);  // expired
  ASSERT_TRUE(store->CreateRememberToken(alice, "r3", 1000, 9000).ok());
  ASSERT_TRUE(store->TakeRememberToken(alice, "r3", 1500).ok());
  EXPECT_EQ(store->TakeRememberToken(alice, "r3", 1500).outcome, Outcome::NotFound);  // used

  // The empty last argument names no session to keep. Remembered sign-ins end in any case: r2
  // would still be in time at 1500.
  ASSERT_TRUE(store->SetPassword(alice, "h-Alice", "new", "").ok());
  EXPECT_EQ(store->TakeRememberToken(alice, "r2", 1500).outcome, Outcome::NotFound);
  ASSERT_TRUE(store->CreateRememberToken(alice, "r4", 1000, 9000).ok());
  ASSERT_TRUE(store->StoreResetKey(alice, "k1", 9000, {"a@x.org", "reset", "key"}).ok());
  ASSERT_TRUE(store->ConsumeResetKey(alice, "k1", 1500, "p2").ok());
  // r4 was good until 9000, so only the reset by key can have ended it.
  EXPECT_EQ(store->TakeRememberToken(alice, "r4", 1500).outcome, Outcome::NotFound);
}

TEST_P(StoreConformance, ResetKeysAreSingleUseAndExpire) {
  auto id = Create(*store, Make("Alice", "Ali", "a@x.org"));
  // Runs until 9000, so when it is missing at 1500 below, the reset has ended it and not its age.
  store->CreateSession(id, "s1", 1000, 9000, "");
  ASSERT_TRUE(store->StoreResetKey(id, "k1", 2000, {"a@x.org", "reset", "key"}).ok());
  EXPECT_EQ(store->ConsumeResetKey(id, "wrong", 1500, "p2").outcome, Outcome::Refused);
  EXPECT_EQ(store->ConsumeResetKey(id, "k1", 2000, "p2").outcome, Outcome::Refused);  // expired
  ASSERT_TRUE(store->StoreResetKey(id, "k2", 3000, {"a@x.org", "reset", "key"}).ok());
  // At 1500 k1 would still be in time, so the refusal can only come from k2 having taken its
  // place. An account has one valid reset key at a time.
  EXPECT_EQ(store->ConsumeResetKey(id, "k1", 1500, "p2").outcome, Outcome::Refused);  // replaced
  ASSERT_TRUE(store->ConsumeResetKey(id, "k2", 1500, "p2").ok());
  EXPECT_EQ(store->ConsumeResetKey(id, "k2", 1500, "p3").outcome, Outcome::Refused);  // used
  EXPECT_EQ(store->FindById(id)->passwordHash, "p2");
  EXPECT_FALSE(store->FindSession("s1", 1500));
  // One mail for each of the two stored keys; using a key, or failing to, queues none.
  EXPECT_EQ(store->Outbox().size(), 2u);
}

TEST_P(StoreConformance, AccountChangesApplyAndRefuseBannedAccounts) {
  auto id = Create(*store, Make("Alice", "Ali"));
  auto staff = Create(*store, Make("Mod", "Moddy"));
  ASSERT_TRUE(store->SetStats(id, 5, 3, 900).ok());
  ASSERT_TRUE(store->AddPlayTime(id, 60).ok());
  // 60 + 2147483647 does not fit a signed 32-bit integer, so the total has to stop at 2147483647
  // instead of turning negative.
  ASSERT_TRUE(store->AddPlayTime(id, 2147483647).ok());  // saturates
  ASSERT_TRUE(store->SetFriends(id, "a/b").ok());
  ASSERT_TRUE(store->SetCoins(id, 77).ok());
  ASSERT_TRUE(store->SetValue(id, "meta", "{\"x\":1}").ok());
  // A second write to the same key replaces the first. The value is then read back both as the
  // account's meta field and through GetValue.
  ASSERT_TRUE(store->SetValue(id, "meta", "{\"x\":2}").ok());
  auto a = store->FindById(id);
  EXPECT_EQ(a->kills, 5);
  EXPECT_EQ(a->score, 900);
  EXPECT_EQ(a->playTime, 2147483647);
  EXPECT_EQ(a->friends, "a/b");
  EXPECT_EQ(a->coins, 77);
  EXPECT_EQ(a->meta, "{\"x\":2}");
  EXPECT_EQ(store->GetValue(id, "meta"), "{\"x\":2}");
  EXPECT_FALSE(store->GetValue(id, "other"));
  // An unknown id has to be reported, not passed over as an update that touched no rows.
  EXPECT_EQ(store->SetCoins(id + 99, 1).outcome, Outcome::NotFound);

  ASSERT_TRUE(store->Ban(staff, id, "cheating", "Moddy", 1100).ok());
  // A banned account is answered as if it did not exist. The reads below show that the refused
  // writes left the 77 coins and 5 kills from before the ban.
  EXPECT_EQ(store->SetStats(id, 9, 9, 9).outcome, Outcome::NotFound);
  EXPECT_FALSE(store->SetCoins(id, 1).ok());
  EXPECT_FALSE(store->SetValue(id, "meta", "{}").ok());
  EXPECT_FALSE(store->Purchase(id, "", "0,1-", 1).ok());
  EXPECT_EQ(store->FindById(id)->coins, 77);
  EXPECT_EQ(store->FindById(id)->kills, 5);
}

// A room server's report may arrive twice (a retry after a lost answer):
// each match adds to an account once, and a refused one leaves no record
// that would swallow a later good one.
TEST_P(StoreConformance, MatchResultsAddOncePerMatchAndAccount) {
  auto id = Create(*store, Make("Alice", "Ali", "", 10));
  auto other = Create(*store, Make("Bob", "Bobby"));
  auto staff = Create(*store, Make("Mod", "Moddy"));
  ASSERT_TRUE(store->SetStats(id, 1, 2, 300).ok());
  // After the id come kills, deaths, score, play time and coins. Applied twice to Alice's 1 kill,
  // 2 deaths, 300 score and 10 coins, it gives 1 + 4 + 4 = 9 kills, 2 + 1 + 1 = 4 deaths, 300 +
  // 500 + 500 = 1300 score, 120 play time and 14 coins.
  const MatchResult r{id, 4, 1, 500, 60, 2};
  ASSERT_TRUE(store->AddMatchResult("room-a/m-1", r, 5000).ok());
  // The report time differs and it is still a repeat: a result is known by its match and account,
  // not by when it arrived.
  EXPECT_EQ(store->AddMatchResult("room-a/m-1", r, 5001).outcome, Outcome::Conflict);
  ASSERT_TRUE(store->AddMatchResult("room-a/m-2", r, 5002).ok());
  ASSERT_TRUE(store->AddMatchResult("room-a/m-1", {other, 1, 0, 50, 10, 0}, 5003).ok());  // same match, other member
  auto a = store->FindById(id);
  EXPECT_EQ(a->kills, 9);
  EXPECT_EQ(a->deaths, 4);
  EXPECT_EQ(a->score, 1300);
  EXPECT_EQ(a->playTime, 120);
  EXPECT_EQ(a->coins, 14);
  EXPECT_EQ(store->FindById(other)->kills, 1);

  // Totals saturate rather than wrap.
  ASSERT_TRUE(store->AddMatchResult("room-a/m-3", {id, 0, 0, 2147483647, 2147483647, 2147483647}, 5004).ok());
  // The score stood at 1300 and the coins at 14, so adding the largest 32-bit value to either
  // would overflow without the limit.
  a = store->FindById(id);
  EXPECT_EQ(a->score, 2147483647);
  EXPECT_EQ(a->coins, 2147483647);

  // Unknown and banned accounts: nothing recorded, so nothing is swallowed.
  EXPECT_EQ(store->AddMatchResult("room-a/m-4", {id + 99, 1, 1, 1, 1, 1}, 5005).outcome, Outcome::NotFound);
  ASSERT_TRUE(store->Ban(staff, other, "cheating", "Moddy", 5006).ok());
  EXPECT_EQ(store->AddMatchResult("room-a/m-4", {other, 1, 1, 1, 1, 1}, 5007).outcome, Outcome::NotFound);
  ASSERT_TRUE(store->Unban(staff, other, 5008).ok());
  // The same match was refused while the account was banned. It succeeds now only if that refusal
  // stored no record of the match, and the kills then go from 1 to 2.
  EXPECT_TRUE(store->AddMatchResult("room-a/m-4", {other, 1, 1, 1, 1, 1}, 5009).ok());
  EXPECT_EQ(store->FindById(other)->kills, 2);
}

TEST_P(StoreConformance, PurchaseIsOneConditionalDebit) {
  auto id = Create(*store, Make("Alice", "Ali", "", 100));
  // The second argument is the purchase line the caller last saw, the third is the line to store,
  // and the fourth is the price. 150 is more than the 100 coins held, so neither coins nor line
  // may change.
  EXPECT_EQ(store->Purchase(id, "", "0,1-", 150).outcome, Outcome::Refused);  // too dear
  ASSERT_TRUE(store->Purchase(id, "", "0,1-", 60).ok());
  // The 40 coins left would cover the price of 10. It is refused because the caller still expects
  // an empty line while "0,1-" is stored, and writing "0,2-" would wipe out the first purchase.
  EXPECT_EQ(store->Purchase(id, "", "0,2-", 10).outcome, Outcome::Refused);  // stale line
  auto a = store->FindById(id);
  EXPECT_EQ(a->coins, 40);
  EXPECT_EQ(a->purchases, "0,1-");
}

TEST_P(StoreConformance, ConcurrentPurchasesWithCoinsForOneSucceedOnce) {
  auto id = Create(*store, Make("Alice", "Ali", "", 100));
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  // All eight expect an empty line and pay the full 100. The first to succeed changes both the
  // line and the balance, so the other seven must fail, whichever of the two is checked first.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      if (store->Purchase(id, "", "0," + std::to_string(i) + "-", 100).ok()) ++ok;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(store->FindById(id)->coins, 0);
}

TEST_P(StoreConformance, ConcurrentPlayTimeAddsLoseNothing) {
  auto id = Create(*store, Make("Alice", "Ali"));
  std::vector<std::thread> threads;
  // 4 threads times 25 adds of 3 make 300. A backend that reads the total and writes it back in
  // separate steps would lose some of them.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) EXPECT_TRUE(store->AddPlayTime(id, 3).ok());
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(store->FindById(id)->playTime, 300);
}

// Writes that arrive together (and may share a transaction): each is
// answered by its own outcome, and a refused or conflicting one takes
// nothing of the others with it.
TEST_P(StoreConformance, ConcurrentWritesAreAnsweredOneByOne) {
  auto id = Create(*store, Make("Alice", "Ali", "", 0));
  std::atomic<int> created{0}, conflicts{0}, refused{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      // Threads i and i + 8 ask for the same name but different nicks, so the name alone can
      // conflict. With k = 1, threads 3 and 11 both want U11, with nicks N19 and N27.
      for (int k = 0; k < 5; ++k) {
        // Two threads race for each name: one creates it, one conflicts.
        auto r = store->CreateAccount(Make("U" + std::to_string(k * 8 + i % 8), "N" + std::to_string(k * 16 + i)));
        if (r.ok()) ++created;
        else if (r.outcome == Outcome::Conflict) ++conflicts;
        // This add falls between a create that may conflict and a purchase that is refused. If
        // undoing either of those took it along, the total would end below 80.
        EXPECT_TRUE(store->AddPlayTime(id, 1).ok());
        // Alice has no coins: every purchase is refused, and undone alone.
        if (store->Purchase(id, "", "0,1-", 10).outcome == Outcome::Refused) ++refused;
      }
    });
  for (auto& t : threads) t.join();
  // 16 threads times 5 rounds make 80 attempts on 40 names, U0 to U39, so each name is won once
  // and lost once.
  EXPECT_EQ(created.load(), 40);
  EXPECT_EQ(conflicts.load(), 40);
  EXPECT_EQ(refused.load(), 80);
  for (int n = 0; n < 40; ++n) EXPECT_TRUE(store->FindByName("U" + std::to_string(n))) << n;
  auto a = store->FindById(id);
  EXPECT_EQ(a->playTime, 80);
  EXPECT_EQ(a->coins, 0);
  EXPECT_EQ(a->purchases, "");
}

TEST_P(StoreConformance, StaffActionsAreRecordedAndBanListFollows) {
  auto admin = Create(*store, Make("Root", "Rooty"));
  auto a = Create(*store, Make("Alice", "Ali"));
  // The name is matched in any case, since the account was created as "Root".
  EXPECT_EQ(store->GrantAdmin("root").outcome, Outcome::Ok);
  EXPECT_EQ(store->GrantAdmin("ghost").outcome, Outcome::NotFound);
  EXPECT_EQ(store->FindById(admin)->status, Admin);
  EXPECT_TRUE(store->BanList().empty());

  ASSERT_TRUE(store->Ban(admin, a, "spam", "Rooty", 1).ok());
  // Either spelling is enough here, so a backend may match the exact name or ignore case.
  EXPECT_TRUE(store->IsBanned("ALICE") || store->IsBanned("Alice"));
  auto list = store->BanList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].user, "Alice");
  EXPECT_EQ(list[0].reason, "spam");
  // Ban is given no address. This one comes from the account itself, as Make set it.
  EXPECT_EQ(list[0].ip, "10.0.0.1");
  EXPECT_EQ(list[0].bannedBy, "Rooty");
  EXPECT_EQ(store->FindById(a)->status, Banned);

  ASSERT_TRUE(store->Unban(admin, a, 2).ok());
  EXPECT_TRUE(store->BanList().empty());
  EXPECT_EQ(store->FindById(a)->status, NormalUser);
  ASSERT_TRUE(store->SetStatus(admin, a, Moderator, 3).ok());
  EXPECT_EQ(store->FindById(a)->status, Moderator);
  EXPECT_EQ(store->Ban(admin, a + 50, "x", "Rooty", 4).outcome, Outcome::NotFound);
  // Counts the ban, the unban and the status change. Neither the admin grant nor the ban of an
  // unknown account adds to it.
  EXPECT_EQ(store->StaffActionCount(admin), 3);
}

TEST_P(StoreConformance, OneOpenTicketPerAccount) {
  auto a = Create(*store, Make("Alice", "Ali"));
  auto staff = Create(*store, Make("Root", "Rooty"));
  auto t1 = store->CreateTicket(a, "Help", "It broke", 1);
  ASSERT_TRUE(t1.ok());
  EXPECT_EQ(store->CreateTicket(a, "Again", "Still", 2).outcome, Outcome::Conflict);
  ASSERT_EQ(store->UnansweredTickets().size(), 1u);
  // The author shown is the nick, not the account name.
  EXPECT_EQ(store->UnansweredTickets()[0].author, "Ali");

  ASSERT_TRUE(store->AnswerTicket(staff, t1.id, "Fixed", 3).ok());
  EXPECT_TRUE(store->UnansweredTickets().empty());
  // An answered ticket leaves the staff's list but stays open, with its reply, until the player
  // closes it.
  EXPECT_EQ(store->OpenTicketOf(a)->reply, "Fixed");
  EXPECT_EQ(store->CloseTicket(staff, t1.id).outcome, Outcome::NotFound);  // not the owner
  ASSERT_TRUE(store->CloseTicket(a, t1.id).ok());
  EXPECT_FALSE(store->OpenTicketOf(a));
  // A closed ticket can no longer be answered, and closing it is what lets the player open
  // another.
  EXPECT_EQ(store->AnswerTicket(staff, t1.id, "late", 4).outcome, Outcome::NotFound);
  EXPECT_TRUE(store->CreateTicket(a, "New", "Another", 5).ok());
}

TEST_P(StoreConformance, RankingTotalsAndVerification) {
  auto a = Create(*store, Make("Alice", "Ali"));
  auto b = Create(*store, Make("Bob", "Bobby"));
  auto c = Create(*store, Make("Carl", "Carly"));
  auto pending = Make("Dora", "Dory");
  pending.active = false;
  pending.verifyTokenHash = "vt";
  // The mail is handed over with the account, so creating the account also queues it; the outbox
  // count below depends on this.
  pending.mail = Mail{"d@x.org", "verify", "link"};
  auto d = Create(*store, pending);
  store->SetStats(a, 1, 0, 50);
  store->SetStats(b, 5, 0, 90);
  store->SetStats(c, 9, 0, 90);
  // Dora has the highest score, so she would head the ranking if unverified accounts were let in.
  store->SetStats(d, 0, 0, 999);
  store->SetStatus(b, a, Banned, 1);
  store->AddPlayTime(b, 100);
  store->CreateSession(c, "s", 5000, 9000, "");

  auto rows = store->Ranking(10);
  ASSERT_EQ(rows.size(), 2u);  // banned and unverified left out
  EXPECT_EQ(rows[0].name, "Carl");  // same score: more kills first
  EXPECT_EQ(rows[1].name, "Bob");
  EXPECT_EQ(store->Ranking(1).size(), 1u);

  auto t = store->CountTotals(4000);
  // The total still includes the banned and the unverified account, unlike the ranking.
  EXPECT_EQ(t.accounts, 4);
  // Only Carl has signed in since 4000, at 5000.
  EXPECT_EQ(t.recent, 1);
  EXPECT_EQ(t.banned, 1);
  EXPECT_EQ(t.playTime, 100);

  EXPECT_EQ(store->Outbox().size(), 1u);
  EXPECT_EQ(store->Verify("wrong").outcome, Outcome::NotFound);
  ASSERT_TRUE(store->Verify("vt").ok());
  EXPECT_TRUE(store->FindById(d)->active);
  // The token works once; after that it is as unknown as a wrong one.
  EXPECT_EQ(store->Verify("vt").outcome, Outcome::NotFound);
}

TEST_P(StoreConformance, RateCountersAddUpPerKeyAndWindow) {
  using Totals = std::unordered_map<std::string, std::int64_t>;
  // Saving no counts is a plain read of the window's totals.
  EXPECT_EQ(store->SyncRateCounters(10, {}), Totals{});
  // The reply holds every key of the window, not just those sent: below, ip:b comes back although
  // only ip:a is saved.
  EXPECT_EQ(store->SyncRateCounters(10, {{"ip:a", 3}, {"ip:b", 1}}), (Totals{{"ip:a", 3}, {"ip:b", 1}}));
  // Another process adds its own; each save returns the sum.
  EXPECT_EQ(store->SyncRateCounters(10, {{"ip:a", 2}}), (Totals{{"ip:a", 5}, {"ip:b", 1}}));
  // A new window starts from nothing and forgets the old one.
  EXPECT_EQ(store->SyncRateCounters(11, {{"ip:a", 1}}), (Totals{{"ip:a", 1}}));
  // Going back to window 10 finds nothing, since saving to 11 dropped its counts.
  EXPECT_EQ(store->SyncRateCounters(10, {}), Totals{});
}

}  // namespace
}  // namespace kelt_test
