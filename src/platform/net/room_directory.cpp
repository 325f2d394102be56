#include "platform/net/room_directory.h"

#include "platform/engine/log.h"
#include "platform/net/network_codec.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>
#include <set>

#include <csignal>
#include <pthread.h>

namespace Kelt {

namespace {

using Command = std::vector<std::string>;

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

timeval ToTimeval(uint32_t ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return tv;
}

int ToInt(const std::string& s, int fallback) {
  int v = fallback;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && end == s.data() + s.size() ? v : fallback;
}

std::string RegionOf(const std::string& appKey) {
  size_t bar = appKey.rfind('|');
  return bar == std::string::npos ? std::string() : appKey.substr(bar + 1);
}

std::string EncodeTable(const NetTable& t) {
  std::vector<uint8_t> bytes;
  netcodec::Writer w(bytes);
  w.Table(t);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

struct RoomDirectory::Connection {
  redisContext* ctx = nullptr;
  ~Connection() {
    if (ctx) redisFree(ctx);
  }
  // Sends every command at once and reads their replies in order; empty
  // when the connection failed (an error reply is a reply).
  std::vector<Reply> Run(const std::vector<Command>& commands) {
    // A write to a directory that went away raises SIGPIPE, which would end
    // the process: this thread holds it while it talks, then drops it.
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    std::vector<Reply> replies = RunBlocked(commands);
    timespec zero{};
    while (sigtimedwait(&pipe, nullptr, &zero) > 0) {}
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return replies;
  }
  std::vector<Reply> RunBlocked(const std::vector<Command>& commands) {
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const Command& c : commands) {
      argv.clear();
      lens.clear();
      for (const std::string& a : c) {
        argv.push_back(a.data());
        lens.push_back(a.size());
      }
      if (redisAppendCommandArgv(ctx, static_cast<int>(argv.size()), argv.data(), lens.data()) != REDIS_OK) return {};
    }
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

RoomDirectory::RoomDirectory(RoomDirectorySettings settings) : settings_(std::move(settings)) {}
RoomDirectory::~RoomDirectory() = default;

bool RoomDirectory::connected() const { return conn_ != nullptr; }

bool RoomDirectory::Ensure() {
  if (conn_) return true;
  auto c = std::make_unique<Connection>();
  c->ctx = redisConnectWithTimeout(settings_.host.c_str(), settings_.port, ToTimeval(settings_.timeoutMs));
  if (!c->ctx || c->ctx->err) return false;
  if (redisSetTimeout(c->ctx, ToTimeval(settings_.timeoutMs)) != REDIS_OK) return false;
  conn_ = std::move(c);
  return true;
}

void RoomDirectory::Drop() {
  if (conn_) Debug::LogWarning("Room directory: lost " + settings_.host + ":" + std::to_string(settings_.port));
  conn_.reset();
}

bool RoomDirectory::Publish(const std::string& address, const std::vector<ListedRoom>& rooms,
                            const std::vector<OnlineUser>& users) {
  if (!Ensure()) return false;
  const std::string& p = settings_.prefix;
  const std::string ttl = std::to_string(settings_.timeToLiveMs);
  std::vector<Command> cmds;
  std::map<std::string, std::map<std::string, std::string>> now;
  std::set<std::string> appKeys;
  for (const ListedRoom& r : rooms) {
    const RoomInfo& i = r.info;
    std::string suffix = address + ":" + i.name;
    std::string key = p + "room:" + r.appKey + ":" + suffix;
    Command hset{"HSET", key, "name", i.name, "open", i.isOpen ? "1" : "0", "visible", i.isVisible ? "1" : "0",
                 "players", std::to_string(i.playerCount), "max", std::to_string(i.maxPlayers),
                 "props", EncodeTable(i.customProperties), "region", RegionOf(r.appKey), "address", address};
    std::string digest;
    for (size_t f = 2; f < hset.size(); ++f) digest += hset[f] + '\0';
    cmds.push_back(std::move(hset));
    cmds.push_back({"PEXPIRE", key, ttl});
    cmds.push_back({"SADD", p + "rooms:" + r.appKey, suffix});
    appKeys.insert(r.appKey);
    auto old = published_.find(r.appKey);
    bool changed = old == published_.end() || old->second.count(suffix) == 0 || old->second.at(suffix) != digest;
    if (changed) cmds.push_back({"PUBLISH", p + "roomlist:" + r.appKey, "+" + suffix});
    now[r.appKey][suffix] = std::move(digest);
  }
  // The set lives as long as some server renews it.
  for (const std::string& a : appKeys) cmds.push_back({"PEXPIRE", p + "rooms:" + a, ttl});
  for (auto& [appKey, was] : published_)
    for (auto& [suffix, digest] : was) {
      auto it = now.find(appKey);
      if (it != now.end() && it->second.count(suffix)) continue;
      cmds.push_back({"DEL", p + "room:" + appKey + ":" + suffix});
      cmds.push_back({"SREM", p + "rooms:" + appKey, suffix});
      cmds.push_back({"PUBLISH", p + "roomlist:" + appKey, "-" + suffix});
    }
  // Presence only expires: a user who moved to another server may already
  // be renewed there.
  for (const OnlineUser& u : users) {
    std::string key = p + "presence:" + u.userId;
    cmds.push_back({"HSET", key, "appKey", u.appKey, "room", u.room, "address", address});
    cmds.push_back({"PEXPIRE", key, ttl});
  }
  if (cmds.empty()) return true;
  std::vector<Reply> replies = conn_->Run(cmds);
  if (replies.size() != cmds.size()) {
    Drop();
    // Announce everything again once it is back (a restarted directory is empty).
    published_.clear();
    return false;
  }
  for (size_t i = 0; i < replies.size(); ++i)
    if (replies[i]->type == REDIS_REPLY_ERROR) {
      Debug::LogWarning("Room directory: " + cmds[i][0] + " refused: " + std::string(replies[i]->str, replies[i]->len));
      published_.clear();
      return false;
    }
  address_ = address;
  published_ = std::move(now);
  return true;
}

bool RoomDirectory::Withdraw() {
  bool ok = Publish(address_, {}, {});
  published_.clear();
  return ok;
}

std::optional<std::vector<DirectoryRoom>> RoomDirectory::List(const std::string& appKey) {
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
  std::sort(suffixes.begin(), suffixes.end());
  std::vector<Command> gets;
  for (const std::string& s : suffixes) gets.push_back({"HGETALL", p + "room:" + appKey + ":" + s});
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
    std::map<std::string, std::string> f;
    for (size_t k = 0; k + 1 < h->elements; k += 2) {
      const redisReply* name = h->element[k];
      const redisReply* value = h->element[k + 1];
      if (name->type == REDIS_REPLY_STRING && value->type == REDIS_REPLY_STRING)
        f[std::string(name->str, name->len)] = std::string(value->str, value->len);
    }
    DirectoryRoom r;
    r.appKey = appKey;
    r.region = f["region"];
    r.address = f["address"];
    r.info.name = f["name"];
    r.info.isOpen = f["open"] == "1";
    r.info.isVisible = f["visible"] == "1";
    r.info.playerCount = ToInt(f["players"], 0);
    r.info.maxPlayers = ToInt(f["max"], 0);
    const std::string& props = f["props"];
    netcodec::Reader reader(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(props.data()), props.size()));
    NetTable t = reader.Table();
    if (reader.ok())
      r.info.customProperties = std::move(t);
    else
      Debug::LogWarning("Room directory: unreadable properties of room " + r.info.name + " on " + r.address);
    if (r.info.name.empty() || r.address.empty()) {
      Debug::LogWarning("Room directory: incomplete entry " + suffixes[i] + " ignored");
      continue;
    }
    out.push_back(std::move(r));
  }
  if (!stale.empty() && conn_->Run(stale).size() != stale.size()) Drop();
  return out;
}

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
    if (name == "appKey") out.appKey = value;
    else if (name == "room") out.room = value;
    else if (name == "address") out.address = value;
  }
  return out;
}

}  // namespace Kelt
