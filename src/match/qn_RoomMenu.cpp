/*
 * Turns menu choices, settings callbacks and room events into changes of match state, cursor lock
 * and HUD. OnUpdate samples the cursor lock and the keys each frame. A team chosen by hand goes
 * through JoinTeam to the game manager, which spawns the player or queues them for the next round.
 * Leaving from here goes through LeftOfRoom; when the client has left the room, OnLeftRoom runs
 * the leave routine and starts FinalFade, which loads the lobby scene.
 */
#include "match/qn_RoomMenu.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/network_callbacks.h"
#include "core/properties_keys.h"
#include "core/settings.h"
#include "core/settings_keys.h"
#include "core/text_format.h"
#include "hud/qn_MatchHud.h"
#include "hud/qn_RoomCamera.h"
#include "match/match_net.h"
#include "match/match_seams.h"
#include "match/qn_GameManager.h"
#include "match/qn_KillFeed.h"
#include "match/qn_MatchTimeManager.h"
#include "match/qn_RoomSettings.h"
#include "platform/engine/input.h"
#include "platform/engine/log.h"
#include "platform/engine/prefs.h"
#include "platform/engine/presentation.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_RoomMenu);

namespace {
DeviceStatic<PlayerClass> gPlayerClass{PlayerClass::Assault};
}

PlayerClass& qn_RoomMenu::CurrentPlayerClass() { return *gPlayerClass; }
qn_RoomMenu* qn_RoomMenu::Instance() { return FindInstance<qn_RoomMenu>(); }

bool qn_RoomMenu::CursorLockReported() {
  if (qn_RoomMenu* menu = Instance()) return menu->isCursorLocked;
  return Cursor::lockState() == Presentation::CursorLock::Locked;
}

void qn_RoomMenu::Awake() {
  qn_UpdatableBehaviour::Awake();
  // Seeded here so that a reader asking before the first OnUpdate gets the real lock state and not
  // the default false.
  isCursorLocked = Cursor::lockState() == Presentation::CursorLock::Locked;
  WireSettingsPanel();
}

// The panel loads at its start, after every Awake of the scene: wired here,
// the room menu hears the stored options before the first frame.
void qn_RoomMenu::WireSettingsPanel() {
  qn_InMatchSettings* panel = FindObjectOfType<qn_InMatchSettings>(true);
  if (!panel) return;
  // The panel keeps these callbacks, so they hold a Ref that is tested on each call instead of a
  // bare this, which could outlive the menu.
  Ref<qn_RoomMenu> self(this);
  SettingsTargets& t = panel->targets;
  t.sensitivity = [self](float v) { if (self) self->SetSensitivity(v); };
  t.sensitivityAim = [self](float v) { if (self) self->SetSensitivityAim(v); };
  t.weaponFov = [self](int v) { if (self) self->SetWeaponFov(v); };
  t.invertVertical = [self](bool v) { if (self) self->SetInvertVertical(v); };
  t.invertHorizontal = [self](bool v) { if (self) self->SetInvertHorizontal(v); };
}

int qn_RoomMenu::WeaponFov() {
  // The stored option is read while the field is negative. A SetWeaponFov from the panel before
  // the first read fills the field, and the preference is then not consulted here.
  if (weaponFov_ < 0)
    weaponFov_ = PlayerPrefs::GetInt(SettingsKeys::WeaponFov, qn_GameData::Instance().DefaultSettings.DefaultWeaponFoV);
  return weaponFov_;
}

void qn_RoomMenu::SetInvertVertical(bool v) {
  InvertVertical = v;
  // Stored at once, unlike the sensitivity and weapon setters, which change only their field.
  PropertiesKeys::SetBoolPrefs(SettingsKeys::InvertVertical, v);
}

void qn_RoomMenu::SetInvertHorizontal(bool v) {
  InvertHorizontal = v;
  PropertiesKeys::SetBoolPrefs(SettingsKeys::InvertHorizontal, v);
}

void qn_RoomMenu::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  qn_EventHandler::onLocalPlayerSpawn().Add<&qn_RoomMenu::OnLocalSpawn>(this);
  qn_EventHandler::onLocalPlayerDeath().Add<&qn_RoomMenu::OnLocalDeath>(this);
  qn_NetworkCallbacks::LeftRoom().Add<&qn_RoomMenu::OnLeftRoom>(this);
}

