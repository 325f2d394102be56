#pragma once
// The in-match chat on the room menu: a key opens a line addressed to
// everybody or to the own team, the line travels as the remote call "Chat"
// (to everybody, or to each team mate), and every member shows the last few
// lines in a HUD text (qn_ChatRoomHud) that fades out after a few idle
// seconds. The open line is the configuration's isChating.

#include "core/updatable_behaviour.h"
#include "platform/engine/input.h"

#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

enum class MessageTarget : int32_t { All = 0, Team = 1 };
template <>
struct EnumInfo<MessageTarget> {
  struct Member {
    MessageTarget value;
    std::string_view name;
  };
  static constexpr Member members[] = {{MessageTarget::All, "All"}, {MessageTarget::Team, "Team"}};
};

class qn_ChatRoomHud;

class qn_ChatRoom : public qn_UpdatableBehaviour {
 public:
  KELT_UPDATE_HOOKS(qn_ChatRoom)

  KeyCode AllKey = KeyCode::T;   // opens a line to everybody
  KeyCode TeamKey = KeyCode::Y;  // opens a line to the own team
  int MaxMsn = 7;                // lines kept
  KELT_FIELDS(qn_ChatRoom, MaxMsn)

  std::vector<std::string> messages;  // oldest first
  MessageTarget messageTarget = MessageTarget::All;

  static qn_ChatRoom* Instance();

  // Opens or closes the line.
  void SetChat();
  // Sends a typed line (as typed) while connected, then closes the line.
  // called on: the local member
  void SetChat(const std::string& txt);
  // The chat input's submit: sends the field's text and empties the field.
  void Submit();
  void AddLine(const std::string& newLine);
  void Refresh();
  void HideChat();

  void Awake() override;
  void Start() override;
  void OnUpdate() override;

 private:
  // "Chat" (string newLine, MessageTarget mt): from any member, on its addressees.
  void RpcChat(NetArgs args, const NetMessageInfo& info);
  Routine FadeChat(float to, float seconds);
  qn_ChatRoomHud* Hud() const;
};

}  // namespace Kelt
