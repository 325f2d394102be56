/*
 * Runs the bomb mode's rounds: it starts them, keeps track of the living, announces an end and
 * scores it. The master sends the first start; DMStartRound then sets up the round on each member,
 * and RoundFinish leads back into it after a wait. Deaths arrive as calls that empty the alive
 * lists until the master raises the RoundFinish event, which OnFinishRound handles.
 * InitializatedRound, finishSent_ and roundOver_ guard that cycle, and NumberOfRounds counts it
 * down. Zone entries and the look at the bomb feed the plant and defuse guides.
 */
#include "modes/qn_Demolition.h"

#include "core/event.h"
#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/net_call.h"
#include "core/properties_keys.h"
#include "core/room_network.h"
#include "core/team_wire.h"
#include "core/text_format.h"
#include "hud/qn_DemolitionUI.h"
#include "hud/qn_RoomCamera.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_RoomMenu.h"
#include "modes/qn_DemolitionBomb.h"
#include "modes/qn_DemolitionBombManager.h"
#include "modes/qn_DemolitionBombZone.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/random.h"
#include "platform/engine/time.h"
#include "player/qn_PlayerSettings.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_Demolition);

namespace {

constexpr std::string_view kDemolitionEvent = "DemolitionEvent";
constexpr float kCarrierChoiceDelay = qn_Demolition::kSpawnDelay + 0.5f;  // seconds: after the round's characters exist
constexpr float kLookRange = 4.f;    // metres the defuse look reaches
constexpr float kLookRadius = 0.5f;  // metres around the bomb that count as looking at it
constexpr int kLookEveryFrames = 3;
constexpr size_t kMaxZoneName = 64;  // bytes of a zone's name on the wire

DeviceStatic<qn_Event<bool>> gEnterInZone;

// The camera's view ray passes within `radius` of `target`, in front and within `range`.
bool Looks(const Vector3& eye, const Vector3& forward, const Vector3& target, float range, float radius) {
  const Vector3 to = target - eye;
  // The distance to the target measured along the view, which needs a forward of length 1. With
  // the eye at the origin looking along z and a target at (0.3, 0, 3), along is 3, within a range
  // of 4, and 0.3 is left over sideways: 0.09 against 0.25 for a radius of 0.5, so it counts as
  // seen. Comparing squares saves the root.
  const float along = glm::dot(to, forward);
  if (along < 0.f || along > range) return false;
  return glm::length2(to - forward * along) <= radius * radius;
}

}  // namespace

qn_Demolition* qn_Demolition::Instance() { return FindInstance<qn_Demolition>(); }
qn_Event<bool>& qn_Demolition::EnterInZone() { return *gEnterInZone; }

bool qn_Demolition::SendEvent(uint8_t code, const NetTable& payload) {
  NetworkClient& c = MatchNet::Client();
  // Outside a room nothing is raised and the result is false.
  return c.inRoom() && c.RaiseEvent(code, NetValue(payload), qn_RoomNetwork::EventsAll(), true);
}

// --- registration ------------------------------------------------------------------

void qn_Demolition::Awake() {
  // RoundFinish divides by FinishRoundWait, so a 0 there would break the countdown. Each value is
  // raised to 1 by itself and good ones stay as they are.
  if (DetonationTime < 1 || plantDuration < 1 || defuseDuration < 1 || FinishRoundWait < 1) {
    Debug::LogError("qn_Demolition: DetonationTime, plantDuration, defuseDuration and FinishRoundWait must be 1 s or more");
    DetonationTime = std::max(1, DetonationTime);
    plantDuration = std::max(1, plantDuration);
    defuseDuration = std::max(1, defuseDuration);
    FinishRoundWait = std::max(1, FinishRoundWait);
  }
  // StartRound sends through this view, so without it no first round begins.
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcStartRound), [this](NetArgs a, const NetMessageInfo& i) { RpcStartRound(a, i); });
    v->AddRpc(std::string(kRpcPlayerDeath), [this](NetArgs a, const NetMessageInfo& i) { RpcPlayerDeath(a, i); });
    v->AddRpc(std::string(kRpcBombState), [this](NetArgs a, const NetMessageInfo& i) { RpcBombState(a, i); });
  } else {
    Debug::LogError("qn_Demolition needs a NetworkView on its object");
  }
  qn_GameModeBase::Awake();
}

