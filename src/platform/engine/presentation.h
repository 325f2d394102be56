#pragma once
// Recording stand-ins for what a headless core does not render: animators,
// audio, renderers, particles, lights, cameras and the device-wide display
// settings. Each stores what was asked so tests can check it, and answers
// the few queries game logic makes (state length, current state,
// world-to-screen).

#include "platform/engine/component.h"

#include <cstdint>
#include <functional>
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
inline constexpr int kHumanBoneCount = 19;
// The bone's name as an animator's "bones" table names it ("Head", "RightUpperArm"); "" out of range.
std::string_view HumanBoneName(HumanBodyBones bone);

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

// Head and body look-at weights, as the IK pass sets them.
struct LookAtWeights {
  float weight = 0.f;  // overall [0, 1]
  float body = 0.f;    // [0, 1]
  float head = 1.f;    // [0, 1]
  float eyes = 0.f;    // [0, 1]
  float clamp = 0.5f;  // [0, 1]: 0 free, 1 no look-at motion
};

// Named parameters and states; authored state lengths answer length queries.
//
// State changes: every Play, CrossFade and authored transition leaves the
// layer's state and enters the next one; state listeners hear of both (exit
// first) in the animator's next update, so a listener never runs inside the
// call that played the state.
class Animator : public Component {
 public:
  std::map<std::string, float> stateLengths;  // state name -> seconds
  float speed = 1.f;
  // State name -> its clip's events. Each fires once per play of the state
  // (on any layer), in time order, in the frame the state's time passes it.
  std::map<std::string, std::vector<AnimationEvent>> events;
  // State name -> the state that follows when it has played once (a reload
  // that ends). States not named here keep playing.
  std::map<std::string, std::string> transitions;
  // Humanoid bone name (HumanBoneName) -> path of its object below the animator's.
  std::map<std::string, std::string> bones;
  KELT_FIELDS(Animator, stateLengths, speed, ikPass, events, transitions, bones)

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
  void SetLookAtWeight(float w) { look_.weight = w; }
  void SetLookAtWeight(float weight, float body, float head = 1.f, float eyes = 0.f, float clamp = 0.5f) {
    look_ = {weight, body, head, eyes, clamp};
  }
  const Vector3& lookAtPosition() const { return lookAt_; }
  float lookAtWeight() const { return look_.weight; }
  const LookAtWeights& lookAtWeights() const { return look_; }
  // Feet follow the ground under them (the IK pass switches it).
  void SetFootPlacement(bool on) { footPlacement_ = on; }
  bool footPlacement() const { return footPlacement_; }

  // The object of a humanoid bone (through `bones`), or null.
  Transform* GetBoneTransform(HumanBodyBones bone) const;

  // The layer's current state (empty when none), without a copy.
  const std::string& currentState(int layer = 0) const;
  bool IsInState(int layer, std::string_view name) const { return currentState(layer) == name; }
  // A cross-fade into the current state is still blending.
  bool IsInTransition(int layer = 0) const;

  // Listeners of state changes: (animator, state, layer, entered). Called
  // in the order added; removing one during a call is safe.
  using StateListener = std::function<void(Animator&, const AnimatorStateInfo&, int layer, bool entered)>;
  int AddStateListener(StateListener listener);
  void RemoveStateListener(int id);

  const std::vector<Call>& calls() const { return calls_; }
  size_t CountOf(std::string_view op, std::string_view name) const;
  void Update() override;  // advances the current states' normalized time

 private:
  struct Layer {
    std::string state;
    float time = 0.f;
    float weight = 1.f;
    float blendLeft = 0.f;  // seconds of cross-fade still to run
  };
  struct StateChange {
    int layer;
    std::string state;
    bool entered;
  };
  Layer& layerAt(int layer);
  void Enter(int layer, std::string_view state, float normalizedTime, float blendSeconds);
  void DeliverStateChanges();
  float LengthOf(const std::string& state) const;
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
  LookAtWeights look_;
  bool footPlacement_ = false;
  std::vector<StateChange> changes_, changesScratch_;
  std::vector<std::pair<int, StateListener>> stateListeners_;
  int nextListener_ = 1;
  mutable Ref<Transform> boneCache_[kHumanBoneCount];
  mutable uint32_t boneLooked_ = 0;  // bit per bone: looked up once
};

// The clip player of a legacy animation component: clips by name with
// their lengths, a speed and a time per clip, rewind, and playing once.
class Animation : public Component {
 public:
  enum class WrapMode : int32_t { Default = 0, Once = 1, Loop = 2 };
  std::map<std::string, float> clips;  // clip name -> seconds
  WrapMode wrapMode = WrapMode::Default;  // Default and Loop repeat; Once stops at the end
  KELT_FIELDS(Animation, clips, wrapMode)

  struct Call {
    std::string op, clip;
    float value = 0.f;
  };
  // False (and nothing plays) for a clip the component does not have.
  bool Play(std::string_view clip);
  void Rewind(std::string_view clip);
  void Stop();
  void SetSpeed(std::string_view clip, float speed);
  // Plays this clip once (its own wrap mode), whatever the component's.
  void SetPlayOnce(std::string_view clip, bool once);
  float Length(std::string_view clip) const;  // 0 for a missing clip
  float Speed(std::string_view clip) const;
  float ClipTime(std::string_view clip) const;  // seconds into the clip
  bool IsPlaying(std::string_view clip) const;
  bool isPlaying() const { return !playing_.empty(); }
  const std::string& playing() const { return playing_; }
  const std::vector<Call>& calls() const { return calls_; }
  size_t CountOf(std::string_view op, std::string_view clip) const;
  void Update() override;

 private:
  struct ClipState {
    float speed = 1.f;
    float time = 0.f;
    bool once = false;
  };
  ClipState& StateOf(std::string_view clip);
  std::map<std::string, ClipState, std::less<>> states_;
  std::string playing_;
  std::vector<Call> calls_;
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
  float spread = 0.f;        // degrees of spatial spread
  float maxDistance = 500.f; // metres beyond which it is not heard
  KELT_FIELDS(AudioSource, clip, volume, pitch, loop, playOnAwake, spatialBlend, clipLength, spread, maxDistance)

  struct Played {
    std::string clip;
    float volume;
    bool oneShot;
    uint64_t frame;
  };
  // The object's source, or a new one that stays silent until asked.
  static AudioSource& On(GameObject& go);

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
  float emissionRate = 10.f;  // particles per second while playing
  KELT_FIELDS(ParticleSystem, playOnAwake, duration, emissionRate)
  void SetEmissionRate(float rate) { emissionRate = rate < 0.f ? 0.f : rate; }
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
