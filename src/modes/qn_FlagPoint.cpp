/*
 * Keeps one flag's state equal on all members through two buffered calls, one for a change of
 * state and one for a drop. A touch or a check in LateUpdate only sends a call; carrier, position
 * and return timer change when the call comes back through the server, on the sender too. The
 * carrier's member reports captures, while the master sends drops and returns. The sent marks stop
 * a check from repeating its call every frame while the first is under way.
 */
#include "modes/qn_FlagPoint.h"

#include "core/extensions.h"
#include "core/game_texts.h"
#include "core/net_call.h"
#include "core/text_format.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "modes/qn_CaptureOfFlag.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/engine/time.h"
#include "platform/physics/map.h"
#include "platform/physics/physics.h"
#include "player/qn_PlayerHealthManager.h"
#include "player/qn_PlayerSettings.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_FlagPoint);

namespace {

constexpr float kTriggerRadius = 1.5f;  // metres, when the scene authors no trigger

// A dead character touches nothing and carries nothing.
bool Alive(const qn_PlayerSettings& player) {
  // A character without a health component counts as alive.
  const auto* health = player.GetComponent<qn_PlayerHealthManager>();
  return !health || (!health->dead && health->health > 0.f);
}

}  // namespace

void qn_FlagPoint::Awake() {
  gameObject().SetLayer(Layers::Trigger);
  const MapData* map = Map::Current();
  // The map's place must be applied before the home position is read below. If the map lacks it,
  // the flag's home is where the scene put it.
  if (const MapPlace* place = map ? map->FindPlace("flag", Place) : nullptr) {
    transform().SetPositionAndRotation(place->position, place->rotation);
  } else if (map) {
    Debug::LogError("Flag " + name() + ": the map has no flag place '" + Place + "'");
  }
  if (!GetComponent<Collider>()) {
    auto& sphere = gameObject().AddComponent<SphereCollider>();
    sphere.isTrigger = true;
    sphere.SetRadius(kTriggerRadius);
  }
  if (ReturnTime < 0.f) {
    Debug::LogError("Flag " + name() + ": ReturnTime must be 0 s or more");
    // A negative timer means that no return is pending, so a negative ReturnTime can't be kept.
    ReturnTime = 0.f;
  }
  // Kept calls replay as soon as the queue runs: the home must be known by then.
  m_HomePosition = transform().position();
  IconColor = qn_Extensions::GetTeamColor(Team, 0.f);
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcChangeFlagState), [this](NetArgs a, const NetMessageInfo& i) { RpcChangeFlagState(a, i); });
    v->AddRpc(std::string(kRpcDropFlag), [this](NetArgs a, const NetMessageInfo& i) { RpcDropFlag(a, i); });
  } else {
    Debug::LogError("Flag " + name() + " needs a NetworkView on its object");
  }
}

void qn_FlagPoint::Start() { IconColor = qn_Extensions::GetTeamColor(Team, 0.f); }

// --- rules -----------------------------------------------------------------------

bool qn_FlagPoint::IsHome() const { return glm::distance2(transform().position(), m_HomePosition) < 1e-10f; }

// At home only another team may take the flag. Away from home either team may touch it while
// nobody carries it, and OnPickup turns an owner's touch into a return. Home means within 1e-5 m,
// as IsHome compares the squared distance with 1e-10.
bool qn_FlagPoint::CanBePickedUpBy(const qn_PlayerSettings& player) const {
  if (IsHome()) return player.PlayerTeam != Team;
  return !carried_;
}

qn_PlayerSettings* qn_FlagPoint::Carrier() const { return m_CarryingPlayer.get(); }

// The three fields go together. carried_ is kept apart from the reference because the reference
// can run empty when the character is removed, and HandleFlagDrop must still know that somebody
// had the flag.
void qn_FlagPoint::ClearCarrier() {
  m_CarryingPlayer.reset();
  carried_ = false;
  carrierActor_ = 0;
}

// --- touching --------------------------------------------------------------------

void qn_FlagPoint::OnTriggerEnter(Collider& other) {
  if (!other.CompareTag("Player")) return;
  // Only the local character reports itself.
  auto* player = other.GetComponentInParent<qn_PlayerSettings>();
  if (!player || !player->isLocal() || !Alive(*player)) return;
  // Checked against this member's present state just to avoid useless calls; the binding check is
  // made in OnPickup, when the call arrives.
  if (CanBePickedUpBy(*player)) SendState(FlagState::PickUp);
}

void qn_FlagPoint::SendState(FlagState state) {
  if (NetworkView* v = networkView())
    v->RPC(kRpcChangeFlagState, RpcTarget::AllBufferedViaServer, {NetValue(ToInt(state))});
}

