#include "modes/qn_DemolitionBombZone.h"

#include "match/match_net.h"
#include "modes/qn_Demolition.h"
#include "platform/engine/log.h"
#include "platform/physics/map.h"
#include "platform/physics/physics.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_DemolitionBombZone);

namespace {

bool IsLocalCharacter(Collider& other) {
  if (!other.CompareTag("Player")) return false;
  NetworkView* view = other.GetComponentInParent<NetworkView>();
  return !view || view->ownerActorNr() == MatchNet::Client().localActorNumber();
}

}  // namespace

void qn_DemolitionBombZone::Awake() {
  gameObject().SetLayer(Layers::Trigger);
  const MapData* map = Map::Current();
  const MapPlace* place = map ? map->FindPlace("bombZone", ZoneName) : nullptr;
  if (!place) {
    if (map) Debug::LogError("Bomb zone " + name() + ": the map has no bombZone place '" + ZoneName + "'");
    return;
  }
  transform().SetPositionAndRotation(place->position, place->rotation);
  if (GetComponent<Collider>()) return;  // authored in the scene
  if (place->radius <= 0.f && place->size != Vector3(0.f)) {
    auto& box = gameObject().AddComponent<BoxCollider>();
    box.isTrigger = true;
    box.SetSize(place->size);
  } else {
    auto& sphere = gameObject().AddComponent<SphereCollider>();
    sphere.isTrigger = true;
    sphere.SetRadius(place->radius > 0.f ? place->radius : 3.f);
  }
}

void qn_DemolitionBombZone::OnTriggerEnter(Collider& other) {
  if (!IsLocalCharacter(other)) return;
  if (qn_Demolition* mode = qn_Demolition::Instance()) mode->OnEnterInZone(true, *this);
}

void qn_DemolitionBombZone::OnTriggerExit(Collider& other) {
  if (!IsLocalCharacter(other)) return;
  if (qn_Demolition* mode = qn_Demolition::Instance()) mode->OnEnterInZone(false, *this);
}

}  // namespace Kelt
