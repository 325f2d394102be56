/*
 * Measures how long the local member has gone without input and makes it leave the match when the
 * limit passes. OnUpdate compares the engine time with lastInput, which ResetIdle moves forward on
 * input, on a spawn and on enabling. Every reset also takes down a warning that is showing.
 */
#include "match/qn_AFK.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/room_network.h"
#include "core/text_format.h"
#include "hud/qn_MatchHud.h"
#include "match/match_net.h"
#include "match/qn_GameManager.h"
#include "platform/engine/input.h"
#include "platform/engine/math.h"
#include "platform/engine/presentation.h"
#include "platform/engine/time.h"

#include <cmath>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_AFK);

void qn_AFK::Awake() {
  qn_UpdatableBehaviour::Awake();
  const qn_GameData& gd = qn_GameData::Instance();
  AFKTimeLimit = gd.AFKTimeLimit;
  if (!gd.DetectAFK) SetEnabled(false);
}

void qn_AFK::OnEnable() {
  qn_UpdatableBehaviour::OnEnable();
  // Counted from the moment the check runs, and again at every spawn.
  ResetIdle();
  oldMousePosition = Input::mousePosition();
  qn_EventHandler::onLocalPlayerSpawn().Add<&qn_AFK::ResetIdle>(this);
}

void qn_AFK::OnDisable() {
  qn_UpdatableBehaviour::OnDisable();
  qn_EventHandler::onLocalPlayerSpawn().Remove<&qn_AFK::ResetIdle>(this);
}

void qn_AFK::ResetIdle() {
  lastInput = Time::time();
  Watching = false;
  // -1 matches no countdown value, so the next warning is written even if it starts at the same
  // second as the last one.
  shownSeconds_ = -1;
  if (warningShown_) {
    warningShown_ = false;
    if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->HideAfkWarning();
  }
}

void qn_AFK::OnUpdate() {
  const double now = Time::time();
  const Vector2 pointer = Input::mousePosition();
  const bool idle = Input::touchCount() == 0 && !Input::anyKey() && !Input::GetMouseButton(0) &&
                    !Input::GetMouseButton(1) && !Input::GetMouseButton(2) && pointer == oldMousePosition;
  if (MatchNet::InRoom() && idle) {
    if (now - lastInput > AFKTimeLimit * 0.5) Watching = true;
  } else {
    // Being outside a room counts as activity, so the idle time starts from zero on entering one.
    ResetIdle();
  }
  oldMousePosition = pointer;

  // Worked out after a possible reset, so input in this frame already counts. With a limit of 60,
  // the warning starts once more than 50 s have passed and runs down from 10 to 0.
  const double left = AFKTimeLimit - (now - lastInput);
  if (now > lastInput + AFKTimeLimit - 10.0 && left >= 0.0) {
    const int seconds = Mathf::SaturatingCast<int>(std::round(left));
    if (seconds != shownSeconds_) {
      shownSeconds_ = seconds;
      warningShown_ = true;
      if (qn_MatchHud* hud = qn_MatchHud::Instance()) hud->ShowAfkWarning(Text::Format(qn_GameTexts::AFKWarning, seconds));
    }
  }
  // Leaving is set once and not cleared here, so later frames do not ask to leave again.
  if (now > lastInput + AFKTimeLimit && !Leaving) {
    Leaving = true;
    Cursor::SetLock(Presentation::CursorLock::None);
    if (qn_RoomNetwork* rn = qn_RoomNetwork::Instance()) rn->hasAFKKick = true;
    if (qn_GameManager* gm = qn_GameManager::Instance()) gm->LeaveMatch(LeaveReason::Idle, false);
    else if (MatchNet::InRoom()) MatchNet::Client().LeaveRoom();
  }
}

}  // namespace Kelt
