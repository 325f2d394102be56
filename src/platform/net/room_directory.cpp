/*
 * Shares rooms, online users and player counts between servers through Redis. Servers call Publish
 * as a heartbeat: it rewrites and renews their entries, which expire otherwise, and announces
 * changed or removed rooms on a channel per app key. Lobbies call Rooms, which keeps a copy per
 * app key, reads it in full once, and afterwards rereads just the rooms the channel named.
 * Commands and the channel use separate connections, opened on demand; losing either one marks the
 * copies for a full read. An incarnation string, created with each directory object, ties a room
 * to the server run that wrote it.
 */
#include "platform/net/room_directory.h"

#include "platform/engine/log.h"
#include "platform/net/network_codec.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <random>
#include <set>

#include <csignal>
#include <poll.h>
#include <pthread.h>

namespace Kelt {

namespace {

using Command = std::vector<std::string>;

// Freeing a reply also frees its nested elements, so pointers taken from element must not outlive
// the Reply that owns them.
struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// For example, 2500 ms becomes 2 seconds and 500000 microseconds.
timeval ToTimeval(uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

// The whole text must be a number in int range: "12" gives 12, while "12x", an empty string or an
// overflow gives the fallback.
int ToInt(const std::string& s, int fallback) {
  int v = fallback;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : fallback;
}

// The region is what follows the last bar, so "game|v1|eu" gives "eu". A key without a bar has an
// empty region.
std::string RegionOf(const std::string& appKey) {
  size_t bar = appKey.rfind('|');
  return bar == std::string::npos ? std::string() : appKey.substr(bar + 1);
}

// The result is binary and may hold zero bytes, which is why commands are sent with explicit
// lengths.
std::string EncodeTable(const NetTable& t) {
  std::vector<uint8_t> bytes;
  netcodec::Writer w(bytes);
  w.Table(t);
  return std::string(bytes.begin(), bytes.end());
}

std::string Text(const redisReply* r) { return std::string(r->str, r->len); }

// One room's hash as HGETALL gives it; nullopt when it is gone (expired or
// removed) or incomplete.
std::optional<DirectoryRoom> ReadRoom(const redisReply* h, const std::string& appKey, const std::string& suffix,
                                      std::string* incarnation = nullptr) {
  // Redis answers HGETALL for a missing key with an empty array, not with an error.
  if (h->type != REDIS_REPLY_ARRAY || h->elements == 0) return std::nullopt;
  std::map<std::string, std::string> f;
  // The reply alternates field names and values, hence the step of two.
  for (size_t k = 0; k + 1 < h->elements; k += 2) {
    const redisReply* name = h->element[k];
    const redisReply* value = h->element[k + 1];
    if (name->type == REDIS_REPLY_STRING && value->type == REDIS_REPLY_STRING) f[Text(name)] = Text(value);
  }
  DirectoryRoom r;
  r.appKey = appKey;
  // Looking up a missing field yields an empty string, so absent flags read as false and absent
  // counts as 0. Only a missing name or address rejects the room.
  r.region = f["region"];
  r.address = f["address"];
  r.info.name = f["name"];
  r.info.isOpen = f["open"] == "1";
  r.info.isVisible = f["visible"] == "1";
  r.info.playerCount = ToInt(f["players"], 0);
  r.info.maxPlayers = ToInt(f["max"], 0);
  if (incarnation) *incarnation = f["incarnation"];
  const std::string& props = f["props"];
  // The reader works on the bytes held in f. If they can't be decoded, the room is still listed,
  // without custom properties.
  netcodec::Reader reader(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(props.data()), props.size()));
  NetTable t = reader.Table();
  if (reader.ok())
    r.info.customProperties = std::move(t);
  else
    Debug::LogWarning("Room directory: unreadable properties of room " + r.info.name + " on " + r.address);
  if (r.info.name.empty() || r.address.empty()) {
    Debug::LogWarning("Room directory: incomplete entry " + suffix + " ignored");
    return std::nullopt;
  }
  return r;
}

// The app key is left out because both rooms come from the copy kept for one key.
bool SameRoom(const DirectoryRoom& a, const DirectoryRoom& b) {
  return a.address == b.address && a.region == b.region && a.info.name == b.info.name && a.info.isOpen == b.info.isOpen &&
         a.info.isVisible == b.info.isVisible && a.info.playerCount == b.info.playerCount &&
         a.info.maxPlayers == b.info.maxPlayers && a.info.customProperties == b.info.customProperties;
}

// A write to a directory that went away raises SIGPIPE, which would end the
// process: the calling thread holds it while it talks, then drops it.
template <class F>
auto HoldingSigpipe(F&& talk) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  auto result = talk();
  timespec zero{};
  // A blocked signal stays pending, and restoring the mask with it still pending would deliver it.
  // The zero timeout takes what is there without waiting.
  while (sigtimedwait(&pipe, nullptr, &zero) > 0) {}
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return result;
}

// Four random numbers padded to eight hex digits each give 32 characters, so a restarted server is
// told apart from its earlier run.
std::string NewIncarnation() {
  std::random_device rd;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(rd()));
    out += buf;
  }
  return out;
}

}  // namespace

