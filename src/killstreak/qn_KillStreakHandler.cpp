/*
 * Carries a streak ability from unlock to start. OnNewKill asks the settings record for a newly
 * reached ability and lists it; a key or button leads to ConsumeAbility, which either creates a
 * local executer or raises event 109. That event comes back to the sender too, so OnNetworkEvent
 * starts synchronised abilities the same way for the user and the others. isExecutingAbility
 * blocks a second use meanwhile. The class also tracks enemy minimap items from spawn events and
 * shows or hides them on request.
 */
#include "killstreak/qn_KillStreakHandler.h"

#include "bots/qn_AIShooterAgent.h"
#include "core/event_handler.h"
#include "core/extensions.h"
#include "core/input_gate.h"
#include "core/net_call.h"
#include "core/properties_keys.h"
#include "core/room_network.h"
#include "hud/qn_MiniMapItem.h"
#include "killstreak/qn_KillStreakAbilityBase.h"
#include "killstreak/qn_KillStreakAbilityUI.h"
#include "killstreak/qn_KillStreakData.h"
#include "killstreak/qn_MissileGust.h"
#include "player/qn_PlayerSettings.h"
#include "platform/engine/input.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_KillStreakHandler);

namespace {
constexpr std::string_view kEventName = "KillStreakEvent";
}

qn_KillStreakHandler* qn_KillStreakHandler::Instance() { return FindInstance<qn_KillStreakHandler>(); }

int qn_KillStreakHandler::ActiveAUVs() {
  qn_KillStreakHandler* h = Instance();
  return h ? h->activeAUVs : 0;
}

void qn_KillStreakHandler::Awake() {
  qn_UpdatableBehaviour::Awake();
  // Each match scene starts with every ability locked again.
  qn_KillStreakData::Instance().ResetAll();
}

void qn_KillStreakHandler::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // Keeps the callbacks from being registered twice; OnDisable clears the flag again.
  if (listening_) return;
  listening_ = true;
  if (qn_RoomNetwork* rn = qn_RoomNetwork::Instance()) {
    roomNetwork_ = rn;
    rn->AddCallback<&qn_KillStreakHandler::OnNetworkEvent>(PropertiesKeys::KillStreakEvent, this);
  }
  qn_EventHandler::RemoteActorsChange().Add<&qn_KillStreakHandler::OnRemotePlayerSpawn>(this);
}

void qn_KillStreakHandler::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (!listening_) return;
  listening_ = false;
  // Uses the room network remembered in OnEnable instead of looking it up again, so the callback
  // is removed from the object it was added to. The reference is empty if that object is gone.
  if (qn_RoomNetwork* rn = roomNetwork_.get()) rn->RemoveCallback<&qn_KillStreakHandler::OnNetworkEvent>(this);
  roomNetwork_.reset();
  qn_EventHandler::RemoteActorsChange().Remove<&qn_KillStreakHandler::OnRemotePlayerSpawn>(this);
}

// --- unlocking and use ------------------------------------------------------

void qn_KillStreakHandler::OnNewKill(int killCount) {
  qn_KillstreakAbilityInfo* unlocked = nullptr;
  if (qn_KillStreakData::Instance().CheckKill(killCount, unlocked)) OnUnlockAbility(*unlocked);
}

void qn_KillStreakHandler::OnUnlockAbility(qn_KillstreakAbilityInfo& ability) {
  // Keeps a pointer to the shared record, so flag changes made through it are seen by the settings
  // class too.
  availableAbilities.push_back(&ability);
  if (qn_KillStreakAbilityUI* ui = qn_KillStreakAbilityUI::Instance()) ui->OnUnlock(ability);
}

void qn_KillStreakHandler::OnUpdate() {
  if (isExecutingAbility || availableAbilities.empty() || !Input::anyKeyDown()) return;
  // Through the gate: a key typed into the chat or the console uses nothing.
  for (qn_KillstreakAbilityInfo* a : availableAbilities)
    if (qn_Game::Input::GetKeyDown(a->ExecuteKeyCode)) {
      // The return after this call is required: Consume erases from availableAbilities, which
      // would break the running loop. If two abilities share a key, the one unlocked first is
      // used.
      ConsumeAbility(*a);
      return;
    }
}

