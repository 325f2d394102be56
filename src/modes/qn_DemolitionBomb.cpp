/*
 * Keeps the bomb of a demolition round on each member as a state machine: at its start, carried,
 * dropped, planted or defused. A local touch, plant or defuse is announced through event 108, and
 * OnEventReceived checks sender and state before PickUp, Drop, Plant or Defuse changes the copy.
 * Because the sender also waits for its own event, copies follow the same order. The carrier's
 * actor number lives in qn_DemolitionBombManager, and the checks on drops and plants rely on it.
 * CatchUp reaches the same states from a snapshot instead of an event, and LateUpdate moves a
 * carried bomb and places its marker.
 */
#include "modes/qn_DemolitionBomb.h"

#include "core/extensions.h"
#include "core/net_call.h"
#include "core/properties_keys.h"
#include "core/room_network.h"
#include "core/team_wire.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "core/text_format.h"
#include "hud/qn_DemolitionUI.h"
#include "modes/qn_Demolition.h"
#include "modes/qn_DemolitionBombManager.h"
#include "modes/qn_DemolitionBombZone.h"
#include "platform/engine/log.h"
#include "platform/engine/presentation.h"
#include "platform/physics/map.h"
#include "player/qn_PlayerSettings.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DemolitionBomb);

namespace {

constexpr std::string_view kBombEvent = "DMBombEvent";
// Bounds the zone name twice: when it is decoded from the event and when it is cleaned for
// display.
constexpr size_t kMaxZoneName = 64;
constexpr float kPlantReach = 3.f;   // metres in front of the camera
constexpr float kPlantDrop = 10.f;   // metres down when nothing is in front

// Falls back to Team2 without a mode instance, the same value as the default of terroristsTeam.
Team Attackers() {
  const qn_Demolition* mode = qn_Demolition::Instance();
  return mode ? mode->terroristsTeam : Team::Team2;
}

}  // namespace

// Turns the bomb so that its forward axis points out of the surface that was hit.
BombPlacement PlaceOnHit(const RaycastHit& hit) {
  return {hit.point, Quat::LookRotation(hit.normal, Vec3::up)};
}

qn_DemolitionBomb* qn_DemolitionBomb::Instance() { return FindInstance<qn_DemolitionBomb>(); }

void qn_DemolitionBomb::Awake() {
  gameObject().SetLayer(Layers::Trigger);
  const MapData* map = Map::Current();
  // A bombStart place on the map overrides the initial pose already set on the component. With no
  // map, or no such place, that pose stays in use.
  if (const MapPlace* place = map ? map->FindPlace("bombStart", Place) : nullptr) {
    InitialPosition = place->position;
    InitialRotation = Quat::EulerAngles(place->rotation);
  } else if (map) {
    Debug::LogError("Bomb " + name() + ": the map has no bombStart place '" + Place + "'");
  }
  for (Collider* c : gameObject().GetComponentsInChildren<Collider>(true)) colliders.emplace_back(c);
  ResetToInit();
  // ResetToInit leaves the effects as they are, so they are switched off separately.
  ActivateEffects(false);
}

void qn_DemolitionBomb::OnEnable() {
  if (colliders.empty())
    for (Collider* c : gameObject().GetComponentsInChildren<Collider>(true)) colliders.emplace_back(c);
  if (qn_RoomNetwork* net = qn_RoomNetwork::Instance()) {
    net->AddCallback<&qn_DemolitionBomb::OnEventReceived>(PropertiesKeys::DMBombEvent, this);
    // Remembers that the callback was really added, so OnDisable removes it only then. Without a
    // network instance here, this copy gets no bomb events.
    listening_ = true;
  }
}

void qn_DemolitionBomb::OnDisable() {
  if (listening_)
    if (qn_RoomNetwork* net = qn_RoomNetwork::Instance()) net->RemoveCallback<&qn_DemolitionBomb::OnEventReceived>(this);
  listening_ = false;
}

// --- states ------------------------------------------------------------------------

void qn_DemolitionBomb::ShowModel(bool show) {
  if (GameObject* model = bombModel.get()) model->SetActive(show);
}

void qn_DemolitionBomb::ActivateEffects(bool active) {
  if (GameObject* fx = bombEffects.get()) fx->SetActive(active);
}

void qn_DemolitionBomb::SetColliderActive(bool active) {
  // Fills the list on first use, so the call also works before Awake has collected the colliders.
  // Passing true includes those on inactive children, such as a hidden model.
  if (colliders.empty())
    for (Collider* c : gameObject().GetComponentsInChildren<Collider>(true)) colliders.emplace_back(c);
  for (const Ref<Collider>& c : colliders)
    if (Collider* col = c.get()) col->SetEnabled(active);
}