// What a lobby keeps of one app key's list.
struct RoomDirectory::Watch {
  struct Kept {
    DirectoryRoom room;
    std::string incarnation;  // of the server that wrote it
  };
  std::map<std::string, Kept> rooms;  // by the hash's key suffix ("address:name")
  std::set<std::string> announced;    // suffixes the channel named since the last read
  // True once the channel confirmed the subscription; cleared for every app key when the channel
  // connection is dropped.
  bool subscribed = false;
  bool fresh = false;  // false: the next read is a full one
  // Starts as true so that the first successful read is reported as a change even when there are
  // no rooms.
  bool changed = true;  // since `list` was last handed out
  std::vector<DirectoryRoom> list;
};

// Owns one hiredis context. The directory holds two of these, because a connection that has
// subscribed is set aside for channel messages.
struct RoomDirectory::Connection {
  redisContext* ctx = nullptr;
  ~Connection() {
    if (ctx) redisFree(ctx);
  }
  static std::unique_ptr<Connection> Open(const RoomDirectorySettings& s) {
    auto c = std::make_unique<Connection>();
    c->ctx = redisConnectWithTimeout(s.host.c_str(), s.port, ToTimeval(s.timeoutMs));
    // hiredis can return a context that carries an error; the destructor frees it when c goes out
    // of scope here.
    if (!c->ctx || c->ctx->err) return nullptr;
    // The connect timeout doesn't cover later traffic, so reads and writes get their own limit.
    if (redisSetTimeout(c->ctx, ToTimeval(s.timeoutMs)) != REDIS_OK) return nullptr;
    return c;
  }
  // Sends every command at once and reads their replies in order; empty
  // when the connection failed (an error reply is a reply).
  std::vector<Reply> Run(const std::vector<Command>& commands) {
    return HoldingSigpipe([&] { return RunBlocked(commands); });
  }
  // Only fills the context's output buffer; the bytes go out when a reply is next asked for. The
  // pointers in argv need to last just for the call, as hiredis formats the command into its own
  // buffer.
  bool Append(const std::vector<Command>& commands) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const Command& c : commands) {
      argv.clear();
      lens.clear();
      for (const std::string& a : c) {
        argv.push_back(a.data());
        lens.push_back(a.size());
      }
      if (redisAppendCommandArgv(ctx, static_cast<int>(argv.size()), argv.data(), lens.data()) != REDIS_OK) return false;
    }
    return true;
  }
  // The next reply, waiting at most the command timeout; null when the connection failed.
  Reply Next() {
    void* r = nullptr;
    // Asking for a reply first writes out whatever is buffered, so this can raise SIGPIPE as well.
    if (HoldingSigpipe([&] { return redisGetReply(ctx, &r); }) != REDIS_OK || !r) return nullptr;
    return Reply(static_cast<redisReply*>(r));
  }
  // Replies that have arrived, without waiting for more; false when the
  // connection is lost.
  bool TakeArrived(std::vector<Reply>& out) {
    // Alternates between parsing what is buffered and reading what the socket has. The limit on
    // reads keeps a busy channel from holding the caller; the remainder waits for the next call.
    // Replies already in out stay there even when the result is false.
    for (int reads = 0; reads < 256; ++reads) {
      void* r = nullptr;
      // A null reply with an OK status means the buffer holds no further complete reply.
      do {
        if (redisGetReplyFromReader(ctx, &r) != REDIS_OK) return false;
        if (r) out.emplace_back(static_cast<redisReply*>(r));
      } while (r);
      pollfd p{ctx->fd, POLLIN, 0};
      int n = poll(&p, 1, 0);
      // An interrupted poll says nothing about the connection, so it counts as "nothing more for
      // now".
      if (n < 0) return errno == EINTR;
      if (n == 0) return true;
      if (redisBufferRead(ctx) != REDIS_OK) return false;
    }
    return true;
  }
  // Call this through Run, which holds SIGPIPE. One reply is read per command, and a failure
  // midway discards those already read, so callers detect it by comparing the sizes.
  std::vector<Reply> RunBlocked(const std::vector<Command>& commands) {
    if (!Append(commands)) return {};
    std::vector<Reply> replies;
    replies.reserve(commands.size());
    for (size_t i = 0; i < commands.size(); ++i) {
      void* r = nullptr;
      if (redisGetReply(ctx, &r) != REDIS_OK || !r) return {};
      replies.emplace_back(static_cast<redisReply*>(r));
    }
    return replies;
  }
};