void qn_Demolition::Initialize() {
  qn_GameModeBase::Initialize();
  // A mode that is not running hides its objects and switches itself off. The hooks are set in
  // OnAccepted alone, so there are none to take back here.
  if (accepted()) return;
  if (GameObject* content = Content.get()) content->SetActive(false);
  SetEnabled(false);
}

void qn_Demolition::OnAccepted() {
  qn_GameManager* gm = qn_GameManager::Instance();
  if (gm) gm->onAllPlayersRequiredIn = [this] { StartRound(); };
  if (qn_RoomMenu* menu = qn_RoomMenu::Instance()) menu->onWaitUntilRoundFinish = [this](Team t) { SetSpectatorCamera(t); };
  hooked_ = true;
  // A missing room value counts as 0, so the counter then starts at 1.
  NumberOfRounds = MatchNet::RoomInt(PropertiesKeys::RoomGoal).value_or(0) + 1;
  if (qn_RoomNetwork* net = qn_RoomNetwork::Instance()) {
    net->AddCallback<&qn_Demolition::OnEventReceived>(PropertiesKeys::DemolitionEvent, this);
    listening107_ = true;
  }
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->Init();
  ShowScores();
  if (GameObject* content = Content.get()) content->SetActive(true);
  const GameModesEnabled* info = qn_GameData::Instance().GetModeInfo(GameMode::DM);
  // Comes last because StartRound must be hooked up before the manager can find enough players.
  // Without mode info, 2 players are asked for.
  if (gm) gm->WaitForPlayers(info ? info->RequiredPlayersToStart : 2);
}

void qn_Demolition::OnDisable() { Unhook(); }

void qn_Demolition::Unhook() {
  // The two flags let Unhook run more than once, and they keep a mode that never hooked in from
  // clearing callbacks that are not its own.
  if (hooked_) {
    if (qn_GameManager* gm = qn_GameManager::Instance()) gm->onAllPlayersRequiredIn = nullptr;
    if (qn_RoomMenu* menu = qn_RoomMenu::Instance()) menu->onWaitUntilRoundFinish = nullptr;
    hooked_ = false;
  }
  if (listening107_)
    if (qn_RoomNetwork* net = qn_RoomNetwork::Instance()) net->RemoveCallback<&qn_Demolition::OnEventReceived>(this);
  listening107_ = false;
  CancelInvoke();
}

// --- rounds -----------------------------------------------------------------------------

void qn_Demolition::StartRound() {
  // Later rounds start from the end of the one before, on every member.
  if (!MatchNet::IsMaster() || InitializatedRound) return;
  // The master does not start its own round here; it waits for the call to come back like the
  // other members.
  if (NetworkView* v = networkView()) v->RPC(kRpcStartRound, RpcTarget::AllViaServer);
}

void qn_Demolition::RpcStartRound(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcStartRound, args, info);
  if (!call.FromMaster() || !call.Decoded()) return;
  DMStartRound();
}

