/*
 * Keeps a kick vote in step across the room through three remote calls. A request goes through the
 * server and opens the vote in RpcRequestKick; answers arrive in RpcReceiveVote, where members
 * count them alike but just the master goes on to CountVotes. SendEnd then broadcasts the result
 * and Close acts on its arrival, so the master closes by the same message as the others. IsOpen
 * gates the flow, and decided_ covers the gap between sending the end and receiving it. Room
 * callbacks handle a target who leaves and a change of master.
 */
#include "match/qn_KickVotation.h"

#include "core/game_texts.h"
#include "core/net_call.h"
#include "core/network_callbacks.h"
#include "core/room_network.h"
#include "core/text_format.h"
#include "hud/qn_KickVotationUI.h"
#include "match/match_net.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <algorithm>
#include <climits>
#include <string>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_KickVotation);

namespace {
std::string ShownName(const NetPlayer* p) { return p ? Text::SafePeerText(p->nickName, Text::kMaxPeerName) : ""; }
}  // namespace

qn_KickVotation* qn_KickVotation::Instance() { return FindInstance<qn_KickVotation>(); }

void qn_KickVotation::Awake() {
  qn_UpdatableBehaviour::Awake();
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcRequestKick), [this](NetArgs a, const NetMessageInfo& i) { RpcRequestKick(a, i); });
    v->AddRpc(std::string(kRpcReceiveVote), [this](NetArgs a, const NetMessageInfo& i) { RpcReceiveVote(a, i); });
    v->AddRpc(std::string(kRpcEndVotation), [this](NetArgs a, const NetMessageInfo& i) { RpcEndVotation(a, i); });
  } else {
    Debug::LogError("qn_KickVotation needs a NetworkView on its object");
  }
  // The UI passes an actor number, which is looked up at the moment of the request; RequestKick
  // ignores a null result.
  if (qn_KickVotationUI* ui = qn_KickVotationUI::Instance())
    ui->onRequestVotation = [this](int actor) { RequestKick(MatchNet::Member(actor)); };
}

void qn_KickVotation::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  qn_NetworkCallbacks::PlayerLeftRoom().Add<&qn_KickVotation::OnPlayerLeft>(this);
  qn_NetworkCallbacks::MasterClientSwitched().Add<&qn_KickVotation::OnMasterSwitched>(this);
}

void qn_KickVotation::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  qn_NetworkCallbacks::PlayerLeftRoom().Remove<&qn_KickVotation::OnPlayerLeft>(this);
  qn_NetworkCallbacks::MasterClientSwitched().Remove<&qn_KickVotation::OnMasterSwitched>(this);
  CancelInvoke("VoteTimeout");
}

void qn_KickVotation::OnDestroy() {
  qn_UpdatableBehaviour::OnDestroy();
  // The callback captures this, so a UI that outlives the component would otherwise call into a
  // destroyed object.
  if (qn_KickVotationUI* ui = qn_KickVotationUI::Instance()) ui->onRequestVotation = nullptr;
}

// --- asking -------------------------------------------------------------------

void qn_KickVotation::RequestKick(const NetPlayer* member) {
  // IsOpen turns true when the request comes back from the server, not here, so two quick requests
  // can both go out; RpcRequestKick then ignores the second.
  if (!member || IsOpen) return;
  if (MatchNet::MemberCount() < kMinMembers) {
    Debug::Log("there are not enough players.");
    return;
  }
  if (member->isLocal) {
    Debug::Log("You can not send a vote for yourself.");
    return;
  }
  if (NetworkView* v = networkView()) v->RPC(kRpcRequestKick, RpcTarget::AllViaServer, {NetValue(member->actorNumber)});
}

void qn_KickVotation::RpcRequestKick(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcRequestKick, args, info);
  if (!call.FromMember()) return;
  // The range starts at 1 because 0 means no target in TargetPlayer.
  const int target = call.Int("target", 1, INT32_MAX);
  if (!call.Decoded()) return;
  // The requester's own checks, again here: a peer may skip them.
  const NetPlayer* targetPlayer = MatchNet::Member(target);
  if (!call.Allow(targetPlayer && target != call.sender()->actorNumber && MatchNet::MemberCount() >= kMinMembers))
    return;
  if (IsOpen) {
    Debug::Log("A kick vote is already open: the request of " + ShownName(call.sender()) + " ignored");
    return;
  }
  ResetVotation();
  TargetPlayer = target;
  // The target has no vote, hence the minus one: a room of 6 gives 5 voters. The number stays
  // fixed for this vote, even if voters leave later.
  AllVoters = MatchNet::MemberCount() - 1;
  isAgainMy = targetPlayer->isLocal;
  // Members other than the master record this too, so that whoever becomes master later can work
  // out how much of the limit is left.
  openedAt_ = Time::time();
  if (qn_KickVotationUI* ui = qn_KickVotationUI::Instance()) {
    // The delayed hide that Close started for an earlier vote may still be pending and would take
    // this one off the screen.
    ui->CancelHide();
    ui->CacheTargetName = ShownName(targetPlayer);
    ui->Open(Text::Format(qn_GameTexts::VoteBy, ShownName(call.sender())),
             Text::Format(qn_GameTexts::KickQuestion, ui->CacheTargetName), !isAgainMy);
  }
  IsOpen = true;
  if (MatchNet::IsMaster()) ScheduleTimeout();
}

