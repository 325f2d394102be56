/*
 * Keeps the signed-in account's record in step with the account server. Saves go out as requests
 * with the session token, and a confirmed change to the record is announced through OnUpdateData.
 * The object outlives a single sign-in, so reply handlers compare the signIn_ they captured with
 * the present one before they touch the record. Statistics go out one request at a time, and coin
 * writes and purchases share one queue. OnLogin has to come before saves, since CanSave turns away
 * guests and signed-out records.
 */
#include "accounts/qn_DataBase.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "accounts/PortaReply.h"
#include "accounts/PortaRequests.h"
#include "accounts/qn_DataBaseUtils.h"
#include "progression/qn_ShopData.h"
#include "core/game_data.h"
#include "progression/qn_LevelManager.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DataBase);

namespace {

DeviceStatic<qn_Event<const LoginUserInfo&>> s_onUpdateData;
DeviceStatic<Ref<qn_DataBase>> s_instance;

// Finds the token anywhere in the reply text, so extra text around it does no harm; a result
// without a request never matches.
bool Contains(const PortaResult& r, std::string_view token) {
  return r.request && r.request->text().find(token) != std::string::npos;
}
std::string Body(const PortaResult& r) { return r.request ? r.request->text() : std::string(); }

}  // namespace

// The search is made only while the cached reference is empty. A search that finds nothing is
// repeated at the next call, and the caller gets null.
qn_DataBase* qn_DataBase::Instance() {
  Ref<qn_DataBase>& r = *s_instance;
  if (!r) {
    r = FindObjectOfType<qn_DataBase>(true);
    if (r) Debug::Log("Database instance found");
  }
  return r.get();
}

qn_DataBase* qn_DataBase::StaffInstance() {
  qn_DataBase* db = Instance();
  return db && db->isSignedIn() && db->LocalUser.isStaff() ? db : nullptr;
}

qn_Event<const LoginUserInfo&>& qn_DataBase::OnUpdateData() { return *s_onUpdateData; }

qn_PortaProDataBase* qn_DataBase::Data() const { return qn_PortaProDataBase::Instance(); }

void qn_DataBase::Awake() {
  if (!transform().parent()) DontDestroyOnLoad(gameObject());
  MatchAccount::Set(this);
}

void qn_DataBase::OnDestroy() {
  // Only its own registration is withdrawn, so the late destruction of one instance cannot unhook
  // another that registered after it.
  if (MatchAccount::Current() == this) MatchAccount::Set(nullptr);
}

qn_PortaWebRequest& qn_DataBase::Web() {
  if (!web_) web_ = std::make_unique<qn_PortaWebRequest>(*this);
  return *web_;
}

// The common condition for saves, and also what isSignedIn tells the match flow: a guest counts as
// not signed in. The login name is required because requests identify the account by it.
bool qn_DataBase::CanSave() const { return isLogged_ && !isGuest_ && !LocalUser.LoginName.empty(); }

void qn_DataBase::SetGuest() {
  isGuest_ = true;
  isLogged_ = false;
}

// --- signing in and out ----------------------------------------------------

void qn_DataBase::OnLogin(const LoginUserInfo& info, std::string sessionToken) {
  // Has to run while addedStaffName_ still holds the previous account's nick; AddStaffTag below
  // may overwrite it.
  ClearStaffTag();
  // From here on, replies to requests of the earlier sign-in no longer match and leave the new
  // record alone.
  ++signIn_;
  isLogged_ = true;
  LocalUser = info;
  isGuest_ = false;
  session_ = std::move(sessionToken);
  statisticsQueued_ = false;
  // Callbacks of dropped purchases run inside this call, when LocalUser already holds the new
  // record.
  DropCoinWrites();
  banFound_ = false;
  // One schedule per sign-in, however often the player signs in.
  CancelInvoke(kBanCheck);
  if (const qn_PortaProDataBase* data = Data(); data && data->BanComprobationInMid) {
    // A setting below 1 counts as 1. The value serves as first delay and as interval, so the
    // sign-in itself triggers no check.
    const float every = static_cast<float>(std::max(1, data->CheckBanEach));
    InvokeRepeating(kBanCheck, every, every, [this] { BanComprobation(); });
  }
  if (LocalUser.isStaff()) AddStaffTag();
}

