/*
 * Runs the message service that network clients connect to, inside the simulation: it keeps links,
 * sessions, lobbies and rooms, and delivers messages with simulated latency, jitter and loss. Send
 * copies a client's message into one time-ordered packet queue, and Advance takes out what is due:
 * upward packets go to Handle, which passes room traffic on to HandleRoom, and downward ones go to
 * the endpoint. Handlers change room state at once but answer through SendTo, which queues, so no
 * endpoint is called in the middle of a change. Rooms keep byte counts beside their tables and
 * cache, so a write is weighed against the limits before it is applied. A link needs Open and then
 * an accepted Hello before its other messages count.
 */
#include "platform/net/network_cloud.h"

#include "platform/net/network_codec.h"
#include "platform/engine/random.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <queue>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Kelt {

using namespace netcodec;

namespace {

// A few lines a second per sender at most; the rest are counted into the next.
struct NoteThrottle {
  // Far enough in the past that the first line from a sender opens a window, whatever the service
  // time is.
  double windowStart = -1e300;
  int lines = 0;
  // Survives the change of window: it is cleared when a line is written that reports it, not when
  // the second is over.
  uint64_t held = 0;
};

// The service's message buffers: a message's bytes are shared by every
// packet and cache entry that carries them, and go back to the pool when
// the last one lets go, so a room's steady traffic allocates nothing.
// Used on the simulation's thread only.
struct BufferPool;
struct PooledBuffer {
  std::vector<uint8_t> data;
  uint32_t refs = 0;
  BufferPool* pool = nullptr;
};
// Owns the buffers through `all` and lends them out through `free`. It must outlive the Bytes
// handles made from it, since the last handle writes back into `free`.
struct BufferPool {
  std::vector<std::unique_ptr<PooledBuffer>> all;
  std::vector<PooledBuffer*> free;
  // Hands out an empty buffer with no references yet; the caller wraps it in Bytes, which is what
  // later returns it to the pool. A reused buffer is cleared but keeps its capacity, which is
  // where the saving comes from.
  PooledBuffer* Take() {
    if (free.empty()) {
      all.push_back(std::make_unique<PooledBuffer>());
      all.back()->pool = this;
      all.back()->data = netcodec::NewMessageBuffer();
      // Room for every buffer that exists, so the push_back in the destructor of Bytes cannot grow
      // the vector and so cannot throw there.
      free.reserve(all.size());
      return all.back().get();
    }
    PooledBuffer* b = free.back();
    free.pop_back();
    b->data.clear();
    return b;
  }
};

// A counted reference to a pooled buffer. Contents are readable but not writable through it,
// because one buffer may sit in many queued packets and in a room's cache at once. The count is a
// plain integer, which is enough on one thread.
class Bytes {
 public:
  Bytes() = default;
  // Lets an expression such as `changed ? StatsMessage(s) : nullptr` give an empty handle.
  Bytes(std::nullptr_t) {}
  // Needs a real buffer: the pointer is used without a test, unlike in the copy constructor, which
  // accepts an empty handle.
  explicit Bytes(PooledBuffer* b) : b_(b) { ++b_->refs; }
  Bytes(const Bytes& o) : b_(o.b_) {
    if (b_) ++b_->refs;
  }
  Bytes(Bytes&& o) noexcept : b_(std::exchange(o.b_, nullptr)) {}
  // Takes its argument by value, so copy and move assignment share this body. The old buffer
  // leaves with `o` and is released when `o` is destroyed, which also makes self-assignment
  // harmless.
  Bytes& operator=(Bytes o) noexcept {
    std::swap(b_, o.b_);
    return *this;
  }
  ~Bytes() {
    if (b_ && --b_->refs == 0) b_->pool->free.push_back(b_);  // reserved: no allocation
  }
  const std::vector<uint8_t>& operator*() const { return b_->data; }
  const std::vector<uint8_t>* operator->() const { return &b_->data; }
  explicit operator bool() const { return b_ != nullptr; }

 private:
  PooledBuffer* b_ = nullptr;
};

// One player in one room. The names are copied from the link when it joins, so the room can be
// weighed and written without looking the link up.
struct Member {
  int actor = 0;
  uint32_t link = 0;
  std::string nick;
  std::string userId;
  std::string accountId;  // the authenticator's, empty for guests
  double joinedAt = 0;    // service time
  NetTable props;
  size_t propsBytes = 0;  // encoded entries of props
  NoteThrottle notes;
};

// A table is encoded as its entry count followed by its entries. Keeping the entries' size apart
// lets a write adjust that sum and work out the count's own size afresh.
size_t TableBytes(const NetTable& t, size_t entriesBytes) { return VarUSize(t.size()) + entriesBytes; }
size_t EntryBytes(const std::string& k, const NetValue& v) { return StrSize(k) + ValueSize(v); }
size_t StringsBytes(const std::vector<std::string>& v) {
  size_t n = VarUSize(v.size());
  for (auto& x : v) n += StrSize(x);
  return n;
}

// One message replayed to late joiners, with what is needed to decide when it becomes obsolete.
// `viewIds` is never empty: an instantiation without ids is rejected and the other kinds are built
// with one id, so code here reads `viewIds[0]` without a test.
struct CacheEntry {
  enum Kind : uint8_t { Instantiate, Rpc, SceneDestroy, Transfer } kind;
  int actor = 0;             // sender
  bool roomObject = false;   // instantiations owned by the room
  std::vector<int> viewIds;  // Instantiate: every view of the object; others: one view
  Bytes msg;                 // the relay message as members receive it
};

// A room lives from CreateRoom until its last member leaves. `propsBytes` and `cacheBytes` mirror
// the contents of `props` and `cache`, so change those through Publish, Buffer and Unbuffer; a
// direct change would make later limit checks work from wrong sums.
struct Room {
  std::string name;
  std::string appKey;
  // Creation order. Lists are sorted by it and random matchmaking prefers the lowest, because the
  // map of rooms is ordered by key instead.
  uint64_t order = 0;
  int maxPlayers = 0;
  bool open = true, visible = true, cleanup = true, publishUserId = false;
  std::string password;  // empty: anyone may join
  NetTable props;
  std::vector<std::string> lobbyKeys, masterOnlyKeys;
  std::vector<Member> members;  // ascending actor numbers
  // Counts up only, so a number is not given to a second member of the same room, and appending to
  // `members` keeps them in ascending order.
  int nextActor = 1;
  // An actor number, or 0 while the room has no members.
  int master = 0;
  std::vector<CacheEntry> cache;
  size_t cacheBytes = 0;
  size_t propsBytes = 0;  // encoded entries of props
  // A value of 0 means the room owns the view. A view that is missing here is treated the same way
  // by Controller.
  std::unordered_map<int, int> viewOwner;  // instantiated views and transferred scene views
  // Starts true so that the next UpdateLobbies announces a new room.
  bool listDirty = true;
  // Whether the room was listed at the end of the last UpdateLobbies. It tells a room that has to
  // be taken off the lists from one that was hidden all along.
  bool listedBefore = false;

  // The pointer is good until `members` grows or shrinks, since both can move the elements.
  Member* Find(int actor) {
    for (auto& m : members)
      if (m.actor == actor) return &m;
    return nullptr;
  }
  // Who drives a view: its owner while in the room, else the master.
  int Controller(int viewId) const {
    // With view 7 owned by actor 2, this gives 2 while actor 2 is a member and the master's number
    // once it has left. The map entry need not be touched when an owner leaves.
    auto it = viewOwner.find(viewId);
    int owner = it == viewOwner.end() ? 0 : it->second;
    if (owner != 0)
      for (auto& m : members)
        if (m.actor == owner) return owner;
    return master;
  }
  bool Listed() const { return visible && !members.empty(); }
  // One member per user id and per nickname: kills, kicks and chat lines
  // are credited by nickname, so two members of one name would be one.
  bool HasMember(const std::string& userId, const std::string& nick) const {
    for (auto& m : members)
      if (m.userId == userId || m.nick == nick) return true;
    return false;
  }
  // What the joined-room message carries for one member.
  static size_t MemberBytes(const Member& m) {
    // Counts the user id even in a room that does not publish it, so the real message can be
    // smaller than this but not larger on that account.
    return VarISize(m.actor) + StrSize(m.nick) + StrSize(m.userId) + TableBytes(m.props, m.propsBytes);
  }
  // An upper bound of the joined-room message a late joiner receives, but
  // for `table` taken as `tableBytes` (a write being weighed).
  size_t StateBytes(const NetTable* table = nullptr, size_t tableBytes = 0) const {
    // `table` is recognised by its address, so pass the room's or member's own table and not a
    // copy, or the proposed size is left out. A member of 40 bytes whose table takes 10, weighed
    // with a table of 25, counts as 40 - 10 + 25 = 55.
    size_t n = 32 + StrSize(name) + StringsBytes(lobbyKeys) + StringsBytes(masterOnlyKeys) + VarUSize(members.size());
    n += table == &props ? tableBytes : TableBytes(props, propsBytes);
    for (auto& m : members) n += table == &m.props ? MemberBytes(m) - TableBytes(m.props, m.propsBytes) + tableBytes
                                                   : MemberBytes(m);
    return n;
  }
};

// One client connection and the session on it. The session can end and a new Hello begin while the
// link stays; the link itself is dropped by Advance after Close.
struct Link {
  uint32_t id = 0;
  NetworkEndpoint* endpoint = nullptr;
  bool open = true;
  // The latest due time given to a packet in each direction. New packets are not scheduled before
  // it, which keeps a link in order under jitter, and Advance uses the upward one to tell when a
  // closed link has been drained.
  double lastUpDue = 0, lastDownDue = 0;
  // Session.
  bool hello = false;        // connected: the authenticator has answered
  bool authPending = false;  // waiting for the authenticator
  std::string appVersion, region, appKey, nick, userId, accountId;
  bool inLobby = false;
  std::string room;  // key into rooms
  // The member's number in `room`, 0 outside a room. The two are set and cleared together.
  int actor = 0;
  NoteThrottle notes;
};

// A message under way. It names its link by id and not by pointer, because the link can be
// forgotten before the packet is due; Advance then drops the packet.
struct Packet {
  double due;
  uint64_t seq;
  uint32_t link;
  bool up;
  bool reliable;
  Bytes bytes;
  // Makes the priority queue give the earliest packet first. Packets with the same due time leave
  // in the order they were queued, which the clamping of due times in SendTo and Send depends on.
  bool operator>(const Packet& o) const { return due != o.due ? due > o.due : seq > o.seq; }
};

}  // namespace

