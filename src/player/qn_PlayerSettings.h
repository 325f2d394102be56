#pragma once
// Splits a freshly created character into its local form (first-person
// part, tag "Player") or its remote form (third-person part, tag "Remote",
// announced to the match's actor list), and plays the spawn colour effect
// on the local first-person weapon.
//
// Called on: every member, when the character is created (and destroyed).

#include "core/kelt_player.h"
#include "core/network_helper.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"

#include <string>
#include <utility>
#include <vector>

namespace Kelt {

class qn_ArmsMaterial;

class qn_PlayerSettings : public qn_NetworkHelper {
 public:
  static constexpr std::string_view LocalTag = "Player";
  static constexpr std::string_view RemoteTag = "Remote";

  std::vector<SceneRef<Component>> RemoteOnlyScripts;  // switched off on the local copy
  std::vector<SceneRef<Component>> LocalOnlyScripts;   // switched off on remote copies
  SceneRef<GameObject> LocalObjects;    // first-person part
  SceneRef<GameObject> RemoteObjects;   // third-person part
  SceneRef<Camera> PlayerCamera;
  SceneRef<Transform> FlagPosition;     // where a carried flag hangs
  SceneRef<Transform> carrierPoint;     // the remote character's aim position
  SceneRef<GameObject> AimPositionReference;
  std::string directionMesh;            // minimap direction marker
  SceneRef<qn_ArmsMaterial> armsMaterial;
  KELT_FIELDS(qn_PlayerSettings, RemoteOnlyScripts, LocalOnlyScripts, LocalObjects, RemoteObjects, PlayerCamera,
              FlagPosition, carrierPoint, AimPositionReference, directionMesh, armsMaterial)

  Team PlayerTeam = Team::None;  // instantiation data element 0
  // The tinted weapon's renderers with their authored colours.
  std::vector<std::pair<Ref<Renderer>, Vector4>> currentWeaponMaterials;

  // The character's view is driven by the local member.
  bool isLocal() const;
  NetworkView* View() const;
  bool isTeamMate();

  // Called on: the owner, when a first-person weapon is drawn.
  void DoSpawnWeaponRenderEffect(const std::vector<Renderer*>& renderers);
  void SetDeafultWeaponRender();

  void Awake() override;
  void OnDisable() override;

 private:
  void SetUpLocal();
  void SetUpRemote(NetworkView& view);
  Routine SpawnColourLoop();
  mutable Ref<NetworkView> view_;
  KeltPlayer record_;
  bool announced_ = false;
  bool looping_ = false;
};

}  // namespace Kelt