void qn_DataBase::SignOut() {
  ++signIn_;
  LocalUser = LoginUserInfo{};
  isLogged_ = false;
  isGuest_ = false;
  cacheAccessToken_.clear();
  session_.clear();
  statisticsQueued_ = false;
  // Comes after isLogged_ is cleared: a purchase callback that tries to buy again is then answered
  // Refused instead of filling the queue anew.
  DropCoinWrites();
  CancelInvoke(kBanCheck);
  ClearStaffTag();
}

void qn_DataBase::AddStaffTag() {
  qn_GameData& gd = qn_GameData::Instance();
  // A nick already listed gets no second entry. Returning here leaves addedStaffName_ empty, so
  // ClearStaffTag will not remove an entry this account did not add.
  for (const auto& entry : gd.GameTeam)
    if (entry.UserName == LocalUser.NickName) return;
  GameTeamInfo tag;
  tag.UserName = LocalUser.NickName;
  const bool admin = LocalUser.UserStatus == LoginUserInfo::Status::Admin;
  tag.m_Role = admin ? Role::Admin : Role::Moderator;
  tag.m_Color = admin ? Vector4{1.f, 0.f, 0.f, 1.f} : Vector4{0.f, 0.f, 1.f, 1.f};
  gd.GameTeam.push_back(tag);
  gd.CurrentTeamUser = tag;
  addedStaffName_ = tag.UserName;
}

void qn_DataBase::ClearStaffTag() {
  if (addedStaffName_.empty()) return;
  qn_GameData& gd = qn_GameData::Instance();
  // Only the entry this account added: it has no password digest, and left
  // behind it would reserve the nick for a password nobody can give.
  auto& team = gd.GameTeam;
  team.erase(std::remove_if(team.begin(), team.end(),
                            [&](const GameTeamInfo& e) { return e.UserName == addedStaffName_ && e.PasswordDigest.empty(); }),
             team.end());
  if (gd.CurrentTeamUser && gd.CurrentTeamUser->UserName == addedStaffName_) gd.CurrentTeamUser.reset();
  addedStaffName_.clear();
}

// --- statistics --------------------------------------------------------------

RoutineHandle qn_DataBase::SaveData(int score, int kills, int deaths) {
  if (!CanSave()) return {};
  // The local totals grow before anything is sent. The request carries totals, not differences, so
  // what a failed save missed goes out with the next one.
  LocalUser.SetNewData(score, kills, deaths);
  return StartStatisticsSave();
}

RoutineHandle qn_DataBase::SaveData() {
  if (!CanSave()) return {};
  return StartStatisticsSave();
}

// Sends the record's present totals. An empty handle means that this call started no request,
// either for lack of settings or because a save is still running.
RoutineHandle qn_DataBase::StartStatisticsSave() {
  qn_PortaProDataBase* data = Data();
  if (!data) return {};
  // A flag is enough, not a count: three calls during one save lead to a single follow-up, which
  // reads the totals when it starts.
  if (isSavingData) {
    // The totals are already in the record; they go out once this save ends.
    statisticsQueued_ = true;
    return {};
  }
  ++TasksRunning;
  isSavingData = true;
  Porta::SaveStatsRequest r;
  r.kills = LocalUser.Kills;
  r.deaths = LocalUser.Deaths;
  r.score = LocalUser.Score;
  r.name = LocalUser.LoginName;
  r.session = session_;
  const std::uint64_t signIn = signIn_;
  return Web().Send(*data, r, [this, signIn](PortaResult res) {
    if (res.isError()) {
      res.PrintError();
    } else if (Contains(res, "success")) {
      Debug::Log("<color=green>User data save!</color>");
      // After a change of account the reply speaks of another record, so neither the level check
      // nor the event may run.
      if (signIn == signIn_) {
        qn_LevelManager::Instance().Check(LocalUser.Score);
        FireUpdateData();
      }
    } else {
      Debug::Log(Body(res));
    }
    // Reached on success, refusal and error alike. Without this release later saves would only be
    // queued and IsRunningTask would stay true.
    --TasksRunning;
    isSavingData = false;
    if (statisticsQueued_) {
      // Lowered before the restart, otherwise the follow-up would start yet another save when it
      // ends.
      statisticsQueued_ = false;
      if (signIn == signIn_ && CanSave()) StartStatisticsSave();
    }
  });
}

// --- coins -------------------------------------------------------------------