struct NetworkCloud::Impl {
  BufferPool buffers;  // first: outlives every message the members below hold
  Simulation& sim;
  NetworkCloudSettings settings;
  RandomSource rng;
  Kelt::Log log;
  Stats stats;
  double now = 0;
  uint64_t seq = 0;
  uint64_t roomOrder = 0;
  uint32_t nextLink = 1;
  LinkConditions defaults;
  std::unordered_map<const NetworkEndpoint*, LinkConditions> conditions;
  // A std::map keeps references to its links valid while others are added, so a handler may hold a
  // Link& while an endpoint opens another one. Entries are erased only at the end of Advance.
  std::map<uint32_t, Link> links;
  std::map<std::string, std::unique_ptr<Room>> rooms;  // key: appKey + '\n' + name
  std::priority_queue<Packet, std::vector<Packet>, std::greater<Packet>> packets;
  double nextListUpdate = 0;
  // What lobby clients of an app key were last compared against, so that unchanged numbers are not
  // sent again.
  std::map<std::string, LobbyStatistics> lastStats;
  uint64_t roomCounter = 0;
  ServiceAuthenticator* authenticator = nullptr;
  std::shared_ptr<AuthInbox<uint32_t>> authInbox = std::make_shared<AuthInbox<uint32_t>>();
  // Other servers' rooms (per app key, by name) and users, from the directory.
  std::map<std::string, std::map<std::string, RoomInfo>> remoteRooms;
  std::map<std::string, LobbyStatistics> remoteStats;  // the other servers', per app key
  std::map<std::string, OnlineUser> remotePresence;
  std::set<std::string> remoteFriendIds;
  uint64_t guestCounter = 0;
  // Property writes and adds are decoded into these, reusing their storage
  // (each message is handled to its end before the next one).
  NetTable scratchChanges, scratchExpected, scratchSums;

  // The random source is seeded from the simulation's seed, so jitter and loss repeat for the same
  // seed and the same sequence of traffic.
  Impl(Simulation& s, NetworkCloudSettings st) : sim(s), settings(std::move(st)), rng(s.seed() * 0x9E3779B97F4A7C15ull + 7) {}

  double ServerTime() const { return settings.serverTimeBase + now; }

  // Writes the type byte and then lets `body` add the fields. The buffer has already left the free
  // list while `body` runs, so a message built inside another gets a buffer of its own.
  template <class F>
  Bytes Build(S2C type, F&& body) {
    PooledBuffer* b = buffers.Take();
    Writer w(b->data);
    w.U8(static_cast<uint8_t>(type));
    body(w);
    return Bytes(b);
  }
  Bytes Copy(std::span<const uint8_t> message) {
    PooledBuffer* b = buffers.Take();
    netcodec::AssignMessage(b->data, message);
    return Bytes(b);
  }

  // Looked up at each send, so changed conditions apply to the next message; packets already
  // queued keep their due time.
  const LinkConditions& Conditions(const Link& l) const {
    auto it = conditions.find(l.endpoint);
    return it == conditions.end() ? defaults : it->second;
  }

  // Draws a random number only when there is jitter, so links without it do not shift the random
  // sequence of the others.
  double Delay(const LinkConditions& c) {
    double d = c.latency;
    if (c.jitter > 0) d += c.jitter * rng.value();
    return d;
  }

  void Note(LogLevel level, const std::string& m) { log.Write(level, m, 0); }
  // A misbehaving sender costs the log a few lines a second at most.
  void NoteFrom(NoteThrottle& t, const std::string& m) {
    constexpr int kLinesPerSecond = 5;
    // Twelve notes within one second give five lines and seven held. The first note in the next
    // window is written with "(and 7 more from it, not logged)" and the count starts again.
    if (now - t.windowStart >= 1.0) {
      t.windowStart = now;
      t.lines = 0;
    }
    if (t.lines >= kLinesPerSecond) {
      ++t.held;
      return;
    }
    ++t.lines;
    std::string line = m;
    if (t.held) line += " (and " + std::to_string(t.held) + " more from it, not logged)";
    t.held = 0;
    Note(LogLevel::Warning, line);
  }

  // --- downstream -----------------------------------------------------------
  void SendTo(Link& l, const Bytes& b, bool reliable = true) {
    // A closed link has no endpoint to deliver to, so nothing is queued or counted for it.
    if (!l.open) return;
    if (b->size() > settings.maxMessageBytes) {
      // Every path that builds a message keeps within the limit; this would be a fault.
      Note(LogLevel::Error, "A message of " + std::to_string(b->size()) + " bytes (type " + std::to_string((*b)[0]) +
                                ") is over the limit and was not sent");
      return;
    }
    stats.largestOut = std::max(stats.largestOut, b->size());
    const LinkConditions& c = Conditions(l);
    // Only unreliable messages can be lost. The draw comes before the statistics, so a lost
    // message is counted in `lost` and not in `messagesOut`.
    if (!reliable && c.loss > 0 && rng.value() < c.loss) {
      stats.lost++;
      return;
    }
    // With latency 0.05 and jitter 0.02, a message sent at 1.00 with a draw of 0.9 is due at
    // 1.068. One sent at 1.01 with a draw of 0.1 would be due at 1.062 and overtake it, so it is
    // moved to 1.068 and leaves second by its sequence number. Unreliable messages are kept in
    // order in the same way.
    double due = std::max(now + Delay(c), l.lastDownDue);
    l.lastDownDue = due;
    packets.push({due, ++seq, l.id, false, reliable, b});
    stats.messagesOut++;
    stats.bytesOut += b->size();
  }
  void SendTo(uint32_t link, const Bytes& b, bool reliable = true) {
    auto it = links.find(link);
    if (it != links.end()) SendTo(it->second, b, reliable);
  }
  // The default `except` of 0 leaves nobody out, since actor numbers start at 1. SendTo only
  // queues, so the member list cannot change during the loop.
  void SendToRoom(Room& r, const Bytes& b, int except = 0, bool reliable = true) {
    for (auto& m : r.members)
      if (m.actor != except) SendTo(m.link, b, reliable);
  }

  // Joins the two with a newline, so rooms of the same name under different app keys stay apart:
  // "1.2|eu" and "Arena" give the key "1.2|eu\nArena".
  static std::string Key(const std::string& appKey, const std::string& name) { return appKey + "\n" + name; }
  // Null when the link is in no room. The pointer ends with the room, which RemoveMember erases
  // when the last member goes.
  Room* RoomOf(Link& l) {
    if (l.room.empty()) return nullptr;
    auto it = rooms.find(l.room);
    return it == rooms.end() ? nullptr : it->second.get();
  }

  // The joined-room message must fit one message, whatever the settings say.
  size_t StateBudget() const {
    // With a message limit of 1000 and a state limit of 5000 the budget is 936. The test for more
    // than 64 keeps the unsigned subtraction from wrapping to a huge budget when the message limit
    // is tiny.
    return std::min(settings.maxRoomStateBytes, settings.maxMessageBytes > 64 ? settings.maxMessageBytes - 64 : 0);
  }

  // Why `changes` may not be merged into `table` (empty when it may); on
  // success `newBytes` holds the table's encoded entries after the merge.
  std::string WriteProblem(const Room& r, const NetTable& table, size_t tableBytes, const NetTable& changes,
                           bool roomTable, size_t& newBytes) const {
    // Works out the table's size from the changes alone, without encoding the table again. With 3
    // keys in 30 bytes, replacing a 10-byte entry by one of 14 and removing one of 8 gives 30 - 10
    // + 14 - 8 = 26 bytes and 2 keys. The sums are signed because old entries are subtracted
    // before new ones are added.
    long long bytes = static_cast<long long>(tableBytes);
    long long count = static_cast<long long>(table.size());
    bool lobbyTouched = false;
    for (auto& [k, v] : changes) {
      if (k.size() > settings.maxKeyBytes)
        return "wrote a key of " + std::to_string(k.size()) + " bytes (at most " + std::to_string(settings.maxKeyBytes) + ")";
      const size_t valueBytes = ValueSize(v);
      if (valueBytes > settings.maxValueBytes)
        return "wrote a value of " + std::to_string(valueBytes) + " bytes to \"" + k + "\" (at most " +
               std::to_string(settings.maxValueBytes) + ")";
      if (const NetValue* old = table.Find(k)) {
        bytes -= static_cast<long long>(EntryBytes(k, *old));
        --count;
      }
      // A null value removes its key, so it adds neither bytes nor a key to the result.
      if (!v.isNull()) {
        bytes += static_cast<long long>(StrSize(k) + valueBytes);
        ++count;
      }
      if (roomTable && std::find(r.lobbyKeys.begin(), r.lobbyKeys.end(), k) != r.lobbyKeys.end()) lobbyTouched = true;
    }
    if (count > static_cast<long long>(settings.maxKeysPerTable))
      return "would make a table of " + std::to_string(count) + " keys (at most " +
             std::to_string(settings.maxKeysPerTable) + ")";
    newBytes = static_cast<size_t>(bytes);
    const size_t newTable = VarUSize(static_cast<uint64_t>(count)) + newBytes;
    // The room is weighed as a whole, with the table at its new size, because a later joiner has
    // to receive all of it in one message.
    if (const size_t state = r.StateBytes(&table, newTable); state > StateBudget())
      return "would make the room's state " + std::to_string(state) + " bytes (at most " +
             std::to_string(StateBudget()) + ")";
    // Needed only when a key shown in the lobby is written, as other keys cannot change this sum.
    if (lobbyTouched) {
      size_t lobby = 0;
      for (auto& k : r.lobbyKeys) {
        // The change counts before the held value, so the sum is the one after the merge; a key
        // set to null by the change adds nothing.
        const NetValue* v = changes.Find(k);
        if (!v) v = table.Find(k);
        if (v && !v->isNull()) lobby += EntryBytes(k, *v);
      }
      if (lobby > settings.maxLobbyBytes)
        return "would make the lobby's part of the room " + std::to_string(lobby) + " bytes (at most " +
               std::to_string(settings.maxLobbyBytes) + ")";
    }
    return {};
  }

