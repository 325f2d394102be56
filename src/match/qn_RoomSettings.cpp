/*
 * Sets up the match from the room's properties in Awake, then carries the automatic team choice as
 * a question to the master and an answer back. On the asking side awaitingTeam_ stays set from the
 * question to the accepted answer. On the master handedOut_ bridges the time until a member's own
 * property shows its team. One-team modes skip the question, and both ways end in
 * JoinAutomaticTeam, which announces the player and spawns or queues them.
 */
#include "match/qn_RoomSettings.h"

#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/net_call.h"
#include "core/properties_keys.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "core/team_wire.h"
#include "core/text_format.h"
#include "hud/qn_MatchHud.h"
#include "match/match_net.h"
#include "match/match_seams.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_RoomMenu.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_RoomSettings);

namespace {
constexpr std::string_view kRpcRequestTeam = "RpcRequestTeam";
constexpr std::string_view kRpcAssignTeam = "RpcAssignTeam";
}  // namespace

qn_RoomSettings* qn_RoomSettings::Instance() { return FindInstance<qn_RoomSettings>(); }

void qn_RoomSettings::Awake() {
  qn_UpdatableBehaviour::Awake();
  // Registered before the early return below, so the handlers exist even when no room is read.
  // Without a view AskForTeam does nothing.
  if (NetworkView* v = networkView()) {
    v->AddRpc(std::string(kRpcRequestTeam), [this](NetArgs a, const NetMessageInfo& i) { RpcRequestTeam(a, i); });
    v->AddRpc(std::string(kRpcAssignTeam), [this](NetArgs a, const NetMessageInfo& i) { RpcAssignTeam(a, i); });
  } else {
    Debug::LogError("qn_RoomSettings needs a NetworkView on its object");
  }
  const qn_GameData& gd = qn_GameData::Instance();
  if (!(MatchNet::InRoom() || gd.offlineMode)) return;
  ResetRoom(true);
  currentGameMode = MatchNet::RoomGameMode().value_or(GameMode::FFA);
  if (qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance())
    if (auto rs = MatchNet::RoomInt(PropertiesKeys::RoomRoundKey))
      timer->roundStyle = EnumFromInt<RoundStyle>(*rs).value_or(RoundStyle::Rounds);
  AutoTeamSelection = MatchNet::RoomBool(PropertiesKeys::TeamSelectionKey).value_or(false);
  // A missing goal becomes 0, which means no limit.
  GameGoal = MatchNet::RoomInt(PropertiesKeys::RoomGoal).value_or(0);
  LoadPrefs();
  // Under the WaitingRoom method ResetRoom leaves the team alone, so None here means that the
  // waiting room gave this member no team.
  const bool noTeam = MatchNet::LocalTeam() == Team::None;
  if ((AutoTeamSelection && gd.lobbyJoinMethod == LobbyJoinMethod::DirectToMap) ||
      (gd.lobbyJoinMethod == LobbyJoinMethod::WaitingRoom && noTeam))
    ScheduleAutomaticTeam();
}

void qn_RoomSettings::ScheduleAutomaticTeam() {
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) {
    hud->ShowAutoTeamNotice(true);
    hud->SetMenuOpen(false);
  }
  // Restarts the delay, so that overlapping calls lead to one selection: calls at 0 s and 2 s
  // select once, at 5 s.
  CancelInvoke("SelectTeamAutomatically");
  Invoke("SelectTeamAutomatically", kAutoTeamDelay, [this] { SelectTeamAutomatically(); });
}

void qn_RoomSettings::ResetRoom(bool atSceneLoad) {
  NetworkClient& c = MatchNet::Client();
  if (!c.inRoom()) return;
  const qn_GameData& gd = qn_GameData::Instance();
  // A published clock means the match is already under way, so a scene load then keeps the scores.
  // A new round passes false and clears them whatever the clock says.
  if (c.isMasterClient() && !(atSceneLoad && qn_MatchTimeManager::ClockPublished())) {
    // One write: a reader never sees one team reset and the other not.
    c.SetRoomProperties(NetTable{{std::string(PropertiesKeys::Team1Score), int32_t{0}},
                                 {std::string(PropertiesKeys::Team2Score), int32_t{0}}});
  }
  NetTable mine;
  // Cleared only when members come directly to the map; otherwise the team picked in the waiting
  // room has to survive the load.
  if (gd.lobbyJoinMethod == LobbyJoinMethod::DirectToMap) mine.Set(PropertiesKeys::TeamKey, TeamWire::ToProperty(Team::None));
  mine.Set(PropertiesKeys::KillsKey, int32_t{0});
  mine.Set(PropertiesKeys::DeathsKey, int32_t{0});
  mine.Set(PropertiesKeys::ScoreKey, int32_t{0});
  mine.Set(PropertiesKeys::UserRole, gd.RolePrefix());
  c.SetLocalPlayerProperties(mine);
  IMatchAccount* a = MatchAccount::SignedIn();
  c.SetLocalPlayerProperties(NetTable{{std::string(PropertiesKeys::TotalScore), int32_t{a ? a->lifetimeScore() : 0}}});
}

void qn_RoomSettings::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // The flag keeps AddListener and RemoveListener paired if either hook runs twice in a row.
  if (!listening_) {
    MatchNet::Client().AddListener(*this);
    listening_ = true;
  }
}

