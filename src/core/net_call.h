#pragma once
// The checks that open every networked handler (a remote call or a custom
// event), always in this order:
//   1. the sender is a member of the room;
//   2. it may send this: the master client, the member that controls the
//      call's view, or a member the message names (a rule that reads a
//      name from the arguments runs after them, through Allow);
//   3. the arguments decode with their types and ranges.
// A failing check logs one warning naming the message and what failed; the
// handler then returns. Once the checks pass the handler trusts what it read.
//
//   void qn_GameManager::RpcMatchState(NetArgs args, const NetMessageInfo& info) {
//     NetCall call("RPCMatchState", args, info);
//     if (!call.FromMaster()) return;
//     const MatchState state = call.Enum<MatchState>("state");
//     if (!call.Decoded()) return;
//     GameMatchState = state;
//   }
//
// A call's arguments are read in order (the name is only for the log line;
// an argument list longer than what was read is invalid); an event's payload
// table is read by key (the name is the key). A failed read answers a
// default value and every later read fails too, so a handler reads all its
// arguments and asks Decoded() once.

#include "core/enums.h"
#include "platform/engine/math.h"
#include "platform/net/network.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

class NetCall {
 public:
  // `what` names the message in log lines; it must outlive the NetCall (a literal).
  NetCall(std::string_view what, NetArgs args, const NetMessageInfo& info);
  // An event: the payload table (null when the event carried none) and the
  // sender the service names.
  NetCall(std::string_view what, const NetTable* payload, int senderActor);

  // 1 and 2. Each checks that the sender is in the room first.
  bool FromMember();
  bool FromMaster();
  // The member that drives the call's view (its owner, or the master for a
  // room object or a departed owner's view).
  bool FromViewController();
  // A rule of the handler's own, after the arguments: false logs that the
  // sender may not send this.
  bool Allow(bool allowed);
  bool FromMemberNamed(std::string_view nickName);
  // The sender, once one of the checks above found it in the room.
  const NetPlayer* sender() const { return sender_; }
  bool senderIsMaster() const;

  // 3. Typed reads with their ranges.
  int32_t Int(std::string_view name, int32_t min, int32_t max);
  // A byte value inside [min, max].
  uint8_t Byte(std::string_view name, uint8_t min, uint8_t max);
  // An int array of exactly `count` values, each inside [min, max].
  std::vector<int32_t> Ints(std::string_view name, size_t count, int32_t min, int32_t max);
  // Finite, inside [min, max].
  float Float(std::string_view name, float min, float max);
  // Each component finite and within [-maxAbs, maxAbs].
  Vector3 Vec3(std::string_view name, float maxAbs);
  bool Bool(std::string_view name);
  // At most maxBytes long. Texts shown to players still go through
  // Text::SafePeerText, which caps and escapes them.
  std::string Text(std::string_view name, size_t maxBytes = std::numeric_limits<size_t>::max());
  // An enumeration sent as its integer value.
  template <class E>
  E Enum(std::string_view name) {
    const NetValue* v = Next(name);
    const int32_t* i = v ? v->TryGet<int32_t>() : nullptr;
    auto e = i ? EnumFromInt<E>(*i) : std::nullopt;
    if (!e) return Fail(name), E{};
    return *e;
  }
  // A team as it travels outside the "Team" property (TeamWire).
  Team TeamValue(std::string_view name);
  // A rotation: finite components, not the zero quaternion; answered normalised.
  Quaternion Quat(std::string_view name);
  // A room member sent as a value: its actor number (the member may have left).
  int32_t MemberActor(std::string_view name);
  // Every read succeeded and nothing was left over; otherwise logs the
  // first argument that failed.
  bool Decoded();

 private:
  const NetValue* Next(std::string_view name);
  void Fail(std::string_view name);
  bool FindSender();
  void Reject(std::string_view why);

  std::string_view what_;
  NetArgs args_;
  const NetTable* table_ = nullptr;
  bool keyed_ = false;
  size_t next_ = 0;
  int senderActor_ = 0;
  NetworkView* view_ = nullptr;
  const NetPlayer* sender_ = nullptr;
  std::string_view failed_;
  bool failedAny_ = false;
};

}  // namespace Kelt
