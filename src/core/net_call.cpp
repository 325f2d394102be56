/*
 * Turns the untyped arguments or payload table of a network message into checked values. A handler
 * runs a sender check, which fills sender_, then reads its values and finally asks Decoded. The
 * typed reads fetch through Next, by position or by key, and report trouble through Fail. A failed
 * read is logged only by Decoded, while a failed sender check logs at once through Reject.
 */
#include "core/net_call.h"

#include "core/team_wire.h"
#include "core/text_format.h"
#include "platform/engine/log.h"

#include <cmath>

namespace Kelt {

NetCall::NetCall(std::string_view what, NetArgs args, const NetMessageInfo& info)
    : what_(what), args_(args), senderActor_(info.senderActor), view_(info.view) {}

// keyed_ is set even for a null table, so reads fail by name instead of falling back to the empty
// argument list.
NetCall::NetCall(std::string_view what, const NetTable* payload, int senderActor)
    : what_(what), table_(payload), keyed_(true), senderActor_(senderActor) {}

void NetCall::Reject(std::string_view why) {
  Debug::LogWarning(std::string(what_) + " " + std::string(why) + " ignored");
}

// Keeps the member once found. A failed look-up is not kept, so a second check would search and
// log again. Actor number 0 counts as no sender.
bool NetCall::FindSender() {
  if (sender_) return true;
  NetworkClient& c = NetworkClient::Current();
  sender_ = c.inRoom() && senderActor_ != 0 ? c.FindPlayer(senderActor_) : nullptr;
  if (!sender_) Reject("from a sender outside the room");
  return sender_ != nullptr;
}

// False until a sender check has filled sender_. Members are compared by actor number, not by
// pointer.
bool NetCall::senderIsMaster() const {
  const NetPlayer* m = NetworkClient::Current().masterClient();
  return sender_ && m && m->actorNumber == sender_->actorNumber;
}

bool NetCall::FromMember() { return FindSender(); }

bool NetCall::FromMaster() {
  if (!FindSender()) return false;
  if (senderIsMaster()) return true;
  Reject("from a member that is not the master client");
  return false;
}

bool NetCall::FromViewController() {
  if (!FindSender()) return false;
  // An event carries no view, so this check rejects it.
  if (view_ && view_->controllerActorNr() == sender_->actorNumber) return true;
  Reject("from a member that does not control the view");
  return false;
}

bool NetCall::Allow(bool allowed) {
  if (!FindSender()) return false;
  if (allowed) return true;
  Reject("from " + Text::SafePeerText(sender_->nickName, Text::kMaxPeerName) + ", who may not send it,");
  return false;
}

// The comparison runs before Allow can look the sender up, so an earlier check such as FromMember
// must already have set sender_.
bool NetCall::FromMemberNamed(std::string_view nickName) {
  return Allow(sender_ && sender_->nickName == nickName);
}

// Next fails a missing value and its caller then fails it again; keeping the first name makes that
// harmless and stops later reads from hiding the original cause.
void NetCall::Fail(std::string_view name) {
  if (failedAny_) return;
  failedAny_ = true;
  failed_ = name;
}

const NetValue* NetCall::Next(std::string_view name) {
  if (failedAny_) return nullptr;
  const NetValue* v = nullptr;
  if (keyed_) v = table_ ? table_->Find(name) : nullptr;
  else if (next_ < args_.size()) v = &args_[next_++];
  if (!v) Fail(name);
  return v;
}

int32_t NetCall::Int(std::string_view name, int32_t min, int32_t max) {
  const NetValue* v = Next(name);
  const int32_t* i = v ? v->TryGet<int32_t>() : nullptr;
  if (!i || *i < min || *i > max) return Fail(name), 0;
  return *i;
}

std::vector<int32_t> NetCall::Ints(std::string_view name, size_t count, int32_t min, int32_t max) {
  const NetValue* v = Next(name);
  const std::vector<int32_t>* a = v ? v->TryGet<std::vector<int32_t>>() : nullptr;
  // The fallback still has count elements, so indexing it before Decoded stays in range.
  if (!a || a->size() != count) return Fail(name), std::vector<int32_t>(count, 0);
  for (int32_t i : *a)
    if (i < min || i > max) return Fail(name), std::vector<int32_t>(count, 0);
  return *a;
}

uint8_t NetCall::Byte(std::string_view name, uint8_t min, uint8_t max) {
  const NetValue* v = Next(name);
  const uint8_t* b = v ? v->TryGet<uint8_t>() : nullptr;
  if (!b || *b < min || *b > max) return Fail(name), uint8_t{0};
  return *b;
}

float NetCall::Float(std::string_view name, float min, float max) {
  const NetValue* v = Next(name);
  const float* f = v ? v->TryGet<float>() : nullptr;
  // NaN compares false against both bounds, so only the isfinite test stops it.
  if (!f || !std::isfinite(*f) || *f < min || *f > max) return Fail(name), 0.f;
  return *f;
}

Vector3 NetCall::Vec3(std::string_view name, float maxAbs) {
  const NetValue* v = Next(name);
  const Vector3* p = v ? v->TryGet<Vector3>() : nullptr;
  if (!p) return Fail(name), Vector3(0.f);
  for (float c : {p->x, p->y, p->z})
    if (!std::isfinite(c) || std::fabs(c) > maxAbs) return Fail(name), Vector3(0.f);
  return *p;
}

bool NetCall::Bool(std::string_view name) {
  const NetValue* v = Next(name);
  const bool* b = v ? v->TryGet<bool>() : nullptr;
  if (!b) return Fail(name), false;
  return *b;
}

std::string NetCall::Text(std::string_view name, size_t maxBytes) {
  const NetValue* v = Next(name);
  const std::string* s = v ? v->TryGet<std::string>() : nullptr;
  if (!s || s->size() > maxBytes) return Fail(name), std::string();
  return *s;
}

Team NetCall::TeamValue(std::string_view name) {
  auto t = TeamWire::FromValue(Next(name));
  if (!t) return Fail(name), Team::None;
  return *t;
}

Quaternion NetCall::Quat(std::string_view name) {
  const NetValue* v = Next(name);
  const Quaternion* q = v ? v->TryGet<Quaternion>() : nullptr;
  if (!q) return Fail(name), Quaternion(1.f, 0.f, 0.f, 0.f);
  for (float c : {q->x, q->y, q->z, q->w})
    if (!std::isfinite(c)) return Fail(name), Quaternion(1.f, 0.f, 0.f, 0.f);
  // A length near zero cannot be divided by and fails. Components (0, 3, 0, 4) have length 5 and
  // come back as (0, 0.6, 0, 0.8).
  const float len = glm::length(*q);
  if (!(len > 1e-6f)) return Fail(name), Quaternion(1.f, 0.f, 0.f, 0.f);
  return *q / len;
}

int32_t NetCall::MemberActor(std::string_view name) {
  const NetValue* v = Next(name);
  const NetMember* m = v ? v->TryGet<NetMember>() : nullptr;
  if (!m) return Fail(name), 0;
  return m->actorNumber;
}

bool NetCall::Decoded() {
  // Two reads of a three-value list leave next_ at 2, which fails here. Surplus table keys go
  // unnoticed, and a null table passes if nothing was read from it.
  if (!failedAny_ && !keyed_ && next_ < args_.size()) Fail("argument list");
  if (!failedAny_) return true;
  if (keyed_ && !table_) Reject("without a payload table");
  else Reject("with an invalid " + std::string(failed_));
  return false;
}

}  // namespace Kelt
