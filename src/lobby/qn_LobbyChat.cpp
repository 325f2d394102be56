/*
 * Runs the lobby's text chat between one service client and the chat screen. Connect builds the
 * client, Update services it every frame, and the listener callbacks at the end write state and
 * messages to the screen. Typed lines enter through SendChatMessage, which sends plain text to the
 * selected channel and hands backslash commands to RunCommand. The selected channel's name ties
 * both directions together: ShowChannel sets it, plain lines are sent by it, and incoming messages
 * redraw the view only when they belong to it. Without an application id, or with the chat
 * switched off in the game data, the component hides its screen and disables itself.
 */
#include "lobby/qn_LobbyChat.h"

#include "accounts/qn_DataBase.h"
#include "core/game_data.h"
#include "core/text_format.h"
#include "hud/qn_LobbyHud.h"
#include "lobby/lobby_rules.h"
#include "platform/engine/input.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/net/network.h"

#include <charconv>

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_LobbyChat);

// RunCommand matches these command names by hand, so a command added or renamed there has to be
// changed here as well.
const std::string_view qn_LobbyChat::HelpText =
    "\n    -- HELP --\nTo subscribe to channel(s):\n\t<color=#E07B00>\\subscribe</color> <color=green><list of "
    "channelnames></color>\n\tor\n\t<color=#E07B00>\\s</color> <color=green><list of channelnames></color>\n\nTo leave "
    "channel(s):\n\t<color=#E07B00>\\unsubscribe</color> <color=green><list of channelnames></color>\n\tor\n\t<color=#E07B00>"
    "\\u</color> <color=green><list of channelnames></color>\n\nTo switch the active channel\n\t<color=#E07B00>\\join</color> "
    "<color=green><channelname></color>\n\tor\n\t<color=#E07B00>\\j</color> <color=green><channelname></color>\n\nTo send a "
    "private message:\n\t\\<color=#E07B00>msg</color> <color=green><username></color> <color=green><message></color>\n\nTo "
    "change status:\n\t\\<color=#E07B00>state</color> <color=green><stateIndex></color> <color=green><message></color>\n<color="
    "green>0</color> = Offline <color=green>1</color> = Invisible <color=green>2</color> = Online <color=green>3</color> = Away "
    "\n<color=green>4</color> = Do not disturb <color=green>5</color> = Looking For Group <color=green>6</color> = "
    "Playing\n\nTo clear the current chat tab (private chats get closed):\n\t<color=#E07B00>\\clear</color>";

namespace {

std::string ChatAppId() { return NetworkClient::Current().settings().chatAppId; }

// A peer's name and line inside the message view's rich text.
std::string ShownLine(const std::string& sender, const ChatMessage& message) {
  // Name and text are cleaned separately, each with its own limit, so a long name cannot use up
  // the message's share. Sender "Ann" with "hi" reads "Ann: hi".
  return Text::Format("{0}: {1}", Text::SafePeerLine(sender, Text::kMaxPeerName),
                      Text::SafePeerLine(ToText(message), Text::kMaxPeerMessage));
}

}  // namespace

qn_LobbyChat* qn_LobbyChat::Instance() { return FindInstance<qn_LobbyChat>(); }
qn_LobbyChatHud* qn_LobbyChat::Hud() const { return qn_LobbyChatHud::Instance(); }

void qn_LobbyChat::Start() { StartCoroutine("StartUp", StartUp()); }

Routine qn_LobbyChat::StartUp() {
  if (qn_LobbyChatHud* hud = Hud()) {
    hud->SetText("UserIdText", "");
    hud->SetText("StateText", "");
    hud->SetShown("UserIdText", true);
    hud->SetShown("StateText", true);
    hud->SetShown("Title", true);
    hud->SetShown("ChatPanel", false);
    hud->SetShown("ChatButton", false);
  }
  // The lambda captures only this and looks the screen up again when called, because the second
  // call can come many frames after the first lookup.
  auto hideForGood = [this] {
    if (qn_LobbyChatHud* hud = Hud()) hud->SetShown("ChatRoot", false);
    SetEnabled(false);
  };
  if (ChatAppId().empty()) {
    hideForGood();
    co_return;
  }
  while (!qn_GameData::isDataCached()) co_await NextFrame{};
  // UseLobbyChat is read only after the wait, since the game data is not there before it is
  // cached.
  if (!qn_GameData::Instance().UseLobbyChat) hideForGood();
}

