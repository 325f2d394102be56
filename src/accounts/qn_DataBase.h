#pragma once
// The persistent account object: made by the sign-in scene and kept across
// every scene load, it holds the signed-in user's record and is the only
// writer of his progress on the account server (statistics, coins, play
// time, named values). It is also the match flow's account.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "accounts/LoginUserInfo.h"
#include "accounts/PortaRequests.h"
#include "accounts/qn_PortaWebRequest.h"
#include "core/event.h"
#include "match/match_seams.h"
#include "platform/engine/component.h"

namespace Kelt {

class qn_DataBase : public Component, public IMatchAccount {
 public:
  // Found among the device's objects on first use and cached.
  static qn_DataBase* Instance();
  // The instance while a staff account is signed in, else null (staff tools
  // talk for a staff session only; the server refuses the rest anyway).
  static qn_DataBase* StaffInstance();
  // Raised with the record after every confirmed change (per device).
  static qn_Event<const LoginUserInfo&>& OnUpdateData();

  LoginUserInfo LocalUser;
  double StartPlayTime = 0;   // seconds since the device started; 0 = not recorded
  bool isSavingData = false;  // a statistics save is in flight
  int TasksRunning = 0;       // statistics and play-time saves in flight
  bool IsRunningTask() const { return TasksRunning > 0; }

  bool isLogged() const { return isLogged_; }
  bool isGuest() const { return isGuest_; }
  // Play without an account: nothing is saved.
  void SetGuest();
  // The password typed at the last sign-in, for the profile's local check
  // of the current password. Memory only: never stored, logged or sent alone.
  const std::string& CacheAccessToken() const { return cacheAccessToken_; }
  void SetCacheAccessToken(std::string token) { cacheAccessToken_ = std::move(token); }
  // The sign-in session token, sent with every account change. Memory only.
  const std::string& session() const { return session_; }
  // The account settings, or null when the device has none.
  qn_PortaProDataBase* Data() const;

  void Awake() override;
  void OnDestroy() override;

  // Adopts a freshly signed-in record and its session token; schedules the
  // periodic ban check.
  void OnLogin(const LoginUserInfo& info, std::string sessionToken);
  // Back to an empty, signed-out record; cancels the ban check and any coin
  // write not yet sent; clears the staff tag.
  void SignOut();

  // Statistics: with the three values added to the totals first. A save
  // asked while one is in flight goes out after it, with the totals then.
  RoutineHandle SaveData();
  RoutineHandle SaveData(int score, int kills, int deaths);

  // Coins. Every write sends a new total computed from the last confirmed
  // one, one write at a time, so no earning is lost and no debit undone.
  void SaveNewCoins(int newCoins);
  void SavenAllCoins(int coins);
  bool SubtractCoins(int coins);
  // The wallet once the queued coin writes are confirmed.
  int ProjectedCoins() const;

  // Buys one item: the server checks the price against its own list and
  // the wallet, charges it and stores the purchase list with the item
  // appended; the record's wallet and purchases change only on its "done".
  // Purchases share the coin writes' queue: a wallet total is always
  // computed after the debits before it, so no write undoes a purchase.
  // The callback runs once, in every case (also when nothing was sent).
  enum class PurchaseResult { Done, Refused, Failed };
  void Purchase(qn_ShopPurchase item, int price, std::function<void(PurchaseResult)> done);

  // Play time: RecordTime marks the start of play; StopAndSaveTime saves the
  // whole seconds since the mark and moves the mark past them.
  void RecordTime();
  void StopAndSaveTime();

  // A named per-user text on the server; the callback runs in every case.
  void SaveValue(std::string key, std::string value, std::function<void()> callback = {});
  void SaveUserMetaData(std::function<void()> callback = {});

  // The password change of this account; it asks for a new remembered
  // sign-in when this device keeps one.
  Porta::ChangePasswordRequest PasswordChange(std::string password, std::string newPassword) const;
  // After the server took a password change: the cached password and what
  // is remembered (the reply "success|<token>" carries the next token).
  void OnPasswordChanged(std::string newPassword, std::string_view reply);

  // MD5 of the login name and the secret (the shop's "hash").
  std::string GetUserTokenComplete() const;
  void FireUpdateData();
  // One ban check: a ban found stops the checks, signs out and loads the
  // sign-in scene, once.
  void BanComprobation();

  // The match flow's account.
  bool isSignedIn() const override { return CanSave(); }
  int lifetimeScore() const override { return LocalUser.Score; }
  void SaveStatistics(int score, int kills, int deaths) override { SaveData(score, kills, deaths); }
  // Seconds the match flow has already measured: they move the play mark too,
  // so StopAndSaveTime never sends them again.
  void SavePlayTime(int seconds) override;
  void AddCoins(int coins) override { SaveNewCoins(coins); }
  bool hasPendingSaves() const override;

  static constexpr const char* kBanCheck = "BanComprobation";

 private:
  struct CoinWrite {
    enum class Kind { Add, Set, Subtract, Purchase } kind;
    int amount;  // a purchase: its price
    qn_ShopPurchase item{};
    std::function<void(PurchaseResult)> done;
  };

  bool CanSave() const;
  qn_PortaWebRequest& Web();
  RoutineHandle StartStatisticsSave();
  void SendPlayTime(int seconds);
  void QueueCoins(CoinWrite write);
  void SendNextCoins();
  void SendPurchase(CoinWrite write);
  // Forgets the writes not yet sent; their purchases report Failed.
  void DropCoinWrites();
  void AddStaffTag();
  void ClearStaffTag();

  bool isLogged_ = false;
  bool isGuest_ = false;
  std::string cacheAccessToken_;
  std::string session_;
  std::uint64_t signIn_ = 0;  // changes at every sign-in and sign-out; stale replies are ignored
  bool statisticsQueued_ = false;
  std::deque<CoinWrite> coinWrites_;
  bool coinWriteInFlight_ = false;
  bool banCheckInFlight_ = false;
  bool banFound_ = false;
  std::string addedStaffName_;  // the staff entry this account added to the game data
  std::unique_ptr<qn_PortaWebRequest> web_;
};

}  // namespace Kelt
