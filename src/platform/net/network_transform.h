#pragma once
// Transform-view controls: how a networked object's position and yaw travel
// in its observed stream and how a remote copy follows them.
//
// Two smoothings, chosen per model (both ends read the model, so both
// agree on what the stream carries):
//   Lerp         the stream carries the position; the copy closes a share
//                of the gap to the newest one every frame (LerpSpeed per
//                second). Shows the owner's path about one send interval
//                plus the latency late, never overshoots.
//   Extrapolate  the stream carries the position and its velocity; the copy
//                aims at where the object should be now (the position
//                carried forward by the velocity over the time since it was
//                sent, at most MaxExtrapolation seconds) and closes the gap
//                the same way. Closer to the owner while moving steadily,
//                overshoots at turns and stops, 13 bytes more per update.
// A gap wider than TeleportDistance is jumped at once (a respawn, a ladder
// glide). Values that are not finite are refused and the previous ones kept.

#include "platform/engine/json.h"
#include "platform/engine/math.h"
#include "platform/net/network.h"

namespace Kelt {

enum class PoseSmoothing : int32_t { Lerp = 0, Extrapolate = 1 };

struct NetPositionModel {
  bool SynchronizeEnabled = true;
  PoseSmoothing smoothing = PoseSmoothing::Lerp;
  float LerpSpeed = 12.f;            // 1/s [> 0]: share of the gap closed per second
  float TeleportDistance = 4.f;      // metres [> 0]
  float MaxExtrapolation = 0.25f;    // seconds [>= 0]
  KELT_RECORD(NetPositionModel, SynchronizeEnabled, smoothing, LerpSpeed, TeleportDistance, MaxExtrapolation)
};

// Rotations about the vertical axis only (characters stay upright): one float.
struct NetRotationModel {
  bool SynchronizeEnabled = true;
  float LerpSpeed = 18.f;  // 1/s [> 0]
  KELT_RECORD(NetRotationModel, SynchronizeEnabled, LerpSpeed)
};

class NetPositionControl {
 public:
  NetPositionControl() = default;
  explicit NetPositionControl(const NetPositionModel& model) : model_(model) {}
  const NetPositionModel& model() const { return model_; }

  // Owner: the local position (and, extrapolating, its velocity since the
  // last write, from the send times).
  void Write(NetStream& stream, const Vector3& localPosition, double sentTime);
  // Reader: false when a value has the wrong type (the read stops there).
  bool Read(NetStream& stream, double sentTime);
  // Reader, every frame: the copy's next local position from its current one.
  Vector3 UpdatePosition(const Vector3& current, float deltaTime, double now) const;
  bool hasReceived() const { return received_; }
  const Vector3& target() const { return position_; }

 private:
  NetPositionModel model_;
  Vector3 position_{0.f};
  Vector3 velocity_{0.f};
  double sentTime_ = 0.0;
  bool received_ = false;
  // Writer state for the velocity.
  Vector3 lastWritten_{0.f};
  double lastWriteTime_ = -1.0;
};

class NetRotationControl {
 public:
  NetRotationControl() = default;
  explicit NetRotationControl(const NetRotationModel& model) : model_(model) {}
  const NetRotationModel& model() const { return model_; }

  void Write(NetStream& stream, const Quaternion& localRotation) const;
  bool Read(NetStream& stream);
  Quaternion UpdateRotation(const Quaternion& current, float deltaTime) const;
  bool hasReceived() const { return received_; }
  float targetYaw() const { return yaw_; }

 private:
  NetRotationModel model_;
  float yaw_ = 0.f;  // degrees
  bool received_ = false;
};

}  // namespace Kelt