void qn_LobbyChat::Update() {
  if (client_) client_->Service();
  // The text is touched only when its visibility differs from ShowState, so changing the field at
  // run time takes effect on the next frame.
  if (qn_LobbyChatHud* hud = Hud())
    if (hud->IsShown("StateText") != ShowState) hud->SetShown("StateText", ShowState);
}

void qn_LobbyChat::OnDestroy() { Disconnect(); }
void qn_LobbyChat::OnApplicationQuit() { Disconnect(); }

// Gives up quietly without an application id and with a warning without a service. A client that
// has reached the front end is kept; in any other state a new one takes its place.
void qn_LobbyChat::Connect(const std::string& version) {
  const std::string appId = ChatAppId();
  if (appId.empty()) return;
  ChatService* service = ChatService::Of(Device::Current());
  if (!service) {
    Debug::LogWarning("Lobby chat: no chat service is reachable.");
    return;
  }
  if (isConnected()) return;
  // The chat knows the player by the account's session, never by a name it claims.
  std::string token;
  // Guests and signed-out players leave the token empty; the nickname is passed beside it as a
  // separate argument.
  if (qn_DataBase* db = qn_DataBase::Instance(); db && db->isLogged() && !db->isGuest()) token = db->session();
  client_ = std::make_unique<ChatClient>(*service, *this);
  // The new client starts without subscriptions, so names left from the previous one must go.
  subscribed_.clear();
  client_->Connect(appId, version, token, NetworkClient::Current().nickName());
}

bool qn_LobbyChat::isConnected() const { return client_ && client_->state() == ChatState::ConnectedToFrontEnd; }

void qn_LobbyChat::Disconnect() {
  // The client object stays after disconnecting, so chatClient() can still return it and a second
  // call, such as quitting followed by destruction, finds a valid pointer.
  if (client_) client_->Disconnect(ChatDisconnectCause::DisconnectByClientLogic);
}

// Null means the selection is empty or not a private channel. The pointer leads into the client's
// own map, so don't keep it past the removal of that channel.
const ChatChannel* qn_LobbyChat::SelectedPrivateChannel() const {
  if (!client_ || selectedChannelName.empty()) return nullptr;
  auto it = client_->privateChannels().find(selectedChannelName);
  return it == client_->privateChannels().end() ? nullptr : &it->second;
}

void qn_LobbyChat::SendChatMessage(const std::string& inputLine) {
  if (inputLine.empty() || !client_) return;
  if (inputLine == "test") {
    // The zero-filled block is kept between sends and rebuilt only when TestLength has changed.
    // The max stops a negative length from turning into a huge size_t.
    if (static_cast<int>(testBytes_.size()) != TestLength) testBytes_.assign(static_cast<size_t>(std::max(0, TestLength)), 0);
    client_->SendPrivateMessage(client_->userId(), testBytes_, true);
  }
  const ChatChannel* privateChannel = SelectedPrivateChannel();
  LobbyRules::ChatCommand c = LobbyRules::ParseChatCommand(inputLine);
  if (c.command.empty()) {
    // The partner is the channel's own record, never a piece of its name.
    if (privateChannel) client_->SendPrivateMessage(privateChannel->partner, inputLine);
    else client_->PublishMessage(selectedChannelName, inputLine);
    return;
  }
  RunCommand(c.command, c.argument);
}

