/*
 * Runs the gust in two halves. On the owner, Initialitate opens the map and waits, OnPointChosen
 * spends the ability, and SetMissilesTo rolls the start points and raises the event. On the
 * receiving side, DecodePositions checks the float array and InstanceMissiles starts the launching
 * coroutine. The choosing_ flag marks the time between opening the map and the choice, and
 * OnOwnerDeath uses it to tell a pending choice from a fired gust.
 */
#include "killstreak/qn_MissileGust.h"

#include "core/cursor_utility.h"
#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/properties_keys.h"
#include "core/room_network.h"
#include "hud/qn_MiniMap.h"
#include "killstreak/qn_KillStreakAbilityUI.h"
#include "killstreak/qn_KillStreakData.h"
#include "killstreak/qn_KillStreakHandler.h"
#include "killstreak/qn_Missile.h"
#include "platform/engine/log.h"
#include "platform/engine/random.h"
#include "platform/net/network.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_MissileGust);

void qn_MissileGust::OnEnable() {
  if (listening_) return;
  listening_ = true;
  qn_EventHandler::onLocalPlayerDeath().Add<&qn_MissileGust::OnOwnerDeath>(this);
}

void qn_MissileGust::OnDisable() {
  if (!listening_) return;
  listening_ = false;
  qn_EventHandler::onLocalPlayerDeath().Remove<&qn_MissileGust::OnOwnerDeath>(this);
}

void qn_MissileGust::Initialitate(float duration, int actor) {
  qn_KillStreakAbilityBase::Initialitate(duration, actor);
  if (!isLocalOwner()) {
    DisableIcon();
    return;
  }
  qn_MiniMap* map = qn_MiniMap::Instance();
  if (!map) {
    // Nowhere to choose a point: the use ends and the ability stays.
    Debug::LogWarning("Missile Gust: this scene has no minimap to choose the target on.");
    OnOwnerDeath();
    return;
  }
  choosing_ = true;
  qn_Utility::LockCursor(false);
  qn_Utility::BlockCursorForUser() = true;
  map->SetCursorIcon(cursorIcon, Vector2(kCursorHotSpot));
  // The answer may come after this object is destroyed, so the callback holds a Ref and does
  // nothing once it is empty.
  Ref<qn_MissileGust> self(this);
  map->OpenFullScreenAndWaitForIndication([self](const Vector3& point) {
    if (qn_MissileGust* g = self.get()) g->OnPointChosen(point);
  });
}

// Undoes the three pointer changes Initialitate makes; both ways out of the choice, a chosen point
// and the owner's death, pass through here.
void qn_MissileGust::ReleasePointer() {
  qn_Utility::BlockCursorForUser() = false;
  qn_Utility::LockCursor(true);
  if (qn_MiniMap* map = qn_MiniMap::Instance()) map->SetCursorIcon("");
}

void qn_MissileGust::OnPointChosen(const Vector3& point) {
  // Cleared first, so a later death no longer cancels a wait that has already been answered.
  choosing_ = false;
  ReleasePointer();
  if (qn_KillStreakHandler* handler = qn_KillStreakHandler::Instance()) {
    // The ability is spent here and not when the map opens, so dying before choosing costs
    // nothing.
    if (AbilityInfo) handler->Consume(*AbilityInfo);
    handler->isExecutingAbility = false;
  }
  transform().SetPosition(point);
  SetMissilesTo(point);
  if (qn_MiniMapItem* marker = clampIcon.get()) marker->ShowItem();
}

void qn_MissileGust::SetMissilesTo(const Vector3& point) {
  // Clamped to 1..32: a gustOf of 0 fires one missile and 50 fires 32. DecodePositions refuses
  // longer lists, so the upper bound must hold on the sending side too.
  const int count = gustOf < 1 ? 1 : (gustOf > kMaxMissiles ? kMaxMissiles : gustOf);
  std::vector<Vector3> positions;
  positions.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    // The offset lies within a sphere of radius impactArea, but its height is then overwritten, so
    // only the horizontal spread remains. With a radius of 7, a point at x = 10 gives starts
    // between x = 3 and x = 17.
    Vector3 p = point + Random::insideUnitSphere() * impactArea;
    p.y = instanceAltitude;
    positions.push_back(p);
  }
  NetworkClient& c = NetworkClient::Current();
  NetTable payload{{"abilityID", ToInt(AbilityType::MissileGust)},
                   {"player", NetMember{c.localActorNumber()}},
                   {"positions", EncodePositions(positions)}};
  // Reliable, as every ability use: a lost gust would be spent for nothing.
  if (c.inRoom()) c.RaiseEvent(PropertiesKeys::KillStreakEvent, NetValue(std::move(payload)), qn_RoomNetwork::EventsAll(), true);
  // Lets the owner's missiles find this object on impact and hide its marker.
  if (qn_KillStreakHandler* handler = qn_KillStreakHandler::Instance()) handler->currentMissileExecuter = this;
}