// Sets up one round on this member, reached from the first start's call and then from RoundFinish.
// What is left of the last round is cleared at once; the characters follow after kSpawnDelay and
// the choice of a carrier half a second after them.
void qn_Demolition::DMStartRound() {
  qn_GameManager* gm = qn_GameManager::Instance();
  if (gm) gm->SetGameState(MatchState::Playing);
  if (GameObject* cam = LocalKillCamera.get()) Destroy(cam);
  LocalKillCamera.reset();
  qn_DemolitionUI* ui = qn_DemolitionUI::Instance();
  if (ui) ui->ShowWaitingForRound(false);
  // Reopens the two latches that OnFinishRound and the announcing methods close; while either is
  // set, no further end can be announced.
  roundOver_ = false;
  finishSent_ = false;

  // Rebuilt from the room's players, so a member of a team counts as alive before its character
  // exists. Members without a team stay out: they could never die and would keep a list from
  // emptying.
  Team1AlivePlayers.clear();
  Team2AlivePlayers.clear();
  std::vector<std::string> names1, names2;
  for (const NetPlayer* p : MatchNet::Client().playerList()) {
    const Team t = qn_Extensions::GetPlayerTeam(p);
    if (t == Team::Team1) {
      Team1AlivePlayers[p->actorNumber] = p->nickName;
      names1.push_back(p->nickName);
    } else if (t == Team::Team2) {
      Team2AlivePlayers[p->actorNumber] = p->nickName;
      names2.push_back(p->nickName);
    }
  }
  // The characters of the last round are gone: nobody stands in a zone.
  isLocalInZone = canPlant = bombInSight = lookActive_ = false;
  plantingZone.reset();

  qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
  // Actor number 0 means that nobody carries the bomb.
  if (manager) manager->carrierActorNumber = 0;
  // Both branches put the bomb back at its start. Only the automatic method has the master name a
  // carrier; with the other, the round opens with nobody carrying it.
  if (bombAssignMethod == BombAssignMethod::AutomaticallyRandom) {
    if (qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance()) bomb->ResetToInit();
    // The carrier is chosen once this round's characters exist (the spawn
    // below replaces every character).
    if (MatchNet::IsMaster())
      Invoke("AssignCarrier", kCarrierChoiceDelay, [this] {
        int viewID = 0, actor = 0;
        SelectPlayerToCarrieBomb(viewID, actor);
        // Nothing is assigned at this point: the choice takes effect in OnEventReceived, through
        // SetCarrier. When no one was found, both ids are 0 and are sent all the same.
        SendEvent(PropertiesKeys::DemolitionEvent, NetTable{{"type", ToInt(DemolitionEventType::CarrierAssign)},
                                                            {"carrierID", int32_t{actor}},
                                                            {"viewID", int32_t{viewID}}});
      });
  } else if (qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance()) {
    bomb->ResetToInit();
  }
  if (ui) {
    ui->OnRoundStart(bombAssignMethod == BombAssignMethod::PlayerPicked && MatchNet::LocalTeam() == terroristsTeam);
    ui->InstancePlayers(names1, names2);
  }
  // OnFinishRound raises this flag at a round's end, so it is lowered again before the spawn
  // below.
  if (gm) gm->spawnInQueque = false;
  Invoke("SpawnForRound", kSpawnDelay, [this] {
    // The team is read after the delay, so a change made in the meantime counts. A member of
    // neither team gets no character and keeps the spectator camera.
    const Team team = MatchNet::LocalTeam();
    if (qn_GameManager* g = qn_GameManager::Instance(); g && (team == Team::Team1 || team == Team::Team2)) {
      g->SpawnPlayer(team);
      if (GameObject* cam = SpectatorCamera.get()) cam->SetActive(false);
    }
  });
  if (qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance()) timer->RestartTime();
  // From here on StartRound sends nothing more, deaths are counted, and RpcBombState is refused.
  InitializatedRound = true;
}

void qn_Demolition::SelectPlayerToCarrieBomb(int& viewID, int& actorNumber) {
  viewID = actorNumber = 0;
  qn_GameManager* gm = qn_GameManager::Instance();
  if (!gm) return;
  std::vector<NetworkView*> candidates;
  for (const KeltPlayer& a : gm->OthersActorsInScene)
    if (NetworkView* v = a.ActorView.get(); v && a.Team == terroristsTeam && v->ownerActorNr() > 0) candidates.push_back(v);
  // With no candidate in the list, the choosing member takes the bomb itself if it belongs to the
  // attackers. Otherwise both ids stay 0.
  if (candidates.empty()) {
    if (MatchNet::LocalTeam() == terroristsTeam) {
      actorNumber = MatchNet::Client().localActorNumber();
      viewID = qn_GameManager::LocalPlayerViewID();
    } else {
      Debug::Log("There's not players in Terrorist team");
    }
    return;
  }
  // Relies on an upper bound that is never drawn: 3 candidates give the indices 0 to 2.
  NetworkView* pick = candidates[static_cast<size_t>(Random::Range(0, static_cast<int>(candidates.size())))];
  actorNumber = pick->ownerActorNr();
  viewID = pick->viewID;
}