// Relies on SendChatMessage having checked client_, which is used here without a test. Commands
// are compared exactly, and an unknown one is only logged.
void qn_LobbyChat::RunCommand(const std::string& command, const std::string& argument) {
  if (command == "\\help") return PostHelpToCurrentChannel();
  if (command == "\\state") {
    std::vector<std::string> parts = LobbyRules::SplitNames(argument);
    if (parts.empty()) return;
    int status = 0;
    const std::string& first = parts[0];
    auto [end, ec] = std::from_chars(first.data(), first.data() + first.size(), status);
    // The whole first part must be a number: "3" gives status 3, while "3x" stops at the x and the
    // command is dropped without a message.
    if (ec != std::errc() || end != first.data() + first.size()) return;
    std::vector<std::string> messages{"i am state 0"};
    if (parts.size() > 1) messages.push_back(parts[1]);
    client_->SetOnlineStatus(status, ChatMessage(messages));
    return;
  }
  if (command == "\\subscribe" || command == "\\s") {
    if (!argument.empty()) client_->Subscribe(LobbyRules::SplitNames(argument));
    return;
  }
  if (command == "\\unsubscribe" || command == "\\u") {
    if (!argument.empty()) client_->Unsubscribe(LobbyRules::SplitNames(argument));
    return;
  }
  if (command == "\\clear") {
    if (SelectedPrivateChannel()) {
      client_->RemovePrivateChannel(selectedChannelName);
      // The next plain line must not go to whatever public channel is left.
      selectedChannelName.clear();
    } else if (ChatChannel* ch = client_->TryGetChannel(selectedChannelName)) {
      ch->ClearMessages();
    }
    return;
  }
  if (command == "\\msg") {
    // An argument that does not split into a user and a text sends nothing.
    if (auto pm = LobbyRules::SplitPrivateMessage(argument)) client_->SendPrivateMessage(pm->first, pm->second);
    return;
  }
  if (command == "\\join" || command == "\\j") {
    std::vector<std::string> names = LobbyRules::SplitNames(argument);
    // Only the first name counts. The switch itself happens later, when OnSubscribed shows the
    // channel.
    if (!names.empty()) client_->Subscribe({names[0]});
    return;
  }
  Debug::Log("The command '" + command + "' is invalid.");
}

void qn_LobbyChat::OnClickSend() {
  SendChatMessage(InputField);
  InputField.clear();
}

void qn_LobbyChat::OnEnterSend() {
  // Editing that ends without either key leaves the typed text in the field.
  if (!Input::GetKey(KeyCode::Return) && !Input::GetKey(KeyCode::KeypadEnter)) return;
  SendChatMessage(InputField);
  InputField.clear();
}

void qn_LobbyChat::SetShow() {
  isShow = !isShow;
  if (qn_LobbyChatHud* hud = Hud()) hud->Record("SetBool", "show", isShow);
}

// Selects the channel and rebuilds the whole view from the history the client holds. An unknown
// name is logged and leaves the old selection and view in place.
void qn_LobbyChat::ShowChannel(const std::string& channelName) {
  if (channelName.empty() || !client_) return;
  ChatChannel* ch = client_->TryGetChannel(channelName);
  if (!ch) {
    Debug::Log("ShowChannel failed to find channel: " + channelName);
    return;
  }
  selectedChannelName = channelName;
  std::string view;
  for (size_t i = 0; i < ch->messages.size(); ++i) {
    if (i) view += '\n';
    // Senders and messages are parallel lists; a message without a matching sender gets an empty
    // name instead of a read past the end.
    view += ShownLine(i < ch->senders.size() ? ch->senders[i] : std::string(), ch->messages[i]);
  }
  if (qn_LobbyChatHud* hud = Hud()) {
    hud->SetText("ChannelText", Text::ToUpper(Text::SafePeerLine(channelName, Text::kMaxPeerName)));
    hud->SetText("CurrentChannelText", view);
  }
}

void qn_LobbyChat::PostHelpToCurrentChannel() {
  // The help is added to the shown text only, not to the channel's messages, so the next
  // ShowChannel wipes it.
  if (qn_LobbyChatHud* hud = Hud()) hud->SetText("CurrentChannelText", hud->Text("CurrentChannelText") + std::string(HelpText));
}