void qn_FlagPoint::ReturnFlag() {
  // OnPickup reaches this on every member, so the master check leaves one sender.
  if (!MatchNet::IsMaster() || returnSent_) return;
  SendHome();
}

void qn_FlagPoint::SendHome() {
  // The kept calls go before the return is sent, so a late joiner replays
  // the return and whatever follows it, never the flag's old states.
  NetworkView* v = networkView();
  if (!v) return;
  MatchNet::Client().RemoveBufferedRpcs(*v);
  // Stays set until OnReturn, so neither another owner's touch nor the timer sends a second
  // return.
  returnSent_ = true;
  SendState(FlagState::InHome);
}

void qn_FlagPoint::DropFlag() {
  if (!MatchNet::IsMaster()) return;
  if (NetworkView* v = networkView()) {
    // Set until OnDropFlag runs; otherwise HandleFlagDrop would send again each frame.
    dropSent_ = true;
    v->RPC(kRpcDropFlag, RpcTarget::AllBufferedViaServer, {NetValue(transform().position())});
  }
}

// --- applying the calls -------------------------------------------------------------

void qn_FlagPoint::RpcChangeFlagState(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcChangeFlagState, args, info);
  if (!call.FromMember()) return;
  const auto state = static_cast<FlagState>(call.Int("newState", ToInt(FlagState::InHome), ToInt(FlagState::Dropped)));
  if (!call.Decoded()) return;
  switch (state) {
    case FlagState::PickUp: break;  // anyone who touched it; the rules decide below
    case FlagState::Captured:
      // Only the member recorded here as the carrier can capture. If a drop was applied first,
      // carried_ is already false and the capture is refused.
      if (!call.Allow(carried_ && call.sender()->actorNumber == carrierActor_)) return;
      break;
    case FlagState::InHome:
    case FlagState::Dropped:
      if (!call.Allow(call.senderIsMaster())) return;
      break;
  }
  OnChangeFlagState(state, *call.sender());
}

void qn_FlagPoint::OnChangeFlagState(FlagState newState, const NetPlayer& sender) {
  State = newState;
  // Any applied change lets the carrier's member report a capture again.
  captureSent_ = false;
  switch (newState) {
    case FlagState::InHome: OnReturn(); break;
    case FlagState::PickUp: OnPickup(sender); break;
    case FlagState::Captured: OnCapture(sender); break;
    // Sets no more than State; the position and the timer come with RpcDropFlag.
    case FlagState::Dropped: break;
  }
}

// Calls arrive in the server's order, which settles a race: when two attackers touch the flag
// together, the first call sets carried_ and the second fails CanBePickedUpBy. A sender without a
// living character gets nothing.
void qn_FlagPoint::OnPickup(const NetPlayer& member) {
  qn_GameManager* gm = qn_GameManager::Instance();
  Transform* actor = gm ? gm->FindActor(member) : nullptr;
  auto* player = actor ? actor->gameObject().GetComponent<qn_PlayerSettings>() : nullptr;
  if (!player || !Alive(*player) || !CanBePickedUpBy(*player)) return;
  if (player->PlayerTeam == Team) {
    // An owner touched its own flag away from home.
    ReturnFlag();
  } else {
    m_CarryingPlayer = player;
    carried_ = true;
    carrierActor_ = member.actorNumber;
    // A flag in hand does not go home by itself.
    m_ReturnTimer = -1.f;
  }
  if (member.isLocal)
    if (qn_KillFeed* feed = qn_KillFeed::Instance()) {
      const Kelt::Team local = MatchNet::LocalTeam();
      feed->SendTeamHighlightMessage(
          MatchNet::Client().nickName(),
          Text::Format(qn_GameTexts::ObtainedFlag, qn_Extensions::GetTeamName(qn_CaptureOfFlag::GetOppositeTeam(local))),
          local);
    }
}

void qn_FlagPoint::OnCapture(const NetPlayer& member) {
  // The carrier goes before the flag is moved, or UpdatePosition would pull it back to the
  // character in the next LateUpdate.
  ClearCarrier();
  transform().SetPosition(m_HomePosition);
  if (!member.isLocal) return;
  if (qn_KillFeed* feed = qn_KillFeed::Instance())
    feed->SendTeamHighlightMessage(MatchNet::Client().nickName(), std::string(qn_GameTexts::CaptureTheFlag),
                                   MatchNet::LocalTeam());
  OnLocalCaptureOne();
}

// Runs only on the capturing member, so one capture gives one point and not one for each member.
// Without a mode the score posted is 0.
void qn_FlagPoint::OnLocalCaptureOne() {
  if (qn_GameManager* gm = qn_GameManager::Instance()) gm->SetPointFromLocalPlayer(1, GameMode::CTF);
  const qn_CaptureOfFlag* mode = qn_CaptureOfFlag::Instance();
  qn_Extensions::PostScore(MatchNet::Client().localPlayer(), mode ? mode->ScorePerCapture : 0);
}

