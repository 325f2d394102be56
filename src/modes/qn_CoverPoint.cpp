/*
 * Carries the local player's entries and exits to the members, pays captures and counts tickets.
 * An entry or exit is only sent at first; the lists change when the call comes back through
 * RpcChangePointState, so the sender applies it in the same order as the others. The points' scene
 * objects run the fills and report a finished one to OnPointTaken. Tickets go into the room's
 * properties, whose update leads to CheckScore and the end of the round. LinkPoints has to join
 * scene objects and entries before a fill can start.
 */
#include "modes/qn_CoverPoint.h"

#include "core/extensions.h"
#include "core/net_call.h"
#include "core/network_callbacks.h"
#include "core/text_format.h"
#include "hud/qn_CovertPointUI.h"
#include "match/match_net.h"
#include "match/qn_KillFeed.h"
#include "match/qn_MatchTimeManager.h"
#include "modes/cover_point_text.h"
#include "modes/qn_CoverPointBase.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_CoverPoint);

qn_CoverPoint* qn_CoverPoint::Instance() { return FindInstance<qn_CoverPoint>(); }

qn_CPBaseInfo* qn_CoverPoint::Point(int id) {
  // The pointer reaches into the vector, so it holds only as long as objetivePoints is not
  // resized.
  if (id < 0 || static_cast<size_t>(id) >= objetivePoints.size()) return nullptr;
  return &objetivePoints[static_cast<size_t>(id)];
}

// --- registration -------------------------------------------------------------

void qn_CoverPoint::Awake() {
  // One value is the fill's duration, the other the ticket timer's interval, and neither works at
  // 0. They are corrected one by one: 0 and 3 become 1 and 3.
  if (TimeToDominatePoint < 1 || TicketsEachSeconds < 1) {
    Debug::LogError("qn_CoverPoint: TimeToDominatePoint and TicketsEachSeconds must be 1 s or more");
    TimeToDominatePoint = std::max(1, TimeToDominatePoint);
    TicketsEachSeconds = std::max(1, TicketsEachSeconds);
  }
  // SendPointState and OnOtherPlayerEnter send through this same view, so without it entries,
  // exits and the late joiner's state go nowhere.
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcChangePointState), [this](NetArgs a, const NetMessageInfo& i) { RpcChangePointState(a, i); });
    v->AddRpc(std::string(kRpcSyncCoverPointGame), [this](NetArgs a, const NetMessageInfo& i) { SyncCoverPointGame(a, i); });
  } else {
    Debug::LogError("qn_CoverPoint needs a NetworkView on its object");
  }
  qn_GameModeBase::Awake();
}

void qn_CoverPoint::OnAccepted() {
  if (GameObject* objects = CPObjects.get()) objects->SetActive(true);
  LinkPoints();
  if (qn_CovertPointUI* ui = qn_CovertPointUI::Instance()) {
    ui->SetUp(Goal());
    ui->UpdateScore(TeamScore(Team::Team1), TeamScore(Team::Team2));
  }
  if (MatchNet::IsMaster()) ScheduleTickets();
}

void qn_CoverPoint::LinkPoints() {
  GameObject* objects = CPObjects.get();
  if (!objects) {
    Debug::LogError("qn_CoverPoint: CPObjects names no object; the points do not work");
    return;
  }
  for (qn_CoverPointBase* base : objects->GetComponentsInChildren<qn_CoverPointBase>(true)) {
    // A scene object claims the entry at its PointID. The first one linked keeps it, a second
    // object with the same id is refused, and linking the same object again changes nothing.
    qn_CPBaseInfo* point = Point(base->PointID);
    if (!point) {
      Debug::LogError("Cover point " + base->name() + ": PointID " + std::to_string(base->PointID) +
                      " is outside objetivePoints");
    } else if (point->pointBase && point->pointBase.get() != base) {
      Debug::LogError("Cover point " + base->name() + ": PointID " + std::to_string(base->PointID) + " is taken");
    } else {
      point->pointBase.Set(base);
    }
  }
}

void qn_CoverPoint::OnEnable() {
  qn_NetworkCallbacks::MasterClientSwitched().Add<&qn_CoverPoint::OnMasterClientSwitched>(this);
  listening_ = true;
  // OnDisable cancels the timer, so a master whose mode is enabled again has to start it here.
  if (accepted() && MatchNet::IsMaster()) ScheduleTickets();
}

void qn_CoverPoint::OnDisable() {
  if (listening_) qn_NetworkCallbacks::MasterClientSwitched().Remove<&qn_CoverPoint::OnMasterClientSwitched>(this);
  listening_ = false;
  CancelInvoke();
}

void qn_CoverPoint::OnMasterClientSwitched(const NetPlayer& newMaster) {
  // The former master's timer needs no cancelling: ManageTickets returns at once on a member that
  // is not the master.
  if (newMaster.isLocal && accepted()) ScheduleTickets();
}

