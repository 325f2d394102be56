#pragma once
// Recording stand-ins for what a headless core does not render: animators,
// audio, renderers, particles, lights, cameras and the device-wide display
// settings. Each stores what was asked so tests can check it, and answers
// the few queries game logic makes (state length, current state,
// world-to-screen).

#include "platform/engine/component.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Kelt {

// Device-wide display, audio and application settings.
class Presentation {
 public:
  enum class CursorLock { None, Locked, Confined };
  CursorLock cursorLock = CursorLock::None;
  bool cursorVisible = true;
  int qualityLevel = 2;
  std::vector<std::string> qualityNames{"Low", "Medium", "High", "Ultra"};
  int targetFrameRate = -1;
  float masterVolume = 1.f;  // the audio listener's volume
  int screenWidth = 1920;
  int screenHeight = 1080;
  std::string applicationVersion = "1.0";
  std::string companyName = "Kelt";  // prefixes per-application store keys
  std::string productName = "Kelt";
  bool quitRequested = false;
  bool isMobilePlatform = false;
  std::string persistentDataPath = ".";
  // How many of its latest recorded calls each HUD piece keeps (the oldest
  // go first); 0 keeps none. The pieces' visible state is kept either way.
  size_t hudCallHistory = 0;
  static constexpr size_t kAllHudCalls = SIZE_MAX;
};

namespace Application {
int targetFrameRate();
void SetTargetFrameRate(int fps);
const std::string& version();
const std::string& companyName();
const std::string& productName();
void SetIdentity(std::string company, std::string product);
void Quit();
bool isMobilePlatform();
}  // namespace Application
namespace QualitySettings {
int GetQualityLevel();
void SetQualityLevel(int level);
const std::vector<std::string>& names();
}  // namespace QualitySettings
namespace AudioListener {
float volume();
void SetVolume(float v);
}  // namespace AudioListener
namespace Cursor {
void SetLock(Presentation::CursorLock lock);
Presentation::CursorLock lockState();
void SetVisible(bool v);
bool visible();
}  // namespace Cursor
namespace Screen {
int width();
int height();
}  // namespace Screen

enum class AvatarIKGoal : uint8_t { LeftFoot, RightFoot, LeftHand, RightHand };

// The standard humanoid bone numbering (the ones game code names).
enum class HumanBodyBones : int32_t {
  Hips = 0, LeftUpperLeg = 1, RightUpperLeg = 2, LeftLowerLeg = 3, RightLowerLeg = 4, LeftFoot = 5, RightFoot = 6,
  Spine = 7, Chest = 8, Neck = 9, Head = 10, LeftShoulder = 11, RightShoulder = 12, LeftUpperArm = 13,
  RightUpperArm = 14, LeftLowerArm = 15, RightLowerArm = 16, LeftHand = 17, RightHand = 18
};

struct AnimatorStateInfo {
  std::string name;
  float length = 1.f;          // seconds
  float normalizedTime = 0.f;  // 1 = one full play
  bool IsName(std::string_view n) const { return name == n; }
};

// An event authored on a state's clip: at `time` seconds into the state, the
// components of the animator's object get OnAnimationEvent(function, intParameter).
struct AnimationEvent {
  float time = 0.f;  // seconds from the state's start, at speed 1
  std::string function;
  int intParameter = 0;
  KELT_RECORD(AnimationEvent, time, function, intParameter)
};

// Named parameters and states; authored state lengths answer length queries.
class Animator : public Component {
 public:
  std::map<std::string, float> stateLengths;  // state name -> seconds
  float speed = 1.f;
  // State name -> its clip's events. Each fires once per play of the state
  // (on any layer), in time order, in the frame the state's time passes it.
  std::map<std::string, std::vector<AnimationEvent>> events;
  KELT_FIELDS(Animator, stateLengths, speed, ikPass, events)

  struct Call {
    std::string op, name;
    float value = 0.f;
    int layer = 0;
  };

  void SetFloat(std::string_view name, float v);
  void SetFloat(std::string_view name, float v, float dampTime, float deltaTime);
  void SetBool(std::string_view name, bool v);
  void SetInteger(std::string_view name, int v);
  void SetTrigger(std::string_view name);
  void ResetTrigger(std::string_view name);
  float GetFloat(std::string_view name) const;
  bool GetBool(std::string_view name) const;
  int GetInteger(std::string_view name) const;
  bool IsTriggerSet(std::string_view name) const;
  void Play(std::string_view state, int layer = 0, float normalizedTime = 0.f);
  void CrossFade(std::string_view state, float normalizedDuration, int layer = 0);
  void CrossFadeInFixedTime(std::string_view state, float seconds, int layer = 0);
  AnimatorStateInfo GetCurrentAnimatorStateInfo(int layer = 0) const;
  void SetLayerWeight(int layer, float w);
  float GetLayerWeight(int layer) const;
  void Rebind();