Team qn_Demolition::GetWinner() const {
  // The order matters when both lists are empty: the first test answers and Team2 has the round.
  // With both teams still alive the result is None.
  if (Team1AlivePlayers.empty()) return Team::Team2;
  if (Team2AlivePlayers.empty()) return Team::Team1;
  return Team::None;
}

// Announces an end without naming a winner: finalType 0 makes the master ask GetWinner when the
// event arrives. finishSent_ covers the time between sending and arrival, when roundOver_ is still
// false; without it two quick deaths would send two ends.
void qn_Demolition::CallRoundFinish() {
  if (!MatchNet::IsMaster() || finishSent_ || roundOver_) return;
  finishSent_ = true;
  SendEvent(PropertiesKeys::DemolitionEvent,
            NetTable{{"type", ToInt(DemolitionEventType::RoundFinish)}, {"finalType", int32_t{0}}});
}

// Announces an end with its winner named, finalType 1, so the alive lists are not asked. False
// means that the guards refused or that SendEvent did not send.
bool qn_Demolition::SendRoundWinner(Team winner) {
  if (!MatchNet::IsMaster() || finishSent_ || roundOver_) return false;
  finishSent_ = true;
  return SendEvent(PropertiesKeys::DemolitionEvent, NetTable{{"type", ToInt(DemolitionEventType::RoundFinish)},
                                                             {"finalType", int32_t{1}},
                                                             {"winner", TeamWire::ToValue(winner)}});
}

void qn_Demolition::OnEventReceived(const NetTable* payload, int senderActor) {
  NetCall call(kDemolitionEvent, payload, senderActor);
  if (!call.FromMaster()) return;
  // What else the table holds depends on the type, so the type is decoded and checked first. Past
  // the carrier branch the event is read as the end of a round.
  const auto type = static_cast<DemolitionEventType>(
      call.Int("type", ToInt(DemolitionEventType::CarrierAssign), ToInt(DemolitionEventType::RoundFinish)));
  if (!call.Decoded()) return;
  if (type == DemolitionEventType::CarrierAssign) {
    const int carrier = call.Int("carrierID", 0, INT32_MAX);
    const int view = call.Int("viewID", 0, INT32_MAX);
    if (!call.Decoded()) return;
    if (qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance()) bomb->SetCarrier(carrier, view);
    return;
  }
  const int finalType = call.Int("finalType", INT32_MIN, INT32_MAX);
  Team winner = Team::None;
  // Read for finalType 1 alone, because the table that CallRoundFinish sends has no winner in it.
  if (finalType == 1) winner = call.TeamValue("winner");
  if (!call.Decoded()) return;
  OnFinishRound(finalType, winner);
}