void qn_DemolitionBomb::LieAt(const Vector3& position, const Quaternion& rotation) {
  // Following must end before the bomb is laid down, or the next LateUpdate would pull it back to
  // the carrier.
  follow_.reset();
  transform().SetPositionAndRotation(position, rotation);
}

void qn_DemolitionBomb::ResetToInit() {
  bombStatus = BombStatus::Initial;
  LieAt(InitialPosition, Quat::Euler(InitialRotation));
  ShowModel(true);
  SetColliderActive(true);
  // Decides whether LateUpdate may show the marker: attackers see where the bomb lies, defenders
  // do not. The local team is read at the moment of the reset.
  visibleForLocal = MatchNet::LocalTeam() == Attackers();
}

// Shared by a live pick-up and by CatchUp. Status and carrier number are stored before the view is
// looked up, so even when the view is not found the bomb counts as Carried and the carrier's later
// drop or plant still passes the sender check.
void qn_DemolitionBomb::SetCarrier(int carrierID, int viewID) {
  qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
  bombStatus = BombStatus::Carried;
  carrierViewID = viewID;
  if (manager) manager->carrierActorNumber = carrierID;
  // On the carrier's own machine nothing is followed afterwards: the model is hidden and the
  // transform stays where the bomb was taken. Other machines set a new target below.
  follow_.reset();
  qn_DemolitionUI* ui = qn_DemolitionUI::Instance();
  if (carrierID == MatchNet::Client().localActorNumber()) {
    if (ui) ui->ShowBombCarrier(true);
    ShowModel(false);
  } else {
    NetworkView* view = MatchNet::Client().FindView(viewID);
    auto* carrier = view ? view->gameObject().GetComponent<qn_PlayerSettings>() : nullptr;
    if (!carrier) {
      Debug::LogError("Couldn't find the carrier view");
      return;
    }
    // Followed rather than parented: the bomb must outlive its carrier's character.
    Transform* point = carrier->carrierPoint.get();
    // A character without a carrier point is followed at its root transform.
    follow_ = point ? point : &carrier->transform();
    ShowModel(true);
    if (ui) ui->ShowBombCarrier(false);
  }
  SetColliderActive(false);
  if (ui) ui->ShowPickUpIndication(false);
  ActivateEffects(false);
}

// Drops this member's copy at its current transform and sends nothing. In any state but Carried it
// does nothing, so a planted bomb cannot be moved by it.
void qn_DemolitionBomb::DropWhereItIs() {
  if (bombStatus != BombStatus::Carried) return;
  Drop(transform().position(), transform().rotation());
}

void qn_DemolitionBomb::LateUpdate() {
  if (Transform* point = follow_.get()) {
    // The offset is in the carrier point's local space, so the bomb turns with the character.
    // LateUpdate runs after the frame's ordinary updates, which keeps it from trailing behind.
    transform().SetPositionAndRotation(point->TransformPoint(onCarrierPosition),
                                       point->rotation() * Quat::Euler(onCarrierRotation));
  }
  markerShown = false;
  if (!visibleForLocal || (bombStatus != BombStatus::Initial && bombStatus != BombStatus::Droped)) return;
  qn_GameManager* gm = qn_GameManager::Instance();
  Camera* cam = gm ? gm->CameraRendered() : Camera::main();
  if (!cam) return;
  const Vector3 screen = cam->WorldToScreenPoint(transform().position());
  // A point behind the camera would still project to screen coordinates, so it gets no marker.
  if (screen.z <= 0.f) return;
  markerShown = true;
  // Screen points count y from the bottom, the marker from the top. With a height of 1080 and
  // screen.y of 300, the centre is at 780; half the icon size is then taken off to get the corner.
  markerCorner = Vector2(screen.x - kIconSize / 2, static_cast<float>(Screen::height()) - screen.y - kIconSize / 2);
}

// --- the local player's actions -----------------------------------------------------

void qn_DemolitionBomb::OnTriggerEnter(Collider& other) {
  if (!other.CompareTag("Player")) return;
  if (bombStatus != BombStatus::Initial && bombStatus != BombStatus::Droped) return;
  const qn_Demolition* mode = qn_Demolition::Instance();
  // When the mode assigns the carrier, a bomb at its start cannot be taken by touch. Once dropped,
  // an attacker may pick it up under either method.
  if (mode && mode->bombAssignMethod != BombAssignMethod::PlayerPicked && bombStatus == BombStatus::Initial) return;
  NetworkView* view = other.GetComponentInParent<NetworkView>();
  // The trigger fires on each machine that simulates the character, but only its owner's machine
  // goes on, so one touch is announced once.
  if (!view || view->ownerActorNr() != MatchNet::Client().localActorNumber()) return;
  const NetPlayer* owner = view->owner();
  if (!owner || MatchNet::PlayerTeam(*owner) != Attackers()) return;
  // bombStatus is not changed here; the pick-up takes effect when the event comes back, since
  // another attacker's may be ordered around it.
  qn_Demolition::SendEvent(PropertiesKeys::DMBombEvent,
                           NetTable{{"type", ToInt(BombStatus::Carried)},
                                    {"carrierID", int32_t{owner->actorNumber}},
                                    {"viewID", int32_t{view->viewID}}});
  if (!pickUpSound.empty()) AudioSource::On(gameObject()).PlayOneShot(pickUpSound);
}

