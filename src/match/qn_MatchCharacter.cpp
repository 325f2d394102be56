/*
 * Sets a networked character up in Awake as the local player's copy, which keeps its first-person
 * objects, or as a remote copy, whose filled record is announced to the remote-actor event and
 * withdrawn again in OnDisable.
 */
#include "match/qn_MatchCharacter.h"

#include "core/event_handler.h"
#include "core/team_wire.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "platform/physics/physics.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_MatchCharacter);

void qn_MatchCharacter::Awake() {
  NetworkView* view = networkView();
  if (!view) return;
  if (const NetPlayer* owner = view->owner()) gameObject().SetName(owner->nickName);
  if (view->ownerActorNr() == MatchNet::Client().localActorNumber()) {
    qn_GameManager::LocalPlayerViewID() = view->viewID;
    if (GameObject* remote = RemoteObjects.get()) remote->SetActive(false);
    gameObject().SetTag(std::string(LocalTag));
    return;
  }
  if (GameObject* local = LocalObjects.get()) local->SetActive(false);
  gameObject().SetTag(std::string(RemoteTag));
  gameObject().SetLayer(Layers::IgnoreRaycast);
  record_.Name = gameObject().name();
  record_.Actor = &transform();
  record_.ActorView = view;
  record_.isRealPlayer = true;
  record_.isAlive = true;
  const auto& data = view->instantiationData();
  // A missing or unreadable first instantiation value leaves the character on Team::None.
  if (!data.empty()) record_.Team = TeamWire::FromValue(&data[0]).value_or(Team::None);
  Transform* aim = transform().Find("AimPoint");
  record_.AimPosition = aim ? aim : &transform();
  announced_ = true;
  // Listeners get the address of record_, so it is filled completely before this call; announced_
  // makes OnDisable withdraw it once.
  qn_EventHandler::OnRemoteActorChange(record_.Name, &record_, true);
}

void qn_MatchCharacter::OnDisable() {
  if (!announced_) return;
  announced_ = false;
  qn_EventHandler::OnRemoteActorChange(record_.Name, nullptr, false);
}

}  // namespace Kelt
