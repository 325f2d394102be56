/*
 * Runs the free-for-all rules, in which each member plays for itself and kills decide the round.
 * Once the mode is accepted, it listens for kill changes, shows the leader and ends the round when
 * a member or bot reaches the goal. OnFinishTime copies the standings into final_, and from then
 * on WinnerName judges by that copy, which late kills may still raise.
 */
#include "match/qn_FreeForAll.h"

#include "core/game_data.h"
#include "core/network_callbacks.h"
#include "core/properties_keys.h"
#include "hud/qn_MatchHud.h"
#include "match/match_net.h"
#include "match/match_seams.h"
#include "platform/engine/scene.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_FreeForAll);

namespace {
IBotRoster* Bots() { return FindObjectOfType<IBotRoster>(); }
}  // namespace

void qn_FreeForAll::OnDisable() {
  if (isSub) {
    qn_NetworkCallbacks::PlayerPropertiesUpdate().Remove<&qn_FreeForAll::OnPlayerPropertiesUpdate>(this);
    isSub = false;
  }
}

void qn_FreeForAll::OnAccepted() {
  // isSub keeps the handler from being added twice, and tells OnDisable whether there is one to
  // remove.
  if (!isSub) {
    qn_NetworkCallbacks::PlayerPropertiesUpdate().Add<&qn_FreeForAll::OnPlayerPropertiesUpdate>(this);
    isSub = true;
  }
}

void qn_FreeForAll::SortPlayers() {
  FFAPlayerSort.clear();
  if (!MatchNet::InRoom()) return;
  FFAPlayerSort = MatchNet::Client().playerList();
  std::stable_sort(FFAPlayerSort.begin(), FFAPlayerSort.end(), [](const NetPlayer* a, const NetPlayer* b) {
    const int ka = MatchNet::PlayerInt(*a, PropertiesKeys::KillsKey);
    const int kb = MatchNet::PlayerInt(*b, PropertiesKeys::KillsKey);
    if (ka != kb) return ka > kb;
    // Equal kills fall back to the lower actor number, so members with the same tables agree on
    // the order.
    return a->actorNumber < b->actorNumber;
  });
}

const NetPlayer* qn_FreeForAll::GetBestPlayer() {
  SortPlayers();
  if (!FFAPlayerSort.empty()) return FFAPlayerSort.front();
  // With nobody to sort, as outside a room, the local player stands in as leader; it can be null,
  // which the caller checks.
  return MatchNet::Client().localPlayer();
}

void qn_FreeForAll::OnPlayerPropertiesUpdate(const NetPlayer& member, const NetTable& changed) {
  const NetValue* kills = changed.Find(PropertiesKeys::KillsKey);
  if (!kills) return;
  const NetPlayer* best = GetBestPlayer();
  if (best)
    if (qn_MatchHud* hud = qn_MatchHud::Instance())
      hud->ShowLeader(best->nickName, MatchNet::PlayerInt(*best, PropertiesKeys::KillsKey));
  // The changed member's own new value: a reset to 0 can never end a round.
  // Offline, only a bot can win by the goal.
  const int32_t* k = kills->TryGet<int32_t>();
  if (k && finalPanelShown()) {
    // A kill of the ended round that settled late; a fall is the next round's reset.
    auto it = std::find_if(final_.begin(), final_.end(), [&](const Standing& s) { return s.actor == member.actorNumber; });
    // A member missing from the copy is added with its new count, so its kills still take part in
    // the result.
    if (it == final_.end()) final_.push_back({member.actorNumber, member.nickName, *k});
    else if (*k > it->kills) it->kills = *k;
    OutcomeMayHaveChanged();
  }
  if (!qn_GameData::Instance().offlineMode && k && GoalReached(*k)) {
    EndRoundAtGoal();
    return;
  }
  // Bots are looked at only when some member's kills change and that change has not ended the
  // round itself.
  CheckBotGoal();
}

void qn_FreeForAll::CheckBotGoal() {
  IBotRoster* bots = Bots();
  if (!bots || !bots->hasBots()) return;
  std::string name;
  int kills = 0;
  if (bots->BestBot(name, kills) && GoalReached(kills)) EndRoundAtGoal();
}

void qn_FreeForAll::OnFinishTime(bool gameOver) {
  // The standings are filled before the panel is shown, because WinnerName reads final_ while the
  // panel is up.
  final_.clear();
  if (MatchNet::InRoom())
    for (const NetPlayer* p : MatchNet::Client().playerList())
      final_.push_back({p->actorNumber, p->nickName, MatchNet::PlayerInt(*p, PropertiesKeys::KillsKey)});
  ShowFinalPanel(gameOver);
}

std::string qn_FreeForAll::WinnerName() const {
  std::vector<Standing> standings;
  if (finalPanelShown()) {
    standings = final_;
  } else if (MatchNet::InRoom()) {
    for (const NetPlayer* p : MatchNet::Client().playerList())
      standings.push_back({p->actorNumber, p->nickName, MatchNet::PlayerInt(*p, PropertiesKeys::KillsKey)});
  }
  if (IBotRoster* bots = Bots(); bots && bots->hasBots()) {
    std::string bot;
    int kills = 0;
    // A bot enters the result only after reaching the goal, and is then returned ahead of the
    // members' standings.
    if (bots->BestBot(bot, kills) && GoalReached(kills)) return bot;
  }
  // Sorting puts the two highest counts side by side, which is all the tie test needs: 10, 10, 4
  // has no winner, while 10, 9, 9 goes to the first.
  std::sort(standings.begin(), standings.end(), [](const Standing& a, const Standing& b) {
    return a.kills != b.kills ? a.kills > b.kills : a.actor < b.actor;
  });
  if (standings.empty()) return {};
  // Equal kills at the top: a tie, nobody wins.
  if (standings.size() > 1 && standings[1].kills == standings[0].kills) return {};
  return standings[0].name;
}

bool qn_FreeForAll::isLocalPlayerWinner() const {
  const std::string winner = WinnerName();
  // An empty name means a tie or no standings, so it is ruled out before comparing with the local
  // nickname.
  return !winner.empty() && winner == MatchNet::Client().nickName();
}

}  // namespace Kelt