void qn_RoomMenu::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  // Mirrors the three Adds in OnEnable; keep the two lists in step, or a disabled menu would go on
  // reacting to events.
  qn_EventHandler::onLocalPlayerSpawn().Remove<&qn_RoomMenu::OnLocalSpawn>(this);
  qn_EventHandler::onLocalPlayerDeath().Remove<&qn_RoomMenu::OnLocalDeath>(this);
  qn_NetworkCallbacks::LeftRoom().Remove<&qn_RoomMenu::OnLeftRoom>(this);
}

void qn_RoomMenu::OnLocalSpawn() {
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowPlayerHud(true);
}
void qn_RoomMenu::OnLocalDeath() {
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowPlayerHud(false);
}

void qn_RoomMenu::JoinTeam(int id) {
  auto team = EnumFromInt<Team>(id);
  qn_GameManager* gm = qn_GameManager::Instance();
  // A number that is no Team and a missing game manager both stop here, before the feed, the
  // counter or the cursor is touched.
  if (!team || !gm) {
    Debug::LogWarning("JoinTeam with an unknown team " + std::to_string(id));
    return;
  }
  const std::string& nick = MatchNet::Client().nickName();
  if (qn_KillFeed* feed = qn_KillFeed::Instance()) {
    if (isOneTeamMode())
      feed->SendMessageEvent(Text::Format("{0} {1}", nick, qn_GameTexts::JoinedInMatch), false);
    else
      feed->SendTeamHighlightMessage(nick, Text::Format("{0} {1}", qn_GameTexts::JoinIn, MatchNet::TeamName(*team)),
                                     *team);
  }
  // The first choice finds the player not yet joined and leaves the count at 0; a later one adds
  // 1. CanOfferChangeTeam compares this count with the game's limit.
  if (qn_GameManager::Joined()) ++ChangeTeamTimes;
  showMenu = false;
  Cursor::SetLock(Presentation::CursorLock::Locked);
  isPlaying = true;
  // The menu is already closed and the cursor locked at this point; only the spawn is put off when
  // the round has to be waited for.
  if (gm->MustWaitForRound()) {
    gm->WaitForNextRound(*team);
    return;
  }
  gm->SpawnPlayer(*team);
}

// The menu's share of an automatic join. It only switches state:
// qn_RoomSettings::JoinAutomaticTeam, which calls it, writes the feed message and does the
// spawning.
void qn_RoomMenu::OnAutoTeam() {
  Cursor::SetLock(Presentation::CursorLock::Locked);
  isPlaying = true;
  showMenu = false;
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowTeamSelection(false);
}

bool qn_RoomMenu::CanOfferChangeTeam() const {
  const qn_GameData& gd = qn_GameData::Instance();
  qn_GameManager* gm = qn_GameManager::Instance();
  qn_RoomSettings* rs = qn_RoomSettings::Instance();
  qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance();
  // A missing game manager or timer means no offer, while a missing qn_RoomSettings counts as a
  // room without automatic teams. The clock must also be in its Started state.
  return gd.CanChangeTeam && gm && !gm->isOneTeamMode() && !(rs && rs->AutoTeamSelection) && timer &&
         timer->TimeState == RoomTimeState::Started && ChangeTeamTimes <= gd.MaxChangeTeamTimes;
}

void qn_RoomMenu::Suicide() {
  const int id = qn_GameManager::LocalPlayerViewID();
  // An id of 0 or less skips the look-up and takes the same error path as an id that is not found.
  NetworkView* view = id > 0 ? MatchNet::Client().FindView(id) : nullptr;
  if (!view) {
    Debug::LogError("This view " + std::to_string(id) + " is not found");
    return;
  }
  IMatchCharacter* health = view->gameObject().GetComponentInChildren<IMatchCharacter>();
  // Only a suicide the damage gate let through counts towards the third.
  const bool killed = health && health->KillAsSuicide();
  // The menu closes and the cursor locks even when the suicide was refused; only the count below
  // depends on the result.
  Cursor::SetLock(Presentation::CursorLock::Locked);
  showMenu = false;
  if (!killed || !view->isMine()) return;
  int& count = qn_GameManager::SuicideCount();
  count += 1;
  // Suicides one and two just close the menu. The third marks the player as not playing and not
  // alive, frees the cursor again after the lock above, and leaves the room.
  if (count >= 3) {
    isPlaying = false;
    qn_GameManager::SetLocalAlive(false);
    Cursor::SetLock(Presentation::CursorLock::None);
    LeftOfRoom();
  }
}