  bool NameFits(const std::string& n) const { return n.size() <= settings.maxNameBytes; }
  // Whether a member of these names still fits the room's state.
  bool RoomTakes(const Room& r, const std::string& nick, const std::string& userId) const {
    Member m;
    m.actor = r.nextActor;
    m.nick = nick;
    m.userId = userId;
    return r.StateBytes() + Room::MemberBytes(m) <= StateBudget();
  }

  // Buffered calls and objects, within the room's buffer; false when full.
  bool Buffer(Room& r, CacheEntry e) {
    // A refused entry leaves the cache as it was. The size is added before the move, since `e.msg`
    // is empty afterwards.
    if (r.cacheBytes + e.msg->size() > settings.maxBufferedBytes) return false;
    r.cacheBytes += e.msg->size();
    r.cache.push_back(std::move(e));
    return true;
  }
  template <class Pred>
  void Unbuffer(Room& r, Pred&& gone) {
    // The predicate must answer once per entry and without side effects on the cache, because the
    // byte count is lowered while entries are being erased.
    std::erase_if(r.cache, [&](const CacheEntry& e) {
      if (!gone(e)) return false;
      r.cacheBytes -= e.msg->size();
      return true;
    });
  }

  void WritePlayer(Writer& w, const Room& r, const Member& m) {
    w.VarI(m.actor);
    w.Str(m.nick);
    w.Str(r.publishUserId ? m.userId : std::string());
    w.Table(m.props);
  }

  // --- rooms ------------------------------------------------------------------
  void JoinRoomAs(Link& l, Room& r, const std::string& nick, bool created) {
    // Callers must already have checked that the link is in no room and that the room has space
    // for it; nothing is refused from here on. A client in a room is out of the lobby and gets no
    // more room lists.
    if (l.inLobby) l.inLobby = false;
    Member m;
    m.actor = r.nextActor++;
    m.link = l.id;
    m.nick = nick;
    m.userId = l.userId;
    m.accountId = l.accountId;
    m.joinedAt = ServerTime();
    l.nick = nick;
    r.members.push_back(m);
    // The first member of a new room becomes its master. Later joiners leave the master as it is.
    if (r.master == 0) r.master = m.actor;
    l.room = Key(r.appKey, r.name);
    l.actor = m.actor;
    r.listDirty = true;
    // Refers into the vector, so it must be taken after the push_back. The members do not change
    // again before the messages are built.
    Member& me = r.members.back();
    // Others first learn of the joiner, so nothing it sends can overtake that.
    Bytes entered = Build(S2C::PlayerEntered, [&](Writer& w) { WritePlayer(w, r, me); });
    SendToRoom(r, entered, me.actor);
    Bytes joined = Build(S2C::JoinedRoom, [&](Writer& w) {
      w.Bool(created);
      w.Str(r.name);
      w.VarI(r.maxPlayers);
      w.U8(static_cast<uint8_t>((r.open ? 1 : 0) | (r.visible ? 2 : 0) | (r.cleanup ? 4 : 0) | (r.publishUserId ? 8 : 0)));
      w.VarI(r.master);
      w.Table(r.props);
      w.Strings(r.lobbyKeys);
      w.Strings(r.masterOnlyKeys);
      w.VarI(me.actor);
      w.VarU(r.members.size());
      for (auto& x : r.members) WritePlayer(w, r, x);
    });
    SendTo(l, joined);
    // The cache goes after the joined-room message and in its stored order: the joiner needs the
    // room before it can place objects in it, and an object before the calls made on it.
    for (auto& e : r.cache) SendTo(l, e.msg);
  }

  // Takes a member out and tells the rest. When the last member goes, the room is erased and `r`
  // with it, so callers must not use the room afterwards. Nothing happens for an actor who is not
  // a member.
  void RemoveMember(Room& r, int actor) {
    auto it = std::find_if(r.members.begin(), r.members.end(), [&](const Member& m) { return m.actor == actor; });
    if (it == r.members.end()) return;
    // Erased before the messages go out, so SendToRoom reaches only those who stay.
    r.members.erase(it);
    r.listDirty = true;
    if (r.cleanup) {
      // The leaver's objects go, with every buffered call on them, and so do its own buffered calls.
      std::vector<int> gone;
      for (auto& e : r.cache)
        if (e.kind == CacheEntry::Instantiate && e.actor == actor && !e.roomObject)
          gone.insert(gone.end(), e.viewIds.begin(), e.viewIds.end());
      // Three cases: the leaver's own objects go but room objects stay; the leaver's calls and
      // transfers go, while its destructions of scene objects stay because late joiners still need
      // them; and entries by others go when they concern a view that is disappearing.
      Unbuffer(r, [&](const CacheEntry& e) {
        if (e.kind == CacheEntry::Instantiate) return e.actor == actor && !e.roomObject;
        if (e.actor == actor && e.kind != CacheEntry::SceneDestroy) return true;
        return std::find(gone.begin(), gone.end(), e.viewIds[0]) != gone.end();
      });
      // The room's cache and its ownership map must forget the same views, or Controller would go
      // on looking up objects that no longer exist.
      for (int id : gone) r.viewOwner.erase(id);
      SendToRoom(r, Build(S2C::DestroyPlayerObjects, [&](Writer& w) { w.VarI(actor); }));
    }
    SendToRoom(r, Build(S2C::PlayerLeft, [&](Writer& w) { w.VarI(actor); }));
    if (r.master == actor) {
      // The front of the list has the lowest number and so has been in the room longest. With
      // members 1, 2 and 4, when master 1 leaves, 2 takes over.
      r.master = r.members.empty() ? 0 : r.members.front().actor;
      if (r.master) SendToRoom(r, Build(S2C::MasterSwitched, [&](Writer& w) { w.VarI(r.master); }));
    }
    if (r.members.empty()) {
      r.listDirty = true;
      // Has to come before the erase, since the removal message is written from the room itself.
      SendRoomRemoved(r);
      rooms.erase(Key(r.appKey, r.name));
    }
  }

  // Copies the actor number before clearing the link, and clears the link before RemoveMember,
  // which may destroy the room that `l.room` names. Does nothing more for a link outside a room.
  void LeaveRoomOf(Link& l) {
    Room* r = RoomOf(l);
    int actor = l.actor;
    l.room.clear();
    l.actor = 0;
    if (r) RemoveMember(*r, actor);
  }

