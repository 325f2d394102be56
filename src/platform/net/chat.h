#pragma once
// The text-chat service (lobby chat), in process. A ChatService holds the
// channels, their history and who is online; every device that chats owns
// a ChatClient and calls its Service() once a frame: all sending and
// receiving happens there, and every callback arrives from inside it.
// Operations made while not connected are refused (false) without effect.
//
// Identity: a client connects with a token (the signed-in account's session)
// that the service's authenticator turns into the user id everybody else
// sees; a guest (no token, or a service without an authenticator) gets a
// service-made id (authenticator.h). A client never names its own id.

#include "platform/net/authenticator.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace Kelt {

class Device;

enum class ChatState : uint8_t {
  Uninitialized,
  ConnectingToNameServer,
  ConnectedToNameServer,
  Authenticating,
  Authenticated,
  DisconnectingFromNameServer,
  ConnectingToFrontEnd,
  ConnectedToFrontEnd,
  DisconnectingFromFrontEnd,
  QueuedComingFromFrontEnd,
  Disconnecting,
  Disconnected,
};
const char* ToString(ChatState s);

enum class ChatDisconnectCause : uint8_t { None, DisconnectByClientLogic, DisconnectByServerLogic, InvalidAuthentication };

// Online status values.
namespace ChatUserStatus {
inline constexpr int Offline = 0, Invisible = 1, Online = 2, Away = 3, DND = 4, LFG = 5, Playing = 6;
}

// A chat message: text, a byte block, or a list of texts (status messages).
using ChatMessage = std::variant<std::string, std::vector<uint8_t>, std::vector<std::string>>;
std::string ToText(const ChatMessage& m);

enum class ChatDebugLevel : uint8_t { Error, Warning, Info };

class ChatListener {
 public:
  virtual ~ChatListener() = default;
  virtual void OnConnected() {}
  virtual void OnDisconnected() {}
  virtual void OnChatStateChange(ChatState) {}
  virtual void OnSubscribed(const std::vector<std::string>& /*channels*/, const std::vector<bool>& /*results*/) {}
  virtual void OnUnsubscribed(const std::vector<std::string>& /*channels*/) {}
  virtual void OnGetMessages(const std::string& /*channel*/, const std::vector<std::string>& /*senders*/,
                             const std::vector<ChatMessage>& /*messages*/) {}
  virtual void OnPrivateMessage(const std::string& /*sender*/, const ChatMessage& /*message*/,
                                const std::string& /*channelName*/) {}
  virtual void OnStatusUpdate(const std::string& /*user*/, int /*status*/, bool /*gotMessage*/,
                              const ChatMessage& /*message*/) {}
  virtual void OnUserSubscribed(const std::string& /*channel*/, const std::string& /*user*/) {}
  virtual void OnUserUnsubscribed(const std::string& /*channel*/, const std::string& /*user*/) {}
  virtual void DebugReturn(ChatDebugLevel /*level*/, const std::string& /*message*/) {}
};

// One channel as a client sees it: the messages it has received.
struct ChatChannel {
  std::string name;
  bool isPrivate = false;
  std::string partner;  // private channels: the other user's id (never parsed from the name)
  std::vector<std::string> senders;
  std::vector<ChatMessage> messages;
  void ClearMessages() { senders.clear(); messages.clear(); }
};

class ChatClient;
class ChatServiceLink;

struct ChatServiceSettings {
  std::string appId = "kelt-chat";  // clients with another application id are refused
  size_t maxHistory = 100;          // messages kept per channel
  size_t maxMessageBytes = 4096;    // longer messages are refused
};

class ChatService {
 public:
  explicit ChatService(ChatServiceSettings settings = {});
  ~ChatService();
  const ChatServiceSettings& settings() const { return settings_; }
  size_t onlineCount() const { return users_.size(); }
  // Asked for every client that connects with a token; it must outlive the
  // service. None (the default): every client is a guest.
  void SetAuthenticator(ServiceAuthenticator* authenticator) { authenticator_ = authenticator; }

  // The chat service a device's lobby chat reaches (wired by the app or a
  // test, as NetworkCloud::Attach wires the room service); null when none.
  // A service that goes first leaves its devices and clients unwired.
  static void Attach(Device& device, ChatService* service);
  static ChatService* Of(const Device& device);

  // Used by ChatClient at connect: answers the user id at once (a guest), or
  // asks the authenticator and returns none; the answer is then collected
  // with TakeAuthAnswer(ticket) by the client's own Service().
  std::optional<AuthAnswer> Authenticate(const std::string& token, const std::string& nickName, uint64_t& ticket);
  std::optional<AuthAnswer> TakeAuthAnswer(uint64_t ticket);
  void ForgetAuth(uint64_t ticket);

