/*
 * Runs the round clock: Start sets it up according to this member's role and the room's published
 * state, OnFixedUpdate derives the time left from m_Reference, and OnUpdate puts it on the HUD.
 * The master writes the reference and clock state to the room properties; others follow those and
 * the two RPCs. When time runs out or a mode calls FinishRound, FinalCountdown ticks down to
 * FinishGame, which shows the result or begins another round. finishedReference_ tells an old
 * round's reference from a new one, and awaitingNewRound_ lets a promoted master do what its
 * predecessor left undone.
 */
#include "match/qn_MatchTimeManager.h"

#include "match/match_seams.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/net_call.h"
#include "core/properties_keys.h"
#include "core/text_format.h"
#include "hud/qn_MatchHud.h"
#include "match/match_net.h"
#include "match/match_rules.h"
#include "match/qn_GameFinish.h"
#include "match/qn_GameManager.h"
#include "match/qn_RoomMenu.h"
#include "match/qn_RoomSettings.h"
#include "platform/engine/log.h"
#include "platform/engine/math.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <algorithm>
#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_MatchTimeManager);

namespace {
constexpr std::string_view kRpcCountDown = "RpcCountDown";
constexpr std::string_view kRpcStartTime = "RpcStartTime";
constexpr int kMaxStartDelay = 60;    // seconds
constexpr int kMaxCountDown = 3600;   // seconds
}  // namespace

qn_MatchTimeManager* qn_MatchTimeManager::Instance() { return FindInstance<qn_MatchTimeManager>(); }

bool qn_MatchTimeManager::RoundRunning() {
  const qn_MatchTimeManager* t = Instance();
  return t && t->isRoundRunning();
}

// The mere presence of the state counts, so a countdown in progress is a published clock too.
bool qn_MatchTimeManager::ClockPublished() {
  return MatchNet::RoomInt(PropertiesKeys::TimeState).has_value();
}

// --- lifecycle ---------------------------------------------------------------

void qn_MatchTimeManager::Awake() {
  qn_UpdatableBehaviour::Awake();
  lastClockStart_ = Time::time();
  NetworkClient& c = MatchNet::Client();
  if (!c.isConnected() && !qn_GameData::Instance().offlineMode) {
    // Start checks this flag, so no clock is set up while the menu scene loads.
    leftForNoConnection_ = true;
    MatchNet::LoadLobby(qn_GameData::Instance().MainMenuScene);
    return;
  }
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcCountDown), [this](NetArgs a, const NetMessageInfo& i) { RpcCountDown(a, i); });
    v->AddRpc(std::string(kRpcStartTime), [this](NetArgs a, const NetMessageInfo& i) { RpcStartTime(a, i); });
  } else {
    Debug::LogError("qn_MatchTimeManager needs a NetworkView on its object");
  }
  Pause = false;
}

void qn_MatchTimeManager::Start() {
  if (leftForNoConnection_ || !MatchNet::Client().isConnected() || !MatchNet::InRoom()) return;
  if (MatchNet::IsMaster()) {
    // A member that became master while loading takes over the running
    // match instead of starting it again for everybody.
    if (ClockPublished()) AdoptRunningClock();
    else Init();
  } else {
    RemoteInit();
  }
}

void qn_MatchTimeManager::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  if (!listening_) {
    MatchNet::Client().AddListener(*this);
    listening_ = true;
  }
}

void qn_MatchTimeManager::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (listening_) {
    MatchNet::Client().RemoveListener(*this);
    listening_ = false;
  }
}

// --- set-up ------------------------------------------------------------------

void qn_MatchTimeManager::Init() {
  qn_GameManager* gm = qn_GameManager::Instance();
  // While players are awaited only the text is shown and nothing is published; InitAfterWait
  // starts the clock later.
  if (gm && gm->GameMatchState == MatchState::Waiting) {
    if (qn_MatchHud* hud = qn_MatchHud::Instance())
      hud->ShowWaitingText(Text::Format(qn_GameTexts::WaitingPlayers, MatchNet::MemberCount(), gm->WaitingPlayersAmount));
    return;
  }
  if (qn_GameData::Instance().useCountDownOnStart) {
    StartCountDown();
    return;
  }
  SetTimeState(RoomTimeState::Started, true);
  GetTime(true);
}