void qn_LobbyChat::AddMessageToSelectedChannel(const std::string& msg) {
  ChatChannel* ch = client_ ? client_->TryGetChannel(selectedChannelName) : nullptr;
  if (!ch) {
    Debug::Log("AddMessageToSelectedChannel failed to find channel: " + selectedChannelName);
    return;
  }
  // Both lists grow together to keep sender and message at the same index. The view is not redrawn
  // here; the line appears with the next ShowChannel.
  ch->senders.push_back("Bot");
  ch->messages.push_back(msg);
}

// --- chat service callbacks ---------------------------------------------------

void qn_LobbyChat::OnConnected() {
  if (ChatAppId().empty()) return;
  // With an empty list nothing is requested here, so the selection stays as it was until some
  // later subscription.
  if (!ChannelsToJoinOnConnect.empty()) client_->Subscribe(ChannelsToJoinOnConnect, HistoryLengthToFetch);
  if (qn_LobbyChatHud* hud = Hud()) {
    hud->SetText("UserIdText", "Connected as " + Text::SafePeerLine(NetworkClient::Current().nickName(), Text::kMaxPeerName));
    hud->SetShown("ChatPanel", true);
  }
  client_->SetOnlineStatus(ChatUserStatus::Online);
  if (qn_LobbyChatHud* hud = Hud()) {
    // This shows the selection from before the connection; ShowChannel overwrites it once a
    // subscription is answered.
    hud->SetText("ChannelText", Text::ToUpper(selectedChannelName));
    hud->SetShown("ChatButton", true);
  }
  client_->SetOnlineStatus(ChatUserStatus::Online);
  Debug::Log("Lobby Chat connected");
}

void qn_LobbyChat::OnDisconnected() {
  subscribed_.clear();
  Debug::Log("Lobby chat disconnected");
}

void qn_LobbyChat::OnChatStateChange(ChatState state) {
  if (qn_LobbyChatHud* hud = Hud()) hud->SetText("StateText", ToString(state));
}

void qn_LobbyChat::OnSubscribed(const std::vector<std::string>& channels, const std::vector<bool>& results) {
  for (size_t i = 0; i < channels.size(); ++i) {
    if (i < results.size() && results[i]) subscribed_.insert(channels[i]);
    client_->PublishMessage(channels[i], std::string("says 'hi'."));
  }
  // The first channel of the answer becomes the selected one, which is also how \join switches
  // channels.
  if (!channels.empty()) ShowChannel(channels[0]);
}

void qn_LobbyChat::OnUnsubscribed(const std::vector<std::string>& channels) {
  for (const std::string& name : channels) {
    // erase returns 1 for a name that was in the set and 0 otherwise, so one call both tests and
    // removes it.
    if (subscribed_.erase(name)) Debug::Log("Unsubscribed from channel '" + name + "'.");
    else Debug::Log("Can't unsubscribe from channel '" + name + "' because you are currently not subscribed to it.");
  }
}

void qn_LobbyChat::OnGetMessages(const std::string& channel, const std::vector<std::string>&,
                                 const std::vector<ChatMessage>&) {
  // The delivered lists are ignored because ShowChannel reads the channel's full history. Messages
  // for other channels wait there until that channel is shown.
  if (channel == selectedChannelName) ShowChannel(channel);
}

void qn_LobbyChat::OnPrivateMessage(const std::string&, const ChatMessage& message, const std::string& channelName) {
  // get_if gives null for a text message, so only byte blocks have their length logged.
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&message))
    Debug::Log("Message with byte[].Length: " + std::to_string(bytes->size()));
  if (channelName == selectedChannelName) ShowChannel(channelName);
}

void qn_LobbyChat::OnStatusUpdate(const std::string& user, int status, bool, const ChatMessage& message) {
  Debug::LogWarning("status: " + Text::Format("{0} is {1}. Msg:{2}", user, status, ToText(message)));
}

void qn_LobbyChat::DebugReturn(ChatDebugLevel level, const std::string& message) {
  if (level == ChatDebugLevel::Error) Debug::LogError(message);
  else if (level == ChatDebugLevel::Warning) Debug::LogWarning(message);
  else Debug::Log(message);
}

}  // namespace Kelt
