#pragma once
// Kick voting: any member asks the room to vote a member out; every other
// member but the target answers with one key; the master counts and, when
// more than half of the possible voters agree, kicks the target (event 101)
// and closes the vote. One vote at a time per room.
//
// Remote calls, on this object's view, to every member in the service's
// order (the sender included, so every member opens the same first request):
//   "RpcRequestKick" (int target actor): opens a vote; any member, against
//      another member, in a room of 3 or more;
//   "RPCReceiveVote" (bool yes): one answer; counted once per member and
//      vote, never the target's;
//   "EndVotation" (bool kicked): closes the vote; from the master only.
// A vote that is not decided after VoteTimeout seconds is closed by the
// master as not kicked, so a silent or shrunken room cannot hold it open.

#include "core/updatable_behaviour.h"
#include "platform/engine/input.h"

#include <string_view>
#include <vector>

namespace Kelt {

class qn_KickVotation : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_KickVotation)

  static constexpr std::string_view kRpcRequestKick = "RpcRequestKick";
  static constexpr std::string_view kRpcReceiveVote = "RPCReceiveVote";
  static constexpr std::string_view kRpcEndVotation = "EndVotation";
  static constexpr int kMinMembers = 3;

  KeyCode YesKey = KeyCode::F1;
  KeyCode NoKey = KeyCode::F2;
  float VoteTimeout = 30.f;  // seconds an undecided vote stays open [0: no limit]
  KELT_FIELDS(qn_KickVotation, VoteTimeout)

  bool IsOpen = false;
  int YesCount = 0, NoCount = 0;
  int TargetPlayer = 0;  // actor number of the member the vote is about; 0: none
  bool isAgainMy = false;
  bool Voted = false;
  int AllVoters = 0;  // other members in the room when the vote opened, as this member saw it

  static qn_KickVotation* Instance();

  // Asks for a vote against that member (checked here: a vote open, too
  // few members, oneself).
  // called on: any member (the scoreboard's player menu)
  void RequestKick(const NetPlayer* member);
  // Sends the local answer, once per vote.
  // called on: a member that is not the target, while a vote is open
  void SendVote(bool yes);
  void ResetVotation();
  // The decision: kick and close on a yes majority, close on a no majority.
  // called on: the master
  void CountVotes();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnUpdate() override;

 private:
  void RpcRequestKick(NetArgs args, const NetMessageInfo& info);
  void RpcReceiveVote(NetArgs args, const NetMessageInfo& info);
  void RpcEndVotation(NetArgs args, const NetMessageInfo& info);
  void OnPlayerLeft(const NetPlayer& player);
  void OnMasterSwitched(const NetPlayer& newMaster);
  // Closes the vote on this member with the closing text.
  void Close(bool kicked);
  void SendEnd(bool kicked);
  // The master's limit on an undecided vote, counted from its opening.
  void ScheduleTimeout();

  std::vector<int> answered_;  // members whose answer counted in this vote
  double openedAt_ = 0.0;      // device time
  bool decided_ = false;       // this master has sent the end
};

}  // namespace Kelt