void qn_DataBase::SaveNewCoins(int newCoins) {
  // Only gains pass here; debits go through SubtractCoins, which checks the balance first.
  if (newCoins <= 0 || !CanSave()) return;
  QueueCoins({CoinWrite::Kind::Add, newCoins, {}, {}});
}

void qn_DataBase::SavenAllCoins(int coins) {
  if (!CanSave()) return;
  QueueCoins({CoinWrite::Kind::Set, coins, {}, {}});
}

bool qn_DataBase::SubtractCoins(int coins) {
  if (!CanSave()) return false;
  // Tested against the wallet with the waiting writes applied: with 100 confirmed and 80 waiting
  // to be subtracted, 20 remain and a debit of 30 is refused. The sum is made in 64 bits so it
  // cannot overflow. A true result means queued, not yet saved.
  if (static_cast<long long>(ProjectedCoins()) - coins < 0) {
    Debug::LogWarning("User wallet can't be negative, coins will not be saved!.");
    return false;
  }
  QueueCoins({CoinWrite::Kind::Subtract, coins, {}, {}});
  return true;
}

namespace {
// Takes CoinWrite::Kind as its number, so the cases depend on the enum's order: 0 is Add, 1 is
// Set. Subtract and Purchase both land in the default, as a purchase's amount is its price.
long long Apply(long long total, int kind, int amount) {
  switch (kind) {
    case 0: return total + amount;
    case 1: return amount;
    default: return total - amount;
  }
}
}  // namespace

int qn_DataBase::ProjectedCoins() const {
  long long total = LocalUser.Coins;
  // Replays the waiting writes in order: 100 confirmed with Add 50, Set 30 and Subtract 10 gives
  // 20. The order matters, because a Set discards what came before it.
  for (const auto& w : coinWrites_) total = Apply(total, static_cast<int>(w.kind), w.amount);
  return static_cast<int>(std::clamp<long long>(total, INT_MIN, INT_MAX));
}

void qn_DataBase::QueueCoins(CoinWrite write) {
  coinWrites_.push_back(write);
  SendNextCoins();
}

void qn_DataBase::SendNextCoins() {
  qn_PortaProDataBase* data = Data();
  // The loop only runs on past writes that are settled without a request. Once one is in flight it
  // stops, and the reply handler calls this method again for the rest. Without settings the writes
  // stay queued.
  while (!coinWriteInFlight_ && !coinWrites_.empty() && data) {
    CoinWrite w = std::move(coinWrites_.front());
    coinWrites_.pop_front();
    if (w.kind == CoinWrite::Kind::Purchase) {
      // Either raises coinWriteInFlight_, which ends the loop, or reports its result at once and
      // lets the next write follow.
      SendPurchase(std::move(w));
      continue;
    }
    // From the last confirmed total, not from what was projected when the
    // write was queued: an earlier write may have been refused.
    const long long total = Apply(LocalUser.Coins, static_cast<int>(w.kind), w.amount);
    // Can happen although SubtractCoins agreed: with 50 confirmed, an Add of 100 and a Subtract of
    // 120 waiting, a refused Add leaves 50 - 120 = -70, and the debit is dropped.
    if (total < 0) {
      Debug::LogWarning("User wallet can't be negative, coins will not be saved!.");
      continue;
    }
    Porta::SetCoinsRequest r;
    r.coins = static_cast<int>(std::min<long long>(total, INT_MAX));
    r.id = LocalUser.ID;
    r.session = session_;
    // Raised before sending, so a write queued in the meantime waits for this reply.
    coinWriteInFlight_ = true;
    const std::uint64_t signIn = signIn_;
    const int sent = r.coins;
    Web().Send(*data, r, [this, signIn, sent](PortaResult res) {
      coinWriteInFlight_ = false;
      if (res.isError()) {
        res.PrintError();
      } else if (Contains(res, "save")) {
        if (signIn == signIn_) {
          // Takes the very total the server was sent rather than applying the write again, so both
          // sides hold the same number.
          LocalUser.Coins = sent;
          Debug::Log("Player coins store successfully!");
          FireUpdateData();
        }
      } else {
        Debug::Log(Body(res));
      }
      // Also after an error or a refusal: the failed write is not repeated, and the next one is
      // computed from the unchanged total.
      SendNextCoins();
    });
  }
}

void qn_DataBase::Purchase(qn_ShopPurchase item, int price, std::function<void(PurchaseResult)> done) {
  if (!CanSave() || price < 0) {
    if (done) done(PurchaseResult::Refused);
    return;
  }
  QueueCoins({CoinWrite::Kind::Purchase, price, item, std::move(done)});
}