void qn_MatchTimeManager::RemoteInit() {
  auto ts = MatchNet::RoomInt(PropertiesKeys::TimeState);
  // With no state published yet, this member stays at None until an RPC from the master moves it
  // on.
  if (!ts) return;
  auto state = EnumFromInt<RoomTimeState>(*ts);
  if (!state) {
    Debug::LogWarning("Room clock state out of range ignored");
    return;
  }
  TimeState = *state;
  // For a countdown only the state is taken; the number arrives with the master's next
  // RpcCountDown.
  if (TimeState == RoomTimeState::Started) {
    GetTime(false);
    qn_EventHandler::CallOnMatchStart();
  }
}

void qn_MatchTimeManager::AdoptRunningClock() {
  Debug::Log("Taking over the running match clock");
  auto ts = MatchNet::RoomInt(PropertiesKeys::TimeState);
  auto state = ts ? EnumFromInt<RoomTimeState>(*ts) : std::nullopt;
  TimeState = state.value_or(RoomTimeState::None);
  ReadRoundDuration();
  qn_GameManager* gm = qn_GameManager::Instance();
  // A started clock is adopted only if its reference can be read. The reference is kept, not
  // published anew, so the time left does not jump for the other members.
  if (TimeState == RoomTimeState::Started && ReadReference()) {
    Initialized = true;
    if (gm) gm->GameMatchState = MatchState::Playing;
    qn_EventHandler::CallOnMatchStart();
  } else if (TimeState == RoomTimeState::Countdown) {
    // The seconds already counted are not in the room properties, so the countdown begins again
    // from its full length.
    StartCountDown();
  } else {
    Init();
  }
}

void qn_MatchTimeManager::InitAfterWait() {
  // The reference is taken before the 3 s start delay. Without a countdown StartTime keeps it on
  // the master, so a 300 s round has about 297 s left when StartTime runs; with one, the
  // countdown's end publishes a fresh reference.
  GetTime(true);
  if (NetworkView* v = networkView()) v->RPC(kRpcStartTime, RpcTarget::AllBuffered, {NetValue(int32_t{3})});
}

void qn_MatchTimeManager::SetTimeState(RoomTimeState state, bool sync) {
  if (sync && MatchNet::IsMaster())
    MatchNet::Client().SetRoomProperties(NetTable{{std::string(PropertiesKeys::TimeState), ToInt(state)}});
  // The local state changes even when nothing is published, and each call with Started raises the
  // match-start event, also if the state was Started before.
  TimeState = state;
  if (state == RoomTimeState::Started) qn_EventHandler::CallOnMatchStart();
}

void qn_MatchTimeManager::ReadRoundDuration() {
  // A missing property keeps the previous duration. A zero or negative one is logged once, and
  // OnFixedUpdate then leaves the clock standing.
  if (auto d = MatchNet::RoomInt(PropertiesKeys::TimeRoomKey)) RoundDuration = *d;
  if (RoundDuration <= 0 && !badDurationLogged_) {
    badDurationLogged_ = true;
    Debug::LogError("Round time of " + std::to_string(RoundDuration) + " s: the match clock does not run");
  }
}

void qn_MatchTimeManager::SetReference(double reference) {
  if (!std::isfinite(reference)) {
    Debug::LogWarning("RoomTime that is not a number ignored");
    return;
  }
  // Only a changed reference restarts the served time; reading the same one again must not
  // postpone the round's end in OnFixedUpdate.
  if (reference != m_Reference) lastClockStart_ = Time::time();
  m_Reference = reference;
  // A reference later than the finished round's proves that the new round was published, so this
  // member no longer has to stand in for the master.
  if (reference > finishedReference_) awaitingNewRound_ = false;
}

bool qn_MatchTimeManager::ReadReference() {
  auto t = MatchNet::RoomTime(StartTimeKey);
  if (!t) return false;
  SetReference(*t);
  return true;
}

void qn_MatchTimeManager::PublishReference() {
  // The room table carries a float; keep exactly what every member reads.
  const float published = static_cast<float>(MatchNet::ServerTime());
  SetReference(static_cast<double>(published));
  lastClockStart_ = Time::time();
  MatchNet::Client().SetRoomProperties(NetTable{{std::string(StartTimeKey), published}});
}

