#pragma once
// The round clock. The master publishes the moment the round started on the
// service's synchronised clock ("RoomTime") and every member derives the
// same remaining time from it. Also the pre-match countdown, closing the
// room 30 s before the end, finishing the round, the after-round countdown
// and the start of the next round.

#include "core/enums.h"
#include "core/updatable_behaviour.h"

#include <limits>
#include <string_view>

namespace Kelt {

class qn_MatchTimeManager : public qn_UpdatableBehaviour, public NetworkListener {
 public:
  KELT_UPDATE_HOOKS(qn_MatchTimeManager)

  static constexpr std::string_view StartTimeKey = "RoomTime";
  static constexpr float kCloseRoomSeconds = 30.f;
  static constexpr double kServedSeconds = 7.0;

  RoundStyle roundStyle = RoundStyle::Rounds;
  RoomTimeState TimeState = RoomTimeState::None;
  int RoundDuration = 0;      // seconds
  float CurrentTime = 0.f;    // seconds left; 0 while the clock does not run
  double m_Reference = 0.0;   // synchronised clock at the round's start
  int m_countdown = 10;       // seconds of the after-round countdown
  bool isFinish = false;
  bool roomClose = false;
  bool Initialized = false;
  bool Pause = false;
  int countDown = 5;          // seconds left of the pre-match countdown

  static qn_MatchTimeManager* Instance();

  // Sets the clock up (waiting text, countdown or a started clock).
  // called on: the master when its timer starts; another member when the master's "RPCSyncGame" reaches it
  void Init();
  // Takes the published clock state ("rTs") and reference.
  // called on: every member but the master, when its timer starts
  void RemoteInit();
  // Starts the clock after a waiting phase and sends "RpcStartTime".
  // called on: the master
  void InitAfterWait();
  // Publishes "rTs" when sync and this member is the master.
  // called on: every member
  void SetTimeState(RoomTimeState state, bool sync);
  // The master with `set` takes the reference and publishes it; the others read it.
  // called on: every member
  void GetTime(bool set);
  // called on: every member (the master publishes the new reference)
  void RestartTime();
  // called on: every member (the master publishes, the others read)
  void Refresh();
  // Does nothing off the master.
  // called on: the master
  void StartCountDown();
  // One step of the countdown, sent as "RpcCountDown".
  // called on: the master, every second of the countdown
  void SetCountDown();
  // called on: every member with a team, `delay` seconds after "RpcStartTime"
  void StartTime();
  // called on: every member (a mode with rounds inside the match)
  bool StartNewRoundAndKeepData();
  // Ends the round once (the round-end event on every call).
  // called on: every member, by its clock or its mode
  void FinishRound();
  // A mode reached its goal: the round ends, and the master closes the room at once.
  // called on: every member
  void FinishRoundByGoal();
  // More than 7 s since this member last started its clock.
  bool GetTimeServed() const;
  // The one definition of a running round, used by every mode and the
  // match flow: the clock was set up and runs (not in a countdown or a
  // wait), it is not paused between a mode's inner rounds, and the round
  // has not ended. A goal ends a round only while it runs.
  bool isRoundRunning() const {
    return Initialized && !Pause && !isFinish && TimeState == RoomTimeState::Started;
  }
  // The running round of this scene's timer; false without one.
  static bool RoundRunning();
  // The room already holds a published clock (a running match).
  static bool ClockPublished();
  int roundNumber() const { return round_; }

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnFixedUpdate() override;
  void OnUpdate() override;

  // NetworkListener.
  // called on: every member but the master (a new reference)
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
  // called on: every member; the new master restarts a countdown or a missed new round
  void OnMasterClientSwitched(const NetPlayer& newMaster) override;

 private:
  void SetReference(double reference);
  void PublishReference();
  bool ReadReference();
  void ReadRoundDuration();
  void FinalCountdown();
  void FinishGame();
  void ClockStartedPlaying();
  void AdoptRunningClock();
  void DoMasterPartOfNewRound();
  // "RpcCountDown" (int count): from the master, on every member.
  void RpcCountDown(NetArgs args, const NetMessageInfo& info);
  // "RpcStartTime" (int delay, 0..60 s): from the master, all-buffered.
  void RpcStartTime(NetArgs args, const NetMessageInfo& info);

  double lastClockStart_ = 0.0;  // engine time
  double finishedReference_ = -std::numeric_limits<double>::infinity();
  bool awaitingNewRound_ = false;  // this member's part of a new round ran, the master's not yet seen
  int shownSecond_ = -1;
  int round_ = 1;
  bool listening_ = false;
  bool badDurationLogged_ = false;
  bool leftForNoConnection_ = false;
};

}  // namespace Kelt