  // --- lobby ------------------------------------------------------------------
  void WriteRoomInfo(Writer& w, const Room& r, bool removed) {
    // The two overloads must write the same fields in the same order: clients get rooms of this
    // server and of others in the same kind of message.
    w.Str(r.name);
    w.U8(static_cast<uint8_t>((r.open ? 1 : 0) | (r.visible ? 2 : 0) | (removed ? 4 : 0)));
    w.VarI(r.maxPlayers);
    w.VarI(static_cast<int>(r.members.size()));
    // Lobby clients see only the keys the creator listed, and a listed key with no value is left
    // out.
    NetTable visible;
    for (auto& k : r.lobbyKeys)
      if (const NetValue* v = r.props.Find(k)) visible.Set(k, *v);
    w.Table(visible);
    w.Str(std::string());
  }
  static void WriteRoomInfo(Writer& w, const RoomInfo& r, bool removed) {
    w.Str(r.name);
    w.U8(static_cast<uint8_t>((r.isOpen ? 1 : 0) | (r.isVisible ? 2 : 0) | (removed ? 4 : 0)));
    w.VarI(r.maxPlayers);
    w.VarI(r.playerCount);
    w.Table(r.customProperties);
    w.Str(r.serverAddress);
  }
  // Room-list messages for these rooms, each within the message limit: a
  // list is a change the client merges, so a long one may come in parts.
  template <class R, class Removed>
  std::vector<Bytes> RoomLists(const std::vector<const R*>& list, Removed&& removed) {
    // Encodes each room by itself first, so its size is known before it is added to the part being
    // filled.
    std::vector<Bytes> out;
    std::vector<uint8_t> infos;
    size_t count = 0;
    auto flush = [&] {
      out.push_back(Build(S2C::RoomList, [&](Writer& w) {
        w.VarU(count);
        w.Bytes(infos);
      }));
      infos.clear();
      count = 0;
    };
    for (const R* r : list) {
      std::vector<uint8_t> one;
      Writer w(one);
      WriteRoomInfo(w, *r, removed(*r));
      // With a limit of 1000 and 900 bytes gathered, a room of 100 bytes gives 900 + 100 + 16 =
      // 1016, so the gathered ones go out first. The test for `count > 0` avoids sending an empty
      // part ahead of a single large room.
      if (count > 0 && infos.size() + one.size() + 16 > settings.maxMessageBytes) flush();
      infos.insert(infos.end(), one.begin(), one.end());
      ++count;
    }
    // An empty list still gives one message, so a client entering a lobby without rooms gets an
    // answer.
    if (count > 0 || out.empty()) flush();
    return out;
  }
  void SendRoomRemoved(Room& r) {
    // A room that comes and goes between two lobby updates sends no removal. The message is sent
    // at once, because the room will be gone by the time UpdateLobbies runs.
    if (!r.listedBefore) return;
    auto lists = RoomLists(std::vector<const Room*>{&r}, [](const Room&) { return true; });
    for (auto& [id, l] : links)
      if (l.inLobby && l.appKey == r.appKey)
        for (auto& b : lists) SendTo(l, b);
  }
  // The starting state for a client entering the lobby; UpdateLobbies and SetRemoteRooms send
  // changes after that. Other servers' rooms follow in messages of their own, and none are sent
  // when there are none.
  void SendFullList(Link& l) {
    std::vector<const Room*> listed;
    for (auto& [k, r] : rooms)
      if (r->appKey == l.appKey && r->Listed()) listed.push_back(r.get());
    std::sort(listed.begin(), listed.end(), [](const Room* a, const Room* b) { return a->order < b->order; });
    for (auto& b : RoomLists(listed, [](const Room&) { return false; })) SendTo(l, b);
    if (auto it = remoteRooms.find(l.appKey); it != remoteRooms.end() && !it->second.empty()) {
      std::vector<const RoomInfo*> remote;
      for (auto& [name, info] : it->second) remote.push_back(&info);
      for (auto& b : RoomLists(remote, [](const RoomInfo&) { return false; })) SendTo(l, b);
    }
  }
  // This server's numbers plus the other servers'. The sums are taken in 64 bits and stop at the
  // largest int: 2147483000 + 1000 becomes 2147483647 and does not turn negative.
  LobbyStatistics StatsFor(const std::string& appKey) const {
    LobbyStatistics s = OwnStatsFor(appKey);
    if (auto it = remoteStats.find(appKey); it != remoteStats.end()) {
      auto add = [](int& to, int more) { to = static_cast<int>(std::min<int64_t>(int64_t{to} + more, INT32_MAX)); };
      add(s.rooms, it->second.rooms);
      add(s.playersOnline, it->second.playersOnline);
      add(s.playersInRooms, it->second.playersInRooms);
      add(s.playersInLobby, it->second.playersInLobby);
    }
    return s;
  }
  // Counts hidden rooms too. Closed links that are still being drained, and links that have not
  // finished connecting, are left out of the players.
  LobbyStatistics OwnStatsFor(const std::string& appKey) const {
    LobbyStatistics s;
    for (auto& [k, r] : rooms)
      if (r->appKey == appKey) {
        s.rooms++;
        s.playersInRooms += static_cast<int>(r->members.size());
      }
    for (auto& [id, l] : links)
      if (l.open && l.hello && l.appKey == appKey) {
        s.playersOnline++;
        if (l.inLobby) s.playersInLobby++;
      }
    return s;
  }
  Bytes StatsMessage(const LobbyStatistics& s) {
    return Build(S2C::LobbyStats, [&](Writer& w) {
      w.VarI(s.rooms);
      w.VarI(s.playersOnline);
      w.VarI(s.playersInRooms);
      w.VarI(s.playersInLobby);
    });
  }
  // Sends lobby clients what changed since the last update. Changes are gathered for the interval,
  // so a room altered ten times is sent once, as it is now.
  void UpdateLobbies() {
    std::map<std::string, std::vector<Room*>> dirty;
    for (auto& [k, r] : rooms)
      if (r->listDirty) {
        r->listDirty = false;
        // The mark is cleared even if nobody is in the lobby: a client entering later gets the
        // full list. A hidden room that was hidden before as well is not mentioned at all.
        if (r->Listed() || r->listedBefore) dirty[r->appKey].push_back(r.get());
      }
    std::map<std::string, bool> keys;
    for (auto& [id, l] : links)
      if (l.inLobby) keys[l.appKey] = true;
    for (auto& [appKey, unused] : keys) {
      (void)unused;
      std::vector<Bytes> lists;
      if (auto it = dirty.find(appKey); it != dirty.end()) {
        std::vector<const Room*> v(it->second.begin(), it->second.end());
        std::sort(v.begin(), v.end(), [](const Room* a, const Room* b) { return a->order < b->order; });
        // A dirty room that is no longer listed goes out marked as removed, which is how hiding a
        // room takes it off the clients' lists.
        lists = RoomLists(v, [](const Room& r) { return !r.Listed(); });
      }
      LobbyStatistics s = StatsFor(appKey);
      // An app key seen for the first time compares against zeros.
      auto& last = lastStats[appKey];
      bool statsChanged = s.rooms != last.rooms || s.playersOnline != last.playersOnline ||
                          s.playersInRooms != last.playersInRooms || s.playersInLobby != last.playersInLobby;
      last = s;
      Bytes stats = statsChanged ? StatsMessage(s) : nullptr;
      for (auto& [id, l] : links)
        if (l.inLobby && l.appKey == appKey) {
          for (auto& b : lists) SendTo(l, b);
          if (stats) SendTo(l, stats);
        }
    }
    // Must come after the lists are built, since they are chosen by the value from the previous
    // update.
    for (auto& [k, r] : rooms) r->listedBefore = r->Listed();
  }

  // Random matchmaking's choice: never a room with a password.
  static bool Matches(const Room& room, const MatchmakingFilter& f) {
    if (!room.password.empty()) return false;
    // A property counts for matchmaking only when the room shows it in the lobby. One that is set
    // but not listed is treated as missing, so a filter cannot probe for hidden values.
    auto visible = [&](const std::string& key) -> const NetValue* {
      if (std::find(room.lobbyKeys.begin(), room.lobbyKeys.end(), key) == room.lobbyKeys.end()) return nullptr;
      return room.props.Find(key);
    };
    for (auto& [k, v] : f.expectedProperties) {
      const NetValue* have = visible(k);
      if (!have || !(*have == v)) return false;
    }
    // With a limit of 100 a ping of 99 passes and 100 does not. A limit that is missing, is not an
    // int32 or is zero or less excludes nobody.
    if (!f.pingLimitKey.empty())
      if (const NetValue* limit = visible(f.pingLimitKey))
        if (const int32_t* ms = limit->TryGet<int32_t>(); ms && *ms > 0 && f.ping >= *ms) return false;
    return true;
  }

  // --- requests ---------------------------------------------------------------
  void Malformed(Link& l, uint8_t type) {
    // Counts every such message, although the log line may be held back.
    stats.malformed++;
    NoteFrom(l.notes, "Malformed message (type " + std::to_string(type) + ") from link " + std::to_string(l.id) + " dropped");
  }
  void Fail(Link& l, S2C type, NetError code, const std::string& text) {
    SendTo(l, Build(type, [&](Writer& w) {
      w.VarI(static_cast<int>(code));
      w.Str(text);
    }));
  }
  // Puts the sender's actor number before the untouched original, type byte included. The number
  // comes from the link, so receivers need not rely on anything the message says about its sender.
  // The result is shared by the cache and the packets to all receivers.
  Bytes Relay(int sender, std::span<const uint8_t> original) {
    return Build(S2C::Relay, [&](Writer& w) {
      w.VarI(sender);
      w.Bytes(original);
    });
  }

  // Ends the session but keeps the link, so a new Hello on it is accepted. It can be repeated
  // without effect, and serves a goodbye, a removal by the master and the end of a closed link
  // alike.
  void CloseSession(Link& l) {
    LeaveRoomOf(l);
    l.inLobby = false;
    l.hello = false;
    l.authPending = false;
  }

  // The one way into a connected session, for guests and authenticated users alike. `hello` opens
  // Handle to the other message types.
  void FinishHello(Link& l, std::string userId, std::string accountId = {}) {
    l.hello = true;
    l.authPending = false;
    l.userId = std::move(userId);
    l.accountId = std::move(accountId);
    SendTo(l, Build(S2C::Connected, [&](Writer& w) { w.Str(l.userId); }));
    SendTo(l, Build(S2C::ConnectedToMaster, [&](Writer& w) { w.Str(l.region); }));
  }

  void ApplyAuthAnswers() {
    for (auto& [id, answer] : authInbox->Take()) {
      auto it = links.find(id);
      // Answers come back later, so the link may have closed or been forgotten meanwhile, or have
      // an answer already; such answers are dropped.
      if (it == links.end() || !it->second.open || !it->second.authPending) continue;
      Link& l = it->second;
      // An accepted answer without a user id is handled as a refusal, since members and friends
      // are told apart by that id.
      if (answer.accepted && !answer.userId.empty()) {
        FinishHello(l, std::move(answer.userId), std::move(answer.accountId));
        continue;
      }
      // The link stays open after a refusal, and with this cleared it may try another Hello.
      l.authPending = false;
      Note(LogLevel::Warning, "Link " + std::to_string(l.id) + " refused at connect: " +
                                  (answer.reason.empty() ? std::string("not authenticated") : answer.reason));
      SendTo(l, Build(S2C::Disconnected, [](Writer& w) { w.U8(static_cast<uint8_t>(DisconnectCause::InvalidAuthentication)); }));
    }
  }

