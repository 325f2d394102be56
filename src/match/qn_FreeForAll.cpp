#include "match/qn_FreeForAll.h"

#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/network_callbacks.h"
#include "core/properties_keys.h"
#include "core/text_format.h"
#include "hud/qn_MatchHud.h"
#include "match/match_net.h"
#include "match/match_seams.h"
#include "match/qn_GameManager.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_RoomSettings.h"
#include "platform/engine/scene.h"

#include <algorithm>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_FreeForAll);

namespace {
IBotRoster* Bots() { return FindObjectOfType<IBotRoster>(); }
int Goal() {
  qn_RoomSettings* rs = qn_RoomSettings::Instance();
  return rs ? rs->GameGoal : 0;
}
}  // namespace

void qn_FreeForAll::Awake() {
  if (MatchNet::Client().isConnected()) Initialize();
}

void qn_FreeForAll::OnDisable() {
  if (isSub) {
    qn_NetworkCallbacks::PlayerPropertiesUpdate().Remove<&qn_FreeForAll::OnPlayerPropertiesUpdate>(this);
    isSub = false;
  }
}

void qn_FreeForAll::Initialize() {
  qn_GameManager* gm = qn_GameManager::Instance();
  qn_MatchHud* hud = qn_MatchHud::Instance();
  accepted_ = gm && gm->IsGameMode(GameMode::FFA, this);
  if (!accepted_) {
    if (hud) hud->ShowModeHud(GameMode::FFA, false);
    return;
  }
  if (!qn_MatchTimeManager::ClockPublished()) gm->SetGameState(MatchState::Starting);
  if (hud) hud->ShowModeHud(GameMode::FFA, true);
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
    return a->actorNumber < b->actorNumber;
  });
}

const NetPlayer* qn_FreeForAll::GetBestPlayer() {
  SortPlayers();
  if (!FFAPlayerSort.empty()) return FFAPlayerSort.front();
  return MatchNet::Client().localPlayer();
}

bool qn_FreeForAll::RoundRunning() const {
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  return timer && timer->Initialized && !timer->isFinish && !timer->Pause;
}

void qn_FreeForAll::OnPlayerPropertiesUpdate(const NetPlayer& member, const NetTable& changed) {
  const NetValue* kills = changed.Find(PropertiesKeys::KillsKey);
  if (!kills) return;
  const NetPlayer* best = GetBestPlayer();
  if (best)
    if (qn_MatchHud* hud = qn_MatchHud::Instance())
      hud->ShowLeader(best->nickName, MatchNet::PlayerInt(*best, PropertiesKeys::KillsKey));
  if (!RoundRunning()) return;
  const int goal = Goal();
  if (goal <= 0) return;  // no limit
  // The changed member's own new value: a reset to 0 can never end a round.
  // Offline, only a bot can win by the goal.
  const int32_t* k = kills->TryGet<int32_t>();
  (void)member;
  if (!qn_GameData::Instance().offlineMode && k && *k >= goal) {
    qn_MatchTimeManager::Instance()->FinishRoundByGoal();
    return;
  }
  CheckBotGoal();
}

void qn_FreeForAll::CheckBotGoal() {
  if (!RoundRunning()) return;
  const int goal = Goal();
  IBotRoster* bots = Bots();
  if (goal <= 0 || !bots || !bots->hasBots()) return;
  std::string name;
  int kills = 0;
  if (bots->BestBot(name, kills) && kills >= goal) qn_MatchTimeManager::Instance()->FinishRoundByGoal();
}

void qn_FreeForAll::OnFinishTime(bool gameOver) {
  const NetPlayer* best = GetBestPlayer();
  const std::string name = best ? best->nickName : std::string();
  const std::string_view title = gameOver ? qn_GameTexts::FinalOneMatch : qn_GameTexts::FinalRounds;
  if (qn_MatchHud* hud = qn_MatchHud::Instance())
    hud->ShowFinalPanel(title, Text::ToUpper(Text::Format("{0} {1}", name, qn_GameTexts::FinalWinner)));
}

bool qn_FreeForAll::isLocalPlayerWinner() const {
  auto* self = const_cast<qn_FreeForAll*>(this);
  const NetPlayer* best = self->GetBestPlayer();
  if (!best) return false;
  std::string winner = best->nickName;
  const int bestKills = MatchNet::PlayerInt(*best, PropertiesKeys::KillsKey);
  // Equal kills at the top: a tie, nobody wins.
  if (self->FFAPlayerSort.size() > 1 && MatchNet::PlayerInt(*self->FFAPlayerSort[1], PropertiesKeys::KillsKey) == bestKills)
    return false;
  if (IBotRoster* bots = Bots(); bots && bots->hasBots()) {
    std::string bot;
    int kills = 0;
    const int goal = Goal();
    if (bots->BestBot(bot, kills) && goal > 0 && kills >= goal) winner = bot;
  }
  return winner == MatchNet::Client().nickName();
}

}  // namespace Kelt
