/*
 * Awake reads the team from the view's instantiation data, then takes one of two set-up paths,
 * depending on whether the view is mine. The remote path fills record_ and hands its address to
 * the actor event. The local path may start a coroutine that tints the renderers listed in
 * currentWeaponMaterials, a list refilled whenever a weapon is passed to the spawn effect.
 * OnDisable ends both: it restores the colours, stops the loop and withdraws the announcement.
 */
#include "player/qn_PlayerSettings.h"

#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/game_data.h"
#include "core/team_wire.h"
#include "hud/qn_ArmsMaterial.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "platform/engine/log.h"
#include "platform/engine/time.h"
#include "platform/physics/physics.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PlayerSettings);

// The view is looked up on first use and again whenever the cached reference is empty, so isLocal
// does not depend on Awake having run.
NetworkView* qn_PlayerSettings::View() const {
  if (!view_) view_ = GetComponent<NetworkView>();
  return view_.get();
}

bool qn_PlayerSettings::isLocal() const {
  NetworkView* v = View();
  return v && v->isMine();
}

// In a one-team mode nobody counts as a team-mate, even when the teams are equal.
bool qn_PlayerSettings::isTeamMate() {
  if (isOneTeamMode()) return false;
  return PlayerTeam == GetTeamEnum(MatchNet::Client().localPlayer());
}

void qn_PlayerSettings::Awake() {
  NetworkClient& c = MatchNet::Client();
  NetworkView* view = View();
  // Outside a room neither half is switched off and PlayerTeam stays None.
  if (!view || !c.isConnected() || !c.inRoom()) return;
  const auto& data = view->instantiationData();
  const std::optional<Team> team = data.empty() ? std::nullopt : TeamWire::FromValue(&data[0]);
  // A missing team is only logged; set-up goes on with Team::None.
  if (!team) Debug::LogError("The character " + gameObject().name() + " was created without a team");
  PlayerTeam = team.value_or(Team::None);
  if (view->isMine()) SetUpLocal();
  else SetUpRemote(*view);
}

void qn_PlayerSettings::SetUpLocal() {
  NetworkView* view = View();
  gameObject().SetName(MatchNet::Client().nickName());
  qn_GameManager::LocalPlayerViewID() = view->viewID;
  for (auto& s : RemoteOnlyScripts)
    if (Component* c = s.get()) c->SetEnabled(false);
  if (GameObject* remote = RemoteObjects.get()) remote->SetActive(false);
  gameObject().SetTag(std::string(LocalTag));
  if (qn_ArmsMaterial* arms = armsMaterial.get()) arms->SelectTeamMaterial(PlayerTeam);
  if (qn_GameData::Instance().doSpawnHandMeshEffect) {
    // The loop tests this flag, so it must be set before the coroutine starts.
    looping_ = true;
    StartCoroutine("SpawnColour", SpawnColourLoop());
  }
}

void qn_PlayerSettings::SetUpRemote(NetworkView& view) {
  for (auto& s : LocalOnlyScripts)
    if (Component* c = s.get()) c->SetEnabled(false);
  if (GameObject* local = LocalObjects.get()) local->SetActive(false);
  gameObject().SetTag(std::string(RemoteTag));
  gameObject().SetLayer(Layers::IgnoreRaycast);
  const NetPlayer* owner = view.owner();
  if (owner) gameObject().SetName(owner->nickName);
  record_.Name = owner ? owner->nickName : gameObject().name();
  record_.Team = PlayerTeam;
  record_.Actor = &transform();
  record_.isRealPlayer = true;
  record_.isAlive = true;
  record_.ActorView = &view;
  Transform* aim = carrierPoint.get();
  record_.AimPosition = aim ? aim : &transform();
  // Remembers that record_'s address was handed out, so that OnDisable withdraws it once; a local
  // copy never sets this.
  announced_ = true;
  qn_EventHandler::OnRemoteActorChange(record_.Name, &record_, true);
}

void qn_PlayerSettings::OnDisable() {
  SetDeafultWeaponRender();
  looping_ = false;
  if (!announced_) return;
  announced_ = false;
  qn_EventHandler::OnRemoteActorChange(gameObject().name(), nullptr, false);
}

// --- spawn colour effect ---------------------------------------------------------

void qn_PlayerSettings::DoSpawnWeaponRenderEffect(const std::vector<Renderer*>& renderers) {
  if (!qn_GameData::Instance().doSpawnHandMeshEffect) return;
  // The old weapon gets its colours back before the list is replaced. Otherwise it would keep its
  // tint, and a renderer listed again would have the tint saved as its authored colour.
  SetDeafultWeaponRender();
  currentWeaponMaterials.clear();
  for (Renderer* r : renderers)
    if (r) currentWeaponMaterials.emplace_back(r, r->color);
}

void qn_PlayerSettings::SetDeafultWeaponRender() {
  for (auto& [r, colour] : currentWeaponMaterials)
    if (Renderer* renderer = r.get()) renderer->color = colour;
}

Routine qn_PlayerSettings::SpawnColourLoop() {
  const float span = static_cast<float>(qn_GameData::Instance().SpawnProtectedTime);
  const Vector4 teamColor = qn_Extensions::GetTeamColor(PlayerTeam);
  // Without spawn protection there is nothing to blink through.
  float d = span > 0.f ? 0.f : 1.f;
  while (d < 1.f && looping_) {
    d += Time::deltaTime() / span;
    // The value swings from 0 to 0.25 and back every half second, and times 4 it is the blend
    // factor: at 0.1 s it is 0.4, at 0.25 s the full team colour. The list is read anew each
    // frame, so a weapon drawn during the effect joins in.
    const float p = Mathf::PingPong(static_cast<float>(Time::time()), 0.25f);
    for (auto& [r, colour] : currentWeaponMaterials)
      if (Renderer* renderer = r.get()) renderer->color = glm::mix(colour, teamColor, Mathf::Clamp01(p * 4.f));
    co_await NextFrame{};
  }
  SetDeafultWeaponRender();
}

}  // namespace Kelt