void qn_CoverPoint::ScheduleTickets() {
  // Acceptance, enabling and a change of master all lead here. Dropping the old timer first leaves
  // one clock; two would pay the tickets twice. With TicketsEachSeconds at 3 the ticks come after
  // 3, 6 and 9 seconds.
  CancelInvoke("ManageTickets");
  const float every = static_cast<float>(TicketsEachSeconds);
  InvokeRepeating("ManageTickets", every, every, [this] { ManageTickets(); });
}

// --- entering and leaving ------------------------------------------------------

void qn_CoverPoint::SendPointState(int pointID, CovertPointStatus state) {
  if (NetworkView* v = networkView())
    v->RPC(kRpcChangePointState, RpcTarget::AllViaServer, {NetValue(int32_t{pointID}), NetValue(ToInt(state))});
}

void qn_CoverPoint::OnLocalPlayerEnterInPoint(qn_CoverPointBase& point) {
  // The flag lets one entry through until an exit or a death clears it. It is set on sending,
  // ahead of the lists, which wait for the call to come back.
  if (!accepted() || point.isLocalIn) return;
  point.isLocalIn = true;
  SendPointState(point.PointID, CovertPointStatus::Taking);
}

void qn_CoverPoint::OnLocalPlayerExitPoint(qn_CoverPointBase& point) {
  // A character that died has reported its exit already.
  if (!accepted() || !point.isLocalIn) return;
  SendPointState(point.PointID, CovertPointStatus::Eviction);
  if (qn_CovertPointUI* ui = qn_CovertPointUI::Instance()) ui->HideBar();
  point.isLocalIn = false;
}

void qn_CoverPoint::RpcChangePointState(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcChangePointState, args, info);
  if (!call.FromMember()) return;
  // The range ends at the last index, so 3 points admit 0 to 2. That check is what allows id to
  // index the vector directly further down.
  const int id = call.Int("pointID", 0, static_cast<int32_t>(objetivePoints.size()) - 1);
  const int raw = call.Int("newState", ToInt(CovertPointStatus::Taking), ToInt(CovertPointStatus::Eviction));
  if (!call.Decoded()) return;
  const auto state = static_cast<CovertPointStatus>(raw);
  // The decoded range 1 to 4 also admits Contested and Taked. Those are results that the point's
  // rules work out, not things a member reports, so they are turned away here.
  if (state != CovertPointStatus::Taking && state != CovertPointStatus::Eviction) {
    Debug::LogWarning(std::string(kRpcChangePointState) + " with a newState other than Taking or Eviction ignored");
    return;
  }
  // The actor is taken from the sender and not from an argument, so a member can report only its
  // own coming and going.
  const int actor = call.sender()->actorNumber;
  const Team team = qn_Extensions::GetPlayerTeam(call.sender());
  qn_CPBaseInfo& point = objetivePoints[static_cast<size_t>(id)];
  // Only players of the two teams stand in points; only those inside leave.
  if (!call.Allow(team == Team::Team1 || team == Team::Team2)) return;
  if (state == CovertPointStatus::Taking) {
    point.Enter(actor, team);
  } else {
    if (!call.Allow(point.Contains(actor))) return;
    point.Exit(actor, team);
  }
}

void qn_CoverPoint::OnPlayerDeath(int actorNumber) {
  // Goes through all the points instead of stopping at the first, since nothing keeps an actor out
  // of two at once. The lists are not touched here: the exit counts when the sent call comes back.
  for (size_t i = 0; i < objetivePoints.size(); ++i) {
    if (!objetivePoints[i].Contains(actorNumber)) continue;
    SendPointState(static_cast<int>(i), CovertPointStatus::Eviction);
    if (qn_CoverPointBase* base = objetivePoints[i].pointBase.get()) base->isLocalIn = false;
    if (qn_CovertPointUI* ui = qn_CovertPointUI::Instance()) ui->HideBar();
  }
}

void qn_CoverPoint::OnLocalPlayerDeath() { OnPlayerDeath(MatchNet::Client().localActorNumber()); }

void qn_CoverPoint::OnOtherPlayerLeave(const NetPlayer& member) {
  // Every member sees the departure at the same place among the calls, so
  // all apply the same exits: a point never goes on filling for nobody.
  const Team team = qn_Extensions::GetPlayerTeam(&member);
  for (qn_CPBaseInfo& point : objetivePoints)
    if (point.Contains(member.actorNumber)) point.Exit(member.actorNumber, team);
}

// --- captures, tickets and the end -------------------------------------------------