void qn_RoomSettings::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  if (listening_) {
    MatchNet::Client().RemoveListener(*this);
    listening_ = false;
  }
}

void qn_RoomSettings::SelectTeamAutomatically() {
  if (isOneTeamMode()) {
    JoinAutomaticTeam(Team::All);
    return;
  }
  // Must be set before asking: on the master the request runs at once, and an answer that arrives
  // inside AskForTeam would be dropped while the flag is still false.
  awaitingTeam_ = true;
  AskForTeam();
}

void qn_RoomSettings::AskForTeam() {
  // On the master the call runs at once.
  if (NetworkView* v = networkView(); v && MatchNet::InRoom()) v->RPC(kRpcRequestTeam, RpcTarget::MasterClient);
}

Team qn_RoomSettings::ChooseTeamFor(int actorNumber) {
  int t1 = 0, t2 = 0;
  for (const NetPlayer* p : MatchNet::Client().playerList()) {
    // The asker is left out, so its present team does not weigh against its new one.
    if (p->actorNumber == actorNumber) continue;
    Team t = MatchNet::PlayerTeam(*p);
    // A choice handed out overrides the property. With three members on no team, the first asker
    // gets Team1 (0:0), the second Team2 (1:0, though the first one's property has not arrived)
    // and the third Team1 (1:1).
    for (const auto& [actor, team] : handedOut_)
      if (actor == p->actorNumber) t = team;
    t1 += t == Team::Team1;
    t2 += t == Team::Team2;
  }
  const Team team = t1 > t2 ? Team::Team2 : Team::Team1;
  // Replaces an earlier answer to the same member, so asking twice leaves one entry.
  std::erase_if(handedOut_, [&](const auto& h) { return h.first == actorNumber; });
  handedOut_.emplace_back(actorNumber, team);
  return team;
}

void qn_RoomSettings::RpcRequestTeam(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcRequestTeam, args, info);
  // This check comes first because sender() is dereferenced further down.
  if (!call.FromMember() || !call.Decoded()) return;
  if (!MatchNet::IsMaster()) return;  // the master changed on the way; the asker asks again
  const Team team = ChooseTeamFor(call.sender()->actorNumber);
  if (NetworkView* v = networkView()) v->RPC(kRpcAssignTeam, call.sender()->actorNumber, {TeamWire::ToValue(team)});
}

void qn_RoomSettings::RpcAssignTeam(NetArgs args, const NetMessageInfo& info) {
  NetCall call(kRpcAssignTeam, args, info);
  if (!call.FromMaster()) return;
  const Team team = call.TeamValue("team");
  // Refused answers return before awaitingTeam_ is cleared, so the question stays open for a valid
  // one.
  if (!call.Decoded() || !call.Allow(team == Team::Team1 || team == Team::Team2)) return;
  if (!awaitingTeam_) return;  // an answer to a question asked twice
  awaitingTeam_ = false;
  JoinAutomaticTeam(team);
}

// From here on ChooseTeamFor takes this member's team from the property; a lasting entry would
// hide later changes.
void qn_RoomSettings::OnPlayerPropertiesUpdate(const NetPlayer& target, const NetTable& changed) {
  // The member's own "Team" now says where it is.
  if (changed.Contains(PropertiesKeys::TeamKey))
    std::erase_if(handedOut_, [&](const auto& h) { return h.first == target.actorNumber; });
}

void qn_RoomSettings::OnPlayerLeftRoom(const NetPlayer& player) {
  std::erase_if(handedOut_, [&](const auto& h) { return h.first == player.actorNumber; });
}

void qn_RoomSettings::OnMasterClientSwitched(const NetPlayer&) {
  // The old master may have gone without answering. If both answers arrive, the first clears
  // awaitingTeam_ and RpcAssignTeam ignores the second.
  if (awaitingTeam_) AskForTeam();
}

void qn_RoomSettings::JoinAutomaticTeam(Team team) {
  qn_GameManager* gm = qn_GameManager::Instance();
  const std::string& nick = MatchNet::Client().nickName();
  if (qn_KillFeed* feed = qn_KillFeed::Instance()) {
    if (team == Team::All)
      feed->SendMessageEvent(Text::Format("{0} {1}", nick, qn_GameTexts::JoinedInMatch), false);
    else
      feed->SendTeamHighlightMessage(nick, Text::Format("{0} {1}", qn_GameTexts::JoinIn, EnumName(team)), team);
  }
  if (qn_RoomMenu* menu = qn_RoomMenu::Instance()) menu->OnAutoTeam();
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowAutoTeamNotice(false);
  // Tested only now, so that the menu state and the HUD notice are put right even without a game
  // manager.
  if (!gm) return;
  if (gm->MustWaitForRound()) gm->WaitForNextRound(team);
  else gm->SpawnPlayer(team);
}

void qn_RoomSettings::LoadPrefs() {
  // Quality, master volume and anisotropic filtering all reach the engine;
  // an out-of-range stored value falls back to its default.
  ApplyMatchStartSettings();
  anisotropicFiltering = PlayerPrefs::GetInt(SettingsKeys::Aniso, qn_GameData::Instance().DefaultSettings.DefaultAnisoTropic);
}

}  // namespace Kelt