RoomDirectory::RoomDirectory(RoomDirectorySettings settings)
    : settings_(std::move(settings)), incarnation_(NewIncarnation()) {}
// Defined here because the members hold Connection and Watch, which are complete types only in
// this file.
RoomDirectory::~RoomDirectory() = default;

// Tells whether the last use left a connection open; it does not probe the server.
bool RoomDirectory::connected() const { return conn_ != nullptr; }

// Called before commands are run. A failed attempt is repeated on the next call, and each one can
// block for up to the configured timeout.
bool RoomDirectory::Ensure() {
  if (!conn_) conn_ = Connection::Open(settings_);
  return conn_ != nullptr;
}

void RoomDirectory::Drop() {
  if (conn_) Debug::LogWarning("Room directory: lost " + settings_.host + ":" + std::to_string(settings_.port));
  conn_.reset();
  // What happened meanwhile is unknown: every copy is read again in full.
  for (auto& [appKey, w] : watches_) w->fresh = false;
}

// Expects the server's complete state each time: a room missing from the list is treated as
// closed. It must be called more often than the time to live, or the entries expire between calls.
// False means that the directory may hold just part of the update.
bool RoomDirectory::Publish(const std::string& address, const std::vector<ListedRoom>& rooms,
                            const std::vector<OnlineUser>& users,
                            const std::map<std::string, LobbyStatistics>& statistics) {
  if (!Ensure()) return false;
  const std::string& p = settings_.prefix;
  const std::string ttl = std::to_string(settings_.timeToLiveMs);
  // While this lives, a lobby's copy of this server's rooms holds (see
  // Rooms()); first, so a lobby that reads an announced room finds it.
  std::vector<Command> cmds{{"SET", p + "server:" + address, incarnation_, "PX", ttl},
                            {"SADD", p + "servers", address},
                            {"DEL", p + "stats:" + address}};
  // HSET needs at least one field, so an empty table is left at the DEL above. That DEL also
  // clears app keys that no longer have counts.
  if (!statistics.empty()) {
    Command hset{"HSET", p + "stats:" + address};
    for (auto& [appKey, st] : statistics) {
      hset.push_back(appKey);
      // Statistics splits this text at the spaces and relies on the same order of the four
      // numbers.
      hset.push_back(std::to_string(st.rooms) + " " + std::to_string(st.playersOnline) + " " +
                     std::to_string(st.playersInRooms) + " " + std::to_string(st.playersInLobby));
    }
    cmds.push_back(std::move(hset));
    cmds.push_back({"PEXPIRE", p + "stats:" + address, ttl});
  }
  // Digest by app key and suffix; it replaces published_ once every command has succeeded.
  std::map<std::string, std::map<std::string, std::string>> now;
  std::set<std::string> appKeys;
  for (const ListedRoom& r : rooms) {
    const RoomInfo& i = r.info;
    // The address is part of the suffix, so rooms of the same name on two servers get separate
    // entries.
    std::string suffix = address + ":" + i.name;
    std::string key = p + "room:" + r.appKey + ":" + suffix;
    Command hset{"HSET", key, "name", i.name, "open", i.isOpen ? "1" : "0", "visible", i.isVisible ? "1" : "0",
                 "players", std::to_string(i.playerCount), "max", std::to_string(i.maxPlayers),
                 "props", EncodeTable(i.customProperties), "region", RegionOf(r.appKey), "address", address,
                 "incarnation", incarnation_};
    // Joins the fields to compare with the last heartbeat, skipping the command and the key. The
    // zero byte after each one keeps "ab","c" distinct from "a","bc".
    std::string digest;
    for (size_t f = 2; f < hset.size(); ++f) digest += hset[f] + '\0';
    // Written and renewed on every heartbeat, changed or not, so an entry that was lost comes
    // back.
    cmds.push_back(std::move(hset));
    cmds.push_back({"PEXPIRE", key, ttl});
    cmds.push_back({"SADD", p + "rooms:" + r.appKey, suffix});
    appKeys.insert(r.appKey);
    auto old = published_.find(r.appKey);
    bool changed = old == published_.end() || old->second.count(suffix) == 0 || old->second.at(suffix) != digest;
    // Sent after the HSET, so a lobby that reacts to the message reads the new values. Unchanged
    // rooms are renewed silently.
    if (changed) cmds.push_back({"PUBLISH", p + "roomlist:" + r.appKey, "+" + suffix});
    now[r.appKey][suffix] = std::move(digest);
  }
  // The set lives as long as some server renews it.
  for (const std::string& a : appKeys) cmds.push_back({"PEXPIRE", p + "rooms:" + a, ttl});
  for (auto& [appKey, was] : published_)
    for (auto& [suffix, digest] : was) {
      // What was published last time and is missing now has closed: its hash and set entry are
      // removed before it is announced.
      auto it = now.find(appKey);
      if (it != now.end() && it->second.count(suffix)) continue;
      cmds.push_back({"DEL", p + "room:" + appKey + ":" + suffix});
      cmds.push_back({"SREM", p + "rooms:" + appKey, suffix});
      cmds.push_back({"PUBLISH", p + "roomlist:" + appKey, "-" + suffix});
    }
  // Presence only expires: a user who moved to another server may already
  // be renewed there.
  for (const OnlineUser& u : users) {
    // The key holds the user id alone, so the server that wrote last determines the address.
    std::string key = p + "presence:" + u.userId;
    cmds.push_back({"HSET", key, "appKey", u.appKey, "room", u.room, "address", address});
    cmds.push_back({"PEXPIRE", key, ttl});
  }
  // After a failure, what is in the directory is unknown: every room is
  // announced again with the next heartbeat (a restarted directory is
  // empty), and every room that may still be there and is gone by then is
  // removed and announced gone.
  auto unsure = [&] {
    // The subscript adds each new room with an empty digest and keeps those already listed. Since
    // a real digest is not empty, the next Publish sees every room as changed.
    for (auto& [appKey, was] : now)
      for (auto& [suffix, digest] : was) published_[appKey][suffix];
    for (auto& [appKey, was] : published_)
      for (auto& [suffix, digest] : was) digest.clear();
  };
  std::vector<Reply> replies = conn_->Run(cmds);
  if (replies.size() != cmds.size()) {
    Drop();
    unsure();
    return false;
  }
  // An error reply leaves the connection usable, but the other commands of the batch may have
  // taken effect, so the state is still uncertain.
  for (size_t i = 0; i < replies.size(); ++i)
    if (replies[i]->type == REDIS_REPLY_ERROR) {
      Debug::LogWarning("Room directory: " + cmds[i][0] + " refused: " + std::string(replies[i]->str, replies[i]->len));
      unsure();
      return false;
    }
  // Remembered after a success, so Withdraw has nothing to do for a server that has not managed to
  // publish.
  address_ = address;
  published_ = std::move(now);
  return true;
}