void qn_MatchTimeManager::ClockStartedPlaying() {
  // Every start of a round's clock says Playing, so the spawn rules that
  // wait for the round's end apply from round 2 and after a wait too.
  if (qn_GameManager* gm = qn_GameManager::Instance()) gm->SetGameState(MatchState::Playing);
}

void qn_MatchTimeManager::GetTime(bool set) {
  ReadRoundDuration();
  const bool master = MatchNet::IsMaster();
  // Off the master `set` makes no difference: the published reference is read and the served time
  // restarts even if the value is unchanged. The master with `set` false keeps the reference it
  // has.
  if (!master) {
    ReadReference();
    lastClockStart_ = Time::time();
  } else if (set) {
    PublishReference();
  }
  if (!Initialized || (master && set)) ClockStartedPlaying();
  Initialized = true;
}

void qn_MatchTimeManager::RestartTime() {
  ReadRoundDuration();
  if (MatchNet::IsMaster()) PublishReference();
  else SetReference(MatchNet::ServerTime());
}

void qn_MatchTimeManager::Refresh() {
  if (MatchNet::IsMaster()) PublishReference();
  else ReadReference();
}

// --- countdown ---------------------------------------------------------------

void qn_MatchTimeManager::StartCountDown() {
  if (!MatchNet::IsMaster()) return;
  countDown = qn_GameData::Instance().CountDownTime;
  SetTimeState(RoomTimeState::Countdown, true);
  // Cancelling first keeps a restarted countdown from ticking twice a second. With CountDownTime
  // at 5 the ticks send 4, 3, 2, 1 and 0, so the round starts after 5 s.
  CancelInvoke("SetCountDown");
  InvokeRepeating("SetCountDown", 1.f, 1.f, [this] { SetCountDown(); });
}

void qn_MatchTimeManager::SetCountDown() {
  // A member that lost the master role stops ticking, otherwise two countdowns would be sent.
  if (!MatchNet::IsMaster()) {
    CancelInvoke("SetCountDown");
    return;
  }
  countDown -= 1;
  // The reference goes out before the call that ends the countdown, so
  // every member reads the new one when the call arrives.
  if (countDown < 1) PublishReference();
  if (NetworkView* v = networkView()) v->RPC(kRpcCountDown, RpcTarget::All, {NetValue(int32_t{countDown})});
}

void qn_MatchTimeManager::RpcCountDown(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcCountDown, args, info);
  if (!call.FromMaster()) return;
  const int count = call.Int("count", -kMaxCountDown, kMaxCountDown);
  if (!call.Decoded()) return;
  const bool master = MatchNet::IsMaster();
  // The master already lowered its own countDown in SetCountDown, so only the others take the
  // received number.
  if (!master) countDown = count;
  if (countDown < 1) {
    ReadRoundDuration();
    if (master) {
      CancelInvoke("SetCountDown");
    } else {
      // Now, unless the master's published start is there to read.
      m_Reference = MatchNet::ServerTime();
      GetTime(false);
    }
    SetTimeState(RoomTimeState::Started, true);
    // Off the master GetTime(false) has just set Initialized, so by now this condition holds for
    // the master alone.
    if (!Initialized || master) ClockStartedPlaying();
    Initialized = true;
    Pause = false;
  } else if (!master) {
    TimeState = RoomTimeState::Countdown;
  }
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowCountdown(countDown);
}

void qn_MatchTimeManager::RpcStartTime(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcStartTime, args, info);
  if (!call.FromMaster()) return;
  const int delay = call.Int("delay", 0, kMaxStartDelay);
  if (!call.Decoded()) return;
  // A member without a team gets neither the delayed StartTime nor the spawn that comes with it.
  if (MatchNet::LocalTeam() == Team::None) return;
  SetTimeState(RoomTimeState::Started, true);
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowWaitingText("STARTING MATCH...");
  Invoke("StartTime", static_cast<float>(delay), [this] { StartTime(); });
}

void qn_MatchTimeManager::StartTime() {
  if (qn_GameData::Instance().useCountDownOnStart) StartCountDown();
  else GetTime(false);
  Pause = false;
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->HideWaitingText();
  // In demolition the round has spawned its players already and a late
  // joiner (the start is kept for it) waits for the next round.
  if (qn_GameManager* gm = qn_GameManager::Instance()) gm->SpawnUnlessRoundRunning(MatchNet::LocalTeam());
}