  // Entry point for one message from a client. Fields are read through `r`, which remembers a
  // failed read, so a case reads them all and tests `ok()` once before using them. Room traffic
  // falls through to HandleRoom with the reader placed after the type byte.
  void Handle(Link& l, std::span<const uint8_t> msg) {
    stats.messagesIn++;
    stats.bytesIn += msg.size();
    if (msg.size() > settings.maxMessageBytes) {
      NoteFrom(l.notes, "Oversize message (" + std::to_string(msg.size()) + " bytes) from link " +
                            std::to_string(l.id) + " dropped");
      stats.malformed++;
      return;
    }
    Reader r(msg);
    uint8_t type = r.U8();
    if (!r.ok()) return;
    auto t = static_cast<C2S>(type);
    // Before the session is connected only a Hello is considered. The rest is dropped without a
    // note, which covers messages still arriving after a session has ended.
    if (t != C2S::Hello && !l.hello) return;
    switch (t) {
      case C2S::Hello: {
        // Declarators in one declaration are evaluated from left to right, so the order here is
        // the order of the fields in the message.
        std::string version = r.Str(), region = r.Str(), nick = r.Str(), token = r.Str();
        if (!r.ok() || !NameFits(nick) || version.size() > settings.maxNameBytes) return Malformed(l, type);
        // A repeated Hello is ignored, so it cannot change the identity of a running session or
        // start a second authentication.
        if (l.hello || l.authPending) return;
        if (region.empty()) region = settings.defaultRegion;
        // Checked after the default is filled in. "eu-1" passes; "EU" fails for its capitals, as
        // does a name of 17 characters.
        bool regionOk = region.size() <= 16 && std::all_of(region.begin(), region.end(), [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                        });
        if (!regionOk || (settings.onlyDefaultRegion && region != settings.defaultRegion)) {
          SendTo(l, Build(S2C::Disconnected, [](Writer& w) { w.U8(static_cast<uint8_t>(DisconnectCause::InvalidRegion)); }));
          return;
        }
        l.appVersion = version;
        l.region = region;
        // Version and region together separate the clients: "1.2" in "eu" gives "1.2|eu", and
        // rooms, lobbies and statistics are kept per such key.
        l.appKey = version + "|" + region;
        l.nick = nick;
        // Without an authenticator a token is not looked at, and the client becomes a guest. The
        // counter feeds a fresh number into each guest id.
        if (!authenticator || token.empty()) {
          FinishHello(l, GuestUserId(nick, ++guestCounter));
          break;
        }
        // Set before the call, as the answer may come at any time from then on. Even one given at
        // once waits in the inbox until the next Advance.
        l.authPending = true;
        // The callback may outlive both the service and the link, so it holds the inbox weakly and
        // the link by id: an answer after the service is gone goes nowhere.
        std::weak_ptr<AuthInbox<uint32_t>> inbox = authInbox;
        authenticator->Authenticate(token, [inbox, id = l.id](AuthAnswer a) {
          if (auto in = inbox.lock()) in->Put(id, std::move(a));
        });
        break;
      }
      case C2S::Bye: CloseSession(l); break;
      case C2S::TimeRequest: {
        double sent = r.F64();
        if (!r.ok()) return Malformed(l, type);
        // The client's own time goes back unchanged beside the service's, so it can match the
        // reply to its request.
        SendTo(l, Build(S2C::TimeResponse, [&](Writer& w) {
          w.F64(sent);
          w.F64(ServerTime());
        }));
        break;
      }
      case C2S::JoinLobby:
        if (!l.room.empty()) return;
        l.inLobby = true;
        SendTo(l, Build(S2C::JoinedLobby, [](Writer&) {}));
        SendFullList(l);
        // Sent directly, because UpdateLobbies sends statistics only when they change and the
        // newcomer has none yet.
        SendTo(l, StatsMessage(StatsFor(l.appKey)));
        break;
      case C2S::LeaveLobby:
        if (!l.inLobby) return;
        l.inLobby = false;
        SendTo(l, Build(S2C::LeftLobby, [](Writer&) {}));
        break;
      case C2S::CreateRoom: {
        std::string name = r.Str(), nick = r.Str();
        // Limited while still 64 bits wide, so a huge count cannot turn negative in the cast to
        // int.
        int maxPlayers = static_cast<int>(std::min<uint64_t>(r.VarU(), 1000));
        uint8_t f = r.U8();
        NetTable props = r.Table();
        auto lobbyKeys = r.Strings();
        auto masterKeys = r.Strings();
        std::string password = r.Str();
        if (!r.ok()) return Malformed(l, type);
        if (!l.room.empty()) return Fail(l, S2C::CreateFailed, NetError::NotAllowed, "Already in a room");
        // Such a name goes through the same checks as a given one, so it too can be refused if a
        // room already has it.
        if (name.empty()) name = "Room " + std::to_string(++roomCounter);
        if (!NameFits(name)) return Fail(l, S2C::CreateFailed, NetError::InvalidName, "Room name too long");
        if (!NameFits(nick)) return Fail(l, S2C::CreateFailed, NetError::InvalidName, "Nick name too long");
        auto keysFit = [&](const std::vector<std::string>& keys) {
          return keys.size() <= settings.maxListedKeys &&
                 std::all_of(keys.begin(), keys.end(), [&](const std::string& k) { return k.size() <= settings.maxKeyBytes; });
        };
        if (!keysFit(lobbyKeys) || !keysFit(masterKeys))
          return Fail(l, S2C::CreateFailed, NetError::NotAllowed, "Too many or too long listed keys");
        std::string key = Key(l.appKey, name);
        if (rooms.count(key)) return Fail(l, S2C::CreateFailed, NetError::RoomExists, "A room with that name exists");
        auto room = std::make_unique<Room>();
        room->name = name;
        room->appKey = l.appKey;
        room->order = ++roomOrder;
        // With a setting of 20, a request for 0 or 50 gives 20 and a request for 8 gives 8.
        room->maxPlayers = maxPlayers <= 0 || maxPlayers > settings.maxRoomPlayers ? settings.maxRoomPlayers : maxPlayers;
        room->visible = f & 1;
        room->open = f & 2;
        room->cleanup = f & 4;
        room->publishUserId = f & 8;
        room->password = std::move(password);
        room->lobbyKeys = std::move(lobbyKeys);
        room->masterOnlyKeys = std::move(masterKeys);
        {
          // The creator's own entry counts too: weigh the room as it will be.
          Member creator;
          creator.nick = nick;
          creator.userId = l.userId;
          room->members.push_back(creator);
          size_t bytes = 0;
          std::string why = WriteProblem(*room, room->props, 0, props, true, bytes);
          room->members.clear();
          if (!why.empty()) {
            ++stats.refused;
            NoteFrom(l.notes, "Room \"" + name + "\" not created: its properties " + why);
            return Fail(l, S2C::CreateFailed, NetError::NotAllowed, "The room's properties are over the service's limits");
          }
          room->props.Merge(props);
          room->propsBytes = bytes;
        }
        // Moving the unique_ptr does not move the room, so the reference holds after the next
        // line. Only now does the room become known: the failures above leave nothing to undo.
        Room& ref = *room;
        rooms[key] = std::move(room);
        JoinRoomAs(l, ref, nick, true);
        break;
      }
      case C2S::JoinRoom: {
        std::string name = r.Str(), nick = r.Str(), password = r.Str();
        if (!r.ok()) return Malformed(l, type);
        if (!l.room.empty()) return Fail(l, S2C::JoinFailed, NetError::NotAllowed, "Already in a room");
        auto it = rooms.find(Key(l.appKey, name));
        if (it == rooms.end()) return Fail(l, S2C::JoinFailed, NetError::RoomNotFound, "No room named " + name);
        Room& room = *it->second;
        if (!room.open) return Fail(l, S2C::JoinFailed, NetError::RoomClosed, "The room is closed");
        if (static_cast<int>(room.members.size()) >= room.maxPlayers)
          return Fail(l, S2C::JoinFailed, NetError::RoomFull, "The room is full");
        if (!room.password.empty() && password != room.password)
          return Fail(l, S2C::JoinFailed, NetError::WrongPassword, "Wrong room password");
        // Refuses a second member with either the same user id or the same nickname, even when the
        // other one differs.
        if (room.HasMember(l.userId, nick))
          return Fail(l, S2C::JoinFailed, NetError::MemberExists, "A member of that name is in the room");
        if (!NameFits(nick)) return Fail(l, S2C::JoinFailed, NetError::InvalidName, "Nick name too long");
        // There may be a free place and still no room: names and properties must also fit the
        // joined-room message. The client is told the room is full in both cases.
        if (!RoomTakes(room, nick, l.userId)) return Fail(l, S2C::JoinFailed, NetError::RoomFull, "The room is full");
        JoinRoomAs(l, room, nick, false);
        break;
      }
      case C2S::JoinRandom: {
        std::string nick = r.Str();
        MatchmakingFilter filter;
        filter.expectedProperties = r.Table();
        filter.pingLimitKey = r.Str();
        filter.ping = r.I32();
        if (!r.ok()) return Malformed(l, type);
        if (!l.room.empty()) return Fail(l, S2C::JoinRandomFailed, NetError::NotAllowed, "Already in a room");
        if (!NameFits(nick)) return Fail(l, S2C::JoinRandomFailed, NetError::InvalidName, "Nick name too long");
        // Takes the oldest room that fits. Everything that could refuse a direct join is part of
        // the test, so a room that cannot take this client is skipped and does not make the
        // request fail.
        Room* best = nullptr;
        for (auto& [k, room] : rooms)
          if (room->appKey == l.appKey && room->open && room->visible &&
              static_cast<int>(room->members.size()) < room->maxPlayers && (!best || room->order < best->order) &&
              Matches(*room, filter) && !room->HasMember(l.userId, nick) && RoomTakes(*room, nick, l.userId))
            best = room.get();
        if (!best) return Fail(l, S2C::JoinRandomFailed, NetError::NoMatchFound, "No match found");
        JoinRoomAs(l, *best, nick, false);
        break;
      }
      case C2S::LeaveRoom:
        if (l.room.empty()) return;
        LeaveRoomOf(l);
        SendTo(l, Build(S2C::LeftRoom, [](Writer&) {}));
        // The client is back where a finished Hello leaves it, and outside the lobby; it has to
        // ask for the lobby again.
        SendTo(l, Build(S2C::ConnectedToMaster, [&](Writer& w) { w.Str(l.region); }));
        break;
      case C2S::FindFriends: {
        auto ids = r.Strings();
        if (!r.ok() || ids.size() > settings.maxFriendQueries ||
            !std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return NameFits(id); }))
          return Malformed(l, type);
        if (!l.room.empty()) return;
        SendTo(l, Build(S2C::FriendList, [&](Writer& w) {
          w.VarU(ids.size());
          for (auto& id : ids) {
            const Link* found = nullptr;
            // A user id names one client; a nickname only when no user id matches.
            for (auto& [lid, other] : links) {
              // Friends are found across regions but only within the same app version, as the
              // version is compared and not the app key.
              if (!other.open || !other.hello || other.appVersion != l.appVersion) continue;
              if (other.userId == id) {
                found = &other;
                break;
              }
              if (other.nick == id && !found) found = &other;
            }
            w.Str(id);
            bool online = found != nullptr, inRoom = found && !found->room.empty();
            std::string roomName;
            // Cuts the app key off the room's key: "1.2|eu\nArena" becomes "Arena".
            if (inRoom) roomName = found->room.substr(found->room.find('\n') + 1);
            if (!found) {
              // Looked up again at the next heartbeat, found or not, so the answer stays fresh.
              if (remoteFriendIds.size() < 10000) remoteFriendIds.insert(id);
              auto it = remotePresence.find(id);
              // Tests for a prefix. The bar belongs to it, so version "1.2" does not match a user
              // of "1.20|eu".
              if (it != remotePresence.end() && it->second.appKey.rfind(l.appVersion + "|", 0) == 0) {
                online = true;
                inRoom = !it->second.room.empty();
                roomName = it->second.room;
              }
            }
            w.U8(static_cast<uint8_t>((online ? 1 : 0) | (inRoom ? 2 : 0)));
            w.Str(roomName);
          }
        }));
        break;
      }
      default: HandleRoom(l, t, r, msg); break;
    }
  }

  // Why member `me` may not write (or add to) these keys of the target's
  // table (0: the room's); empty when it may.
  static std::string WriteRefusal(const Room& rm, int me, int target, const NetTable* table, const NetTable& keys,
                                  std::string_view verb) {
    // Members may write their own properties and the master may write anyone's. Room properties
    // are open to every member except for the master-only keys. The missing table is tested first,
    // so callers may use the table once this returns an empty string.
    const std::string v(verb);
    if (!table) return "named the missing member " + std::to_string(target);
    const bool master = rm.master == me;
    if (target != 0 && target != me && !master) return "may not " + v + " the properties of member " + std::to_string(target);
    if (target == 0 && !master)
      for (auto& [k, val] : keys)
        if (std::find(rm.masterOnlyKeys.begin(), rm.masterOnlyKeys.end(), k) != rm.masterOnlyKeys.end())
          return "may not " + v + " the master-only room property \"" + k + "\"";
    return {};
  }

  // A refused write or add goes back to its writer: the keys written, with
  // the service's values of them, in as many messages as that takes.
  void SendRefused(Link& l, int target, uint32_t seq, const NetTable& attempted, const NetTable* table) {
    // `table` may be null when the target is missing; the held values then go back as null. The
    // pointers lead into `attempted`, which must stay unchanged until the last message is built.
    std::vector<const NetTable::Entry*> keys;
    for (auto& e : attempted)
      if (e.first.size() <= settings.maxKeyBytes) keys.push_back(&e);  // a longer key names nothing held
    size_t at = 0;
    // Runs at least once, so a refused write without usable keys still gets its answer.
    do {
      NetTable shownKeys, current;
      size_t bytes = 32;
      for (; at < keys.size(); ++at) {
        const auto& [k, v] = *keys[at];
        const NetValue* held = table ? table->Find(k) : nullptr;
        const NetValue cur = held ? *held : NetValue();
        // A value too large to hold goes back as null: the key is what the writer needs.
        const NetValue shown = ValueSize(v) <= settings.maxValueBytes ? v : NetValue();
        // The key counts twice because it is written into both tables.
        const size_t entry = 2 * StrSize(k) + ValueSize(shown) + ValueSize(cur);
        // With a limit of 1000 and entries of 400, the sum goes 32, 432, 832; a third would make
        // 1232, so it starts the next message. The first entry of a message is taken without this
        // test, so the loop always moves on.
        if (!shownKeys.empty() && bytes + entry > settings.maxMessageBytes) break;
        bytes += entry;
        shownKeys.Set(k, shown);
        current.Set(k, cur);
      }
      SendTo(l, Build(S2C::PropertiesRefused, [&](Writer& w) {
        w.VarI(target);
        w.VarU(seq);
        w.Table(shownKeys);
        w.Table(current);
      }));
    } while (at < keys.size());
  }

  // Applies a change within the limits and announces it to every member, the
  // writer included; otherwise the reason it was refused.
  std::string Publish(Room& rm, int target, int writer, uint32_t seq, NetTable& table, size_t& tableBytes,
                      const NetTable& changes) {
    // All or nothing: a single key over a limit refuses the whole change, and neither the table
    // nor its byte count is touched.
    size_t newBytes = 0;
    if (std::string why = WriteProblem(rm, table, tableBytes, changes, target == 0, newBytes); !why.empty())
      return why;
    // The table and `tableBytes` change together; the next write is weighed from that count
    // without measuring the table again.
    table.Merge(changes);
    tableBytes = newBytes;
    // Only keys shown in the lobby make the room due for the next list, so ordinary room traffic
    // does not reach lobby clients.
    if (target == 0)
      for (auto& [k, v] : changes)
        if (std::find(rm.lobbyKeys.begin(), rm.lobbyKeys.end(), k) != rm.lobbyKeys.end()) rm.listDirty = true;
    SendToRoom(rm, Build(S2C::PropertiesChanged, [&](Writer& w) {
      w.VarI(target);
      w.VarI(writer);
      w.VarU(seq);
      w.Table(changes);
    }));
    return {};
  }

  // Handles what needs a room. `msg` is the whole original, which relays pass on, while `r` has
  // already read the type. `self` and other member pointers are good only as long as nobody joins
  // or leaves.
  void HandleRoom(Link& l, C2S t, Reader& r, std::span<const uint8_t> msg) {
    uint8_t type = static_cast<uint8_t>(t);
    Room* room = RoomOf(l);
    if (!room) return;  // a late message of a member who has left
    Room& rm = *room;
    int me = l.actor;
    bool master = rm.master == me;
    Member* self = rm.Find(me);
    // For requests that are well formed but not allowed: counted apart from malformed ones and
    // logged under the member's own throttle.
    auto refuse = [&](const std::string& what) {
      ++stats.refused;
      NoteFrom(self ? self->notes : l.notes,
               "Room \"" + rm.name + "\": member " + std::to_string(me) + " " + what + "; dropped");
    };
    // What the service relays carries a header of its own: the message must leave room for it.
    constexpr size_t kRelayHeader = 8;
    // These types are passed on through Relay, which adds a type byte and the sender's number.
    // Refusing here means SendTo does not have to drop the longer copy later.
    const bool relayed = t == C2S::Rpc || t == C2S::Instantiate || t == C2S::Destroy || t == C2S::Transfer ||
                         t == C2S::Event || t == C2S::Stream;
    if (relayed && msg.size() + kRelayHeader > settings.maxMessageBytes)
      return refuse("sent a message of " + std::to_string(msg.size()) + " bytes, too large to relay");
    switch (t) {
      case C2S::SetProperties: {
        int target = r.I32();
        uint32_t seqNo = static_cast<uint32_t>(r.VarU());
        NetTable& changes = scratchChanges;  // decoded into reused storage
        r.TableInto(changes);
        bool hasExpected = r.Bool();
        // A second table, because the changes and the expected values are needed at the same time.
        // Without expected values it keeps old contents, which are then not read.
        NetTable& expected = scratchExpected;
        if (hasExpected) r.TableInto(expected);
        if (!r.ok()) return Malformed(l, type);
        NetTable* table = nullptr;
        size_t* tableBytes = nullptr;
        if (target == 0) {
          table = &rm.props;
          tableBytes = &rm.propsBytes;
        } else if (Member* m = rm.Find(target)) {
          table = &m->props;
          tableBytes = &m->propsBytes;
        }
        if (std::string why = WriteRefusal(rm, me, target, table, changes, "write"); !why.empty()) {
          refuse(why);
          return SendRefused(l, target, seqNo, changes, table);
        }
        // Compares every expected value before anything is written. If two members both expect 3
        // and write 4, the first succeeds and the second finds 4 and is refused. An expected null
        // means the key must not be there.
        if (hasExpected)
          for (auto& [k, v] : expected) {
            const NetValue* cur = table->Find(k);
            // Not an offence: the caller re-reads and retries.
            if (!(cur ? *cur == v : v.isNull())) return SendRefused(l, target, 0, changes, table);
          }
        if (std::string why = Publish(rm, target, me, seqNo, *table, *tableBytes, changes); !why.empty()) {
          refuse(why);
          return SendRefused(l, target, seqNo, changes, table);
        }
        break;
      }
      case C2S::AddProperties: {
        // The service does the sums, in arrival order: no member's add can
        // overwrite another's, however many race.
        int target = r.I32();
        NetTable& deltas = scratchChanges;
        r.TableInto(deltas);
        if (!r.ok()) return Malformed(l, type);
        Member* owner = target == 0 ? nullptr : rm.Find(target);
        NetTable* table = target == 0 ? &rm.props : owner ? &owner->props : nullptr;
        size_t* tableBytes = target == 0 ? &rm.propsBytes : owner ? &owner->propsBytes : nullptr;
        NetTable& sums = scratchSums;
        // Emptied here because it still holds the sums of the previous add.
        sums.clear();
        std::string why = WriteRefusal(rm, me, target, table, deltas, "add to");
        // The table pointer may be used here only because an empty `why` from WriteRefusal means
        // the target exists.
        if (why.empty()) AddIntegers(*table, deltas, sums, why);
        // What is announced is the sums and not the amounts added. With 10 held, adds of 5 and 3
        // go out as 15 and then 18, so members who receive both end with the service's value.
        if (why.empty()) why = Publish(rm, target, me, 0, *table, *tableBytes, sums);
        if (!why.empty()) {
          refuse(why);
          return SendRefused(l, target, 0, deltas, table);
        }
        break;
      }
      case C2S::SetRoomFlags: {
        uint8_t which = r.U8();
        bool value = r.Bool();
        if (!r.ok()) return Malformed(l, type);
        if (!master) return refuse("may not change the room's flags");
        if (which == 1) rm.open = value;
        else if (which == 2) rm.visible = value;
        else return Malformed(l, type);
        rm.listDirty = true;
        // Carries both flags whichever one changed, so members take over the full state.
        SendToRoom(rm, Build(S2C::RoomFlags, [&](Writer& w) { w.U8(static_cast<uint8_t>((rm.open ? 1 : 0) | (rm.visible ? 2 : 0))); }));
        break;
      }
      case C2S::SetMaster: {
        int actor = r.I32();
        if (!r.ok()) return Malformed(l, type);
        if (!master) return refuse("may not name the master client");
        // Naming a member who has just left, or the present master, is ignored without counting as
        // a refusal.
        if (!rm.Find(actor) || actor == rm.master) return;
        rm.master = actor;
        SendToRoom(rm, Build(S2C::MasterSwitched, [&](Writer& w) { w.VarI(actor); }));
        break;
      }
      case C2S::CloseConnection: {
        int actor = r.I32();
        if (!r.ok()) return Malformed(l, type);
        if (!master) return refuse("may not close another member's connection");
        Member* m = rm.Find(actor);
        // The master cannot remove itself this way. So at least one member remains after
        // CloseSession below, and the room is not erased while `rm` refers to it.
        if (!m || actor == me) return;
        auto it = links.find(m->link);
        if (it == links.end()) return;
        Link& victim = it->second;
        // Queued before the session ends. The link stays open, so the message still arrives.
        SendTo(victim, Build(S2C::Disconnected, [](Writer& w) { w.U8(static_cast<uint8_t>(DisconnectCause::DisconnectByServerLogic)); }));
        CloseSession(victim);
        break;
      }
      case C2S::Rpc: {
        uint8_t target = r.U8();
        int targetActor = r.I32();
        int viewId = r.I32();
        if (!r.ok()) return Malformed(l, type);
        Bytes b = Relay(me, msg);
        constexpr uint8_t kToPlayer = 100;
        if (target == kToPlayer) {
          // A call to a player who is not in the room is dropped without an answer.
          if (Member* m = rm.Find(targetActor)) SendTo(m->link, b);
          return;
        }
        switch (static_cast<RpcTarget>(target)) {
          case RpcTarget::All:
          // Neither of these goes back to the caller. The ViaServer targets below do send it back,
          // so the caller takes its own call in the same order as the others.
          case RpcTarget::Others: SendToRoom(rm, b, me); break;
          case RpcTarget::AllBuffered:
          case RpcTarget::OthersBuffered:
            // Buffered before it is sent: a call that does not fit reaches nobody, so present
            // members do not see one that late joiners would miss.
            if (!Buffer(rm, {CacheEntry::Rpc, me, false, {viewId}, b})) return refuse("buffered a call over the room's buffer");
            SendToRoom(rm, b, me);
            break;
          case RpcTarget::AllViaServer: SendToRoom(rm, b); break;
          case RpcTarget::AllBufferedViaServer:
            if (!Buffer(rm, {CacheEntry::Rpc, me, false, {viewId}, b})) return refuse("buffered a call over the room's buffer");
            SendToRoom(rm, b);
            break;
          case RpcTarget::MasterClient:
            if (Member* m = rm.Find(rm.master)) SendTo(m->link, b);
            break;
          default: return Malformed(l, type);
        }
        break;
      }
      case C2S::Instantiate: {
        bool roomObject = r.Bool();
        std::vector<int> ids = r.Ints();
        if (!r.ok() || ids.empty()) return Malformed(l, type);
        // Each member has its own range of ids, so members can number objects without asking. If
        // kViewIdsPerActor were 1000, actor 3 could use 3001 to 3999; 3000 is excluded by the
        // remainder. Room objects use the range of the master who creates them.
        for (int id : ids)
          if (id / NetworkView::kViewIdsPerActor != me || id % NetworkView::kViewIdsPerActor == 0)
            return refuse("instantiated with view id " + std::to_string(id) + " outside its range");
        if (roomObject && !master) return refuse("may not create room objects");
        Bytes b = Relay(me, msg);
        if (!Buffer(rm, {CacheEntry::Instantiate, me, roomObject, ids, b}))
          return refuse("created an object over the room's buffer");
        // Room objects get owner 0, so Controller gives them to whoever is master at the time.
        for (int id : ids) rm.viewOwner[id] = roomObject ? 0 : me;
        SendToRoom(rm, b, me);
        break;
      }
      case C2S::Destroy: {
        std::vector<int> ids = r.Ints();
        if (!r.ok() || ids.empty()) return Malformed(l, type);
        if (rm.Controller(ids[0]) != me && !master) return refuse("may not destroy view " + std::to_string(ids[0]));
        Unbuffer(rm, [&](const CacheEntry& e) {
          // Earlier scene destructions stay in the cache, since late joiners load the scene with
          // those objects still in it.
          if (e.kind == CacheEntry::SceneDestroy) return false;
          return std::find(ids.begin(), ids.end(), e.viewIds[0]) != ids.end();
        });
        for (int id : ids) rm.viewOwner.erase(id);
        Bytes b = Relay(me, msg);
        // A scene object is part of every member's scene: a late joiner must destroy it too.
        if (ids[0] <= NetworkView::kMaxSceneViewId && !Buffer(rm, {CacheEntry::SceneDestroy, me, false, {ids[0]}, b}))
          return refuse("destroyed a scene object over the room's buffer");
        SendToRoom(rm, b, me);
        break;
      }
      case C2S::RemoveRpcs: {
        int viewId = r.I32();
        if (!r.ok()) return Malformed(l, type);
        if (!master && rm.Controller(viewId) != me) return refuse("may not clear the calls of view " + std::to_string(viewId));
        // Clears only what late joiners would receive. Members are told nothing, as they have had
        // these calls already.
        Unbuffer(rm, [&](const CacheEntry& e) { return e.kind == CacheEntry::Rpc && e.viewIds[0] == viewId; });
        break;
      }
      case C2S::Transfer: {
        int viewId = r.I32();
        int owner = r.I32();
        if (!r.ok()) return Malformed(l, type);
        if (!master && rm.Controller(viewId) != me) return refuse("may not transfer view " + std::to_string(viewId));
        Bytes b = Relay(me, msg);
        // Late joiners need only the last owner, so however often a view changes hands, the cache
        // holds one transfer for it.
        Unbuffer(rm, [&](const CacheEntry& e) { return e.kind == CacheEntry::Transfer && e.viewIds[0] == viewId; });
        if (!Buffer(rm, {CacheEntry::Transfer, me, false, {viewId}, b})) return refuse("transferred a view over the room's buffer");
        rm.viewOwner[viewId] = owner;
        SendToRoom(rm, b, me);
        break;
      }
      case C2S::Event: {
        // Read only to get past it; receivers find it in the relayed original.
        r.U8();
        bool reliable = r.Bool();
        auto group = static_cast<ReceiverGroup>(r.U8());
        std::vector<int> targets = r.Ints();
        if (!r.ok()) return Malformed(l, type);
        Bytes b = Relay(me, msg);
        // A list of targets takes precedence over the group, and targets who are not in the room
        // are skipped. Events are not cached, so late joiners do not get them.
        if (!targets.empty()) {
          for (int a : targets)
            if (Member* m = rm.Find(a)) SendTo(m->link, b, reliable);
        } else if (group == ReceiverGroup::All) {
          SendToRoom(rm, b, 0, reliable);
        } else if (group == ReceiverGroup::MasterClient) {
          if (Member* m = rm.Find(rm.master)) SendTo(m->link, b, reliable);
        } else {
          SendToRoom(rm, b, me, reliable);
        }
        break;
      }
      // Sent unreliably and not cached, so a lost update is not repeated.
      case C2S::Stream: SendToRoom(rm, Relay(me, msg), me, false); break;
      default: Malformed(l, type); break;
    }
  }
};

