#include "platform/engine/math.h"

namespace Kelt {

float Mathf::SmoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime,
                        float maxSpeed) {
  smoothTime = std::max(0.0001f, smoothTime);
  float omega = 2.f / smoothTime;
  float x = omega * deltaTime;
  float e = 1.f / (1.f + x + 0.48f * x * x + 0.235f * x * x * x);
  float change = current - target;
  float original = target;
  float maxChange = maxSpeed * smoothTime;
  change = Clamp(change, -maxChange, maxChange);
  target = current - change;
  float temp = (velocity + omega * change) * deltaTime;
  velocity = (velocity - omega * temp) * e;
  float out = target + (change + temp) * e;
  if ((original - current > 0.f) == (out > original)) {
    out = original;
    velocity = (out - original) / std::max(deltaTime, 1e-6f);
  }
  return out;
}

namespace {
// Ken Perlin's reference permutation, repeated.
const int kPerm[512] = {
#define P151 151,160,137,91,90,15,131,13,201,95,96,53,194,233,7,225,140,36,103,30,69,142,8,99,37,240,21,10,23,\
190,6,148,247,120,234,75,0,26,197,62,94,252,219,203,117,35,11,32,57,177,33,88,237,149,56,87,174,20,125,136,171,\
168,68,175,74,165,71,134,139,48,27,166,77,146,158,231,83,111,229,122,60,211,133,230,220,105,92,41,55,46,245,40,\
244,102,143,54,65,25,63,161,1,216,80,73,209,76,132,187,208,89,18,169,200,196,135,130,116,188,159,86,164,100,109,\
198,173,186,3,64,52,217,226,250,124,123,5,202,38,147,118,126,255,82,85,212,207,206,59,227,47,16,58,17,182,189,28,\
42,223,183,170,213,119,248,152,2,44,154,163,70,221,153,101,155,167,43,172,9,129,22,39,253,19,98,108,110,79,113,\
224,232,178,185,112,104,218,246,97,228,251,34,242,193,238,210,144,12,191,179,162,241,81,51,145,235,249,14,239,107,\
49,192,214,31,181,199,106,157,184,84,204,176,115,121,50,45,127,4,150,254,138,236,205,93,222,114,67,29,24,72,243,\
141,128,195,78,66,215,61,156,180
    P151, P151
#undef P151
};
float Fade(float t) { return t * t * t * (t * (t * 6.f - 15.f) + 10.f); }
float Grad(int hash, float x, float y) {
  int h = hash & 7;
  float u = h < 4 ? x : y, v = h < 4 ? y : x;
  return ((h & 1) ? -u : u) + ((h & 2) ? -2.f * v : 2.f * v);
}
}  // namespace

float Mathf::PerlinNoise(float x, float y) {
  int xi = Mathf::FloorToInt(x) & 255, yi = Mathf::FloorToInt(y) & 255;
  float xf = x - std::floor(x), yf = y - std::floor(y);
  float u = Fade(xf), v = Fade(yf);
  int aa = kPerm[kPerm[xi] + yi], ab = kPerm[kPerm[xi] + yi + 1];
  int ba = kPerm[kPerm[xi + 1] + yi], bb = kPerm[kPerm[xi + 1] + yi + 1];
  float x1 = LerpUnclamped(Grad(aa, xf, yf), Grad(ba, xf - 1.f, yf), u);
  float x2 = LerpUnclamped(Grad(ab, xf, yf - 1.f), Grad(bb, xf - 1.f, yf - 1.f), u);
  // The gradient sum lies in about [-2, 2]; map it to [0, 1].
  return Clamp01((LerpUnclamped(x1, x2, v) + 2.f) * 0.25f);
}