void qn_Demolition::OnFinishRound(int finalType, Team winner) {
  // One end per round: a second announcement (two causes at once) changes nothing.
  if (roundOver_) return;
  roundOver_ = true;
  qn_EventHandler::OnRoundEndEvent();
  qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
  if (manager) manager->StopAll();
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  // Each member counts down for itself, so the test below comes out without waiting for the room;
  // the master alone writes the count there.
  --NumberOfRounds;
  if (MatchNet::IsMaster()) {
    // Every round's point counts, the match's last one too.
    const NetRoom* room = MatchNet::Client().room();
    // One member pays the point, or it would be added once per member. GetWinner reads the alive
    // lists as the round left them, so this has to happen before DMStartRound fills them again.
    if (finalType == 1) qn_Extensions::SetTeamScore(room, winner, 1);
    else if (finalType == 0) qn_Extensions::SetTeamScore(room, GetWinner(), 1);
  }
  // A count of 1 falls to 0 and another round follows; from 0 it falls to -1 and the match is
  // over.
  if (NumberOfRounds < 0) {
    if (timer) timer->FinishRound();
  } else {
    if (MatchNet::IsMaster()) {
      MatchNet::Client().SetRoomProperties(NetTable{{std::string(PropertiesKeys::RoomGoal), int32_t{NumberOfRounds}}});
      // With 1 or 0 left on the count, the room is closed and no longer listed, so the last rounds
      // take in no newcomers.
      if (NumberOfRounds < 2) {
        MatchNet::Client().SetRoomOpen(false);
        MatchNet::Client().SetRoomVisible(false);
      }
    }
    // The round's clock stands still while the countdown to the next round runs.
    if (timer) timer->Pause = true;
    StartCoroutine("RoundFinish", RoundFinish(static_cast<float>(FinishRoundWait)));
  }
  if (qn_GameManager* gm = qn_GameManager::Instance()) gm->spawnInQueque = true;
  if (!RoundFinishSound.empty()) AudioSource::On(gameObject()).PlayOneShot(RoundFinishSound);
  if (qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance())
    if (AudioSource* source = bomb->GetComponent<AudioSource>()) source->Stop();
}

Routine qn_Demolition::RoundFinish(float wait) {
  // The share of the wait that has passed, from 0 to 1. With a wait of 5 s and p at 0.3, 3.5 s are
  // left and 3 is shown. Each member runs this countdown itself, so the next round begins without
  // another call.
  float p = 0.f;
  while (p < 1.f) {
    if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance())
      ui->ShowRoundState(true, Text::Format("NEXT ROUND IN: {0}", static_cast<int>(std::floor(wait - wait * p))));
    co_await NextFrame{};
    p += Time::deltaTime() / wait;
  }
  if (qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance()) timer->StartNewRoundAndKeepData();
  DMStartRound();
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->ShowRoundState(false);
}

// --- deaths and departures -------------------------------------------------------------------

void qn_Demolition::OnLocalPlayerDeath() {
  // The alive lists are left alone here; they change when the call arrives, on this member as on
  // the others.
  if (NetworkView* v = networkView()) v->RPC(kRpcPlayerDeath, RpcTarget::AllViaServer);
  // A dead carrier leaves the bomb where it fell.
  OnLocalDeath(nullptr);
}

void qn_Demolition::RpcPlayerDeath(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcPlayerDeath, args, info);
  if (!call.FromMember() || !call.Decoded()) return;
  // A member that has not begun a round has no alive lists to correct yet.
  if (!InitializatedRound) return;
  const NetPlayer& dead = *call.sender();
  const Team team = qn_Extensions::GetPlayerTeam(&dead);
  (team == Team::Team1 ? Team1AlivePlayers : Team2AlivePlayers).erase(dead.actorNumber);
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->OnPlayerDeath(dead.nickName, ToInt(team));
  if (!Team1AlivePlayers.empty() && !Team2AlivePlayers.empty()) return;
  const qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance();
  // Suppose Team1 attacks, has planted the bomb and then loses its last player: under DefuseBomb
  // the round stays open while the bomb is Actived. If the defenders are the ones wiped out, this
  // list still has someone in it and the round ends at once.
  const auto& attackers = terroristsTeam == Team::Team1 ? Team1AlivePlayers : Team2AlivePlayers;
  // The attackers are all dead but their bomb ticks: the defenders must still defuse it.
  if (terroristWinRequire == TerroristWinRequire::DefuseBomb && bomb && bomb->bombStatus == BombStatus::Actived &&
      attackers.empty())
    return;
  // Reached on all members that count the death; the guard inside leaves the announcement to the
  // master.
  CallRoundFinish();
}