void qn_KillStreakHandler::ConsumeAbility(qn_KillstreakAbilityInfo& ability) {
  if (isExecutingAbility) return;
  isExecutingAbility = true;
  // Spent before it starts. An ability that can be interrupted stays listed and available until
  // something else calls Consume.
  if (!ability.CanBeInterrupted) Consume(ability);
  NetworkClient& client = NetworkClient::Current();
  if (!ability.syncExecuter) {
    // Its executer ends the use (the missile gust, once its target is chosen).
    GameObject* go = ability.abilityExecuter.empty() || !FindTemplate(ability.abilityExecuter)
                         ? nullptr
                         : Kelt::Instantiate(ability.abilityExecuter);
    auto* exec = go ? go->GetComponent<qn_KillStreakAbilityBase>() : nullptr;
    if (!exec) {
      if (go) Kelt::Destroy(go);
      WarnNoExecuter(ability.abilityID);
      return;
    }
    // This path does not go through SendData, so the record is set by hand before Initialitate can
    // need it; Data stays empty.
    exec->AbilityInfo = &ability;
    exec->Initialitate(ability.WorkingTime, client.localActorNumber());
    return;
  }
  // Carries only the id and the user; receivers look the id up in their own settings. If the event
  // cannot be sent, nothing comes back to end the use, so the flag is cleared right away.
  NetTable payload{{"abilityID", ToInt(ability.abilityID)}, {"actor", NetMember{client.localActorNumber()}}};
  // Reliable: a lost use would leave the ability spent on its owner and
  // missing on the others.
  if (!client.inRoom() ||
      !client.RaiseEvent(PropertiesKeys::KillStreakEvent, NetValue(std::move(payload)), qn_RoomNetwork::EventsAll(), true))
    isExecutingAbility = false;
}

void qn_KillStreakHandler::Consume(qn_KillstreakAbilityInfo& ability) {
  // With Used set, CheckKill skips this ability until a reset, so further kills do not unlock it
  // again. The erase matches the pointer and does nothing if the ability is not listed.
  ability.Available = false;
  ability.Used = true;
  std::erase(availableAbilities, &ability);
  if (qn_KillStreakAbilityUI* ui = qn_KillStreakAbilityUI::Instance()) ui->OnConsumeAbility(ability);
}

// --- event 109 ----------------------------------------------------------------

void qn_KillStreakHandler::OnNetworkEvent(const NetTable* payload, int senderActor) {
  NetCall call(kEventName, payload, senderActor);
  if (!call.FromMember()) return;
  // The id is read first because it decides the rest of the layout: a missile gust names its user
  // in "player" and adds positions, the others use "actor".
  const AbilityType id = call.Enum<AbilityType>("abilityID");
  if (!call.Decoded()) return;
  if (id == AbilityType::MissileGust) {
    OnMissileGust(call, *payload, senderActor);
    return;
  }
  const int actor = call.MemberActor("actor");
  if (!call.Decoded()) return;
  // A member uses only its own abilities.
  if (!call.Allow(actor == senderActor)) return;
  StartSynchronised(id, *payload, actor);
}

void qn_KillStreakHandler::OnMissileGust(NetCall& call, const NetTable& payload, int senderActor) {
  const int player = call.MemberActor("player");
  if (!call.Decoded()) return;
  // A member can fire only its own gust. Positions are decoded after this check, and a failed
  // decode drops the whole event before a missile is created.
  if (!call.Allow(player == senderActor)) return;
  std::vector<Vector3> positions;
  if (!qn_MissileGust::DecodePositions(payload.Find("positions"), positions)) {
    Debug::LogWarning(std::string(kEventName) + " with an invalid positions ignored");
    return;
  }
  qn_MissileGust::InstanceMissiles(singleMissile, positions, player);
}