bool RoomDirectory::Withdraw() {
  if (address_.empty()) return true;
  // Publishing empty lists deletes and announces every room through the normal path. It also
  // renews the server entry, which is why that entry is deleted afterwards.
  bool ok = Publish(address_, {}, {});
  // Cleared even on failure; the entries left behind expire on their own.
  published_.clear();
  if (ok) {
    const std::string& p = settings_.prefix;
    std::vector<Reply> r = conn_->Run(
        {{"DEL", p + "server:" + address_}, {"DEL", p + "stats:" + address_}, {"SREM", p + "servers", address_}});
    ok = r.size() == 3;
  }
  return ok;
}

std::optional<std::vector<DirectoryRoom>> RoomDirectory::List(const std::string& appKey) {
  return ListRooms(appKey, nullptr);
}

// Reads the set of suffixes, then all the hashes in one batch. Null means the directory couldn't
// be read, while an empty list means there are no rooms. When given, incarnations is filled in
// step with the result, one per room.
std::optional<std::vector<DirectoryRoom>> RoomDirectory::ListRooms(const std::string& appKey,
                                                                  std::vector<std::string>* incarnations) {
  if (!Ensure()) return std::nullopt;
  const std::string& p = settings_.prefix;
  std::vector<Reply> members = conn_->Run({{"SMEMBERS", p + "rooms:" + appKey}});
  if (members.size() != 1 || members[0]->type != REDIS_REPLY_ARRAY) {
    Drop();
    return std::nullopt;
  }
  std::vector<std::string> suffixes;
  for (size_t i = 0; i < members[0]->elements; ++i) {
    const redisReply* e = members[0]->element[i];
    if (e->type == REDIS_REPLY_STRING) suffixes.emplace_back(e->str, e->len);
  }
  // SMEMBERS returns no particular order; sorting makes the result stable.
  std::sort(suffixes.begin(), suffixes.end());
  std::vector<Command> gets;
  for (const std::string& s : suffixes) gets.push_back({"HGETALL", p + "room:" + appKey + ":" + s});
  // With no suffixes nothing is sent, and the size check below passes as 0 against 0.
  std::vector<Reply> hashes = gets.empty() ? std::vector<Reply>() : conn_->Run(gets);
  if (hashes.size() != gets.size()) {
    Drop();
    return std::nullopt;
  }
  std::vector<DirectoryRoom> out;
  std::vector<Command> stale;
  for (size_t i = 0; i < hashes.size(); ++i) {
    const redisReply* h = hashes[i].get();
    if (h->type != REDIS_REPLY_ARRAY || h->elements == 0) {
      // Its server stopped renewing it.
      stale.push_back({"SREM", p + "rooms:" + appKey, suffixes[i]});
      continue;
    }
    std::string incarnation;
    if (auto r = ReadRoom(h, appKey, suffixes[i], &incarnation)) {
      out.push_back(std::move(*r));
      if (incarnations) incarnations->push_back(std::move(incarnation));
    }
  }
  if (!stale.empty() && conn_->Run(stale).size() != stale.size()) Drop();
  return out;
}

