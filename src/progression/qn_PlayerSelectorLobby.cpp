/*
 * Drives the lobby's operator screen. Awake secures the two team panels, and OnEnable fills them
 * from the stored choices. The buttons start ChangeWindow, which covers the screen, swaps the
 * windows, builds the rows if the list is wanted, and uncovers it again. Picking an operator
 * stores it, then updates the preview, the team's panel and the position cached here, which
 * ShowUpSelectedOne reads the next time the list opens.
 */
#include "progression/qn_PlayerSelectorLobby.h"

#include "core/extensions.h"
#include "core/text_format.h"
#include "platform/engine/log.h"
#include "platform/engine/time.h"
#include "progression/qn_PSOperatorUI.h"
#include "progression/qn_PSTeamUI.h"

#include <algorithm>

namespace Kelt::PlayerSelector {

KELT_REGISTER_COMPONENT(qn_PlayerSelectorLobby);

namespace {
// Numbers other than 2 count as team 1, so a wrongly set button still gives a playable team.
Team SelectorTeamOf(int teamID) { return teamID == 2 ? Team::Team2 : Team::Team1; }
}  // namespace

void qn_PlayerSelectorLobby::Awake() {
  // The order matters: TeamsUI(0) is team 1 and TeamsUI(1) is team 2.
  for (const char* name : {"Team1UI", "Team2UI"}) {
    Transform* t = transform().Find(name);
    GameObject& go = t ? t->gameObject() : GameObject::Create(name, &transform());
    qn_PSTeamUI* ui = go.GetComponent<qn_PSTeamUI>();
    // A panel component already on the object is reused, so it does not end up with two.
    teams_.emplace_back(ui ? ui : &go.AddComponent<qn_PSTeamUI>());
  }
}

qn_PSTeamUI* qn_PlayerSelectorLobby::TeamsUI(int index) const {
  return index >= 0 && static_cast<size_t>(index) < teams_.size() ? teams_[static_cast<size_t>(index)].get() : nullptr;
}

void qn_PlayerSelectorLobby::OnEnable() {
  qn_PlayerSelectorData& data = qn_PlayerSelectorData::Instance();
  Team1PlayerInfo = data.GetTeamOperatorID(Team::Team1);
  Team2PlayerInfo = data.GetTeamOperatorID(Team::Team2);
  const qn_PlayerSelectorInfo* first = data.GetPlayerByIndex(Team1PlayerInfo);
  const qn_PlayerSelectorInfo* second = data.GetPlayerByIndex(Team2PlayerInfo);
  // GetTeamOperatorID has already replaced bad positions by 0, so a null here means the catalogue
  // is empty.
  if (!first || !second) {
    Debug::LogWarning("There are no operators to choose from.");
    return;
  }
  if (qn_PSTeamUI* ui = TeamsUI(0)) ui->SetUp(*first, Team::Team1);
  if (qn_PSTeamUI* ui = TeamsUI(1)) ui->SetUp(*second, Team::Team2);
}

void qn_PlayerSelectorLobby::ShowUpOperators(int teamID) {
  // A running change is stopped first, or two routines would pull FadeAlpha in opposite directions
  // and could each switch the window.
  StopCoroutine("ChangeWindow");
  StartCoroutine("ChangeWindow", ChangeWindow(1, SelectorTeamOf(teamID)));
}

void qn_PlayerSelectorLobby::ShowMain() {
  StopCoroutine("ChangeWindow");
  StartCoroutine("ChangeWindow", ChangeWindow(0, Team::None));
}

Routine qn_PlayerSelectorLobby::ChangeWindow(int window, Team team) {
  // Starts from the present alpha, so a change that interrupts another goes on without a jump.
  // From clear, at 5 per second, covering takes about 0.2 seconds.
  while (FadeAlpha < 1.f) {
    FadeAlpha = std::min(1.f, FadeAlpha + kFadeSpeed * Time::deltaTime());
    co_await NextFrame{};
  }
  // The swap happens only at full cover, with both windows hidden first so that just the wanted
  // one remains.
  SetShown("Windows/0", false);
  SetShown("Windows/1", false);
  SetShown("Windows/" + std::to_string(window), true);
  windowShown = window;
  // Rows are built while the screen is still covered, so the player does not see the old list
  // replaced.
  if (window == 1) ShowOperators(team);
  while (FadeAlpha > 0.f) {
    FadeAlpha = std::max(0.f, FadeAlpha - kFadeSpeed * Time::deltaTime());
    co_await NextFrame{};
  }
}

void qn_PlayerSelectorLobby::ClearCache() {
  for (const auto& r : rows_)
    if (qn_PSOperatorUI* row = r.get()) Destroy(&row->gameObject());
  rows_.clear();
}

void qn_PlayerSelectorLobby::ShowOperators(Team team) {
  // Rows of the team shown before would otherwise stay in the panel beside the new ones.
  ClearCache();
  Transform* panel = transform().Find("OperatorsListPanel");
  // GetPlayerList also writes ID and team on the entries, which the preview and the selection need
  // later.
  for (const qn_PlayerSelectorInfo* info : qn_PlayerSelectorData::Instance().GetPlayerList(team)) {
    GameObject& go = GameObject::Create(info->Name, panel ? panel : &transform());
    auto& row = go.AddComponent<qn_PSOperatorUI>();
    row.SetUp(*info, *this);
    rows_.emplace_back(&row);
  }
  ShowUpSelectedOne(team);
}

void qn_PlayerSelectorLobby::ShowInPreview(const qn_PlayerSelectorInfo& info, Team team) {
  SetText("TeamNameSelectorText", Text::ToUpper(qn_Extensions::GetTeamName(team)));
  SetText("OperatorSelectorText", Text::ToUpper(info.Name));
  SetText("OperatorSelectorImg", info.Preview);
}

void qn_PlayerSelectorLobby::ShowUpSelectedOne(Team team) {
  // Reads the cached positions, not the stored ones, so SelectOperator has to keep them up to
  // date.
  const int chosen = team == Team::Team1 ? Team1PlayerInfo : Team2PlayerInfo;
  if (const qn_PlayerSelectorInfo* info = qn_PlayerSelectorData::Instance().GetPlayerByIndex(chosen))
    ShowInPreview(*info, team);
}

void qn_PlayerSelectorLobby::OnShowUpOp(const qn_PlayerSelectorInfo& operatorInfo) {
  ShowInPreview(operatorInfo, operatorInfo.team);
}

void qn_PlayerSelectorLobby::SelectOperator(const qn_PlayerSelectorInfo& operatorInfo) {
  qn_PlayerSelectorData& data = qn_PlayerSelectorData::Instance();
  // The entry is looked up again by ID, so the panel and preview show the catalogue's data, not
  // the caller's.
  const qn_PlayerSelectorInfo* chosen = data.GetPlayerByIndex(operatorInfo.ID);
  // An operator that GetPlayerList has not listed still has team None and is refused before
  // anything is stored.
  if (!chosen || (operatorInfo.team != Team::Team1 && operatorInfo.team != Team::Team2)) return;
  data.SetTeamOperator(operatorInfo.ID, operatorInfo.team);
  ShowInPreview(*chosen, operatorInfo.team);
  // The team's number less one is its panel's index; TeamsUI gives null for a panel that is gone.
  if (qn_PSTeamUI* ui = TeamsUI(ToInt(operatorInfo.team) - 1)) ui->SetUp(*chosen, operatorInfo.team);
  (operatorInfo.team == Team::Team1 ? Team1PlayerInfo : Team2PlayerInfo) = operatorInfo.ID;
}

void qn_PlayerSelectorLobby::SetTeamFav(int teamID) {
  const Team favourite = SelectorTeamOf(teamID);
  qn_PlayerSelectorData::Instance().SetFavoriteTeam(favourite);
  // Both panels are told, since one gains the favourite mark as the other gets its button back.
  for (const auto& t : teams_)
    if (qn_PSTeamUI* ui = t.get()) ui->SetTeamFav(favourite);
}

std::vector<qn_PSOperatorUI*> qn_PlayerSelectorLobby::Rows() const {
  std::vector<qn_PSOperatorUI*> out;
  for (const auto& r : rows_)
    if (qn_PSOperatorUI* row = r.get()) out.push_back(row);
  return out;
}

}  // namespace Kelt::PlayerSelector
