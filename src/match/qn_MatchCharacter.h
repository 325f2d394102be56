#pragma once
// The stand-in for the character's local/remote set-up until the player's
// network synchronisation ships it: names the object after its owner,
// splits the character into its first-person part (owner) or third-person
// part (everybody else), tags it and announces remote characters to the
// actor list. The character's health (suicide included) is its health
// manager's.

#include "core/kelt_player.h"
#include "core/network_helper.h"
#include "platform/engine/scene.h"

namespace Kelt {

class qn_MatchCharacter : public qn_NetworkHelper {
 public:
  SceneRef<GameObject> LocalObjects;   // first-person part: switched off on remote copies
  SceneRef<GameObject> RemoteObjects;  // third-person part: switched off on the owner's copy
  KELT_FIELDS(qn_MatchCharacter, LocalObjects, RemoteObjects)

  static constexpr std::string_view LocalTag = "Player";
  static constexpr std::string_view RemoteTag = "Remote";

  void Awake() override;
  void OnDisable() override;

 private:
  KeltPlayer record_;
  bool announced_ = false;
};

}  // namespace Kelt
