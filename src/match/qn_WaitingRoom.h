#pragma once
// The waiting room: with lobbyJoinMethod WaitingRoom, a member who creates or
// joins a room stays in the lobby scene, is placed in a team, may mark itself
// ready, and the master starts the match for everybody by writing the room
// property "WaitingState" = Started (a compare-and-set, master-only key), so
// that every member, and anyone joining later, loads the map. Its view is
// qn_WaitingRoomUI.

#include "core/enums.h"
#include "core/network_helper.h"

#include <vector>

namespace Kelt {

class qn_WaitingRoomUI;

class qn_WaitingRoom : public qn_NetworkHelper, public NetworkListener {
 public:
  enum class WaitingState : int32_t { Waiting = 0, Started = 1 };
  enum class PlayerState : int32_t { NoReady = 0, Ready = 1 };

  std::vector<int> readyPlayers;  // actor numbers marked ready, in the order the marks arrived
  bool isLocalReady = false;

  // Every custom event of the waiting room goes to every member, the sender included.
  static RaiseEventOptions& EventsAll();
  static qn_WaitingRoom* Instance();

  // called on: the local member
  void AutoJoinToTeam();
  void JoinToTeam(Team team);
  // Flips the local mark and tells every member (event 102).
  void SetLocalPlayerReady();
  // called on: the master (does nothing elsewhere)
  void StartGame();
  // A compare-and-set on the value this member holds.
  void SetWaitingState(WaitingState state);
  // Loads the room's "rLn" when it is one of the game's maps (else leaves the room).
  void LoadMap();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

  // NetworkListener.
  void OnJoinedRoom() override;
  void OnPlayerEnteredRoom(const NetPlayer& player) override;
  void OnPlayerLeftRoom(const NetPlayer& player) override;
  void OnPlayerPropertiesUpdate(const NetPlayer& target, const NetTable& changed) override;
  void OnMasterClientSwitched(const NetPlayer& newMaster) override;
  void OnRoomPropertiesUpdate(const NetTable& changed) override;
  void OnLeftRoom() override;

  // Event 102 ("WaitingState", "playerID"): from any member, about itself.
  void OnReceivePlayerState(const NetTable* payload, int senderActor);
  // Event 103 ("playerID": the ready actor numbers joined by ","): from the master.
  void OnReceiveInitialInfo(const NetTable* payload, int senderActor);

 private:
  Routine Joining();
  Routine MoveToMap();
  void OnEventCustom(const NetEvent& ev);
  bool InUse() const;
  void AddReady(int actor);
  qn_WaitingRoomUI* UI() const;

  int eventCallback_ = 0;
  bool listening_ = false;
  bool moving_ = false;
};

}  // namespace Kelt
