/*
 * Sends an owner's position and yaw through a stream and moves a remote copy towards what arrives.
 * Write runs at the owner and Read at the copy, and both must handle the same items in the same
 * order. Read just stores the newest target; the Update methods change no state and turn it into
 * the next pose each frame.
 */
#include "platform/net/network_transform.h"

#include <algorithm>
#include <cmath>

namespace Kelt {

namespace {
bool Finite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The share of a gap closed over dt at `speed` per second: frame-rate
// independent, so a copy follows alike at 30 and 144 frames a second.
float Closing(float speed, float dt) { return 1.f - std::exp(-std::max(0.f, speed) * std::max(0.f, dt)); }
}  // namespace

void NetPositionControl::Write(NetStream& stream, const Vector3& p, double sentTime) {
  stream.SendNext(p);
  if (model_.smoothing != PoseSmoothing::Extrapolate) return;
  Vector3 v{0.f};
  const double dt = sentTime - lastWriteTime_;
  // The velocity stays zero on the first write (the stored time starts at -1) and when two sends
  // lie 0.1 ms or less apart, where the quotient would explode.
  if (lastWriteTime_ >= 0.0 && dt > 1e-4) v = (p - lastWritten_) / static_cast<float>(dt);
  lastWritten_ = p;
  lastWriteTime_ = sentTime;
  stream.SendNext(v);
}

bool NetPositionControl::Read(NetStream& stream, double sentTime) {
  Vector3 p;
  if (!stream.Receive(p)) return false;
  Vector3 v{0.f};
  if (model_.smoothing == PoseSmoothing::Extrapolate && !stream.Receive(v)) return false;
  // Both items are consumed by now, so whatever follows in the stream is still read from its
  // proper place.
  if (!Finite(p) || !Finite(v)) return true;  // refused; the read goes on
  position_ = p;
  velocity_ = v;
  sentTime_ = sentTime;
  received_ = true;
  return true;
}

Vector3 NetPositionControl::UpdatePosition(const Vector3& current, float dt, double now) const {
  if (!received_) return current;
  Vector3 target = position_;
  if (model_.smoothing == PoseSmoothing::Extrapolate) {
    // Sent at 10.0 and seen at 10.4, the default cap gives 0.25 s; a clock still behind the send
    // time gives 0.
    const double ahead = std::clamp(now - sentTime_, 0.0, static_cast<double>(model_.MaxExtrapolation));
    target += velocity_ * static_cast<float>(ahead);
  }
  if (Vec3::SqrMagnitude(target - current) > model_.TeleportDistance * model_.TeleportDistance) return target;
  // At speed 12 and 1/60 s the share is 1 - e^-0.2, about 0.18.
  return current + (target - current) * Closing(model_.LerpSpeed, dt);
}

void NetRotationControl::Write(NetStream& stream, const Quaternion& q) const {
  stream.SendNext(Quat::EulerAngles(q).y);
}

bool NetRotationControl::Read(NetStream& stream) {
  float yaw = 0.f;
  if (!stream.Receive(yaw)) return false;
  if (!std::isfinite(yaw)) return true;
  yaw_ = yaw;
  received_ = true;
  return true;
}

Quaternion NetRotationControl::UpdateRotation(const Quaternion& current, float dt) const {
  if (!received_) return current;
  return Quat::Slerp(current, Quat::Euler(0.f, yaw_, 0.f), Closing(model_.LerpSpeed, dt));
}

}  // namespace Kelt