void qn_Demolition::OnOtherPlayerEnter(const NetPlayer& member) {
  if (!MatchNet::IsMaster() || !InitializatedRound) return;
  const qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance();
  const qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
  NetworkView* v = networkView();
  if (!bomb || !v) return;
  // The carrier's ids go out only for a carried bomb and are 0 otherwise, so the ids of an earlier
  // carrier never reach the newcomer.
  const bool carried = bomb->bombStatus == BombStatus::Carried;
  v->RPC(kRpcBombState, member.actorNumber,
         {NetValue(ToInt(bomb->bombStatus)), NetValue(int32_t{carried && manager ? manager->carrierActorNumber : 0}),
          NetValue(int32_t{carried ? bomb->carrierViewID : 0}), NetValue(bomb->transform().position()),
          NetValue(bomb->transform().rotation()), NetValue(bomb->plantedTime), NetValue(bomb->plantedZone)});
}

void qn_Demolition::RpcBombState(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcBombState, args, info);
  if (!call.FromMaster()) return;
  // The values are read in the order in which OnOtherPlayerEnter packs them: status, carrier,
  // view, position, rotation, time, zone. A change on one side needs the same change on the other.
  const auto status = static_cast<BombStatus>(call.Int("status", ToInt(BombStatus::Initial), ToInt(BombStatus::Defused)));
  const int carrier = call.Int("carrierID", 0, INT32_MAX);
  const int view = call.Int("viewID", 0, INT32_MAX);
  const Vector3 position = call.Vec3("position", qn_DemolitionBomb::kMaxCoordinate);
  const Quaternion rotation = call.Quat("rotation");
  const float time = call.Float("time", 0.f, 1e9f);
  const std::string zone = call.Text("zone", kMaxZoneName);
  if (!call.Decoded()) return;
  // Only a newcomer takes it: a member in a round runs the bomb from its own events.
  if (!call.Allow(!InitializatedRound)) return;
  if (qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance())
    bomb->CatchUp(status, carrier, view, position, rotation, time, Text::SafePeerText(zone, kMaxZoneName));
}

void qn_Demolition::OnOtherPlayerLeave(const NetPlayer& member) {
  const Team team = qn_Extensions::GetPlayerTeam(&member);
  if (team != Team::None)
    if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->OnPlayerDeath(member.nickName, ToInt(team));
  // The bomb a leaver carried lies where it was.
  if (qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
      manager && manager->carrierActorNumber == member.actorNumber)
    if (qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance()) bomb->DropWhereItIs();
  qn_GameManager* gm = qn_GameManager::Instance();
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  if (!gm || !timer || gm->GameMatchState != MatchState::Playing) return;
  // The match is cut short only when CurrentTime is under half of RoundDuration: of 180, 90 still
  // returns here and 89 goes on. Even then, both teams having members keeps the match alive.
  if (timer->CurrentTime >= 0.5f * static_cast<float>(timer->RoundDuration)) return;
  if (MatchNet::CountInTeam(Team::Team1) > 0 && MatchNet::CountInTeam(Team::Team2) > 0) return;
  NumberOfRounds = 0;
  qn_EventHandler::OnRoundEndEvent();
  // Ends the match as OnFinishRound does once the count is used up: no countdown starts and no
  // next round follows.
  timer->FinishRound();
}

void qn_Demolition::OnLocalDeath(GameObject* killCamera) {
  if (GetGameMode() != GameMode::DM) return;
  if (qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance()) manager->OnLocalDeath();
  // Kept so that DMStartRound can destroy it when the next round begins. OnLocalPlayerDeath hands
  // in null, which leaves nothing to destroy.
  LocalKillCamera = killCamera;
}

// --- zones and the defuse look -------------------------------------------------------------

