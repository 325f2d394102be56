#pragma once
// Cover point: the map holds a fixed list of points; a team takes a point by
// standing in it with more players than the other team for
// TimeToDominatePoint seconds; every TicketsEachSeconds each team earns
// TicketsPerBase tickets ("rTs1"/"rTs2") per point it owns; the first team
// at the room's goal ends the round.
//
// Entering and leaving are reported by the member whose character went in
// or out ("RpcChangePointState", to every member in the service's order);
// every member runs the same point logic and capture fill on its own copy.
// The master alone adds the tickets, announces captures and sends the
// points' state to a member who joins late ("SyncCoverPointGame").

#include "match/qn_GameModeBase.h"
#include "modes/qn_CPBaseInfo.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_CoverPointBase;

class qn_CoverPoint : public qn_GameModeBase {
 public:
  static constexpr std::string_view kRpcChangePointState = "RpcChangePointState";
  static constexpr std::string_view kRpcSyncCoverPointGame = "SyncCoverPointGame";

  int TimeToDominatePoint = 7;       // seconds of uncontested presence [>= 1]
  int PlayerScorePerCapture = 250;   // personal score of each capturer inside
  int TicketsPerBase = 5;            // tickets per owned point per tick
  int TicketsEachSeconds = 3;        // seconds between ticks, and before the first [>= 1]
  std::vector<qn_CPBaseInfo> objetivePoints;  // a point's index is its id
  SceneRef<GameObject> CPObjects;    // active only when this mode runs
  std::string CoverPointSound;       // played on every member when a point is taken
  KELT_FIELDS(qn_CoverPoint, TimeToDominatePoint, PlayerScorePerCapture, TicketsPerBase, TicketsEachSeconds,
              objetivePoints, CPObjects, CoverPointSound)

  static qn_CoverPoint* Instance();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

  // IGameMode.
  void OnFinishTime(bool gameOver) override;
  void OnLocalPlayerDeath() override;
  // called on: every member; the master sends the newcomer the points' state
  void OnOtherPlayerEnter(const NetPlayer& member) override;
  // The leaver counts as having left every point it was in.
  // called on: every member
  void OnOtherPlayerLeave(const NetPlayer& member) override;
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
  bool isLocalPlayerWinner() const override { return LocalTeamWins(); }
  std::string WinnerName() const override { return TeamWinnerName(); }

  // The local character went in or out of a point.
  // called on: the member whose character it is
  void OnLocalPlayerEnterInPoint(qn_CoverPointBase& point);
  void OnLocalPlayerExitPoint(qn_CoverPointBase& point);
  // Adds every team's tickets while the round runs.
  // called on: the master, every TicketsEachSeconds
  void ManageTickets();
  // TicketsPerBase for each point the team owns.
  int GetTeamBases(Team team) const;
  // Shows the scores; the goal ends the round.
  // called on: every member, on each "rTs1"/"rTs2" change
  void CheckScore();
  // Sends the exit of every point the actor is listed in.
  // called on: the member whose player died
  void OnPlayerDeath(int actorNumber);
  void OnCoverPoint();
  Team GetWinnerTeam() const { return WinningTeam(); }
  // called on: every member; a member that became master takes the ticket clock
  void OnMasterClientSwitched(const NetPlayer& newMaster);
  // A point's fill completed: the master's announcement, the capturers' score, the sound.
  // called on: every member
  void OnPointTaken(const qn_CPBaseInfo& point, Team team);

  // The point with that id; null outside the list.
  qn_CPBaseInfo* Point(int id);
  // The text "SyncCoverPointGame" carries.
  std::string PointStateText() const;

 protected:
  GameMode Mode() const override { return GameMode::CP; }
  void OnAccepted() override;

 private:
  // "RpcChangePointState" (int pointID, int newState: Taking or Eviction): from the member concerned.
  void RpcChangePointState(NetArgs args, const NetMessageInfo& info);
  // "SyncCoverPointGame" (string data): from the master, to one newcomer.
  void SyncCoverPointGame(NetArgs args, const NetMessageInfo& info);
  void SendPointState(int pointID, CovertPointStatus state);
  void ScheduleTickets();
  void LinkPoints();
  bool listening_ = false;
};

}  // namespace Kelt
