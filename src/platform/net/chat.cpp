/*
 * Runs a chat service and its clients within one process. Subscribing, publishing and similar
 * client calls queue requests; ChatClient::Service, which has to be called repeatedly, moves the
 * connection through its states, passes the queued requests to ChatService::Handle and then runs
 * the callbacks delivered to that client. Handle works on the shared channels, users and statuses
 * and answers through Deliver, so listeners hear of results while their own client is serviced.
 * Service and clients hold plain pointers to each other, which registration and the destructors on
 * both sides keep in step.
 */
#include "platform/net/chat.h"

#include "platform/engine/device.h"

#include <algorithm>
#include <utility>

namespace Kelt {

const char* ToString(ChatState s) {
  // The state's value is the index, so a new state needs its name at the matching position; a
  // value past the end gives "Unknown".
  static const char* names[] = {"Uninitialized",       "ConnectingToNameServer",    "ConnectedToNameServer",
                                "Authenticating",      "Authenticated",             "DisconnectingFromNameServer",
                                "ConnectingToFrontEnd", "ConnectedToFrontEnd",      "DisconnectingFromFrontEnd",
                                "QueuedComingFromFrontEnd", "Disconnecting",        "Disconnected"};
  auto i = static_cast<size_t>(s);
  return i < std::size(names) ? names[i] : "Unknown";
}

// Text passes through unchanged, a list is joined, so {"a", "b"} gives "a, b", and raw bytes show
// only their count, so three bytes give "byte[3]".
std::string ToText(const ChatMessage& m) {
  if (auto* s = std::get_if<std::string>(&m)) return *s;
  if (auto* l = std::get_if<std::vector<std::string>>(&m)) {
    std::string out;
    for (size_t i = 0; i < l->size(); ++i) out += (i ? ", " : "") + (*l)[i];
    return out;
  }
  return "byte[" + std::to_string(std::get<std::vector<uint8_t>>(m).size()) + "]";
}

// The size held against maxMessageBytes. A list counts the bytes of its strings and nothing for
// separators: {"ab", "c"} is 3.
static size_t SizeOf(const ChatMessage& m) {
  if (auto* s = std::get_if<std::string>(&m)) return s->size();
  if (auto* b = std::get_if<std::vector<uint8_t>>(&m)) return b->size();
  size_t n = 0;
  for (auto& s : std::get<std::vector<std::string>>(m)) n += s.size();
  return n;
}

// --- service ----------------------------------------------------------------

// A device's wiring to its chat service.
class ChatServiceLink final : public DeviceService {
 public:
  ~ChatServiceLink() override {
    if (service) service->Unregister(*this);
  }
  // Null when no service is attached or the service was destroyed first; the destructor then has
  // nothing to unregister from.
  ChatService* service = nullptr;
};

ChatService::ChatService(ChatServiceSettings settings) : settings_(std::move(settings)) {}

// Clients and device links may outlive the service, so both are cut loose here; a link left
// pointing at it would call Unregister on a destroyed object.
ChatService::~ChatService() {
  for (ChatClient* c : clients_) c->Orphan();
  for (ChatServiceLink* l : links_) l->service = nullptr;
}

// Passing null detaches the device. The link is reused when there is one, and it leaves the old
// service before joining the new, so it is registered with one service at a time.
void ChatService::Attach(Device& device, ChatService* service) {
  auto* link = device.GetService<ChatServiceLink>();
  if (!link) link = &device.AddService<ChatServiceLink>();
  if (link->service) link->service->Unregister(*link);
  link->service = service;
  if (service) service->Register(*link);
}

ChatService* ChatService::Of(const Device& device) {
  auto* link = device.GetService<ChatServiceLink>();
  return link ? link->service : nullptr;
}

// A guest is answered at once and leaves ticket at 0. Otherwise the result is empty and ticket
// names the pending answer, which the client polls for with TakeAuthAnswer.
std::optional<AuthAnswer> ChatService::Authenticate(const std::string& token, const std::string& nickName,
                                                    uint64_t& ticket) {
  ticket = 0;
  if (!authenticator_ || token.empty()) return AuthAnswer{true, GuestUserId(nickName, ++guestCounter_), {}, {}};
  ticket = nextTicket_++;
  // The empty entry marks the ticket as awaited. TakeAuthAnswer discards answers whose ticket has
  // no entry, which is how ForgetAuth cancels a request.
  authWaiting_[ticket] = std::nullopt;
  std::weak_ptr<AuthInbox<uint64_t>> inbox = authInbox_;
  authenticator_->Authenticate(token, [inbox, ticket](AuthAnswer a) {
    if (auto in = inbox.lock()) in->Put(ticket, std::move(a));
  });
  return std::nullopt;
}

std::optional<AuthAnswer> ChatService::TakeAuthAnswer(uint64_t ticket) {
  // Take empties an inbox shared by all clients, so every answer is filed under its ticket before
  // this caller's own is looked up; otherwise other clients would lose theirs.
  for (auto& [t, answer] : authInbox_->Take())
    if (auto it = authWaiting_.find(t); it != authWaiting_.end()) it->second = std::move(answer);
  auto it = authWaiting_.find(ticket);
  if (it == authWaiting_.end() || !it->second) return std::nullopt;
  AuthAnswer a = std::move(*it->second);
  authWaiting_.erase(it);
  return a;
}

void ChatService::ForgetAuth(uint64_t ticket) { authWaiting_.erase(ticket); }

void ChatService::Drop(ChatClient& c) {
  for (auto& [name, ch] : channels_) std::erase(ch.subscribers, &c);
  auto it = users_.find(c.userId());
  // A replaced connection is dropped a second time when its delivered Disconnect runs, and by then
  // the id belongs to the newer client. Comparing the pointer keeps that second pass from removing
  // the new entry and telling friends the user left.
  if (it != users_.end() && it->second == &c) {
    users_.erase(it);
    // Friends see the user go offline.
    for (auto& [uid, other] : users_) {
      auto& f = other->friends();
      if (std::find(f.begin(), f.end(), c.userId()) != f.end()) {
        // Copied because the callback runs later, when c may be gone.
        std::string who = c.userId();
        other->Deliver([who](ChatClient& me) { me.listener().OnStatusUpdate(who, ChatUserStatus::Offline, false, ChatMessage{}); });
      }
    }
  }
  status_.erase(c.userId());
}

void ChatService::Handle(ChatClient& from, const Request& r) {
  using K = Request::Kind;
  // The callbacks below capture this by value, so each carries its own copy of the id and does not
  // depend on the sender still existing.
  const std::string& me = from.userId();
  switch (r.kind) {
    case K::Connect: {
      if (auto it = users_.find(me); it != users_.end() && it->second != &from) {
        // The same user connecting again replaces the older connection.
        ChatClient* old = it->second;
        Drop(*old);
        old->Deliver([](ChatClient& c) { c.Disconnect(ChatDisconnectCause::DisconnectByServerLogic); });
      }
      users_[me] = &from;
      from.Deliver([](ChatClient& c) { c.listener().OnConnected(); });
      break;
    }
    case K::Subscribe: {
      std::vector<bool> results;
      std::vector<std::string> names;
      for (auto& name : r.names) {
        // Empty names are left out of the answer too, so names and results stay the same length as
        // each other but may be shorter than the request.
        if (name.empty()) continue;
        // The first subscription to a name creates its channel. The search below keeps a client
        // listed once, since each entry in subscribers receives its own copy of a message.
        Channel& ch = channels_[name];
        if (std::find(ch.subscribers.begin(), ch.subscribers.end(), &from) == ch.subscribers.end())
          ch.subscribers.push_back(&from);
        names.push_back(name);
        results.push_back(true);
        // History first, so the subscription callback finds it in place.
        std::vector<std::string> senders;
        std::vector<ChatMessage> msgs;
        // Zero or a negative number asks for no history. With 5 stored messages and a request for
        // 3, n is 3 and the loop starts at index 2, giving the newest three, oldest first.
        size_t n = r.number > 0 ? std::min<size_t>(static_cast<size_t>(r.number), ch.history.size()) : 0;
        for (size_t i = ch.history.size() - n; i < ch.history.size(); ++i) {
          senders.push_back(ch.history[i].sender);
          msgs.push_back(ch.history[i].message);
        }
        from.Deliver([name, senders, msgs](ChatClient& c) {
          auto& chan = c.publicChannelsMut()[name];
          chan.name = name;
          for (size_t i = 0; i < senders.size(); ++i) {
            chan.senders.push_back(senders[i]);
            chan.messages.push_back(msgs[i]);
          }
        });
        for (ChatClient* other : ch.subscribers)
          if (other != &from)
            other->Deliver([name, me](ChatClient& c) { c.listener().OnUserSubscribed(name, me); });
      }
      from.Deliver([names, results](ChatClient& c) { c.listener().OnSubscribed(names, results); });
      break;
    }
    case K::Unsubscribe: {
      std::vector<std::string> names;
      for (auto& name : r.names) {
        auto it = channels_.find(name);
        // A name without a channel is still reported as unsubscribed. A channel that loses its
        // last subscriber stays, along with its history.
        if (it != channels_.end()) {
          std::erase(it->second.subscribers, &from);
          for (ChatClient* other : it->second.subscribers)
            other->Deliver([name, me](ChatClient& c) { c.listener().OnUserUnsubscribed(name, me); });
        }
        names.push_back(name);
      }
      // The local copy is erased in the callback, not earlier, because message callbacks already
      // waiting would create the channel again.
      from.Deliver([names](ChatClient& c) {
        for (auto& n : names) c.publicChannelsMut().erase(n);
        c.listener().OnUnsubscribed(names);
      });
      break;
    }
    case K::Publish: {
      if (r.names.empty()) return;
      const std::string& name = r.names[0];
      auto it = channels_.find(name);
      if (it == channels_.end() ||
          std::find(it->second.subscribers.begin(), it->second.subscribers.end(), &from) == it->second.subscribers.end()) {
        // PublishMessage returned true when it queued the request, so the refusal can only reach
        // the caller through the listener.
        from.Deliver([name](ChatClient& c) {
          c.listener().DebugReturn(ChatDebugLevel::Warning, "Publish to channel \"" + name + "\" refused: not subscribed");
        });
        return;
      }
      Channel& ch = it->second;
      // Added first and trimmed after, so the oldest messages go once the limit is passed; with
      // maxHistory at 0 nothing is kept, yet subscribers still get the message.
      ch.history.push_back({me, r.message});
      while (ch.history.size() > settings_.maxHistory) ch.history.pop_front();
      ChatMessage msg = r.message;
      // The sender is a subscriber as well, so its own message comes back to it this way.
      for (ChatClient* sub : ch.subscribers)
        sub->Deliver([name, me, msg](ChatClient& c) {
          auto& chan = c.publicChannelsMut()[name];
          chan.name = name;
          chan.senders.push_back(me);
          chan.messages.push_back(msg);
          c.listener().OnGetMessages(name, {me}, {msg});
        });
      break;
    }
    case K::Private: {
      if (r.names.empty()) return;
      const std::string& target = r.names[0];
      ChatMessage msg = r.message;
      // Runs once per side, with partner being the other person: the target for the sender, the
      // sender for the target. Each side therefore files the same message under its own private
      // channel.
      auto deliver = [msg, me](ChatClient& c, const std::string& partner) {
        std::string channel = c.GetPrivateChannelNameByUser(partner);
        auto& chan = c.privateChannelsMut()[channel];
        chan.name = channel;
        chan.isPrivate = true;
        chan.partner = partner;
        chan.senders.push_back(me);
        chan.messages.push_back(msg);
        c.listener().OnPrivateMessage(me, msg, channel);
      };
      from.Deliver([deliver, target](ChatClient& c) { deliver(c, target); });
      // A message to oneself is delivered just once. When the target is not connected, only the
      // sender's copy exists and no error is reported.
      if (target != me)
        if (auto it = users_.find(target); it != users_.end())
          it->second->Deliver([deliver, me](ChatClient& c) { deliver(c, me); });
      break;
    }
    case K::Status: {
      status_[me] = {r.number, r.message};
      int st = r.number;
      bool got = r.hasMessage;
      ChatMessage msg = r.message;
      // Friendship is one-sided: an update goes to the users who list this one as a friend,
      // whoever this user lists.
      for (auto& [uid, other] : users_) {
        auto& f = other->friends();
        if (other != &from && std::find(f.begin(), f.end(), me) != f.end())
          other->Deliver([me, st, got, msg](ChatClient& c) { c.listener().OnStatusUpdate(me, st, got, msg); });
      }
      break;
    }
    case K::AddFriends: {
      // The current status of every friend who is online.
      for (auto& f : r.names)
        if (auto it = status_.find(f); it != status_.end() && users_.count(f)) {
          // Status requests alone fill status_, so a friend who is online but has not set one
          // brings no callback.
          auto [st, msg] = it->second;
          from.Deliver([f, st = st, msg = msg](ChatClient& c) { c.listener().OnStatusUpdate(f, st, true, msg); });
        }
      break;
    }
    // Nothing to do: the friend list lives in the client, and the service reads it from there
    // whenever a status changes.
    case K::RemoveFriends: break;
  }
}

// --- client -----------------------------------------------------------------

ChatClient::ChatClient(ChatService& service, ChatListener& listener) : service_(&service), listener_(listener) {
  service.Register(*this);
}

// A pending ticket is forgotten because nobody would collect its answer. Drop removes the client
// from channels and users without calling its listener, unlike Disconnect.
ChatClient::~ChatClient() {
  if (!service_) return;
  if (authTicket_) service_->ForgetAuth(authTicket_);
  if (state_ != ChatState::Uninitialized && state_ != ChatState::Disconnected) service_->Drop(*this);
  service_->Unregister(*this);
}

// Setting the current state again raises no callback. The field changes before the listener is
// called, so a listener that reads the state sees the new one.
void ChatClient::SetState(ChatState s) {
  if (s == state_) return;
  state_ = s;
  listener_.OnChatStateChange(s);
}

// Only starts an attempt, from a client that is unused or disconnected, and clears what the last
// connection left. True means the attempt is pending; Service carries it out and the listener
// learns the outcome.
bool ChatClient::Connect(std::string appId, std::string appVersion, std::string authToken, std::string nickName) {
  if (!service_ || (state_ != ChatState::Uninitialized && state_ != ChatState::Disconnected)) return false;
  appId_ = std::move(appId);
  appVersion_ = std::move(appVersion);
  authToken_ = std::move(authToken);
  nickName_ = std::move(nickName);
  userId_.clear();
  cause_ = ChatDisconnectCause::None;
  public_.clear();
  private_.clear();
  incoming_.clear();
  outgoing_.clear();
  connectPending_ = true;
  SetState(ChatState::ConnectingToNameServer);
  return true;
}

// Everything on the service side is ended and the queues are emptied before the listener hears of
// it. A call on a client that is already disconnected does nothing, so OnDisconnected comes once
// per connection.
void ChatClient::Disconnect(ChatDisconnectCause cause) {
  if (state_ == ChatState::Uninitialized || state_ == ChatState::Disconnected) return;
  cause_ = cause;
  connectPending_ = false;
  outgoing_.clear();
  incoming_.clear();
  if (service_) {
    if (authTicket_) service_->ForgetAuth(authTicket_);
    service_->Drop(*this);
  }
  authTicket_ = 0;
  SetState(ChatState::Disconnecting);
  SetState(ChatState::Disconnected);
  listener_.OnDisconnected();
}

// Requests made while the client cannot chat are refused, not kept for later. True means queued;
// the work happens in the next Service call.
bool ChatClient::Queue(ChatService::Request r) {
  if (!CanChat() || !service_) return false;
  outgoing_.push_back(std::move(r));
  return true;
}

void ChatClient::FinishConnect(const AuthAnswer& answer) {
  // An accepted answer without a user id is refused as well, since the service keys its users by
  // that id.
  if (!answer.accepted || answer.userId.empty()) {
    cause_ = ChatDisconnectCause::InvalidAuthentication;
    listener_.DebugReturn(ChatDebugLevel::Warning,
                          "Chat connection refused: " + (answer.reason.empty() ? std::string("not authenticated") : answer.reason));
    SetState(ChatState::Disconnected);
    listener_.OnDisconnected();
    return;
  }
  userId_ = answer.userId;
  SetState(ChatState::Authenticated);
  SetState(ChatState::ConnectingToFrontEnd);
  SetState(ChatState::ConnectedToFrontEnd);
  // Handled directly instead of queued, so the user is registered before any request a listener
  // queued during the state changes above.
  ChatService::Request r;
  r.kind = ChatService::Request::Kind::Connect;
  service_->Handle(*this, r);
}

void ChatClient::Service() {
  if (!service_) return;
  if (connectPending_) {
    connectPending_ = false;
    SetState(ChatState::ConnectedToNameServer);
    SetState(ChatState::Authenticating);
    // The ids must match and must not be empty; this check comes before the authenticator is
    // asked.
    if (appId_ != service_->settings().appId || appId_.empty()) {
      cause_ = ChatDisconnectCause::InvalidAuthentication;
      SetState(ChatState::Disconnected);
      listener_.OnDisconnected();
      return;
    }
    // A guest's answer finishes the connection here. Otherwise authTicket_ is now set, and this
    // and later Service calls poll it below.
    if (auto answer = service_->Authenticate(authToken_, nickName_, authTicket_)) FinishConnect(*answer);
  }
  // An authenticator may have answered at once.
  if (authTicket_) {
    if (auto answer = service_->TakeAuthAnswer(authTicket_)) {
      // Cleared before finishing, so the ticket just used up is not polled or forgotten again.
      authTicket_ = 0;
      FinishConnect(*answer);
    }
  }
  if (CanChat()) {
    // Requests may queue answers to this very client: they arrive below.
    auto out = std::move(outgoing_);
    outgoing_.clear();
    for (auto& r : out) service_->Handle(*this, r);
  }
  // Taken out as a batch because a callback may deliver more while the loop runs; those wait for
  // the next call.
  auto in = std::move(incoming_);
  incoming_.clear();
  for (auto& fn : in) {
    // A callback can disconnect this client, and the rest of the batch belongs to the connection
    // that just ended.
    if (state_ == ChatState::Disconnected) break;
    fn(*this);
  }
}

bool ChatClient::Subscribe(const std::vector<std::string>& channels, int historyLength) {
  if (channels.empty()) return false;
  ChatService::Request r;
  r.kind = ChatService::Request::Kind::Subscribe;
  r.names = channels;
  r.number = historyLength;
  return Queue(std::move(r));
}

bool ChatClient::Unsubscribe(const std::vector<std::string>& channels) {
  if (channels.empty()) return false;
  ChatService::Request r;
  r.kind = ChatService::Request::Kind::Unsubscribe;
  r.names = channels;
  return Queue(std::move(r));
}

bool ChatClient::PublishMessage(const std::string& channel, ChatMessage message) {
  // Checked before queueing, so an oversized message never reaches the service; one exactly at the
  // limit passes.
  if (!service_ || channel.empty() || SizeOf(message) > service_->settings().maxMessageBytes) return false;
  ChatService::Request r;
  r.kind = ChatService::Request::Kind::Publish;
  r.names = {channel};
  r.hasMessage = true;
  r.message = std::move(message);
  return Queue(std::move(r));
}

bool ChatClient::SendPrivateMessage(const std::string& target, ChatMessage message, bool /*encrypt*/) {
  // In process there is no wire to encrypt; a transport would honour the flag.
  if (!service_ || target.empty() || SizeOf(message) > service_->settings().maxMessageBytes) return false;
  ChatService::Request r;
  r.kind = ChatService::Request::Kind::Private;
  r.names = {target};
  r.hasMessage = true;
  r.message = std::move(message);
  return Queue(std::move(r));
}

bool ChatClient::SetOnlineStatus(int status, std::optional<ChatMessage> message) {
  // Both ends of the range are valid, so a user may set Offline while still connected.
  if (status < ChatUserStatus::Offline || status > ChatUserStatus::Playing) return false;
  ChatService::Request r;
  r.kind = ChatService::Request::Kind::Status;
  r.number = status;
  r.hasMessage = message.has_value();
  if (message) r.message = std::move(*message);
  return Queue(std::move(r));
}

bool ChatClient::AddFriends(const std::vector<std::string>& userIds) {
  // Checked before friends_ is touched, so a refused call leaves the list as it was.
  if (!CanChat()) return false;
  for (auto& u : userIds)
    if (std::find(friends_.begin(), friends_.end(), u) == friends_.end()) friends_.push_back(u);
  ChatService::Request r;
  r.kind = ChatService::Request::Kind::AddFriends;
  // The whole list is sent, including users who were already friends, so their status is reported
  // again.
  r.names = userIds;
  return Queue(std::move(r));
}

// Works on the local list alone and sends no request; ids that are not in it are ignored and the
// result is still true.
bool ChatClient::RemoveFriends(const std::vector<std::string>& userIds) {
  if (!CanChat()) return false;
  for (auto& u : userIds) std::erase(friends_, u);
  return true;
}

// Public channels are searched first, so one hides a private channel of the same name. The pointer
// leads into the client's own storage and ends when the channel is unsubscribed or Connect clears
// the lists.
ChatChannel* ChatClient::TryGetChannel(const std::string& name) {
  if (auto it = public_.find(name); it != public_.end()) return &it->second;
  if (auto it = private_.find(name); it != private_.end()) return &it->second;
  return nullptr;
}

}  // namespace Kelt