void qn_CoverPoint::OnPointTaken(const qn_CPBaseInfo& point, Team team) {
  // Each member's own fill gets here, so without this test the message would go out once per
  // member.
  if (MatchNet::IsMaster())
    if (qn_KillFeed* feed = qn_KillFeed::Instance())
      feed->SendMessageEvent(Text::Format("<color=#{0}>{1}</color> has taken {2} point",
                                          Text::ColorToHex(qn_Extensions::GetTeamColor(team), false),
                                          qn_Extensions::GetTeamName(team), point.Name),
                             false);
  NetworkClient& c = MatchNet::Client();
  // Each member posts for its own player alone. OnDomine has already set the new owner, so the
  // test finds the capturers: with two of them inside, those two members post
  // PlayerScorePerCapture each.
  if (point.OwnerTeamContainPlayer(c.localActorNumber())) qn_Extensions::PostScore(c.localPlayer(), PlayerScorePerCapture);
  OnCoverPoint();
}

void qn_CoverPoint::OnCoverPoint() {
  if (AudioSource* source = GetComponent<AudioSource>(); source && !CoverPointSound.empty())
    source->PlayOneShot(CoverPointSound);
}

int qn_CoverPoint::GetTeamBases(Team team) const {
  int owned = 0;
  // The comparison adds 1 or 0. Two owned points at 5 tickets per base give 10.
  for (const qn_CPBaseInfo& point : objetivePoints) owned += point.TeamOwner == team;
  return TicketsPerBase * owned;
}

void qn_CoverPoint::ManageTickets() {
  // Tickets count while the round runs: none before its start or during
  // the after-round countdown, when they would change a decided result.
  if (!MatchNet::IsMaster() || !qn_MatchTimeManager::RoundRunning()) return;
  const NetRoom* room = MatchNet::Client().room();
  // The sum is what this tick earns, not the team's total. A team without a point is skipped, so
  // it causes no property change.
  for (Team team : {Team::Team1, Team::Team2})
    if (const int sum = GetTeamBases(team); sum > 0) qn_Extensions::SetTeamScore(room, team, sum);
}

void qn_CoverPoint::OnRoomPropertiesUpdate(const NetTable& changed) {
  // The master takes this path too: ManageTickets only writes the scores, and the goal is tested
  // when they come back as a property change.
  if (!ReadTeamScores(changed)) return;
  CheckScore();
  OutcomeMayHaveChanged();
}

void qn_CoverPoint::CheckScore() {
  const int s1 = TeamScore(Team::Team1), s2 = TeamScore(Team::Team2);
  if (qn_CovertPointUI* ui = qn_CovertPointUI::Instance()) ui->UpdateScore(s1, s2);
  if (GoalReached(s1) || GoalReached(s2)) EndRoundAtGoal();
}

void qn_CoverPoint::OnFinishTime(bool gameOver) { ShowFinalPanel(gameOver); }

// --- late joiners -----------------------------------------------------------------

std::string qn_CoverPoint::PointStateText() const { return CoverPointText::Write(objetivePoints); }

void qn_CoverPoint::OnOtherPlayerEnter(const NetPlayer& member) {
  if (!MatchNet::IsMaster()) return;
  if (NetworkView* v = networkView()) v->RPC(kRpcSyncCoverPointGame, member.actorNumber, {NetValue(PointStateText())});
}

void qn_CoverPoint::SyncCoverPointGame(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcSyncCoverPointGame, args, info);
  if (!call.FromMaster()) return;
  const std::string data = call.Text("data", CoverPointText::kMaxBytes);
  if (!call.Decoded()) return;
  Debug::Log("Sync Data: " + data);
  std::string why;
  // The whole text is parsed before any point is changed, so a malformed one leaves them all as
  // they were.
  auto states = CoverPointText::Parse(data, objetivePoints.size(), &why);
  if (!states) {
    Debug::LogWarning(std::string(kRpcSyncCoverPointGame) + " with a malformed state ignored: " + why);
    return;
  }
  for (size_t i = 0; i < objetivePoints.size(); ++i) {
    qn_CPBaseInfo& point = objetivePoints[i];
    const CoverPointText::PointState& s = (*states)[i];
    // Written directly, past SetStatus and the fill orders: this is a state to copy, not an entry
    // to judge.
    point.pointStatus = s.status;
    point.TeamOwner = s.owner;
    // Members who left meanwhile stay out: nobody would report their exit.
    for (int actor : s.team1)
      if (MatchNet::Member(actor)) point.AddPlayerInPoint(actor, Team::Team1);
    for (int actor : s.team2)
      if (MatchNet::Member(actor)) point.AddPlayerInPoint(actor, Team::Team2);
    // Has to follow the new owner, because RefreshInfo takes the colours from it.
    if (qn_CoverPointBase* base = point.pointBase.get()) base->RefreshInfo();
  }
}

}  // namespace Kelt
