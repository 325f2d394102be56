#pragma once
// The missile gust: its owner points at a place on the full-screen
// minimap; missiles then fall from high above around it on every member.
// A local ability: only the owner creates this executer. The chosen start
// points travel in its own event 109 payload, and every member launches
// the same missiles from them.

#include "hud/qn_MiniMapItem.h"
#include "killstreak/qn_KillStreakAbilityBase.h"
#include "platform/engine/math.h"
#include "platform/engine/scene.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_MissileGust : public qn_KillStreakAbilityBase {
 public:
  float instanceAltitude = 100.f;  // world height at which the missiles appear
  int gustOf = 3;                  // missiles [1, kMaxMissiles]
  float impactArea = 7.f;          // spread radius around the chosen point, metres
  std::string cursorIcon;          // the pointer while choosing
  SceneRef<qn_MiniMapItem> clampIcon;  // the marker of the chosen point
  KELT_FIELDS(qn_MissileGust, instanceAltitude, gustOf, impactArea, cursorIcon, clampIcon)

  static constexpr int kMaxMissiles = 32;
  static constexpr float kMaxCoordinate = 100000.f;  // metres, any axis of a start point
  static constexpr float kCursorHotSpot = 10.f;  // pixels, both axes
  static constexpr std::string_view kFriendlyText = "FRIENDLY AIRSTREAK INCOMING";
  static constexpr std::string_view kEnemyText = "ENEMY AIRSTREAK INCOMING";

  // called on: the owner (no other member creates it)
  void Initialitate(float duration, int actor) override;
  // Sends the start points around `point` to every member.
  void SetMissilesTo(const Vector3& point);
  void DisableIcon();
  void OnFinish();

  // Announces the gust and launches one missile per start point, a random
  // 0.2 to 0.5 s apart, on the scene's kill streak handler.
  // called on: every member, from event 109
  static void InstanceMissiles(const std::string& missileTemplate, const std::vector<Vector3>& positions, int actor);

  // "positions" on the wire: x, y, z of each start point in one float array.
  static NetValue EncodePositions(const std::vector<Vector3>& positions);
  // False for anything but 1 to kMaxMissiles finite points within kMaxCoordinate.
  static bool DecodePositions(const NetValue* value, std::vector<Vector3>& out);

  void OnEnable() override;
  void OnDisable() override;

 private:
  void OnPointChosen(const Vector3& point);
  void OnOwnerDeath();
  void ReleasePointer();
  bool choosing_ = false;
  bool listening_ = false;
};

}  // namespace Kelt
