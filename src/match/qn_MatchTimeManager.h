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

  void Init();
  void RemoteInit();
  void InitAfterWait();
  void SetTimeState(RoomTimeState state, bool sync);
  void GetTime(bool set);
  void RestartTime();
  void Refresh();
  void StartCountDown();
  void SetCountDown();
  void StartTime();
  bool StartNewRoundAndKeepData();
  void FinishRound();
  // A mode reached its goal: the round ends and the room closes at once.
  void FinishRoundByGoal();
  // More than 7 s since this member last started its clock.
  bool GetTimeServed() const;
  // A round is being played: the clock runs and the round has not ended.
  bool isRoundRunning() const { return Initialized && !isFinish && TimeState == RoomTimeState::Started; }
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
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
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
  void RpcCountDown(NetArgs args, const NetMessageInfo& info);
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