bool qn_MatchTimeManager::StartNewRoundAndKeepData() {
  // With a countdown, Pause is left as it is until RpcCountDown reaches zero and clears it. The
  // result tells whether the local player was spawned; it is false without a game manager.
  if (qn_GameData::Instance().useCountDownOnStart) {
    StartCountDown();
  } else {
    GetTime(true);
    Pause = false;
  }
  isFinish = false;
  if (qn_RoomMenu* menu = qn_RoomMenu::Instance()) {
    menu->isFinish = false;
    menu->isPlaying = false;
  }
  Cursor::SetLock(Presentation::CursorLock::None);
  qn_GameManager* gm = qn_GameManager::Instance();
  return gm && gm->SpawnPlayer(MatchNet::LocalTeam());
}

// --- the running clock ---------------------------------------------------------

bool qn_MatchTimeManager::GetTimeServed() const { return Time::time() - lastClockStart_ > kServedSeconds; }

void qn_MatchTimeManager::OnFixedUpdate() {
  if (!Initialized || Pause || isFinish || RoundDuration <= 0) return;
  // With a reference of 1000, a duration of 300 and the clock at 1275, 25 s remain, which is
  // inside the last 30 s, so the master closes the room. roomClose keeps that to one request per
  // round.
  const double remaining = (m_Reference - MatchNet::ServerTime()) + RoundDuration;
  const bool master = MatchNet::IsMaster();
  if (remaining > 0.0001) {
    // A reference far in the future (a bad peer) shows as a long round, not an overflow.
    CurrentTime = static_cast<float>(std::min(remaining, 1e9));
    if (remaining <= kCloseRoomSeconds && !roomClose && master) {
      roomClose = true;
      MatchNet::Client().SetRoomOpen(false);
    }
    return;
  }
  // A member whose reference is still the last round's waits for the new one.
  if (!master && m_Reference <= finishedReference_) {
    CurrentTime = 0.f;
    return;
  }
  // The master's own reference is authoritative, so it ends the round at once. Another member must
  // have run its clock for more than 7 s first; until then it re-reads the reference on each step.
  if (master || GetTimeServed()) {
    CurrentTime = 0.f;
    FinishRound();
  } else {
    // A stale reference right after a start: re-read rather than end the round.
    Refresh();
  }
}

void qn_MatchTimeManager::OnUpdate() {
  if (CurrentTime == 0.f) return;
  // Rounding up shows 59.2 s as 60, so zero does not appear while time is left.
  const int t = Mathf::CeilToInt(CurrentTime);
  if (t == shownSecond_) return;  // the text changes once a second
  shownSecond_ = t;
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->SetTimeText(MatchRules::ClockText(CurrentTime));
}

void qn_MatchTimeManager::OnRoomPropertiesUpdate(const NetTable& changed) {
  // The master set its reference in PublishReference before sending it, so it ignores the echo.
  if (MatchNet::IsMaster()) return;
  const NetValue* v = changed.Find(StartTimeKey);
  if (!v) return;
  if (auto* f = v->TryGet<float>()) SetReference(*f);
  else if (auto* d = v->TryGet<double>()) SetReference(*d);
  else Debug::LogWarning("RoomTime that is not a number ignored");
}

// --- the round's end -----------------------------------------------------------

void qn_MatchTimeManager::FinishRound() {
  if (!MatchNet::Client().isConnected()) return;
  qn_EventHandler::OnRoundEndEvent();
  if (isFinish) return;
  isFinish = true;
  // Remembered so that OnFixedUpdate and FinishGame can tell whether the next reference belongs to
  // a new round.
  finishedReference_ = m_Reference;
  qn_RoomMenu* menu = qn_RoomMenu::Instance();
  if (menu) menu->isFinish = true;
  qn_GameManager* gm = qn_GameManager::Instance();
  if (gm) gm->OnGameTimeFinish(roundStyle == RoundStyle::OneMacht);
  if (roundStyle == RoundStyle::OneMacht)
    if (qn_GameFinish* gf = qn_GameFinish::Instance()) gf->CollectData();
  qn_MatchHud* hud = qn_MatchHud::Instance();
  if (hud) {
    hud->ShowAfterRoundCountdown(m_countdown);
    hud->ShowCrosshair(false);
  }
  CancelInvoke("FinalCountdown");
  InvokeRepeating("FinalCountdown", 1.f, 1.f, [this] { FinalCountdown(); });
  if (gm && MatchNet::IsMaster()) gm->SetGameState(MatchState::Finishing);
}