void qn_MissileGust::DisableIcon() {
  if (qn_MiniMapItem* marker = clampIcon.get()) marker->HideItem();
}

// Also the way out when Initialitate finds no minimap; choosing_ is still false then, so there is
// no wait to cancel.
void qn_MissileGust::OnOwnerDeath() {
  if (qn_MiniMap* map = qn_MiniMap::Instance(); map && choosing_) map->CancelWaiterForIndication();
  // A gust already fired has ended its use; only a pending choice releases it.
  if (choosing_ || !AbilityInfo || !AbilityInfo->Used)
    if (qn_KillStreakHandler* handler = qn_KillStreakHandler::Instance()) handler->isExecutingAbility = false;
  choosing_ = false;
  ReleasePointer();
  OnFinish();
}

void qn_MissileGust::OnFinish() { Kelt::Destroy(&gameObject()); }

// --- launching, on every member ---------------------------------------------------

namespace {
// The parameters are taken by value because the coroutine outlives the call that starts it;
// references could dangle after the first wait.
Routine LaunchMissiles(std::string missileTemplate, std::vector<Vector3> positions, bool isNetwork) {
  for (size_t i = 0; i < positions.size(); ++i) {
    if (GameObject* go = Kelt::Instantiate(missileTemplate, positions[i], Quat::identity))
      if (auto* missile = go->GetComponent<qn_Missile>()) missile->SetInfo(isNetwork);
    // No wait follows the last missile: three missiles have two pauses, 0.4 to 1 s in total. Each
    // member rolls its own pauses, so the places agree between members but the moments may not.
    if (i + 1 < positions.size()) co_await WaitForSeconds{Random::Range(0.2f, 0.5f)};
  }
}
}  // namespace

void qn_MissileGust::InstanceMissiles(const std::string& missileTemplate, const std::vector<Vector3>& positions,
                                      int actor) {
  NetworkClient& c = NetworkClient::Current();
  const bool friendly =
      qn_Extensions::GetPlayerTeam(c.FindPlayer(actor)) == qn_Extensions::GetPlayerTeam(c.localPlayer());
  if (qn_KillStreakAbilityUI* ui = qn_KillStreakAbilityUI::Instance())
    ui->ShowExecuterNotifier(friendly ? kFriendlyText : kEnemyText, friendly,
                             qn_KillStreakData::Instance().GetAbility(AbilityType::MissileGust));
  qn_KillStreakHandler* handler = qn_KillStreakHandler::Instance();
  if (!handler) return;
  // The handler hosts the coroutine since this method is static and other members have no
  // executer. Missiles count as another member's whenever the actor is not the local one.
  handler->StartCoroutine(LaunchMissiles(missileTemplate, positions, actor != c.localActorNumber()));
}

NetValue qn_MissileGust::EncodePositions(const std::vector<Vector3>& positions) {
  std::vector<float> flat;
  flat.reserve(positions.size() * 3);
  for (const Vector3& p : positions) {
    flat.push_back(p.x);
    flat.push_back(p.y);
    flat.push_back(p.z);
  }
  return NetValue(std::move(flat));
}

// Checks the whole array before building any point, and clears `out` first, so a refusal leaves it
// empty. The length must be a multiple of 3 up to 96: 9 floats make three points, 7 are refused.
bool qn_MissileGust::DecodePositions(const NetValue* value, std::vector<Vector3>& out) {
  out.clear();
  const std::vector<float>* flat = value ? value->TryGet<std::vector<float>>() : nullptr;
  if (!flat || flat->empty() || flat->size() % 3 != 0 || flat->size() > static_cast<size_t>(kMaxMissiles) * 3)
    return false;
  // The finite test is needed besides the range test, because a NaN compares false with any limit
  // and would pass.
  for (float f : *flat)
    if (!std::isfinite(f) || std::fabs(f) > kMaxCoordinate) return false;
  for (size_t i = 0; i < flat->size(); i += 3) out.emplace_back((*flat)[i], (*flat)[i + 1], (*flat)[i + 2]);
  return true;
}

}  // namespace Kelt
