#pragma once
// Capture the flag: each team has one flag at its home. A player takes the
// enemy flag, carries it, and captures it by bringing it within 3 m of the
// own flag while that one is at home: one point for the team ("rTs1"/
// "rTs2"), personal score for the capturer, and the enemy flag goes home.
// The first team at CapturesToWin ends the round.
//
// The flags (qn_FlagPoint) hold the rules of touching, carrying, dropping
// and returning; this component is the mode: registration, the team points
// and the end of the round.

#include "match/qn_GameModeBase.h"
#include "platform/engine/scene.h"

#include <string>

namespace Kelt {

class qn_FlagPoint;

class qn_CaptureOfFlag : public qn_GameModeBase {
 public:
  int ScorePerCapture = 500;  // personal score of the capturer
  int CapturesToWin = 3;      // team score that ends the round [>= 1]
  SceneRef<GameObject> Content;  // the mode's objects; active only when this mode runs
  SceneRef<qn_FlagPoint> Team1Flag, Team2Flag;
  KELT_FIELDS(qn_CaptureOfFlag, ScorePerCapture, CapturesToWin, Content, Team1Flag, Team2Flag)

  static qn_CaptureOfFlag* Instance();

  // Team1Flag for Team1, Team2Flag for any other team; null when missing.
  qn_FlagPoint* GetFlag(Team team) const;
  static Team GetOppositeTeam(Team team) { return team == Team::Team1 ? Team::Team2 : Team::Team1; }
  Team GetWinnerTeam() const { return WinningTeam(); }

  void Awake() override;

  // IGameMode.
  void Initialize() override;
  void OnFinishTime(bool gameOver) override;
  // One point for the team (a capture made on this machine).
  // called on: the capturer's member
  void OnLocalPoint(int points, Team team) override;
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
  bool isLocalPlayerWinner() const override { return LocalTeamWins(); }
  std::string WinnerName() const override { return TeamWinnerName(); }

  // Shows the scores; CapturesToWin ends the round.
  // called on: every member, on each "rTs1"/"rTs2" change
  void CheckScores();

 protected:
  GameMode Mode() const override { return GameMode::CTF; }
  void OnAccepted() override;
  int Goal() const override { return CapturesToWin; }
};

}  // namespace Kelt