// Returns null when the directory can't be read. Otherwise the pointer leads to the list inside
// the watch, which a later call for the same app key may rewrite. The changed flag tells the
// caller whether the list was rebuilt.
const std::vector<DirectoryRoom>* RoomDirectory::Rooms(const std::string& appKey, bool& changed) {
  changed = false;
  if (!Ensure()) return nullptr;
  std::unique_ptr<Watch>& slot = watches_[appKey];
  if (!slot) slot = std::make_unique<Watch>();
  Watch& w = *slot;
  // Comes first because it fills announced and may find the channel lost, which decides between
  // the two kinds of read below.
  DrainChannel();
  // Subscribed before the full read, so nothing announced after it is missed.
  if (!w.subscribed) Subscribe(appKey);
  if (w.fresh) {
    if (!ReadChanges(w, appKey)) return nullptr;
  } else {
    if (!ReadFull(w, appKey)) return nullptr;
    ++fullReads_;
  }
  if (w.changed) {
    // Ordered as List orders them: by address, then name.
    w.list.clear();
    w.list.reserve(w.rooms.size());
    // Copied, not moved: the next read compares against the kept rooms.
    for (auto& [suffix, kept] : w.rooms) w.list.push_back(kept.room);
    w.changed = false;
    changed = true;
  }
  return &w.list;
}