void qn_MatchTimeManager::FinishRoundByGoal() {
  // Read before FinishRound sets the flag, so a repeated goal does not close the room again.
  const bool wasFinished = isFinish;
  FinishRound();
  if (wasFinished || !MatchNet::IsMaster()) return;
  // Nobody joins a round that is already over; a rounds room reopens at the next round.
  roomClose = true;
  MatchNet::Client().SetRoomOpen(false);
}

void qn_MatchTimeManager::FinalCountdown() {
  m_countdown -= 1;
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowAfterRoundCountdown(m_countdown);
  // The panel starts at 10 and FinishGame follows ten ticks later; the counter is refilled for the
  // next round.
  if (m_countdown <= 0) {
    CancelInvoke("FinalCountdown");
    m_countdown = 10;
    FinishGame();
  }
}

void qn_MatchTimeManager::FinishGame() {
  Cursor::SetLock(Presentation::CursorLock::None);
  // A single match ends here: isFinish stays true, so the clock does not run again.
  if (roundStyle == RoundStyle::OneMacht) {
    if (qn_GameFinish* gf = qn_GameFinish::Instance()) gf->Show();
    return;
  }
  qn_GameManager* gm = qn_GameManager::Instance();
  if (gm) {
    gm->SaveRoundStatistics();
    gm->SavePlayTime();
  }
  const bool master = MatchNet::IsMaster();
  GetTime(true);
  // GetTime read the room, and the reference is still the finished round's: the master has not
  // started the new round yet. The flag stays until SetReference sees a later one.
  if (!master && m_Reference <= finishedReference_) awaitingNewRound_ = true;
  if (qn_RoomSettings* rs = qn_RoomSettings::Instance()) {
    rs->ResetRoom(false);
    // The bots' counters start again with the players' (the master sends them).
    if (IBotRoster* bots = FindObjectOfType<IBotRoster>()) bots->OnNewRound();
    // The reset cleared the team; a room of automatic teams chooses again.
    if (rs->AutoTeamSelection && qn_GameData::Instance().lobbyJoinMethod == LobbyJoinMethod::DirectToMap)
      rs->ScheduleAutomaticTeam();
  }
  isFinish = false;
  ++round_;
  if (gm) {
    gm->GameFinish = false;
    gm->DestroyPlayer(true);
  }
  if (qn_RoomMenu* menu = qn_RoomMenu::Instance()) {
    menu->isFinish = false;
    menu->isPlaying = false;
  }
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) {
    hud->ResetRoundDisplay();
    hud->HideKillCamera();
  }
  m_countdown = 10;
  // Lets the closing at 30 s work again in the new round.
  roomClose = false;
  if (master) MatchNet::Client().SetRoomOpen(true);
}

// FinishGame has already reset this member locally, so only the shared work is left: a new
// reference, the Playing state, both team scores at zero and an open room.
void qn_MatchTimeManager::DoMasterPartOfNewRound() {
  Debug::Log("Starting the new round the previous master did not start");
  awaitingNewRound_ = false;
  PublishReference();
  ClockStartedPlaying();
  MatchNet::Client().SetRoomProperties(NetTable{{std::string(PropertiesKeys::Team1Score), int32_t{0}},
                                                {std::string(PropertiesKeys::Team2Score), int32_t{0}}});
  roomClose = false;
  MatchNet::Client().SetRoomOpen(true);
}

void qn_MatchTimeManager::OnMasterClientSwitched(const NetPlayer& newMaster) {
  if (!newMaster.isLocal) return;
  // The countdown's ticks ran on the old master only, so without a restart here no member would
  // reach the round's start.
  if (TimeState == RoomTimeState::Countdown) {
    StartCountDown();
    return;
  }
  // The old master left between this member's start of the new round and its own.
  if (roundStyle == RoundStyle::Rounds && awaitingNewRound_ && !isFinish) DoMasterPartOfNewRound();
}

}  // namespace Kelt