Vector3 Vec3::Slerp(const Vector3& a, const Vector3& b, float t) {
  t = Mathf::Clamp01(t);
  float la = glm::length(a), lb = glm::length(b);
  if (la < 1e-6f || lb < 1e-6f) return Lerp(a, b, t);
  Vector3 na = a / la, nb = b / lb;
  float d = Mathf::Clamp(glm::dot(na, nb), -1.f, 1.f);
  float theta = std::acos(d) * t;
  Vector3 rel = nb - na * d;
  float rl = glm::length(rel);
  if (rl < 1e-6f) {
    // Parallel or opposite: rotate about any perpendicular axis.
    Vector3 axis = std::fabs(na.x) < 0.9f ? glm::cross(na, Vec3::right) : glm::cross(na, Vec3::up);
    rel = glm::normalize(axis);
  } else {
    rel /= rl;
  }
  return (na * std::cos(theta) + rel * std::sin(theta)) * Mathf::LerpUnclamped(la, lb, t);
}

Vector3 Vec3::SmoothDamp(const Vector3& current, const Vector3& target, Vector3& velocity, float smoothTime,
                         float deltaTime, float maxSpeed) {
  Vector3 out;
  for (int i = 0; i < 3; ++i) out[i] = Mathf::SmoothDamp(current[i], target[i], velocity[i], smoothTime, deltaTime, maxSpeed);
  return out;
}

Quaternion Quat::Euler(float x, float y, float z) {
  // Applied Z first, then X, then Y.
  return AngleAxis(y, Vec3::up) * AngleAxis(x, Vec3::right) * AngleAxis(z, Vec3::forward);
}

Vector3 Quat::EulerAngles(const Quaternion& qIn) {
  Quaternion q = glm::normalize(qIn);
  // Rotation matrix of q = Ry * Rx * Rz; read the angles back from it.
  glm::mat3 m = glm::mat3_cast(q);
  // m[col][row]
  float sx = -m[2][1];
  sx = Mathf::Clamp(sx, -1.f, 1.f);
  float x = std::asin(sx);
  float y, z;
  if (std::fabs(sx) < 0.9999f) {
    y = std::atan2(m[2][0], m[2][2]);
    z = std::atan2(m[0][1], m[1][1]);
  } else {
    // Gimbal lock: put all of the remaining turn into y.
    y = std::atan2(-m[0][2], m[0][0]);
    z = 0.f;
  }
  auto wrap = [](float deg) {
    deg = std::fmod(deg, 360.f);
    if (deg < 0.f) deg += 360.f;
    if (deg >= 360.f - 1e-4f) deg = 0.f;
    return deg;
  };
  return {wrap(x * Mathf::Rad2Deg), wrap(y * Mathf::Rad2Deg), wrap(z * Mathf::Rad2Deg)};
}

Quaternion Quat::LookRotation(const Vector3& forwardIn, const Vector3& upIn) {
  Vector3 f = Vec3::Normalized(forwardIn);
  if (glm::length2(f) < 1e-10f) return identity;
  Vector3 r = glm::cross(upIn, f);
  if (glm::length2(r) < 1e-10f) {
    // Forward is parallel to up: pick the rotation that turns +Z onto it.
    return FromToRotation(Vec3::forward, f);
  }
  r = glm::normalize(r);
  Vector3 u = glm::cross(f, r);
  glm::mat3 m(r, u, f);
  return glm::normalize(glm::quat_cast(m));
}

Quaternion Quat::FromToRotation(const Vector3& from, const Vector3& to) {
  Vector3 a = Vec3::Normalized(from), b = Vec3::Normalized(to);
  if (glm::length2(a) < 1e-10f || glm::length2(b) < 1e-10f) return identity;
  float d = glm::dot(a, b);
  if (d > 1.f - 1e-6f) return identity;
  if (d < -1.f + 1e-6f) {
    Vector3 axis = glm::cross(Vec3::right, a);
    if (glm::length2(axis) < 1e-6f) axis = glm::cross(Vec3::up, a);
    return glm::angleAxis(Mathf::PI, glm::normalize(axis));
  }
  Vector3 c = glm::cross(a, b);
  Quaternion q(1.f + d, c.x, c.y, c.z);
  return glm::normalize(q);
}

Quaternion Quat::RotateTowards(const Quaternion& from, const Quaternion& to, float maxDegrees) {
  float angle = Angle(from, to);
  if (angle == 0.f) return to;
  return glm::slerp(from, to, std::min(1.f, maxDegrees / angle));
}

}  // namespace Kelt
