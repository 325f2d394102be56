#pragma once
// Vector and rotation mathematics on glm.
// Axes: +X right, +Y up, +Z forward. A positive yaw (about +Y) turns +Z
// toward +X; a positive pitch (about +X) turns +Z toward -Y (looks down).
// Euler angles are degrees, applied Z, then X, then Y.

#define GLM_FORCE_XYZW_ONLY
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtx/norm.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kelt {

using Vector2 = glm::vec2;
using Vector3 = glm::vec3;
using Vector4 = glm::vec4;
using Quaternion = glm::quat;

namespace Mathf {
inline constexpr float PI = 3.14159265358979f;
inline constexpr float Deg2Rad = PI / 180.f;
inline constexpr float Rad2Deg = 180.f / PI;
inline constexpr float Epsilon = 1.17549435e-38f;
inline constexpr float Infinity = INFINITY;

inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float Clamp01(float v) { return Clamp(v, 0.f, 1.f); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
inline float LerpUnclamped(float a, float b, float t) { return a + (b - a) * t; }
inline float InverseLerp(float a, float b, float v) { return a != b ? Clamp01((v - a) / (b - a)) : 0.f; }
inline float Repeat(float t, float length) { return Clamp(t - std::floor(t / length) * length, 0.f, length); }
inline float PingPong(float t, float length) {
  t = Repeat(t, length * 2.f);
  return length - std::fabs(t - length);
}
// Shortest difference between two angles in degrees, in [-180, 180].
inline float DeltaAngle(float current, float target) {
  float d = Repeat(target - current, 360.f);
  return d > 180.f ? d - 360.f : d;
}
inline float LerpAngle(float a, float b, float t) { return a + DeltaAngle(a, b) * Clamp01(t); }
inline float MoveTowards(float current, float target, float maxDelta) {
  if (std::fabs(target - current) <= maxDelta) return target;
  return current + (target > current ? maxDelta : -maxDelta);
}
inline float MoveTowardsAngle(float current, float target, float maxDelta) {
  float d = DeltaAngle(current, target);
  if (-maxDelta < d && d < maxDelta) return target;
  return MoveTowards(current, current + d, maxDelta);
}
inline bool Approximately(float a, float b) {
  return std::fabs(b - a) < std::max(1e-6f * std::max(std::fabs(a), std::fabs(b)), 1e-6f);
}
inline float Sign(float v) { return v >= 0.f ? 1.f : -1.f; }
inline float SmoothStep(float from, float to, float t) {
  t = Clamp01(t);
  t = -2.f * t * t * t + 3.f * t * t;
  return to * t + from * (1.f - t);
}
// An integral value (already rounded as wanted) as an I; beyond I's range it
// gives the nearest end, NaN gives 0. Outside input goes through this, never
// through a bare cast, whose overflow is undefined.
template <class I>
I SaturatingCast(double v) {
  using L = std::numeric_limits<I>;
  if (!(v == v)) return 0;
  if (v <= static_cast<double>(L::min())) return L::min();
  // 2^digits is exact in a double; everything below it fits after truncation.
  if (v >= std::ldexp(1.0, L::digits)) return L::max();
  return static_cast<I>(v);
}
inline int RoundToInt(float v) { return SaturatingCast<int>(std::nearbyint(v)); }
inline int FloorToInt(float v) { return SaturatingCast<int>(std::floor(v)); }
inline int CeilToInt(float v) { return SaturatingCast<int>(std::ceil(v)); }
// Smoothly follows a target with a critically damped spring.
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime,
                 float maxSpeed = Infinity);
// Classic 2-D gradient noise in [0, 1].
float PerlinNoise(float x, float y);
}  // namespace Mathf

namespace Vec3 {
inline const Vector3 zero{0.f, 0.f, 0.f};
inline const Vector3 one{1.f, 1.f, 1.f};
inline const Vector3 up{0.f, 1.f, 0.f};
inline const Vector3 down{0.f, -1.f, 0.f};
inline const Vector3 forward{0.f, 0.f, 1.f};
inline const Vector3 back{0.f, 0.f, -1.f};
inline const Vector3 right{1.f, 0.f, 0.f};
inline const Vector3 left{-1.f, 0.f, 0.f};

inline float Magnitude(const Vector3& v) { return glm::length(v); }
inline float SqrMagnitude(const Vector3& v) { return glm::length2(v); }
inline float Distance(const Vector3& a, const Vector3& b) { return glm::length(a - b); }
inline float Dot(const Vector3& a, const Vector3& b) { return glm::dot(a, b); }
inline Vector3 Cross(const Vector3& a, const Vector3& b) { return glm::cross(a, b); }
inline Vector3 Normalized(const Vector3& v) {
  float m = glm::length(v);
  return m > 1e-5f ? v / m : zero;
}
inline Vector3 Lerp(const Vector3& a, const Vector3& b, float t) { return a + (b - a) * Mathf::Clamp01(t); }
inline Vector3 MoveTowards(const Vector3& current, const Vector3& target, float maxDelta) {
  Vector3 d = target - current;
  float m = glm::length(d);
  if (m <= maxDelta || m == 0.f) return target;
  return current + d / m * maxDelta;
}
inline Vector3 ClampMagnitude(const Vector3& v, float maxLength) {
  float m2 = glm::length2(v);
  return m2 > maxLength * maxLength ? v / std::sqrt(m2) * maxLength : v;
}
inline Vector3 Project(const Vector3& v, const Vector3& onNormal) {
  float n2 = glm::length2(onNormal);
  return n2 < Mathf::Epsilon ? zero : onNormal * (glm::dot(v, onNormal) / n2);
}
inline Vector3 ProjectOnPlane(const Vector3& v, const Vector3& planeNormal) { return v - Project(v, planeNormal); }
inline Vector3 Reflect(const Vector3& dir, const Vector3& normal) { return dir - 2.f * glm::dot(dir, normal) * normal; }
inline Vector3 Scale(const Vector3& a, const Vector3& b) { return a * b; }
// Unsigned angle in degrees.
inline float Angle(const Vector3& from, const Vector3& to) {
  float denom = std::sqrt(glm::length2(from) * glm::length2(to));
  if (denom < 1e-15f) return 0.f;
  return std::acos(Mathf::Clamp(glm::dot(from, to) / denom, -1.f, 1.f)) * Mathf::Rad2Deg;
}
// Angle in degrees, positive when turning from `from` to `to` is clockwise about `axis`.
inline float SignedAngle(const Vector3& from, const Vector3& to, const Vector3& axis) {
  float a = Angle(from, to);
  return glm::dot(axis, glm::cross(from, to)) < 0.f ? -a : a;
}
Vector3 Slerp(const Vector3& a, const Vector3& b, float t);
Vector3 SmoothDamp(const Vector3& current, const Vector3& target, Vector3& velocity, float smoothTime,
                   float deltaTime, float maxSpeed = Mathf::Infinity);
}  // namespace Vec3

namespace Quat {
inline const Quaternion identity{1.f, 0.f, 0.f, 0.f};  // glm order: w, x, y, z
inline Quaternion AngleAxis(float degrees, const Vector3& axis) {
  return glm::angleAxis(degrees * Mathf::Deg2Rad, Vec3::Normalized(axis));
}
Quaternion Euler(float x, float y, float z);
inline Quaternion Euler(const Vector3& e) { return Euler(e.x, e.y, e.z); }
// Euler angles in degrees, each in [0, 360).
Vector3 EulerAngles(const Quaternion& q);
Quaternion LookRotation(const Vector3& forward, const Vector3& up = Vec3::up);
Quaternion FromToRotation(const Vector3& from, const Vector3& to);
inline Quaternion Inverse(const Quaternion& q) { return glm::inverse(q); }
inline float Dot(const Quaternion& a, const Quaternion& b) { return glm::dot(a, b); }
inline float Angle(const Quaternion& a, const Quaternion& b) {
  float d = std::min(std::fabs(glm::dot(a, b)), 1.f);
  return d > 1.f - 1e-6f ? 0.f : std::acos(d) * 2.f * Mathf::Rad2Deg;
}
inline Quaternion Slerp(const Quaternion& a, const Quaternion& b, float t) {
  return glm::slerp(a, b, Mathf::Clamp01(t));
}
inline Quaternion Lerp(const Quaternion& a, const Quaternion& b, float t) {
  t = Mathf::Clamp01(t);
  Quaternion bb = glm::dot(a, b) < 0.f ? -b : b;
  return glm::normalize(a * (1.f - t) + bb * t);
}
Quaternion RotateTowards(const Quaternion& from, const Quaternion& to, float maxDegrees);
}  // namespace Quat

}  // namespace Kelt