void qn_Demolition::OnEnterInZone(bool enter, qn_DemolitionBombZone& zone) {
  isLocalInZone = enter;
  qn_DemolitionUI* ui = qn_DemolitionUI::Instance();
  const bool attacker = MatchNet::LocalTeam() == terroristsTeam;
  if (!enter) {
    canPlant = false;
    if (ui) ui->ShowPlantGuide(false);
    // Once the look is off, Update no longer reports anything, so the bomb has to be reported out
    // of sight here or the defuse guide would stay up.
    if (!attacker && lookActive_) {
      lookActive_ = false;
      OnBombInSight(false);
    }
  } else {
    const qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
    const qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance();
    if (manager && manager->isLocalPlayerTheCarrier()) {
      if (bomb && bomb->bombStatus == BombStatus::Carried) {
        canPlant = true;
        // Leaving the zone clears canPlant but not this reference, which stays until the next
        // round. The flag tells whether planting is allowed; the reference only tells where.
        plantingZone = &zone;
        if (ui) ui->ShowPlantGuide(true);
      }
    } else if (!attacker) {
      lookActive_ = true;
    }
  }
  // Raised last, so listeners find the flags and the zone already up to date.
  EnterInZone().Raise(enter);
}

void qn_Demolition::OnBombInSight(bool inSight) {
  bombInSight = inSight;
  const qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance();
  // Seeing the bomb is not enough: it must also be open to defusing at this moment. As Update
  // repeats its call while the bomb is in view, the guide follows a change in that without the
  // player looking away.
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->ShowDefuseGuide(inSight && bomb && bomb->isAvailableToDefuse());
}

void qn_Demolition::Update() {
  // The camera's look, every few frames, while a defender stands in a zone:
  // true on each look that finds the bomb, false once on the first that does not.
  if (!lookActive_ || Time::frameCount() % kLookEveryFrames != 0) return;
  qn_GameManager* gm = qn_GameManager::Instance();
  GameObject* me = gm ? gm->LocalPlayer.get() : nullptr;
  const auto* settings = me ? me->GetComponent<qn_PlayerSettings>() : nullptr;
  const Camera* camera = settings ? settings->PlayerCamera.get() : nullptr;
  const qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance();
  // Stays false without a character, a camera or a bomb, so a guide still showing is taken down
  // when one of them goes missing.
  bool sees = false;
  if (camera && bomb) {
    const GameObject* model = bomb->bombModel.get();
    const Vector3 at = model ? model->transform().position() : bomb->transform().position();
    sees = Looks(camera->transform().position(), camera->transform().forward(), at, kLookRange, kLookRadius);
  }
  if (sees) OnBombInSight(true);
  else if (bombInSight) OnBombInSight(false);
}

void qn_Demolition::SetSpectatorCamera(Team) {
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->ShowWaitingForRound(true);
  // The room's camera goes off before the spectator camera comes on. The delayed spawn in
  // DMStartRound switches the spectator camera off again.
  if (qn_RoomCamera* cam = qn_RoomCamera::Instance()) cam->SetActive(false);
  if (GameObject* spectator = SpectatorCamera.get()) spectator->SetActive(true);
}

void qn_Demolition::WaitForRoundFinish() {
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->ShowWaitingForRound(true);
}

// --- scores and the end ----------------------------------------------------------------------

void qn_Demolition::ShowScores() {
  const NetRoom* room = MatchNet::Client().room();
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance())
    ui->SetScores(qn_Extensions::GetRoomScore(room, Team::Team1), qn_Extensions::GetRoomScore(room, Team::Team2));
}

void qn_Demolition::OnRoomPropertiesUpdate(const NetTable& changed) {
  // Reads the room directly, so it runs on any property change; only the outcome waits for a team
  // score among the changes. No goal is tested here, as the count of rounds ends this mode.
  ShowScores();
  if (ReadTeamScores(changed)) OutcomeMayHaveChanged();
}

void qn_Demolition::OnFinishTime(bool gameOver) { ShowFinalPanel(gameOver); }

}  // namespace Kelt