bool RoomDirectory::ReadFull(Watch& w, const std::string& appKey) {
  std::vector<std::string> incarnations;
  auto all = ListRooms(appKey, &incarnations);
  if (!all) return false;
  w.rooms.clear();
  for (size_t i = 0; i < all->size(); ++i) {
    DirectoryRoom& r = (*all)[i];
    // Must have the same form as the suffix Publish builds, because announcements are matched to
    // rooms by it. It is built before r is moved from.
    std::string suffix = r.address + ":" + r.info.name;
    w.rooms.emplace(std::move(suffix), Watch::Kept{std::move(r), std::move(incarnations[i])});
  }
  // Whatever was announced up to now is covered by the read just made; later messages are still
  // waiting on the channel.
  w.announced.clear();
  if (!ReadServers(w)) return false;
  // Without the channel every read is a full one.
  w.fresh = w.subscribed;
  w.changed = true;
  return true;
}

bool RoomDirectory::ReadChanges(Watch& w, const std::string& appKey) {
  const std::string& p = settings_.prefix;
  if (!w.announced.empty()) {
    std::vector<std::string> suffixes(w.announced.begin(), w.announced.end());
    // Emptied before the read. If the read fails, Drop marks the copy for a full one, so the names
    // are not needed again.
    w.announced.clear();
    std::vector<Command> gets;
    gets.reserve(suffixes.size());
    for (const std::string& s : suffixes) gets.push_back({"HGETALL", p + "room:" + appKey + ":" + s});
    std::vector<Reply> hashes = conn_->Run(gets);
    if (hashes.size() != gets.size()) {
      Drop();
      return false;
    }
    for (size_t i = 0; i < hashes.size(); ++i) {
      std::string incarnation;
      // A room may be gone, new, different or the same; the first three change the copy. One
      // announced and closed before this read was never kept, so nothing happens.
      std::optional<DirectoryRoom> room = ReadRoom(hashes[i].get(), appKey, suffixes[i], &incarnation);
      auto it = w.rooms.find(suffixes[i]);
      if (!room) {
        if (it != w.rooms.end()) {
          w.rooms.erase(it);
          w.changed = true;
        }
      } else if (it == w.rooms.end()) {
        w.rooms.emplace(suffixes[i], Watch::Kept{std::move(*room), std::move(incarnation)});
        w.changed = true;
      } else if (!SameRoom(it->second.room, *room) || it->second.incarnation != incarnation) {
        // The incarnation counts as a difference even when the room looks alike: with the old one
        // kept, ReadServers would drop a room that its restarted server hosts again.
        it->second = Watch::Kept{std::move(*room), std::move(incarnation)};
        w.changed = true;
      }
    }
  }
  // Runs even when nothing was announced, since a server that died sends no message.
  return ReadServers(w);
}

// The servers of the kept rooms: a room is kept while its server's entry
// lives with the incarnation that wrote the room. A server that stops says
// no goodbye, and one that restarts under its address announces only what
// it hosts now; the rooms either left behind expire unannounced.
bool RoomDirectory::ReadServers(Watch& w) {
  std::vector<std::string> addresses;
  // Kept in suffix order, so each server's rooms are together.
  for (auto& [suffix, kept] : w.rooms)
    if (addresses.empty() || addresses.back() != kept.room.address) addresses.push_back(kept.room.address);
  // unique removes equal neighbours only, so the addresses are sorted first.
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  if (addresses.empty()) return true;
  // One command fetches every entry, and its values come back in the order of the addresses.
  Command mget{"MGET"};
  for (const std::string& a : addresses) mget.push_back(settings_.prefix + "server:" + a);
  std::vector<Reply> r = conn_->Run({mget});
  if (r.size() != 1 || r[0]->type != REDIS_REPLY_ARRAY || r[0]->elements != addresses.size()) {
    Drop();
    return false;
  }
  std::map<std::string, std::string> live;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const redisReply* e = r[0]->element[i];
    // An expired entry comes back as nil and is left out of live.
    if (e->type == REDIS_REPLY_STRING) live[addresses[i]] = Text(e);
  }
  const std::string* address = nullptr;
  const std::string* incarnation = nullptr;  // the live one of `address`; null when it is gone
  for (auto it = w.rooms.begin(); it != w.rooms.end();) {
    // The lookup is repeated only when the address changes, so a run of rooms from one server
    // costs a single search.
    if (!address || *address != it->second.room.address) {
      address = &it->second.room.address;
      auto server = live.find(*address);
      incarnation = server == live.end() ? nullptr : &server->second;
    }
    // If a server wrote rooms under A and now runs as B, the rooms with A are dropped and those
    // with B stay.
    if (!incarnation || *incarnation != it->second.incarnation) {
      address = nullptr;  // it points into the room erased next
      it = w.rooms.erase(it);
      w.changed = true;
    } else {
      ++it;
    }
  }
  return true;
}

