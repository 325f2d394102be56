/*
 * Carries the match chat from key press to faded text. The keys pick the audience and open the
 * line, Submit sends its text as the remote call "Chat", and RpcChat on each addressee adds the
 * line, redraws the list and restarts the fade. The open state lives in the configuration's
 * isChating, which both SetChat overloads end up toggling.
 */
#include "match/qn_ChatRoom.h"

#include "core/extensions.h"
#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/net_call.h"
#include "core/text_format.h"
#include "hud/qn_ChatRoomHud.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_ChatRoom);

qn_ChatRoom* qn_ChatRoom::Instance() { return FindInstance<qn_ChatRoom>(); }
qn_ChatRoomHud* qn_ChatRoom::Hud() const { return qn_ChatRoomHud::Instance(); }

void qn_ChatRoom::Awake() {
  qn_UpdatableBehaviour::Awake();
  // The flag belongs to the configuration and not to this component, so a line left open earlier
  // has to be closed here.
  qn_GameData::Instance().isChating = false;
  if (NetworkView* view = networkView())
    view->AddRpc("Chat", [this](NetArgs args, const NetMessageInfo& info) { RpcChat(args, info); });
  Invoke("HideChat", 5.f, [this] { HideChat(); });
}

// The hint is only stored; it reaches the HUD with the next Refresh, which follows the first
// received line.
void qn_ChatRoom::Start() { AddLine(std::string(qn_GameTexts::OpenChatStart)); }

void qn_ChatRoom::OnUpdate() {
  const bool open = qn_GameData::Instance().isChating;
  if (!open) {
    if (Input::GetKeyDown(AllKey)) {
      messageTarget = MessageTarget::All;
      SetChat();
    }
    if (Input::GetKeyDown(TeamKey)) {
      messageTarget = MessageTarget::Team;
      SetChat();
    }
  } else if (Input::GetKeyDown(KeyCode::Return) || Input::GetKeyDown(KeyCode::KeypadEnter)) {
    SetChat();
  }
}

void qn_ChatRoom::SetChat() {
  qn_GameData& gd = qn_GameData::Instance();
  gd.isChating = !gd.isChating;
  if (qn_ChatRoomHud* hud = Hud()) {
    // The field is emptied on opening as well as on closing, so a new line never starts with old
    // text.
    hud->inputText.clear();
    hud->ShowInput(gd.isChating);
    hud->FocusInput(gd.isChating);
  }
}

void qn_ChatRoom::SetChat(const std::string& txt) {
  NetworkClient& c = NetworkClient::Current();
  NetworkView* view = networkView();
  // Without a room or a view the call returns before the toggle below, so the line stays open.
  if (!c.isConnected() || !c.inRoom() || !view) return;
  const NetValue target = ToInt(messageTarget);
  if (messageTarget == MessageTarget::All) {
    view->RPC("Chat", RpcTarget::All, {txt, target});
  } else {
    // Only team mates are sent a team line; nobody else ever has it.
    const Team mine = qn_Extensions::GetPlayerTeam(c.localPlayer());
    // The sender is in its own team, so it gets its line through the same call as its team mates.
    for (const NetPlayer* p : c.playerList())
      if (qn_Extensions::GetPlayerTeam(p) == mine) view->RPC("Chat", p->actorNumber, {txt, target});
  }
  SetChat();
}

void qn_ChatRoom::Submit() {
  qn_ChatRoomHud* hud = Hud();
  const std::string text = hud ? hud->inputText : std::string();
  SetChat(text);
  if (hud) hud->inputText.clear();
}

void qn_ChatRoom::RpcChat(NetArgs args, const NetMessageInfo& info) {
  NetCall call("Chat", args, info);
  if (!call.FromMember()) return;
  const std::string line = call.Text("newLine");
  const MessageTarget mt = call.Enum<MessageTarget>("mt");
  // Both arguments are read before this test, and nothing from the call is shown or stored unless
  // they decoded.
  if (!call.Decoded()) return;
  const NetPlayer* sender = call.sender();
  // The receiver compares the teams again by its own view of them, so a team line is dropped if
  // the sender is not in the local member's team here.
  if (mt == MessageTarget::Team &&
      qn_Extensions::GetPlayerTeam(sender) != qn_Extensions::GetPlayerTeam(NetworkClient::Current().localPlayer()))
    return;
  std::string name = "anonymous";
  if (sender) name = sender->nickName.empty() ? "Player " + std::to_string(sender->actorNumber)
                                              : Text::SafePeerLine(sender->nickName, Text::kMaxPeerName);
  // A peer's line is one line of plain text, however it was typed.
  AddLine(Text::Format("[{0}] [{1}]:{2}", Text::ToUpper(EnumName(mt)), name,
                       Text::SafePeerLine(line, Text::kMaxPeerMessage)));
  Refresh();
  // The pending hide is cancelled first, so the five seconds run from the newest line and not from
  // an earlier one.
  CancelInvoke("HideChat");
  StopCoroutine("FadeChat");
  StartCoroutine("FadeChat", FadeChat(1.f, 0.3f));
  Invoke("HideChat", 5.f, [this] { HideChat(); });
}

void qn_ChatRoom::AddLine(const std::string& newLine) {
  messages.push_back(newLine);
  while (static_cast<int>(messages.size()) > std::max(1, MaxMsn)) messages.erase(messages.begin());
}

void qn_ChatRoom::Refresh() {
  std::string text;
  for (const std::string& m : messages) text += m + "\n";
  if (qn_ChatRoomHud* hud = Hud()) hud->SetChatText(text);
}

void qn_ChatRoom::HideChat() {
  StopCoroutine("FadeChat");
  StartCoroutine("FadeChat", FadeChat(0.f, 2.f));
}

Routine qn_ChatRoom::FadeChat(float to, float seconds) {
  qn_ChatRoomHud* hud = Hud();
  if (!hud) co_return;
  // Starting from the present alpha lets a fade that interrupts another go on without a jump. From
  // 0 to 1 over 0.3 s, the alpha is 0.5 at 0.15 s.
  const float from = hud->chatAlpha;
  for (float t = 0.f; t < seconds; t += Time::unscaledDeltaTime()) {
    hud->chatAlpha = from + (to - from) * (t / seconds);
    co_await NextFrame{};
    // The HUD may have gone while the routine waited, so it is looked up again after each frame.
    hud = Hud();
    if (!hud) co_return;
  }
  // The loop stops without writing the end value, so it is set here exactly.
  hud->chatAlpha = to;
}

}  // namespace Kelt