NetworkCloud::NetworkCloud(Simulation& sim, NetworkCloudSettings settings)
    : impl_(std::make_unique<Impl>(sim, std::move(settings))) {
  sim.AddService(*this);
}

NetworkCloud::~NetworkCloud() {
  // Clients that outlive the service must not reach it any more.
  for (auto& [id, l] : impl_->links)
    if (l.endpoint) l.endpoint->OnConnectorGone(*this);
}

NetworkClient& NetworkCloud::Attach(Device& device) {
  NetworkClient& c = NetworkClient::Of(device);
  c.SetConnector(this);
  return c;
}

void NetworkCloud::SetAuthenticator(ServiceAuthenticator* authenticator) { impl_->authenticator = authenticator; }

void NetworkCloud::SetDefaultLinkConditions(const LinkConditions& c) { impl_->defaults = c; }
// Keyed by the endpoint base of the client, because that is the pointer Open stores. Conditions
// can therefore be set before the client opens a link.
void NetworkCloud::SetLinkConditions(const NetworkClient& client, const LinkConditions& c) {
  impl_->conditions[static_cast<const NetworkEndpoint*>(&client)] = c;
}

double NetworkCloud::serverTime() const { return impl_->ServerTime(); }
size_t NetworkCloud::roomCount() const { return impl_->rooms.size(); }
// The same rooms and properties a lobby client sees, over all app keys: hidden rooms are left out
// and only listed keys are copied.
std::vector<ListedRoom> NetworkCloud::ListedRooms() const {
  std::vector<const Room*> listed;
  for (auto& [k, r] : impl_->rooms)
    if (r->Listed()) listed.push_back(r.get());
  std::sort(listed.begin(), listed.end(), [](const Room* a, const Room* b) { return a->order < b->order; });
  std::vector<ListedRoom> out;
  out.reserve(listed.size());
  for (const Room* r : listed) {
    ListedRoom& e = out.emplace_back();
    e.appKey = r->appKey;
    e.info.name = r->name;
    e.info.isOpen = r->open;
    e.info.isVisible = r->visible;
    e.info.maxPlayers = r->maxPlayers;
    e.info.playerCount = static_cast<int>(r->members.size());
    for (auto& k : r->lobbyKeys)
      if (const NetValue* v = r->props.Find(k)) e.info.customProperties.Set(k, *v);
  }
  return out;
}