// Returns once the subscription is confirmed. On failure the whole channel connection is dropped,
// which affects the other app keys too; Rooms then goes on with full reads.
bool RoomDirectory::Subscribe(const std::string& appKey) {
  if (!sub_) sub_ = Connection::Open(settings_);
  if (!sub_) return false;
  const std::string channel = settings_.prefix + "roomlist:" + appKey;
  if (!sub_->Append({{"SUBSCRIBE", channel}})) {
    DropChannel();
    return false;
  }
  // Messages of channels already watched may come before the confirmation.
  for (int n = 0; n < 100000; ++n) {
    // Also sends the buffered SUBSCRIBE. A null reply means a timeout or a lost connection, and
    // both end the attempt.
    Reply r = sub_->Next();
    if (!r) break;
    if (r->type == REDIS_REPLY_ARRAY && r->elements == 3 && r->element[0]->type == REDIS_REPLY_STRING &&
        Text(r->element[0]) == "subscribe") {
      if (Text(r->element[1]) != channel) continue;
      std::unique_ptr<Watch>& w = watches_[appKey];
      if (!w) w = std::make_unique<Watch>();
      w->subscribed = true;
      // Changes made before the subscription weren't heard, so the next read has to be a full one.
      w->fresh = false;
      return true;
    }
    OnChannelMessage(r.get());
  }
  DropChannel();
  return false;
}

// Handles what has arrived for every watched app key, not just the one being asked about, and does
// not wait for more.
void RoomDirectory::DrainChannel() {
  if (!sub_) return;
  std::vector<Reply> arrived;
  bool ok = sub_->TakeArrived(arrived);
  for (const Reply& r : arrived) OnChannelMessage(r.get());
  if (!ok) DropChannel();
}

// The command connection is left alone.
void RoomDirectory::DropChannel() {
  sub_.reset();
  // Announcements may have been missed: read in full once subscribed again.
  for (auto& [appKey, w] : watches_) {
    w->subscribed = false;
    w->fresh = false;
  }
}

// A channel message has three strings: its kind, the channel and the payload. Anything else is
// ignored.
void RoomDirectory::OnChannelMessage(const redisReply* r) {
  if (r->type != REDIS_REPLY_ARRAY || r->elements != 3) return;
  const redisReply* kind = r->element[0];
  const redisReply* channel = r->element[1];
  const redisReply* payload = r->element[2];
  if (kind->type != REDIS_REPLY_STRING || channel->type != REDIS_REPLY_STRING || payload->type != REDIS_REPLY_STRING ||
      Text(kind) != "message")
    return;
  const std::string prefix = settings_.prefix + "roomlist:";
  std::string name = Text(channel);
  // Tests that the name starts with the prefix; what follows it is the app key.
  if (name.rfind(prefix, 0) != 0) return;
  auto it = watches_.find(name.substr(prefix.size()));
  if (it == watches_.end()) return;
  std::string text = Text(payload);
  // A sign and at least one character of the suffix are required.
  if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return;
  // The set holds a room once however often it is announced. When it reaches its limit, names are
  // no longer collected and a full read takes over.
  Watch& w = *it->second;
  // Added, changed and gone alike: the room's hash says which.
  if (w.announced.size() < 100000) w.announced.insert(text.substr(1));
  else w.fresh = false;
}