void qn_DataBase::SendPurchase(CoinWrite w) {
  auto finish = [](const std::function<void(PurchaseResult)>& done, PurchaseResult r) {
    if (done) done(r);
  };
  qn_PortaProDataBase* data = Data();
  if (!data) return finish(w.done, PurchaseResult::Failed);
  // The wallet may have changed since the item was chosen; the server
  // checks again in any case.
  if (w.amount > LocalUser.Coins) {
    Debug::LogWarning("Not enough coins for this purchase.");
    return finish(w.done, PurchaseResult::Refused);
  }
  // Works on a copy: the record keeps its old purchases until the server answers "done", and only
  // then takes over the compiled line.
  std::vector<qn_ShopPurchase> list = LocalUser.ShopData.ShopPurchases;
  list.push_back(w.item);
  Porta::ShopRequest r;
  r.id = LocalUser.ID;
  r.name = LocalUser.LoginName;
  r.coins = w.amount;
  r.line = qn_ShopData::CompilePurchases(list);
  r.session = session_;
  coinWriteInFlight_ = true;
  const std::uint64_t signIn = signIn_;
  // The price, the line and the callback move into the handler because w is gone when the reply
  // comes. Its callback is run from there, once.
  Web().Send(*data, r, [this, signIn, price = w.amount, line = r.line, done = std::move(w.done)](PortaResult res) {
    coinWriteInFlight_ = false;
    // Refused remains for an answer other than "done"; Failed means that the request broke down or
    // the account changed meanwhile.
    PurchaseResult result = PurchaseResult::Refused;
    if (res.isError()) {
      res.PrintError();
      result = PurchaseResult::Failed;
    } else if (signIn != signIn_) {
      result = PurchaseResult::Failed;  // another account's record now
    } else if (Contains(res, "done")) {
      LocalUser.ShopData.SetLine(line);
      LocalUser.Coins -= price;
      FireUpdateData();
      result = PurchaseResult::Done;
    } else {
      Debug::LogWarning(Body(res));
    }
    // Runs after the wallet is updated and the in-flight flag is lowered, so a write the callback
    // queues may start a request itself; SendNextCoins then finds one in flight and does nothing.
    if (done) done(result);
    SendNextCoins();
  });
}

void qn_DataBase::DropCoinWrites() {
  // Taken out first: a purchase's callback may queue again.
  std::deque<CoinWrite> dropped;
  // A write already in flight is no longer in the queue; it is not dropped here and ends through
  // its own reply.
  dropped.swap(coinWrites_);
  for (CoinWrite& w : dropped)
    if (w.done) w.done(PurchaseResult::Failed);
}

// --- play time ---------------------------------------------------------------

void qn_DataBase::RecordTime() { StartPlayTime = Time::realtimeSinceStartup(); }

void qn_DataBase::StopAndSaveTime() {
  if (!CanSave() || StartPlayTime <= 0) return;
  // Rounded down: a mark at 100.0 and a clock at 130.7 send 30 seconds and move the mark to 130.0,
  // so the 0.7 left over counts next time.
  const int seconds = static_cast<int>(std::floor(Time::realtimeSinceStartup() - StartPlayTime));
  if (seconds <= 0) return;
  // The mark moves past what is sent, so a second call sends only new time.
  StartPlayTime += seconds;
  SendPlayTime(seconds);
}

void qn_DataBase::SavePlayTime(int seconds) {
  if (!CanSave() || seconds <= 0) return;
  // The limit keeps the mark out of the future: with the mark at 100 and the clock at 130, 50
  // seconds move it to 130, not 150. An unset mark stays unset.
  if (StartPlayTime > 0) StartPlayTime = std::min(StartPlayTime + seconds, Time::realtimeSinceStartup());
  SendPlayTime(seconds);
}

// Sends the added seconds, not a total, so several of these may be in flight at once; each adds
// its own share to the record when confirmed.
void qn_DataBase::SendPlayTime(int seconds) {
  qn_PortaProDataBase* data = Data();
  if (!data) return;
  ++TasksRunning;
  Porta::AddPlayTimeRequest r;
  r.playTime = seconds;
  r.name = LocalUser.LoginName;
  r.session = session_;
  const std::uint64_t signIn = signIn_;
  Web().Send(*data, r, [this, signIn, seconds](PortaResult res) {
    if (res.isError()) {
      res.PrintError();
    } else if (Contains(res, "successpt")) {
      if (signIn == signIn_) {
        LocalUser.PlayTime += seconds;
        Debug::Log("Save Time: " + std::to_string(seconds) +
                   " Total Play Time: " + qn_DataBaseUtils::TimeFormat(static_cast<float>(LocalUser.PlayTime)));
        FireUpdateData();
      }
    } else {
      Debug::Log(Body(res));
    }
    --TasksRunning;
  });
}

