/*
 * Turns each entry to or exit from one point into changed actor lists, an order to the scene
 * object's fill and a new status. Enter and Exit change the lists first, since the checks compare
 * their sizes, and store the status last, since CheckNewEntrance still needs the old one. Nothing
 * here sends or times anything: the outcome follows from the lists, the owner, the status and the
 * order of the calls.
 */
#include "modes/qn_CPBaseInfo.h"

#include "modes/qn_CoverPointBase.h"

#include <algorithm>

namespace Kelt {

namespace {
bool Has(const std::vector<int>& list, int actor) { return std::find(list.begin(), list.end(), actor) != list.end(); }
}  // namespace

void qn_CPBaseInfo::Enter(int actor, Team team) {
  AddPlayerInPoint(actor, team);
  const CovertPointStatus newState = CanTakePoint(team) ? CovertPointStatus::Taking : CovertPointStatus::Contested;
  // Must run before SetStatus: a fill starts only while pointStatus is not yet Taking. A second
  // member joining a lone teammate finds Taking here and leaves the running fill alone.
  CheckNewEntrance(team, newState);
  SetStatus(newState, team);
}

void qn_CPBaseInfo::Exit(int actor, Team team) {
  CovertPointStatus newState = CovertPointStatus::Eviction;
  // Eviction stays while anyone of either team is inside; an emptied point falls back to Taked or
  // Untaked by its owner.
  if (RemovePlayerFromPoint(actor))
    newState = TeamOwner != Team::None ? CovertPointStatus::Taked : CovertPointStatus::Untaked;
  CheckExit(team);
  SetStatus(newState, team);
}

void qn_CPBaseInfo::CheckNewEntrance(Team team, CovertPointStatus newState) {
  qn_CoverPointBase* base = pointBase.get();
  if (!base) return;
  if (newState == CovertPointStatus::Taking && pointStatus != CovertPointStatus::Taking) {
    if (TeamOwner != team) base->StartTakingThisPoint(team);
  } else if (newState == CovertPointStatus::Contested) {
    // Whatever the status reads (a departure leaves Eviction while a fill
    // runs on), equal numbers pause the capture.
    base->StopTaking();
  }
}

void qn_CPBaseInfo::CheckExit(Team team) {
  qn_CoverPointBase* base = pointBase.get();
  if (!base) return;
  // With 2 against 1 in an unowned point, the one leaving gives 2 against 0, and the majority's
  // fill starts.
  const size_t count1 = team1ActorsIn.size(), count2 = team2ActorsIn.size();
  if (count1 != count2) {
    const Team majority = count1 > count2 ? Team::Team1 : Team::Team2;
    // The owners left alone in their own point hold it; they never take it
    // again (which would announce and pay a capture that did not happen).
    if (majority == TeamOwner) base->StopTaking();
    else base->StartTakingThisPoint(majority);
  } else if (count1 > 0) {
    base->StopTaking();
  } else if (TeamOwner != team) {
    // Both lists are empty here and the last to leave was not an owner, so the capture's progress
    // is dropped, not paused.
    base->CancelTaking();
  }
}

void qn_CPBaseInfo::SetStatus(CovertPointStatus newStatus, Team team) {
  // Owners walking into a point they hold would read as Taking; it keeps Taked.
  if (newStatus == CovertPointStatus::Taking && pointStatus == CovertPointStatus::Taked && team == TeamOwner) return;
  pointStatus = newStatus;
}

bool qn_CPBaseInfo::CanTakePoint(Team team) const {
  const size_t mine = team == Team::Team1 ? team1ActorsIn.size() : team2ActorsIn.size();
  const size_t theirs = team == Team::Team1 ? team2ActorsIn.size() : team1ActorsIn.size();
  return mine > theirs;
}

void qn_CPBaseInfo::AddPlayerInPoint(int actor, Team team) {
  std::vector<int>& mine = team == Team::Team1 ? team1ActorsIn : team2ActorsIn;
  std::vector<int>& other = team == Team::Team1 ? team2ActorsIn : team1ActorsIn;
  // Keeps an actor in one list at most; with the test below, a repeated entry cannot count a
  // player twice.
  std::erase(other, actor);
  if (!Has(mine, actor)) mine.push_back(actor);
}

bool qn_CPBaseInfo::RemovePlayerFromPoint(int actor) {
  std::erase(team1ActorsIn, actor);
  std::erase(team2ActorsIn, actor);
  return team1ActorsIn.empty() && team2ActorsIn.empty();
}

bool qn_CPBaseInfo::OwnerTeamContainPlayer(int actorNumber) const {
  if (TeamOwner == Team::Team1) return Has(team1ActorsIn, actorNumber);
  if (TeamOwner == Team::Team2) return Has(team2ActorsIn, actorNumber);
  return false;
}

bool qn_CPBaseInfo::Contains(int actorNumber) const {
  return Has(team1ActorsIn, actorNumber) || Has(team2ActorsIn, actorNumber);
}

}  // namespace Kelt