void qn_RoomMenu::LeftOfRoom() {
  // With a game manager, LeaveMatch handles the leaving. Without one, a client in a room leaves it
  // and reaches the lobby through OnLeftRoom; a client in no room has nothing to leave, so the
  // lobby is loaded directly.
  if (qn_GameManager* gm = qn_GameManager::Instance()) {
    gm->LeaveMatch(LeaveReason::Menu, true);
    return;
  }
  NetworkClient& c = MatchNet::Client();
  if (c.isConnected() && c.inRoom()) c.LeaveRoom();
  else MatchNet::LoadLobby(qn_GameData::Instance().MainMenuScene);
}

void qn_RoomMenu::OnSpectator(bool active) {
  SpectatorMode = active;
  Cursor::SetLock(active ? Presentation::CursorLock::None : Presentation::CursorLock::Locked);
  if (qn_RoomCamera* cam = qn_RoomCamera::Instance()) {
    // The rotation is reset only on entering spectator mode, before the camera is given control.
    if (active) cam->ResetRotation();
    cam->SetControl(active);
  }
}

void qn_RoomMenu::ChangeClass() {
  qn_GameManager* gm = qn_GameManager::Instance();
  if (!isPlaying || !gm || !gm->EnterInGamePlay) return;
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowTeamSelection(false);
  Cursor::SetVisible(false);
}

bool qn_RoomMenu::isPaused() const {
  qn_MatchHud* hud = qn_MatchHud::Instance();
  return hud && hud->menuOpen();
}

void qn_RoomMenu::OnUpdate() {
  // Sampled before the HUD check, so the tracked lock stays current in a scene without a HUD.
  isCursorLocked = Cursor::lockState() == Presentation::CursorLock::Locked;
  qn_MatchHud* hud = qn_MatchHud::Instance();
  if (!hud) return;
  qn_GameManager* gm = qn_GameManager::Instance();
  if (Input::GetKeyDown(PauseMenuKey) && gm && gm->EnterInGamePlay && !isFinish && !SpectatorMode) {
    const bool open = !hud->menuOpen();
    hud->SetMenuOpen(open);
    // Closing the pause menu takes the cursor back for play; on opening, this method leaves the
    // lock alone.
    if (!open) Cursor::SetLock(Presentation::CursorLock::Locked);
  }
  // Toggled on press and again on release, which makes it a key to hold down.
  if ((Input::GetKeyDown(ScoreboardKey) || Input::GetKeyUp(ScoreboardKey)) && !hud->menuOpen() && !isFinish)
    hud->ToggleScoreboard();
  // Spectators are barred from the pause menu above, so releasing Escape gives them the cursor
  // instead.
  if (Input::GetKeyUp(KeyCode::Escape) && SpectatorMode) {
    Cursor::SetLock(Presentation::CursorLock::None);
    Cursor::SetVisible(true);
  }
  hud->SetChangeTeamOffered(CanOfferChangeTeam());
}

void qn_RoomMenu::OnLeftRoom() {
  // The flag is not reset here, so a repeated callback neither runs the leave routine again nor
  // starts a second fade.
  if (leftRoomHandled_) return;
  leftRoomHandled_ = true;
  Debug::Log("Local client left the room");
  MatchNet::Client().SetMessageQueueRunning(false);
  if (qn_MatchTimeManager* timer = qn_MatchTimeManager::Instance()) timer->SetEnabled(false);
  // Left by a kick or the service: the leave routine's saves still run once.
  if (qn_GameManager* gm = qn_GameManager::Instance()) gm->RunLeaveRoutine(LeaveReason::Kick, false);
  if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->StartFinalFade();
  StartCoroutine("FinalFade", FinalFade());
}

Routine qn_RoomMenu::FinalFade() {
  // With the defaults, the lobby loads about 1.5 s after the start if no save is pending, and
  // after about 11.5 s (10 + 1.5) if one never finishes. No account counts as nothing pending.
  const double until = Time::time() + SaveWaitLimit;
  // Pending account saves get a bounded wait: a dead account server never
  // keeps the player in a finished match.
  co_await WaitUntil{[until] {
    IMatchAccount* a = MatchAccount::Current();
    return !(a && a->hasPendingSaves()) || Time::time() >= until;
  }};
  co_await WaitForSeconds{DelayLeave};
  MatchNet::LoadLobby(qn_GameData::Instance().MainMenuScene);
}

}  // namespace Kelt
