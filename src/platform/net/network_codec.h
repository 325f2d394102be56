#pragma once
// Binary encoding of the networking service's messages (shared by the
// client and the in-process service; a socket transport sends these bytes
// as they are). Integers are variable-length (zigzag for signed), floats
// little-endian IEEE, strings and arrays length-prefixed. The reader never
// reads past its input: any inconsistency sets a failure flag and every
// later read answers zero, so a caller checks ok() once at the end.

#include "platform/net/network_value.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt::netcodec {

// Client to service.
enum class C2S : uint8_t {
  Hello = 1,
  Bye,
  TimeRequest,
  JoinLobby,
  LeaveLobby,
  CreateRoom,
  JoinRoom,
  JoinRandom,
  LeaveRoom,
  FindFriends,
  SetProperties,
  SetRoomFlags,
  SetMaster,
  CloseConnection,
  Rpc,
  Instantiate,
  Destroy,
  RemoveRpcs,
  Transfer,
  Event,
  Stream,
  AddProperties,  // integer adds the service applies in arrival order
};

// Service to client.
enum class S2C : uint8_t {
  Connected = 1,
  ConnectedToMaster,
  Disconnected,
  TimeResponse,
  JoinedLobby,
  LeftLobby,
  RoomList,
  LobbyStats,
  JoinedRoom,
  CreateFailed,
  JoinFailed,
  JoinRandomFailed,
  LeftRoom,
  FriendList,
  PropertiesRefused,
  // Room traffic from here on (held while the message queue is off).
  PlayerEntered = 64,
  PlayerLeft,
  MasterSwitched,
  PropertiesChanged,
  RoomFlags,
  DestroyPlayerObjects,
  Relay,  // sender actor, then a client's Rpc/Instantiate/Destroy/Transfer/Event/Stream message as sent
};
inline bool IsRoomTraffic(uint8_t type) { return type >= static_cast<uint8_t>(S2C::PlayerEntered); }

constexpr int kMaxDepth = 8;

// Message buffers are pooled. Each starts with room for a usual message and
// grows by doubling, so a pool settles at the traffic's largest message
// after a few steps instead of reallocating whenever a message is a byte
// longer than the buffer it lands in (stream sequence numbers grow).
constexpr size_t kMessageBufferStart = 256;  // bytes
inline std::vector<uint8_t> NewMessageBuffer() {
  std::vector<uint8_t> b;
  b.reserve(kMessageBufferStart);
  return b;
}
inline void AssignMessage(std::vector<uint8_t>& b, std::span<const uint8_t> message) {
  if (b.capacity() < message.size()) b.reserve(std::max(message.size(), 2 * b.capacity()));
  b.assign(message.begin(), message.end());
}

// The bytes a Writer writes for each, without writing them.
constexpr size_t VarUSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}
constexpr size_t VarISize(int64_t v) { return VarUSize((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
constexpr size_t StrSize(std::string_view s) { return VarUSize(s.size()) + s.size(); }
size_t ValueSize(const NetValue& v);
size_t TableSize(const NetTable& t);

class Writer {
 public:
  explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
  void U8(uint8_t v) { out_.push_back(v); }
  void VarU(uint64_t v) {
    while (v >= 0x80) {
      out_.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(v));
  }
  void VarI(int64_t v) { VarU((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
  void F32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    for (int i = 0; i < 4; ++i) out_.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  void F64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    for (int i = 0; i < 8; ++i) out_.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  void Bool(bool b) { U8(b ? 1 : 0); }
  void Str(std::string_view s) {
    VarU(s.size());
    out_.insert(out_.end(), s.begin(), s.end());
  }
  void Vec3(const Vector3& v) { F32(v.x); F32(v.y); F32(v.z); }
  void Quat(const Quaternion& q) { F32(q.x); F32(q.y); F32(q.z); F32(q.w); }
  void Value(const NetValue& v);
  void Table(const NetTable& t);
  void Strings(const std::vector<std::string>& v) {
    VarU(v.size());
    for (auto& s : v) Str(s);
  }
  void Ints(const std::vector<int>& v) {
    VarU(v.size());
    for (int i : v) VarI(i);
  }
  void Bytes(std::span<const uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
  std::vector<uint8_t>& out() { return out_; }

 private:
  std::vector<uint8_t>& out_;
};

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ >= in_.size(); }
  size_t remaining() const { return ok_ ? in_.size() - pos_ : 0; }
  size_t position() const { return pos_; }
  std::span<const uint8_t> rest() const { return ok_ ? in_.subspan(pos_) : std::span<const uint8_t>(); }
  void Fail() { ok_ = false; pos_ = in_.size(); }

  uint8_t U8() {
    if (pos_ >= in_.size()) { Fail(); return 0; }
    return in_[pos_++];
  }
  uint64_t VarU() {
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      uint8_t b = U8();
      if (!ok_) return 0;
      v |= static_cast<uint64_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return v;
    }
    Fail();
    return 0;
  }
  int64_t VarI() {
    uint64_t u = VarU();
    return static_cast<int64_t>((u >> 1) ^ (~(u & 1) + 1));
  }
  int32_t I32() {
    int64_t v = VarI();
    if (v < INT32_MIN || v > INT32_MAX) { Fail(); return 0; }
    return static_cast<int32_t>(v);
  }
  // A count of items, each at least `minItemBytes` long: bounded by the input.
  size_t Count(size_t minItemBytes = 1) {
    uint64_t n = VarU();
    if (minItemBytes && n > remaining() / minItemBytes) { Fail(); return 0; }
    return static_cast<size_t>(n);
  }
  float F32() {
    if (remaining() < 4) { Fail(); return 0.f; }
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in_[pos_++]) << (8 * i);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }
  double F64() {
    if (remaining() < 8) { Fail(); return 0.0; }
    uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<uint64_t>(in_[pos_++]) << (8 * i);
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  bool Bool() { return U8() != 0; }
  std::string Str() { return std::string(StrView()); }
  // A string read in place: valid while the message's buffer is.
  std::string_view StrView() {
    size_t n = Count(1);
    if (!ok_) return {};
    std::string_view s(reinterpret_cast<const char*>(in_.data() + pos_), n);
    pos_ += n;
    return s;
  }
  Vector3 Vec3() {
    Vector3 v;
    v.x = F32();
    v.y = F32();
    v.z = F32();
    return v;
  }
  Quaternion Quat() {
    Quaternion q;
    q.x = F32();
    q.y = F32();
    q.z = F32();
    q.w = F32();
    return q;
  }
  NetValue Value(int depth = 0);
  // Decodes into `out`, reusing the storage it holds (string and array
  // capacity, and a table no other value shares), so a receiver that
  // decodes into the same values message after message allocates nothing
  // once they have grown to the traffic's shape.
  bool Value(NetValue& out, int depth = 0);
  NetTable Table(int depth = 0);
  // As Table, into `t`'s storage (its entries' keys and values reused in place).
  bool TableInto(NetTable& t, int depth = 0);
  // Reads past a list of integers (as Ints writes it) without keeping it.
  void SkipInts() {
    size_t n = Count(1);
    for (size_t i = 0; i < n && ok_; ++i) I32();
  }
  std::vector<std::string> Strings() {
    std::vector<std::string> v(Count(1));
    for (auto& s : v) s = Str();
    return v;
  }
  std::vector<int> Ints() {
    std::vector<int> v(Count(1));
    for (int& i : v) i = I32();
    return v;
  }

 private:
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace Kelt::netcodec