  // Used by ChatClient (the service runs the request and queues the answers).
  struct Request {
    enum class Kind : uint8_t { Connect, Subscribe, Unsubscribe, Publish, Private, Status, AddFriends, RemoveFriends };
    Kind kind = Kind::Connect;
    std::vector<std::string> names;  // channels, friends, or { target } for a private message
    int number = 0;                  // history length or status
    bool hasMessage = false;
    ChatMessage message;
  };
  void Handle(ChatClient& from, const Request& r);
  void Drop(ChatClient& c);
  void Register(ChatClient& c) { clients_.insert(&c); }
  void Unregister(ChatClient& c) { clients_.erase(&c); }
  void Register(ChatServiceLink& l) { links_.insert(&l); }
  void Unregister(ChatServiceLink& l) { links_.erase(&l); }

 private:
  struct Stored {
    std::string sender;
    ChatMessage message;
  };
  struct Channel {
    std::deque<Stored> history;
    std::vector<ChatClient*> subscribers;
  };
  ChatServiceSettings settings_;
  ServiceAuthenticator* authenticator_ = nullptr;
  std::set<ChatClient*> clients_;
  std::set<ChatServiceLink*> links_;
  std::shared_ptr<AuthInbox<uint64_t>> authInbox_ = std::make_shared<AuthInbox<uint64_t>>();
  std::map<uint64_t, std::optional<AuthAnswer>> authWaiting_;
  uint64_t nextTicket_ = 1;
  uint64_t guestCounter_ = 0;
  std::map<std::string, Channel, std::less<>> channels_;
  std::map<std::string, ChatClient*, std::less<>> users_;
  std::map<std::string, std::pair<int, ChatMessage>, std::less<>> status_;
};

class ChatClient {
 public:
  ChatClient(ChatService& service, ChatListener& listener);
  ~ChatClient();
  ChatClient(const ChatClient&) = delete;
  ChatClient& operator=(const ChatClient&) = delete;

  // Starts connecting with the account session as `authToken` (empty: as a
  // guest, whose id is made from `nickName`); the connection stands after a
  // Service() that has the authenticator's answer.
  bool Connect(std::string appId, std::string appVersion, std::string authToken, std::string nickName = {});
  void Disconnect(ChatDisconnectCause cause = ChatDisconnectCause::DisconnectByClientLogic);
  // Once a frame: sends what is queued and dispatches every callback due.
  void Service();

  ChatState state() const { return state_; }
  bool CanChat() const { return state_ == ChatState::ConnectedToFrontEnd; }
  const std::string& userId() const { return userId_; }
  const std::string& appVersion() const { return appVersion_; }
  ChatDisconnectCause disconnectedCause() const { return cause_; }

  bool Subscribe(const std::vector<std::string>& channels, int historyLength = 0);
  bool Unsubscribe(const std::vector<std::string>& channels);
  bool PublishMessage(const std::string& channel, ChatMessage message);
  // Private channel names are "<own user id>:<partner user id>" on each side.
  bool SendPrivateMessage(const std::string& target, ChatMessage message, bool encrypt = false);
  bool SetOnlineStatus(int status, std::optional<ChatMessage> message = std::nullopt);
  // Users whose status changes this client hears about.
  bool AddFriends(const std::vector<std::string>& userIds);
  bool RemoveFriends(const std::vector<std::string>& userIds);

  std::string GetPrivateChannelNameByUser(const std::string& user) const { return userId_ + ":" + user; }
  // Finds a subscribed public channel or a private channel by name.
  ChatChannel* TryGetChannel(const std::string& name);
  const std::map<std::string, ChatChannel, std::less<>>& publicChannels() const { return public_; }
  const std::map<std::string, ChatChannel, std::less<>>& privateChannels() const { return private_; }
  bool RemovePrivateChannel(const std::string& name) { return private_.erase(name) > 0; }

  // Used by ChatService: queues a callback for this client's next Service().
  void Deliver(std::function<void(ChatClient&)> fn) { incoming_.push_back(std::move(fn)); }
  // The service is gone: every later operation is refused.
  void Orphan() { service_ = nullptr; }
  ChatListener& listener() { return listener_; }
  std::map<std::string, ChatChannel, std::less<>>& publicChannelsMut() { return public_; }
  std::map<std::string, ChatChannel, std::less<>>& privateChannelsMut() { return private_; }
  const std::vector<std::string>& friends() const { return friends_; }

 private:
  void SetState(ChatState s);
  bool Queue(ChatService::Request r);
  // The authenticator's answer: connect with that id, or fail.
  void FinishConnect(const AuthAnswer& answer);
  ChatService* service_;
  ChatListener& listener_;
  ChatState state_ = ChatState::Uninitialized;
  ChatDisconnectCause cause_ = ChatDisconnectCause::None;
  std::string appId_, appVersion_, userId_;
  bool connectPending_ = false;
  std::string authToken_, nickName_;
  uint64_t authTicket_ = 0;  // waiting for the authenticator when not 0
  std::vector<ChatService::Request> outgoing_;
  std::vector<std::function<void(ChatClient&)>> incoming_;
  std::map<std::string, ChatChannel, std::less<>> public_;
  std::map<std::string, ChatChannel, std::less<>> private_;
  std::vector<std::string> friends_;
};

}  // namespace Kelt
