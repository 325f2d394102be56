#pragma once
// The lobby chat: a client of the text-chat service while the player waits in
// the lobby, with public channels, private messages, an online status and a
// small command language typed into the chat line. Its screen is
// qn_LobbyChatHud ("ChatRoot", "ChatPanel", "ChatButton", "Title",
// "CurrentChannelText", "ChannelText", "StateText", "UserIdText").

#include "platform/engine/component.h"
#include "platform/net/chat.h"

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class qn_LobbyChatHud;

class qn_LobbyChat : public Component, public ChatListener {
 public:
  std::vector<std::string> ChannelsToJoinOnConnect;  // subscribed as soon as the connection stands
  int HistoryLengthToFetch = 0;                       // earlier messages asked for with them
  bool ShowState = true;                              // show the connection-state text
  int TestLength = 2048;                              // bytes of the block the line "test" sends
  KELT_FIELDS(qn_LobbyChat, ChannelsToJoinOnConnect, HistoryLengthToFetch, ShowState, TestLength)

  static const std::string_view HelpText;

  std::string selectedChannelName;  // where plain lines go and what the view shows
  bool isShow = false;              // the chat panel is open
  std::string InputField;           // the chat line as typed

  static qn_LobbyChat* Instance();

  // Called by the lobby on entering its lobby (with the game version); does
  // nothing without a chat application id in the networking settings.
  void Connect(const std::string& version);
  bool isConnected() const;
  void Disconnect();
  // The chat line's interpreter.
  void SendChatMessage(const std::string& inputLine);
  void OnClickSend();
  // The input field's end of editing: sends only while Return or keypad Enter is held.
  void OnEnterSend();
  void SetShow();
  void ShowChannel(const std::string& channelName);
  void PostHelpToCurrentChannel();
  void AddMessageToSelectedChannel(const std::string& msg);
  ChatClient* chatClient() const { return client_.get(); }

  void Start() override;
  void Update() override;
  void OnDestroy() override;
  void OnApplicationQuit() override;

  // ChatListener.
  void OnConnected() override;
  void OnDisconnected() override;
  void OnChatStateChange(ChatState state) override;
  void OnSubscribed(const std::vector<std::string>& channels, const std::vector<bool>& results) override;
  void OnUnsubscribed(const std::vector<std::string>& channels) override;
  void OnGetMessages(const std::string& channel, const std::vector<std::string>& senders,
                     const std::vector<ChatMessage>& messages) override;
  void OnPrivateMessage(const std::string& sender, const ChatMessage& message, const std::string& channelName) override;
  void OnStatusUpdate(const std::string& user, int status, bool gotMessage, const ChatMessage& message) override;
  void DebugReturn(ChatDebugLevel level, const std::string& message) override;

 private:
  Routine StartUp();
  void RunCommand(const std::string& command, const std::string& argument);
  const ChatChannel* SelectedPrivateChannel() const;
  qn_LobbyChatHud* Hud() const;

  std::unique_ptr<ChatClient> client_;
  std::vector<uint8_t> testBytes_;
  std::set<std::string> subscribed_;  // channels this client is subscribed to
};

}  // namespace Kelt
