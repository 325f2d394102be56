#include "objectives.h"

#include "modes/qn_CaptureOfFlag.h"
#include "modes/qn_CoverPoint.h"
#include "modes/qn_CoverPointBase.h"
#include "modes/qn_FlagPoint.h"
#include "player/qn_PlayerSettings.h"

namespace Kelt {

namespace {

std::optional<Objective> CoverPoint(Team team, const Vector3& at) {
  qn_CoverPoint* mode = qn_CoverPoint::Instance();
  if (!mode) return std::nullopt;
  std::optional<Objective> best;
  float bestDistance = 0.f;
  for (const qn_CPBaseInfo& point : mode->objetivePoints) {
    qn_CoverPointBase* base = point.pointBase.get();
    if (!base || (point.TeamOwner == team && point.pointStatus == CovertPointStatus::Taked)) continue;
    const Vector3 p = base->transform().position();
    const float d = Vec3::Distance(p, at);
    if (!best || d < bestDistance) best = Objective{p, false}, bestDistance = d;
  }
  return best;
}

std::optional<Objective> Flags(Team team, const GameObject& me) {
  qn_CaptureOfFlag* mode = qn_CaptureOfFlag::Instance();
  if (!mode || (team != Team::Team1 && team != Team::Team2)) return std::nullopt;
  qn_FlagPoint* own = mode->GetFlag(team);
  qn_FlagPoint* enemy = mode->GetFlag(qn_CaptureOfFlag::GetOppositeTeam(team));
  if (!own || !enemy) return std::nullopt;
  const qn_PlayerSettings* carrier = enemy->m_CarryingPlayer.get();
  if (carrier && &const_cast<qn_PlayerSettings*>(carrier)->gameObject() == &me)
    return Objective{own->m_HomePosition, true};
  if (!own->IsHome()) return Objective{own->transform().position(), false};
  if (!carrier) return Objective{enemy->transform().position(), false};
  return std::nullopt;
}

}  // namespace

std::optional<Objective> ObjectiveFor(GameMode mode, Team team, const GameObject& me, const Vector3& at) {
  switch (mode) {
    case GameMode::CP: return CoverPoint(team, at);
    case GameMode::CTF: return Flags(team, me);
    default: return std::nullopt;
  }
}

}  // namespace Kelt