// Counts writes still waiting as well as those in flight. Named values are not tracked here.
bool qn_DataBase::hasPendingSaves() const {
  return TasksRunning > 0 || coinWriteInFlight_ || !coinWrites_.empty();
}

// --- named values ------------------------------------------------------------

void qn_DataBase::SaveValue(std::string key, std::string value, std::function<void()> callback) {
  qn_PortaProDataBase* data = Data();
  if (!CanSave() || !data) {
    if (callback) callback();
    return;
  }
  Porta::SaveValueRequest r;
  r.id = LocalUser.ID;
  r.key = key;
  r.data = std::move(value);
  r.session = session_;
  // Holds neither this nor the sign-in number, since it changes no record. The callback tells that
  // the attempt has ended, not that the value was stored.
  Web().Send(*data, r, [key, callback = std::move(callback)](PortaResult res) {
    if (res.isError()) res.PrintError();
    else if (res.isEqual("save")) Debug::Log(key + " value saved!");
    else res.Print();
    if (callback) callback();
  });
}

void qn_DataBase::SaveUserMetaData(std::function<void()> callback) {
  SaveValue("meta", LocalUser.metaData.ToString(), std::move(callback));
}

Porta::ChangePasswordRequest qn_DataBase::PasswordChange(std::string password, std::string newPassword) const {
  Porta::ChangePasswordRequest r;
  r.id = LocalUser.ID;
  r.password = std::move(password);
  r.newpassword = std::move(newPassword);
  r.session = session_;
  const qn_PortaProDataBase* data = Data();
  // Both must hold: the settings remember sessions, and this device has something remembered now.
  // Otherwise no new token is requested.
  r.remember = data && data->rememberMeBehave == Porta::RememberMeBehave::RememberSession &&
               !data->RememberCredentials().empty();
  return r;
}

void qn_DataBase::OnPasswordChanged(std::string newPassword, std::string_view reply) {
  cacheAccessToken_ = std::move(newPassword);
  qn_PortaProDataBase* data = Data();
  if (!data || data->RememberCredentials().empty()) return;
  // The server ended every remembered sign-in of the account; keep the one
  // it answered for this device, or nothing.
  auto f = Porta::SplitFields(reply);
  // The reply "success|abc" stores the login name, a colon and "abc"; a plain "success", or one
  // with an empty second field, deletes what was remembered.
  if (f.size() >= 2 && !f[1].empty()) data->SetRememberCredentials(LocalUser.LoginName + ":" + f[1]);
  else data->DeleteRememberCredentials();
}

std::string qn_DataBase::GetUserTokenComplete() const { return qn_DataBaseUtils::RequestHash(LocalUser.LoginName); }

void qn_DataBase::FireUpdateData() { s_onUpdateData->Raise(LocalUser); }

// --- periodic ban check ------------------------------------------------------

void qn_DataBase::BanComprobation() {
  qn_PortaProDataBase* data = Data();
  // A tick that comes while a check is unanswered is skipped, so slow replies do not pile up
  // requests.
  if (!data || !isLogged_ || banFound_ || banCheckInFlight_) return;
  Porta::BanCheckRequest r;
  r.name = LocalUser.LoginName;
  banCheckInFlight_ = true;
  const std::uint64_t signIn = signIn_;
  Web().Send(*data, r, [this, signIn](PortaResult res) {
    banCheckInFlight_ = false;
    if (res.isError()) {
      res.PrintError();
      CancelInvoke(kBanCheck);
      return;
    }
    if (signIn != signIn_ || banFound_ || !Contains(res, "yes")) return;
    // Set before signing out and kept until the next OnLogin, so the sign-out and scene load
    // happen once. Signing out first means the scene loads with no account left in the record.
    banFound_ = true;
    Debug::Log("You're banned");
    SignOut();
    qn_DataBaseUtils::LoadLevel(0);
  });
}

}  // namespace Kelt
