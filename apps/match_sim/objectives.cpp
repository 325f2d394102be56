#include "objectives.h"

#include "core/extensions.h"
#include "hud/qn_DemolitionUI.h"
#include "match/match_net.h"
#include "modes/qn_CaptureOfFlag.h"
#include "modes/qn_CoverPoint.h"
#include "modes/qn_CoverPointBase.h"
#include "modes/qn_Demolition.h"
#include "modes/qn_DemolitionBomb.h"
#include "modes/qn_DemolitionBombManager.h"
#include "modes/qn_DemolitionBombZone.h"
#include "modes/qn_FlagPoint.h"
#include "platform/engine/random.h"
#include "player/qn_PlayerSettings.h"

#include <algorithm>

namespace Kelt {

namespace {

constexpr float kTouch = 0.5f;        // metres: walk right over a flag or the bomb
constexpr float kGuardAhead = 14.f;   // metres a flag's guard stands in front of it
constexpr float kGuardReach = 1.5f;   // metres around a guard post that count as there
constexpr float kEscortReach = 3.f;   // metres from a carrier an escort keeps
constexpr float kCaptureReach = 1.5f; // metres from home: well inside the capture distance
constexpr float kPlantReach = 1.f;    // metres from a zone's middle the carrier heads for
constexpr float kDefuseFrom = 0.8f;   // metres from the bomb where a defender defuses
constexpr float kEyeLevel = 1.6f;     // metres: a post watches the way in at head height

Vector3 Level(Vector3 v) {
  v.y = 0.f;
  return v;
}

// Its rank among its team mates in actor-number order.
int RankInTeam(Team team) {
  const NetworkClient& client = MatchNet::Client();
  const int me = client.localActorNumber();
  int rank = 0;
  for (const NetPlayer* p : client.playerList())
    if (p->actorNumber < me && qn_Extensions::GetPlayerTeam(p) == team) ++rank;
  return rank;
}

}  // namespace

bool ObjectivePlay::Attacks(Team team) { return RankInTeam(team) % 3 != 2; }

std::optional<Objective> ObjectivePlay::For(GameMode mode, Team team, const GameObject& me, const Vector3& at) {
  switch (mode) {
    case GameMode::CP: return CoverPoint(team, at);
    case GameMode::CTF: return Flags(team, me);
    case GameMode::DM: return Demolition(team);
    default: return std::nullopt;
  }
}

std::optional<Objective> ObjectivePlay::CoverPoint(Team team, const Vector3& at) {
  qn_CoverPoint* mode = qn_CoverPoint::Instance();
  if (!mode) return std::nullopt;
  std::optional<Objective> best;
  float bestDistance = 0.f;
  for (const qn_CPBaseInfo& point : mode->objetivePoints) {
    qn_CoverPointBase* base = point.pointBase.get();
    if (!base || (point.TeamOwner == team && point.pointStatus == CovertPointStatus::Taked)) continue;
    const Vector3 p = base->transform().position();
    const float d = Vec3::Distance(p, at);
    if (!best || d < bestDistance) {
      best = Objective{};
      best->where = p;
      bestDistance = d;
    }
  }
  return best;
}

std::optional<Objective> ObjectivePlay::Flags(Team team, const GameObject& me) {
  qn_CaptureOfFlag* mode = qn_CaptureOfFlag::Instance();
  if (!mode || (team != Team::Team1 && team != Team::Team2)) return std::nullopt;
  qn_FlagPoint* own = mode->GetFlag(team);
  qn_FlagPoint* enemy = mode->GetFlag(qn_CaptureOfFlag::GetOppositeTeam(team));
  if (!own || !enemy) return std::nullopt;
  const qn_PlayerSettings* carrier = enemy->m_CarryingPlayer.get();
  Objective o;
  if (carrier && &carrier->gameObject() == &me) {
    // Home with it; when the own flag is away, wait there for it.
    o.where = own->m_HomePosition;
    o.reach = kCaptureReach;
    o.urgent = o.evade = true;
    return o;
  }
  const bool attacker = Attacks(team);
  if (!own->IsHome() && (!attacker || enemy->isCarried())) {
    // After the own flag: a lying one is taken home by a touch, a carried one
    // follows its carrier.
    o.where = own->transform().position();
    o.reach = kTouch;
    return o;
  }
  if (attacker) {
    // Shooting on the move rather than stopping for every fight.
    o.where = enemy->transform().position();
    o.reach = enemy->isCarried() ? kEscortReach : kTouch;
    o.urgent = !enemy->isCarried();
    return o;
  }
  const Vector3 out = Vec3::Normalized(Level(enemy->m_HomePosition - own->m_HomePosition));
  o.where = own->m_HomePosition + out * kGuardAhead;
  o.reach = kGuardReach;
  o.lookAt = enemy->m_HomePosition + Vector3(0.f, kEyeLevel, 0.f);
  return o;
}

const std::vector<Ref<qn_DemolitionBombZone>>& ObjectivePlay::Zones() {
  const bool gone = std::any_of(zones_.begin(), zones_.end(), [](const Ref<qn_DemolitionBombZone>& z) { return !z; });
  if (zones_.empty() || gone) {
    std::vector<qn_DemolitionBombZone*> found = FindObjectsOfType<qn_DemolitionBombZone>();
    std::sort(found.begin(), found.end(),
              [](const qn_DemolitionBombZone* a, const qn_DemolitionBombZone* b) { return a->ZoneName < b->ZoneName; });
    zones_.assign(found.begin(), found.end());
  }
  return zones_;
}

std::optional<Objective> ObjectivePlay::Demolition(Team team) {
  qn_Demolition* mode = qn_Demolition::Instance();
  qn_DemolitionBomb* bomb = qn_DemolitionBomb::Instance();
  qn_DemolitionBombManager* manager = qn_DemolitionBombManager::Instance();
  const auto& zones = Zones();
  if (!mode || !bomb || !manager || zones.empty() || (team != Team::Team1 && team != Team::Team2)) return std::nullopt;
  const qn_DemolitionUI* ui = qn_DemolitionUI::Instance();
  const BombStatus status = bomb->bombStatus;
  const Vector3 bombAt = bomb->transform().position();
  const bool carrier = status == BombStatus::Carried && manager->isLocalPlayerTheCarrier();
  if (carrier && !wasCarrier_) carrierZone_ = static_cast<size_t>(Random::Range(0, static_cast<int>(zones.size())));
  wasCarrier_ = carrier;
  Objective o;
  if (team == mode->terroristsTeam) {
    switch (status) {
      case BombStatus::Initial:
      case BombStatus::Droped:
        o.where = bombAt;
        o.reach = kTouch;
        return o;
      case BombStatus::Carried:
        if (carrier) {
          const qn_DemolitionBombZone* zone = zones[std::min(carrierZone_, zones.size() - 1)].get();
          o.where = zone->transform().position();
          o.reach = kPlantReach;
          o.urgent = true;
          // Inside the zone the plant guide shows; the bar shows while the key is held.
          o.holdUse = ui && (ui->progressShown() || ui->plantGuideShown());
          return o;
        }
        o.where = bombAt;  // on a team mate's back: kept up with, fighting on the move
        o.reach = kEscortReach;
        o.urgent = true;
        return o;
      case BombStatus::Actived:
        o.where = bombAt;
        o.reach = kEscortReach;
            return o;
      case BombStatus::Defused: return std::nullopt;
    }
    return std::nullopt;
  }
  if (status == BombStatus::Actived) {
    const GameObject* model = bomb->bombModel.get();
    o.where = bombAt;
    o.reach = kDefuseFrom;
    o.lookAt = model ? model->transform().position() : bombAt;
    o.holdUse = ui && (ui->progressShown() || ui->defuseGuideShown());
    o.urgent = o.holdUse;
    return o;
  }
  if (status == BombStatus::Defused) return std::nullopt;
  const qn_DemolitionBombZone* zone = zones[static_cast<size_t>(RankInTeam(team)) % zones.size()].get();
  o.where = zone->transform().position();
  o.reach = kGuardReach;
  o.lookAt = bomb->InitialPosition + Vector3(0.f, kEyeLevel, 0.f);
  return o;
}

}  // namespace Kelt