// Unlike ListedRooms this includes hidden rooms, full properties and user ids, even where the room
// does not publish them to its members.
std::vector<HostedRoom> NetworkCloud::HostedRooms() const {
  std::vector<HostedRoom> out;
  out.reserve(impl_->rooms.size());
  for (auto& [k, r] : impl_->rooms) {
    HostedRoom& h = out.emplace_back();
    h.appKey = r->appKey;
    h.name = r->name;
    h.props = r->props;
    h.members.reserve(r->members.size());
    for (const Member& m : r->members) h.members.push_back({m.actor, m.userId, m.accountId, m.joinedAt, m.props});
  }
  return out;
}

// Replaces the known rooms of one app key with a full new set and sends lobby clients the
// difference. If A and B were known and the new set has B with one more player and C, then B and C
// go out as changes and A as removed.
void NetworkCloud::SetRemoteRooms(const std::string& appKey, std::vector<RoomInfo> rooms) {
  Impl& s = *impl_;
  std::map<std::string, RoomInfo> next;
  for (RoomInfo& r : rooms) {
    // A name that this server hosts itself is skipped, so clients do not get two rooms under one
    // name. If the same name comes twice, the first one stays, as emplace does not replace.
    if (r.name.empty() || !s.NameFits(r.name) || s.rooms.count(Impl::Key(appKey, r.name))) continue;
    r.removedFromList = false;
    next.emplace(r.name, std::move(r));
  }
  auto& prev = s.remoteRooms[appKey];
  // Changed or new, then gone.
  std::vector<const RoomInfo*> changed;
  // Copies, so the removal messages do not depend on the old map.
  std::vector<RoomInfo> gone;
  for (auto& [name, info] : next) {
    auto it = prev.find(name);
    if (it == prev.end() || it->second.isOpen != info.isOpen || it->second.isVisible != info.isVisible ||
        it->second.maxPlayers != info.maxPlayers || it->second.playerCount != info.playerCount ||
        it->second.serverAddress != info.serverAddress || !(it->second.customProperties == info.customProperties))
      changed.push_back(&info);
  }
  // A name this server took meanwhile is its own room's in the lists now.
  for (auto& [name, info] : prev)
    if (!next.count(name) && !s.rooms.count(Impl::Key(appKey, name))) gone.push_back(info);
  std::vector<Bytes> lists;
  if (!changed.empty()) lists = s.RoomLists(changed, [](const RoomInfo&) { return false; });
  if (!gone.empty()) {
    std::vector<const RoomInfo*> g;
    for (auto& r : gone) g.push_back(&r);
    for (auto& b : s.RoomLists(g, [](const RoomInfo&) { return true; })) lists.push_back(b);
  }
  for (auto& [id, l] : s.links)
    if (l.inLobby && l.appKey == appKey)
      for (auto& b : lists) s.SendTo(l, b);
  // Last, since the comparison above needs the old set and `changed` points into the new one.
  prev = std::move(next);
}

