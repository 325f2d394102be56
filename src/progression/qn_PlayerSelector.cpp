/*
 * Runs the operator choice inside a match. OpenSelection builds one card per operator of the
 * team's list and gives each a way back to this object. A clicked card switches the list layout
 * off, has the other cards removed, flies, and then reports through SelectPlayer, which keeps a
 * copy of the operator and marks the room menu as playing. Cards can be destroyed on their own, so
 * the held refs are tested before each use.
 */
#include "progression/qn_PlayerSelector.h"

#include "match/qn_RoomMenu.h"
#include "platform/engine/scene.h"
#include "progression/qn_PlayerSelectorUI.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_PlayerSelector);

qn_PlayerSelector* qn_PlayerSelector::Instance() { return FindInstance<qn_PlayerSelector>(); }

void qn_PlayerSelector::SetListLayout(bool on) {
  SetShown("ListLayout", on);
}

void qn_PlayerSelector::OpenSelection(Team team) {
  using namespace PlayerSelector;
  // Cards of an earlier opening would stay beside the new ones.
  for (const auto& c : cards_)
    if (qn_PlayerSelectorUI* old = c.get()) Destroy(&old->gameObject());
  cards_.clear();
  SetListLayout(true);
  qn_PlayerSelectorData& data = qn_PlayerSelectorData::Instance();
  // This choice of list must match the one in GetPlayer, or the count would belong to another
  // list.
  const size_t count = (team == Team::Team1   ? data.Team1Players
                        : team == Team::Team2 ? data.Team2Players
                                              : data.FFAPlayers)
                           .size();
  Transform* panel = transform().Find("ListPanel");
  for (size_t i = 0; i < count; ++i) {
    const qn_PlayerSelectorInfo* info = data.GetPlayer(team, static_cast<int>(i));
    if (!info) continue;
    // Without a "ListPanel" child the cards hang directly under the selector.
    GameObject& go = GameObject::Create(info->Name, panel ? panel : &transform());
    auto& card = go.AddComponent<qn_PlayerSelectorUI>();
    card.Set(*info, *this);
    cards_.emplace_back(&card);
  }
  // Only the change-of-team flag is reset; isSelected_ and Info keep an earlier choice while the
  // list is open again.
  isChangeOfTeam_ = false;
  SetShown("ContentUI", true);
}

void qn_PlayerSelector::DeleteAllBut(GameObject& card) {
  for (const auto& c : cards_)
    if (PlayerSelector::qn_PlayerSelectorUI* other = c.get(); other && &other->gameObject() != &card)
      Destroy(&other->gameObject());
  // Refs that no longer resolve are dropped, including those of cards that went away earlier.
  std::erase_if(cards_, [](const auto& c) { return !c; });
}

void qn_PlayerSelector::SelectPlayer(const PlayerSelector::qn_PlayerSelectorInfo& info) {
  Info = info;
  SetShown("ContentUI", false);
  // The choice is recorded even when no room menu exists.
  if (qn_RoomMenu* menu = qn_RoomMenu::Instance()) menu->isPlaying = true;
  isSelected_ = true;
}

void qn_PlayerSelector::SpawnSelected(Team) { SetShown("ContentUI", false); }

std::vector<PlayerSelector::qn_PlayerSelectorUI*> qn_PlayerSelector::Cards() const {
  std::vector<PlayerSelector::qn_PlayerSelectorUI*> out;
  for (const auto& c : cards_)
    if (auto* card = c.get()) out.push_back(card);
  return out;
}

}  // namespace Kelt