void qn_KillStreakHandler::StartSynchronised(AbilityType id, const NetTable& payload, int actor) {
  // Null when this device's settings have no such ability; like an empty or unknown template name,
  // that leaves go null and ends in the warning.
  qn_KillstreakAbilityInfo* info = qn_KillStreakData::Instance().GetAbility(id);
  GameObject* go = info && !info->abilityExecuter.empty() && FindTemplate(info->abilityExecuter)
                       ? Kelt::Instantiate(info->abilityExecuter)
                       : nullptr;
  auto* exec = go ? go->GetComponent<qn_KillStreakAbilityBase>() : nullptr;
  if (!exec) {
    // Without the component the object could not be started, so it is removed instead of staying
    // in the scene.
    if (go) Kelt::Destroy(go);
    // The use stays in progress on its owner, as with any broken ability.
    WarnNoExecuter(id);
    return;
  }
  exec->SendData(payload, actor, *info);
  // The use ends 2 seconds after the start, whatever the WorkingTime, so another ability can be
  // used while this one still runs.
  Invoke("EndAbilityUse", 2.f, [this] { isExecutingAbility = false; });
}

void qn_KillStreakHandler::WarnNoExecuter(AbilityType id) {
  Debug::LogWarning("Ability: " + std::string(EnumName(id)) + " doesn't have an executer logic.");
}

// --- enemy minimap registry -------------------------------------------------------

void qn_KillStreakHandler::OnRemotePlayerSpawn(const std::string& name, KeltPlayer* data, bool spawning) {
  // Entries of destroyed actors go too (a respawn is a new actor).
  std::erase_if(enemysMiniMapItems, [](const EnemyItem& e) { return !e.actor || !e.item; });
  if (!spawning) {
    // A despawn may come without a record: the name identifies the actor then.
    Transform* actor = data ? data->Actor.get() : nullptr;
    // With an actor only its own entry goes; by name, all entries carrying that name go.
    std::erase_if(enemysMiniMapItems, [&](const EnemyItem& e) { return actor ? e.actor == actor : e.name == name; });
    return;
  }
  if (!data || !data->Actor) return;
  Transform* actor = data->Actor.get();
  // A repeated spawn report for the same actor keeps the first entry and adds no second one.
  if (std::any_of(enemysMiniMapItems.begin(), enemysMiniMapItems.end(), [&](const EnemyItem& e) { return e.actor == actor; }))
    return;
  if (IsTeamMate(*actor, data->Team)) return;
  auto* item = actor->gameObject().GetComponentInChildren<qn_MiniMapItem>(true);
  if (!item) return;
  enemysMiniMapItems.push_back({name, actor, item, data->Team});
}

// In one-team mode the last fallback answers false, so such an actor counts as an enemy whatever
// its team.
bool qn_KillStreakHandler::IsTeamMate(Transform& actor, Team recordTeam) {
  // Players and bots answer for themselves; any other actor by its record's team.
  if (auto* player = actor.gameObject().GetComponent<qn_PlayerSettings>()) return player->isTeamMate();
  if (auto* bot = actor.gameObject().GetComponent<qn_AIShooterAgent>()) return bot->isTeamMate();
  return !isOneTeamMode() && recordTeam == qn_Extensions::GetPlayerTeam(NetworkClient::Current().localPlayer());
}

void qn_KillStreakHandler::ShowEnemyItems(bool show) {
  for (auto& e : enemysMiniMapItems) {
    // Entries of destroyed actors are dropped only at the next spawn or despawn event, so both
    // references are checked here. Items of current team-mates are left as they are, neither shown
    // nor hidden.
    qn_MiniMapItem* item = e.item.get();
    // Asked again: bots spawn before the local player has a team, and he may change it.
    if (!item || !e.actor || IsTeamMate(*e.actor, e.team)) continue;
    if (show) item->ShowItem();
    else item->HideItem();
  }
}

}  // namespace Kelt