void qn_DemolitionBomb::OnLocalPlant() {
  qn_Demolition* mode = qn_Demolition::Instance();
  qn_GameManager* gm = qn_GameManager::Instance();
  GameObject* me = gm ? gm->LocalPlayer.get() : nullptr;
  auto* settings = me ? me->GetComponent<qn_PlayerSettings>() : nullptr;
  Camera* camera = settings ? settings->PlayerCamera.get() : nullptr;
  BombPlacement at;
  RaycastHit hit;
  if (camera) {
    const Vector3 eye = camera->transform().position(), forward = camera->transform().forward();
    if (Physics::Raycast(eye, forward, hit, kPlantReach, layerMask, QueryTriggerInteraction::Ignore) ||
        Physics::Raycast(eye + forward, Vec3::down, hit, kPlantDrop, layerMask, QueryTriggerInteraction::Ignore))
      at = PlaceOnHit(hit);
  }
  // Set before the event returns, so DropWhereItIs and late pick-ups no longer act on this copy.
  // carrierActorNumber stays untouched until Plant, because the returning event must still pass
  // the carrier check.
  bombStatus = BombStatus::Actived;
  const qn_DemolitionBombZone* zone = mode ? mode->plantingZone.get() : nullptr;
  const std::string zoneName = zone ? zone->ZoneName : std::string();
  qn_Demolition::SendEvent(PropertiesKeys::DMBombEvent,
                           NetTable{{"type", ToInt(BombStatus::Actived)},
                                    {"position", at.position},
                                    {"rotation", at.rotation},
                                    {"time", static_cast<float>(MatchNet::ServerTime())},
                                    {"zone", zoneName}});
  if (qn_KillFeed* feed = qn_KillFeed::Instance())
    feed->SendTeamHighlightMessage(MatchNet::Client().nickName(),
                                   Text::Format("has planted the bomb in <b>{0}</b>", zoneName), MatchNet::LocalTeam());
  if (qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance()) manager->ReleaseWeapons(false);
}

// Unlike planting, this leaves bombStatus at Actived. Defuse accepts no other state, so changing
// it early would make the returning event skip stopping the countdown and reporting the winner.
void qn_DemolitionBomb::OnLocalDefuse() {
  qn_Demolition::SendEvent(PropertiesKeys::DMBombEvent, NetTable{{"type", ToInt(BombStatus::Defused)}});
  if (qn_KillFeed* feed = qn_KillFeed::Instance())
    feed->SendTeamHighlightMessage(MatchNet::Client().nickName(), "has defuse the bomb!", MatchNet::LocalTeam());
  if (qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance()) manager->ReleaseWeapons(false);
}

// --- event 108 --------------------------------------------------------------------------

void qn_DemolitionBomb::OnEventReceived(const NetTable* payload, int senderActor) {
  NetCall call(kBombEvent, payload, senderActor);
  if (!call.FromMember()) return;
  const int type = call.Int("type", ToInt(BombStatus::Carried), ToInt(BombStatus::Defused));
  if (!call.Decoded()) return;
  const int sender = call.sender()->actorNumber;
  const Team senderTeam = MatchNet::PlayerTeam(*call.sender());
  const qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
  // The value is 0 without a manager and -1 after a drop or plant. Neither matches a member's
  // actor number, so drops and plants are then refused.
  const int carrier = manager ? manager->carrierActorNumber : 0;
  switch (static_cast<BombStatus>(type)) {
    case BombStatus::Carried: {
      const int carrierID = call.Int("carrierID", 1, INT32_MAX);
      const int viewID = call.Int("viewID", 1, INT32_MAX);
      if (!call.Decoded()) return;
      // An attacker takes it for itself, from the ground (or from a taker
      // that came just before: the later one decides); never once planted.
      if (!call.Allow(carrierID == sender && senderTeam == Attackers())) return;
      // If takers 3 and 5 arrive in that order, the carrier becomes 3 and then 5, and a drop sent
      // by 3 after that is refused.
      if (bombStatus == BombStatus::Actived || bombStatus == BombStatus::Defused) return;
      PickUp(carrierID, viewID);
      break;
    }
    case BombStatus::Droped: {
      const Vector3 position = call.Vec3("position", kMaxCoordinate);
      const Quaternion rotation = call.Quat("rotation");
      if (!call.Decoded()) return;
      if (!call.Allow(sender == carrier)) return;
      if (bombStatus != BombStatus::Carried) return;
      Drop(position, rotation);
      break;
    }
    case BombStatus::Actived: {
      const Vector3 position = call.Vec3("position", kMaxCoordinate);
      const Quaternion rotation = call.Quat("rotation");
      const float time = call.Float("time", 0.f, 1e9f);
      const std::string zone = call.Text("zone", kMaxZoneName);
      if (!call.Decoded()) return;
      if (!call.Allow(sender == carrier)) return;
      // The planter's own copy is Actived already.
      if (bombStatus != BombStatus::Carried && !(bombStatus == BombStatus::Actived && senderActor == MatchNet::Client().localActorNumber()))
        return;
      // The name comes from another member and ends up inside rich text on the screen, so it is
      // cleaned before Plant stores and shows it.
      Plant(position, rotation, time, Text::SafePeerText(zone, kMaxZoneName));
      break;
    }
    case BombStatus::Defused:
      // A member without a team is not a defender, hence the second test. Whether the bomb is
      // planted at all is checked in Defuse.
      if (!call.Allow(senderTeam != Attackers() && senderTeam != Team::None)) return;
      Defuse();
      break;
    case BombStatus::Initial: break;
  }
}

