/*
 * Places an objective's trigger on the current map and decides whether a collider touching it
 * belongs to the local member's character.
 */
#include "modes/map_trigger.h"

#include "platform/engine/log.h"
#include "platform/net/network.h"
#include "platform/physics/map.h"
#include "platform/physics/physics.h"

namespace Kelt {

bool PlaceMapTrigger(Component& self, std::string_view kind, const std::string& placeName, std::string_view label) {
  self.gameObject().SetLayer(Layers::Trigger);
  const MapData* map = Map::Current();
  const MapPlace* place = map ? map->FindPlace(kind, placeName) : nullptr;
  if (!place) {
    // Having no map at all is not logged, only a map that lacks the place; both return false.
    if (map)
      Debug::LogError(std::string(label) + " " + self.name() + ": the map has no " + std::string(kind) + " place '" +
                      placeName + "'");
    return false;
  }
  self.transform().SetPositionAndRotation(place->position, place->rotation);
  if (self.GetComponent<Collider>()) return true;  // authored in the scene
  // A radius wins over a size: radius 5 with a size gives a 5 m sphere, and a box needs a size and
  // no radius.
  if (place->radius <= 0.f && place->size != Vector3(0.f)) {
    auto& box = self.gameObject().AddComponent<BoxCollider>();
    box.isTrigger = true;
    box.SetSize(place->size);
  } else {
    auto& sphere = self.gameObject().AddComponent<SphereCollider>();
    sphere.isTrigger = true;
    sphere.SetRadius(place->radius > 0.f ? place->radius : 3.f);
  }
  return true;
}

bool IsLocalCharacter(Collider& other) {
  if (!other.CompareTag("Player")) return false;
  NetworkView* view = other.GetComponentInParent<NetworkView>();
  // A character without a network view counts as local, since no other member can own it.
  return !view || view->isMine();
}

}  // namespace Kelt