void qn_KickVotation::ResetVotation() {
  // All of this belongs to a single vote: a leftover decided_ would block CountVotes, and a
  // leftover entry in answered_ would get that member's next answer refused.
  YesCount = NoCount = 0;
  isAgainMy = false;
  Voted = false;
  answered_.clear();
  decided_ = false;
}

// --- answering ------------------------------------------------------------------

void qn_KickVotation::OnUpdate() {
  if (!IsOpen || isAgainMy || Voted || TargetPlayer == 0) return;
  if (Input::GetKeyDown(YesKey)) SendVote(true);
  else if (Input::GetKeyDown(NoKey)) SendVote(false);
}

void qn_KickVotation::SendVote(bool yes) {
  if (!IsOpen || isAgainMy || Voted) return;
  // Set before the call goes out, so a second key press cannot send another answer while the first
  // is on its way. The counters move later, when the answer returns through RpcReceiveVote.
  Voted = true;
  if (NetworkView* v = networkView()) v->RPC(kRpcReceiveVote, RpcTarget::AllViaServer, {NetValue(yes)});
  if (qn_KickVotationUI* ui = qn_KickVotationUI::Instance()) {
    ui->ShowKeyHint(false);
    ui->SetConfirmation(Text::Format(qn_GameTexts::YouVote, yes ? "<color=green>YES</color>" : "<color=red>NO</color>"));
  }
}

void qn_KickVotation::RpcReceiveVote(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcReceiveVote, args, info);
  if (!call.FromMember()) return;
  const bool yes = call.Bool("yes");
  if (!call.Decoded()) return;
  if (!IsOpen) return;  // late answers of a closed vote
  // Every member counts as the master does (one answer per member, none
  // from the target), so a new master takes over counters it can trust.
  const int from = call.sender()->actorNumber;
  const bool counted = std::find(answered_.begin(), answered_.end(), from) != answered_.end();
  if (!call.Allow(from != TargetPlayer && !counted)) return;
  answered_.push_back(from);
  (yes ? YesCount : NoCount) += 1;
  if (qn_KickVotationUI* ui = qn_KickVotationUI::Instance()) ui->SetCounters(YesCount, NoCount);
  if (MatchNet::IsMaster()) CountVotes();
}

void qn_KickVotation::CountVotes() {
  // Answers can still arrive after SendEnd, since IsOpen stays true until the end message is back;
  // decided_ prevents a second kick and a second end.
  if (!IsOpen || decided_ || !MatchNet::IsMaster()) return;
  // Integer division with a strict comparison asks for more than half: 4 voters and 5 voters both
  // give a half of 2, so 3 equal answers decide. A 2 to 2 split among 4 decides nothing and is
  // left to the time limit, if one is set.
  const int half = AllVoters / 2;
  if (YesCount > half) {
    if (qn_RoomNetwork* rn = qn_RoomNetwork::Instance()) rn->KickPlayer(MatchNet::Member(TargetPlayer));
    SendEnd(true);
  } else if (NoCount > half) {
    SendEnd(false);
  }
}

void qn_KickVotation::SendEnd(bool kicked) {
  decided_ = true;
  CancelInvoke("VoteTimeout");
  if (NetworkView* v = networkView()) v->RPC(kRpcEndVotation, RpcTarget::AllViaServer, {NetValue(kicked)});
}

void qn_KickVotation::ScheduleTimeout() {
  CancelInvoke("VoteTimeout");
  if (VoteTimeout <= 0.f) return;
  // Counted from the opening on this device's clock: with a limit of 30, a master who takes over
  // after 20 seconds waits 10 more, and one who takes over after 35 gets 0 instead of a negative
  // delay.
  const float left = std::max(0.f, VoteTimeout - static_cast<float>(Time::time() - openedAt_));
  Invoke("VoteTimeout", left, [this] {
    if (!IsOpen || decided_ || !MatchNet::IsMaster()) return;
    Debug::Log("The kick vote timed out");
    SendEnd(false);
  });
}

// --- closing ------------------------------------------------------------------

void qn_KickVotation::RpcEndVotation(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcEndVotation, args, info);
  if (!call.FromMaster()) return;
  const bool kicked = call.Bool("kicked");
  if (!call.Decoded()) return;
  if (!IsOpen) return;
  Close(kicked);
}

void qn_KickVotation::Close(bool kicked) {
  Voted = true;
  IsOpen = false;
  CancelInvoke("VoteTimeout");
  if (qn_KickVotationUI* ui = qn_KickVotationUI::Instance()) {
    // The name cached at the opening is used because the target may already have left the room.
    ui->SetConfirmation(Text::Format(kicked ? qn_GameTexts::KickConfirmation : qn_GameTexts::KickFailed, ui->CacheTargetName));
    ui->ShowKeyHint(false);
    ui->HideLater();
  }
  TargetPlayer = 0;
}

void qn_KickVotation::OnPlayerLeft(const NetPlayer& player) {
  // Leaving by any route counts as kicked. If the end message arrives afterwards while no other
  // vote is open, RpcEndVotation finds IsOpen false and changes nothing.
  if (IsOpen && player.actorNumber == TargetPlayer) Close(true);
}

void qn_KickVotation::OnMasterSwitched(const NetPlayer& newMaster) {
  if (!IsOpen || !newMaster.isLocal) return;
  // The old master may have left with a decided count, or before its limit ran out.
  CountVotes();
  // CountVotes sets decided_ when it sends an end, so the limit is restarted just for a vote that
  // is still undecided.
  if (IsOpen && !decided_) ScheduleTimeout();
}

}  // namespace Kelt