void NetworkCloud::SetRemotePresence(std::vector<OnlineUser> users) {
  impl_->remotePresence.clear();
  // The index reads the user id before the assignment moves the user away. If an id comes twice,
  // the later one counts.
  for (OnlineUser& u : users) impl_->remotePresence[u.userId] = std::move(u);
}

// Hands over the ids asked for since the last call and starts anew. An id comes up again when a
// client asks for it again and it is still not found here.
std::vector<std::string> NetworkCloud::TakeRemoteFriendIds() {
  std::vector<std::string> out(impl_->remoteFriendIds.begin(), impl_->remoteFriendIds.end());
  impl_->remoteFriendIds.clear();
  return out;
}

// Only this server's numbers. Were the remote ones included, servers adding up each other's
// figures would count players more than once.
std::map<std::string, LobbyStatistics> NetworkCloud::OwnStatistics() const {
  std::map<std::string, LobbyStatistics> out;
  // Only creates the entries, so that an app key with rooms or connected clients appears once; the
  // numbers are filled in afterwards.
  for (auto& [k, r] : impl_->rooms) out[r->appKey];
  for (auto& [id, l] : impl_->links)
    if (l.open && l.hello) out[l.appKey];
  for (auto& [appKey, s] : out) s = impl_->OwnStatsFor(appKey);
  return out;
}

void NetworkCloud::SetRemoteStatistics(const std::string& appKey, const LobbyStatistics& others) {
  // Negative counts become zero, so StatsFor only has to guard its sums at the upper end.
  auto clamp = [](int v) { return std::max(0, v); };
  impl_->remoteStats[appKey] = LobbyStatistics{clamp(others.rooms), clamp(others.playersOnline),
                                               clamp(others.playersInRooms), clamp(others.playersInLobby)};
}

std::vector<std::string> NetworkCloud::LobbyAppKeys() const {
  std::set<std::string> keys;
  for (auto& [id, l] : impl_->links)
    if (l.open && l.inLobby) keys.insert(l.appKey);
  return {keys.begin(), keys.end()};
}

std::vector<OnlineUser> NetworkCloud::OnlineUsers() const {
  std::vector<OnlineUser> out;
  for (auto& [id, l] : impl_->links) {
    if (!l.open || !l.hello) continue;
    const Room* r = nullptr;
    // Outside a room `l.room` is empty, which matches no key, because each key contains the
    // newline put in by Key.
    if (auto it = impl_->rooms.find(l.room); it != impl_->rooms.end()) r = it->second.get();
    out.push_back({l.userId, l.appKey, r ? r->name : std::string()});
  }
  return out;
}

size_t NetworkCloud::connectedCount() const {
  size_t n = 0;
  for (auto& [id, l] : impl_->links)
    if (l.open && l.hello) ++n;
  return n;
}
Log& NetworkCloud::log() { return impl_->log; }
const NetworkCloud::Stats& NetworkCloud::stats() const { return impl_->stats; }

// Creates the link only; the session begins with the client's Hello. The endpoint is kept by
// pointer until Close, so it must not go away before that.
uint32_t NetworkCloud::Open(NetworkEndpoint& endpoint) {
  Link l;
  l.id = impl_->nextLink++;
  l.endpoint = &endpoint;
  // With nothing under way yet, both directions start at the present time.
  l.lastUpDue = l.lastDownDue = impl_->now;
  impl_->links[l.id] = l;
  return l.id;
}

// Queues a client's message. Handling happens in Advance even without latency, so a sender is not
// called back from inside Send. The bytes are copied because the caller's span need not last until
// then.
void NetworkCloud::Send(uint32_t link, std::span<const uint8_t> message, bool reliable) {
  auto it = impl_->links.find(link);
  if (it == impl_->links.end() || !it->second.open) return;
  Link& l = it->second;
  const LinkConditions& c = impl_->Conditions(l);
  if (!reliable && c.loss > 0 && impl_->rng.value() < c.loss) {
    impl_->stats.lost++;
    return;
  }
  double due = std::max(impl_->now + impl_->Delay(c), l.lastUpDue);
  l.lastUpDue = due;
  impl_->packets.push({due, ++impl_->seq, link, true, reliable, impl_->Copy(message)});
}

void NetworkCloud::Close(uint32_t link) {
  auto it = impl_->links.find(link);
  if (it == impl_->links.end()) return;
  // A closing client's messages already on their way still count (its
  // goodbye is among them); the session ends when they are processed.
  it->second.endpoint = nullptr;
  it->second.open = false;
}

// Brings the service to `now`. The time is set first, since due times, throttles and the service's
// clock are taken from it, and authentication answers come before packets, so a client accepted
// now can have its next messages handled in the same call.
void NetworkCloud::Advance(double now) {
  Impl& s = *impl_;
  s.now = now;
  s.ApplyAuthAnswers();
  // Handling a packet can queue more. Without latency a reply is already due and is delivered in
  // this same loop.
  while (!s.packets.empty() && s.packets.top().due <= now) {
    // Copied out before the pop, which destroys the original. The copy also keeps the message's
    // buffer from going back to the pool while a handler reads it.
    Packet p = s.packets.top();
    s.packets.pop();
    auto it = s.links.find(p.link);
    if (it == s.links.end()) continue;
    Link& l = it->second;
    if (p.up) {
      s.Handle(l, *p.bytes);
      if (!l.open && s.packets.empty()) {}
    } else if (l.open && l.endpoint) {
      l.endpoint->OnServiceMessage(*p.bytes, p.reliable);
    }
  }
  // Closed links whose traffic is all processed: end their session and forget them.
  for (auto it = s.links.begin(); it != s.links.end();) {
    Link& l = it->second;
    // `lastUpDue` is the latest due time of the link's upward packets, so once it has passed they
    // have gone through the loop above. Links closed with messages still under way wait for a
    // later call.
    if (!l.open && l.lastUpDue <= now) {
      // Before the erase, as it reads the link to leave the room. Messages it queues for the
      // others go out at the next Advance.
      s.CloseSession(l);
      it = s.links.erase(it);
    } else {
      ++it;
    }
  }
  if (now >= s.nextListUpdate) {
    // Counted from now and not from the time that was missed, so a long step gives one update and
    // not several in a row.
    s.nextListUpdate = now + s.settings.roomListInterval;
    s.UpdateLobbies();
  }
}

}  // namespace Kelt