// Adds up the counts that live servers stored for this app key, leaving out the one named by
// except. Null means the directory couldn't be read; all zeros means there was nothing to add.
std::optional<LobbyStatistics> RoomDirectory::Statistics(const std::string& appKey, const std::string& except) {
  if (!Ensure()) return std::nullopt;
  const std::string& p = settings_.prefix;
  std::vector<Reply> members = conn_->Run({{"SMEMBERS", p + "servers"}});
  if (members.size() != 1 || members[0]->type != REDIS_REPLY_ARRAY) {
    Drop();
    return std::nullopt;
  }
  std::vector<std::string> addresses;
  for (size_t i = 0; i < members[0]->elements; ++i)
    if (members[0]->element[i]->type == REDIS_REPLY_STRING) addresses.push_back(Text(members[0]->element[i]));
  LobbyStatistics sum;
  if (addresses.empty()) return sum;
  // A server is counted while its entry lives; the stopped ones leave the set.
  std::vector<Command> cmds;
  // Two commands per server, so server i has its replies at 2i and 2i + 1.
  for (const std::string& a : addresses) {
    cmds.push_back({"EXISTS", p + "server:" + a});
    cmds.push_back({"HGET", p + "stats:" + a, appKey});
  }
  std::vector<Reply> r = conn_->Run(cmds);
  if (r.size() != cmds.size()) {
    Drop();
    return std::nullopt;
  }
  std::vector<Command> stopped;
  // Adds in 64 bits and limits the result to the range from 0 to INT32_MAX, so large counts can't
  // overflow the int.
  auto add = [](int& to, int64_t more) { to = static_cast<int>(std::clamp<int64_t>(to + more, 0, INT32_MAX)); };
  for (size_t i = 0; i < addresses.size(); ++i) {
    const redisReply* alive = r[2 * i].get();
    const redisReply* counts = r[2 * i + 1].get();
    // The set of servers has no expiry of its own, so a server whose entry expired is removed
    // here.
    if (alive->type == REDIS_REPLY_INTEGER && alive->integer == 0) {
      stopped.push_back({"SREM", p + "servers", addresses[i]});
      continue;
    }
    // A live server without counts for this app key answers nil and adds nothing.
    if (addresses[i] == except || counts->type != REDIS_REPLY_STRING) continue;
    int v[4] = {0, 0, 0, 0};
    std::string text = Text(counts);
    size_t at = 0;
    bool ok = true;
    // For "3 12 9 2" the start moves through 0, 2, 5 and 7. With too few numbers, as in "3 12",
    // the third part is empty, becomes -1 and rejects the whole entry, so no partial counts are
    // added.
    for (int& x : v) {
      size_t end = text.find(' ', at);
      std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      x = ToInt(part, -1);
      if (x < 0) ok = false;
      at = end == std::string::npos ? text.size() : end + 1;
    }
    if (!ok) {
      Debug::LogWarning("Room directory: unreadable counts of server " + addresses[i] + " ignored");
      continue;
    }
    add(sum.rooms, v[0]);
    add(sum.playersOnline, v[1]);
    add(sum.playersInRooms, v[2]);
    add(sum.playersInLobby, v[3]);
  }
  // The sum is already complete, so a failed cleanup costs the connection but not the result.
  if (!stopped.empty() && conn_->Run(stopped).size() != stopped.size()) Drop();
  return sum;
}

// Null stands both for an unknown or expired user and for a failed read; connected() tells them
// apart afterwards, because a failure drops the connection.
std::optional<DirectoryPresence> RoomDirectory::Presence(const std::string& userId) {
  if (!Ensure()) return std::nullopt;
  std::vector<Reply> r = conn_->Run({{"HGETALL", settings_.prefix + "presence:" + userId}});
  if (r.size() != 1 || r[0]->type != REDIS_REPLY_ARRAY) {
    Drop();
    return std::nullopt;
  }
  if (r[0]->elements == 0) return std::nullopt;
  DirectoryPresence out;
  for (size_t k = 0; k + 1 < r[0]->elements; k += 2) {
    const redisReply* n = r[0]->element[k];
    const redisReply* v = r[0]->element[k + 1];
    if (n->type != REDIS_REPLY_STRING || v->type != REDIS_REPLY_STRING) continue;
    std::string name(n->str, n->len), value(v->str, v->len);
    // Unknown fields are skipped, and a field missing from the hash leaves its member at the
    // default.
    if (name == "appKey") out.appKey = value;
    else if (name == "room") out.room = value;
    else if (name == "address") out.address = value;
  }
  return out;
}

}  // namespace Kelt