void qn_DemolitionBomb::PickUp(int carrierID, int viewID) { SetCarrier(carrierID, viewID); }

void qn_DemolitionBomb::Drop(const Vector3& position, const Quaternion& rotation) {
  ShowModel(true);
  LieAt(position, rotation);
  bombStatus = BombStatus::Droped;
  if (qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance()) manager->carrierActorNumber = -1;
  ActivateEffects(false);
  // The status is already Droped here, so a touch on the re-enabled colliders passes the state
  // check in OnTriggerEnter.
  SetColliderActive(true);
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) ui->ShowBombCarrier(false);
}

// Does not check the state itself: OnEventReceived does so for events, and CatchUp calls it
// straight from the snapshot.
void qn_DemolitionBomb::Plant(const Vector3& position, const Quaternion& rotation, float time, const std::string& zone) {
  bombStatus = BombStatus::Actived;
  // The carrier's machine hid the model at pick-up, so it has to be shown again.
  ShowModel(true);
  plantedTime = time;
  plantedZone = zone;
  LieAt(position, rotation);
  qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
  if (manager) {
    // The call passes no time, so plantedTime is stored before it.
    manager->StartDetonationCountDown(true);
    manager->carrierActorNumber = -1;
  }
  ActivateEffects(true);
  const qn_Demolition* mode = qn_Demolition::Instance();
  if (qn_DemolitionUI* ui = qn_DemolitionUI::Instance()) {
    ui->ShowPlanted(true, Text::Format("BOMB HAS BEEN PLANTED IN <b>{0}</b>\n<size=8>{1} SECONDS BEFORE DETONATION</size>",
                                       zone, mode ? mode->DetonationTime : 0));
    ui->ShowBombCarrier(false);
  }
  // Touching the planted bomb still picks up nothing, because OnTriggerEnter refuses the Actived
  // state.
  SetColliderActive(true);
  AudioSource& source = AudioSource::On(gameObject());
  source.PlayOneShot("bomb planted");
  source.clip = "planted loop";
  source.loop = true;
  source.Play();
}

void qn_DemolitionBomb::CatchUp(BombStatus status, int carrierID, int viewID, const Vector3& position,
                                const Quaternion& rotation, float time, const std::string& zone) {
  switch (status) {
    // Nothing to do: Awake has already laid the bomb at its start.
    case BombStatus::Initial: break;
    case BombStatus::Carried: SetCarrier(carrierID, viewID); break;
    case BombStatus::Droped: Drop(position, rotation); break;
    case BombStatus::Actived: Plant(position, rotation, time, zone); break;
    case BombStatus::Defused:
      // Lying where it was defused, silent; the round's end is on its way.
      Drop(position, rotation);
      bombStatus = BombStatus::Defused;
      break;
  }
}

void qn_DemolitionBomb::Defuse() {
  if (bombStatus == BombStatus::Defused) return;
  // When two defenders finish almost together, the second event finds the bomb Defused and ends
  // here, so the winner is reported once per copy.
  if (bombStatus != BombStatus::Actived) return;
  bombStatus = BombStatus::Defused;
  ActivateEffects(false);
  qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
  if (manager) {
    manager->StartDetonationCountDown(false);
    manager->CancelDefuse(false);
  }
  AudioSource& source = AudioSource::On(gameObject());
  // Ends the loop that Plant started on this same source before the defuse sound plays.
  source.Stop();
  source.PlayOneShot("bomb defuse");
  if (qn_Demolition* mode = qn_Demolition::Instance()) mode->SendRoundWinner(qn_Extensions::OppsositeTeam(mode->terroristsTeam));
}

}  // namespace Kelt