  // Inverse kinematics, set from OnAnimatorIK; the last values are kept.
  struct IKGoal {
    Vector3 position{0.f};
    Quaternion rotation{Quat::identity};
    float positionWeight = 0.f;
    float rotationWeight = 0.f;
  };
  bool ikPass = false;  // call OnAnimatorIK on this object's components each frame
  void SetIKPosition(AvatarIKGoal g, const Vector3& p) { ik_[static_cast<int>(g)].position = p; }
  void SetIKRotation(AvatarIKGoal g, const Quaternion& q) { ik_[static_cast<int>(g)].rotation = q; }
  void SetIKPositionWeight(AvatarIKGoal g, float w) { ik_[static_cast<int>(g)].positionWeight = w; }
  void SetIKRotationWeight(AvatarIKGoal g, float w) { ik_[static_cast<int>(g)].rotationWeight = w; }
  const IKGoal& ikGoal(AvatarIKGoal g) const { return ik_[static_cast<int>(g)]; }
  void SetLookAtPosition(const Vector3& p) { lookAt_ = p; }
  void SetLookAtWeight(float w) { lookAtWeight_ = w; }
  const Vector3& lookAtPosition() const { return lookAt_; }
  float lookAtWeight() const { return lookAtWeight_; }

  const std::vector<Call>& calls() const { return calls_; }
  size_t CountOf(std::string_view op, std::string_view name) const;
  void Update() override;  // advances the current states' normalized time

 private:
  struct Layer {
    std::string state;
    float time = 0.f;
    float weight = 1.f;
  };
  Layer& layerAt(int layer);
  std::map<std::string, float, std::less<>> floats_;
  std::map<std::string, bool, std::less<>> bools_;
  std::map<std::string, int, std::less<>> ints_;
  std::map<std::string, bool, std::less<>> triggers_;
  std::vector<Layer> layers_;
  std::vector<Call> calls_;
  struct Due {
    const AnimationEvent* event;
    int layer;
  };
  std::vector<Due> due_;  // scratch: events found due this frame
  IKGoal ik_[4];
  Vector3 lookAt_{0.f};
  float lookAtWeight_ = 0.f;
};

class AudioSource : public Component {
 public:
  std::string clip;
  float volume = 1.f;
  float pitch = 1.f;
  bool loop = false;
  bool playOnAwake = false;
  float spatialBlend = 1.f;
  float clipLength = 1.f;  // seconds, for isPlaying
  KELT_FIELDS(AudioSource, clip, volume, pitch, loop, playOnAwake, spatialBlend, clipLength)

  struct Played {
    std::string clip;
    float volume;
    bool oneShot;
    uint64_t frame;
  };
  void Awake() override;
  void Play();
  void PlayOneShot(std::string_view clip, float volumeScale = 1.f);
  void Stop();
  void Pause() { paused_ = true; }
  bool isPlaying() const;
  const std::vector<Played>& played() const { return played_; }

 private:
  std::vector<Played> played_;
  double startedAt_ = -1.0;
  bool paused_ = false;
};

class Renderer : public Component {
 public:
  std::string material;
  Vector4 color{1.f, 1.f, 1.f, 1.f};
  bool visible = true;
  KELT_FIELDS(Renderer, material, color, visible)
  std::map<std::string, float> floats;  // material float properties set by logic
};

class ParticleSystem : public Component {
 public:
  bool playOnAwake = false;
  float duration = 1.f;
  KELT_FIELDS(ParticleSystem, playOnAwake, duration)
  void Awake() override;
  void Play() { playing_ = true; ++plays_; }
  void Stop() { playing_ = false; }
  void Emit(int count) { emitted_ += count; }
  bool isPlaying() const { return playing_; }
  int plays() const { return plays_; }
  int emitted() const { return emitted_; }

 private:
  bool playing_ = false;
  int plays_ = 0;
  int emitted_ = 0;
};

class Light : public Component {
 public:
  float intensity = 1.f;
  float range = 10.f;
  Vector4 color{1.f, 1.f, 1.f, 1.f};
  KELT_FIELDS(Light, intensity, range, color)
};

class Camera : public Component {
 public:
  float fieldOfView = 60.f;  // vertical, degrees
  float nearClipPlane = 0.1f;
  float farClipPlane = 1000.f;
  float depth = 0.f;
  KELT_FIELDS(Camera, fieldOfView, nearClipPlane, farClipPlane, depth)

  // Screen pixels (origin bottom-left) and, in z, the distance in front of
  // the camera (negative behind it).
  Vector3 WorldToScreenPoint(const Vector3& world) const;
  // The enabled camera tagged "MainCamera" with the greatest depth, or null.
  static Camera* main();
};

}  // namespace Kelt