void qn_FlagPoint::OnReturn() {
  // A flag at home is nobody's and waits for nothing.
  ClearCarrier();
  m_ReturnTimer = -1.f;
  returnSent_ = false;
  transform().SetPosition(m_HomePosition);
}

void qn_FlagPoint::RpcDropFlag(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcDropFlag, args, info);
  if (!call.FromMaster()) return;
  const Vector3 position = call.Vec3("position", kMaxCoordinate);
  if (!call.Decoded()) return;
  OnDropFlag(position, info.sentServerTime);
}

void qn_FlagPoint::OnDropFlag(const Vector3& position, double sentAt) {
  ClearCarrier();
  State = FlagState::Dropped;
  dropSent_ = false;
  captureSent_ = false;
  transform().SetPosition(position);
  // Counted from the drop on the shared clock: a member that joins later,
  // or takes over as master, returns the flag at the same moment.
  const double since = std::max(0.0, MatchNet::ServerTime() - sentAt);
  // With a ReturnTime of 20 s, a drop sent 5 s ago leaves 15 s. One sent 30 s ago gives 0, which
  // is still a pending return and runs out in the next HandleReturnTimer.
  m_ReturnTimer = std::max(0.f, ReturnTime - static_cast<float>(since));
}

// --- every frame ------------------------------------------------------------------

void qn_FlagPoint::LateUpdate() {
  // The order matters: the flag is moved to its carrier before the capture distance is measured,
  // and the marker comes last so that it shows this frame's position.
  HandleFlagDrop();
  UpdatePosition();
  HandleFlagCapture();
  HandleReturnTimer();
  UpdateMarker();
}

void qn_FlagPoint::HandleFlagDrop() {
  if (!carried_ || dropSent_ || !MatchNet::IsMaster()) return;
  // A carrier whose character went (it left, or was removed) drops it too.
  const qn_PlayerSettings* carrier = Carrier();
  if (!carrier || !Alive(*carrier)) DropFlag();
}

void qn_FlagPoint::UpdatePosition() {
  const qn_PlayerSettings* carrier = Carrier();
  if (!carrier) return;
  const Transform* at = carrier->FlagPosition.get();
  // A character without a FlagPosition carries the flag at its own origin.
  transform().SetPosition(at ? at->position() : carrier->transform().position());
}

void qn_FlagPoint::HandleFlagCapture() {
  // Only the carrier's own member measures the distance, so one member reports the capture.
  if (!carried_ || captureSent_ || carrierActor_ != MatchNet::Client().localActorNumber()) return;
  const qn_PlayerSettings* carrier = Carrier();
  if (!carrier || !Alive(*carrier)) return;
  const qn_CaptureOfFlag* mode = qn_CaptureOfFlag::Instance();
  // The carrier plays for the team opposite to this flag's, so this is the carrier's own flag. It
  // must be at home: while it is stolen or lying elsewhere, no capture counts.
  const qn_FlagPoint* own = mode ? mode->GetFlag(qn_CaptureOfFlag::GetOppositeTeam(Team)) : nullptr;
  if (!own || own == this || !own->IsHome()) return;
  if (glm::distance(own->transform().position(), transform().position()) >= kCaptureDistance) return;
  captureSent_ = true;
  SendState(FlagState::Captured);
}

void qn_FlagPoint::HandleReturnTimer() {
  // Every member counts, so a new master goes on from where the old one was;
  // only the master sends the flag home.
  if (m_ReturnTimer < 0.f) return;
  m_ReturnTimer -= Time::deltaTime();
  if (m_ReturnTimer > 0.f) return;
  // Switched off on every member, so the expiry is handled once; the flag itself moves when the
  // master's call arrives.
  m_ReturnTimer = -1.f;
  if (MatchNet::IsMaster() && !returnSent_) SendHome();
}

void qn_FlagPoint::UpdateMarker() {
  markerShown = false;
  qn_GameManager* gm = qn_GameManager::Instance();
  Camera* cam = gm ? gm->CameraRendered() : Camera::main();
  if (!cam) return;
  const Transform* target = IconTarget.get();
  const Vector3 screen = cam->WorldToScreenPoint(target ? target->position() : transform().position());
  // A point behind the camera has no depth in front of it and would project to a misleading place,
  // so no marker is shown.
  if (screen.z <= 0.f) return;
  markerShown = true;
  // Screen points count y from the bottom and the marker from the top: at a height of 1080, a
  // point at (960, 300) puts the corner at (955, 773).
  markerRect = Vector4(screen.x - 5.f, static_cast<float>(Screen::height()) - screen.y - 7.f, IconSize.x + kIconMargin,
                       IconSize.y + kIconMargin);
}

}  // namespace Kelt
