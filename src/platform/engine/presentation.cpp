/*
 * Serves global settings from the current device's Presentation and models animation, clip
 * playback and audio as clocks plus call logs, with no rendering. Animator calls such as Play
 * change a layer at once but only queue the state change. Animator::Update then advances every
 * layer, collects due clip events, follows authored transitions, and calls state listeners, event
 * handlers and IK handlers in that order. Animation advances one playing clip per update, while
 * AudioSource has no update and derives isPlaying from the clock. Camera projects points using the
 * device's screen size.
 */
#include "platform/engine/presentation.h"

#include "platform/engine/device.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <algorithm>
#include <cmath>

namespace Kelt {

namespace {
// Looked up on each call, not cached, so the settings follow whichever device is current.
// References handed out below, such as version(), point into that device's object.
Presentation& P() { return Device::Current().presentation(); }
}  // namespace

namespace Application {
int targetFrameRate() { return P().targetFrameRate; }
void SetTargetFrameRate(int fps) { P().targetFrameRate = fps; }
const std::string& version() { return P().applicationVersion; }
const std::string& companyName() { return P().companyName; }
const std::string& productName() { return P().productName; }
void SetIdentity(std::string company, std::string product) {
  P().companyName = std::move(company);
  P().productName = std::move(product);
}
void Quit() { P().quitRequested = true; }
bool isMobilePlatform() { return P().isMobilePlatform; }
}  // namespace Application
namespace QualitySettings {
int GetQualityLevel() { return P().qualityLevel; }
void SetQualityLevel(int level) {
  // The level is an index into qualityNames: with the four default names, 9 is stored as 3 and -1
  // as 0.
  P().qualityLevel = std::clamp(level, 0, static_cast<int>(P().qualityNames.size()) - 1);
}
const std::vector<std::string>& names() { return P().qualityNames; }
}  // namespace QualitySettings
namespace AudioListener {
float volume() { return P().masterVolume; }
void SetVolume(float v) { P().masterVolume = std::clamp(v, 0.f, 1.f); }
}  // namespace AudioListener
namespace Cursor {
void SetLock(Presentation::CursorLock l) { P().cursorLock = l; }
Presentation::CursorLock lockState() { return P().cursorLock; }
void SetVisible(bool v) { P().cursorVisible = v; }
bool visible() { return P().cursorVisible; }
}  // namespace Cursor
namespace Screen {
int width() { return P().screenWidth; }
int height() { return P().screenHeight; }
}  // namespace Screen

// ---- Animator ---------------------------------------------------------------------

std::string_view HumanBoneName(HumanBodyBones bone) {
  // Indexed by the enum's value, so the order must match HumanBodyBones: Head is 10 and kNames[10]
  // is "Head". GetBoneTransform uses these strings as keys into the authored bones table.
  static constexpr std::string_view kNames[kHumanBoneCount] = {
      "Hips",          "LeftUpperLeg",  "RightUpperLeg", "LeftLowerLeg", "RightLowerLeg", "LeftFoot",  "RightFoot",
      "Spine",         "Chest",         "Neck",          "Head",         "LeftShoulder",  "RightShoulder",
      "LeftUpperArm",  "RightUpperArm", "LeftLowerArm",  "RightLowerArm", "LeftHand",     "RightHand"};
  const int b = static_cast<int>(bone);
  return b >= 0 && b < kHumanBoneCount ? kNames[b] : std::string_view{};
}

// Creates the layer on demand, along with the ones below it: asking for layer 2 on a new animator
// makes 0, 1 and 2, each with weight 1 and no state. Negative numbers mean layer 0. Growing the
// vector invalidates Layer references taken earlier.
Animator::Layer& Animator::layerAt(int layer) {
  size_t i = static_cast<size_t>(std::max(0, layer));
  if (layers_.size() <= i) layers_.resize(i + 1);
  return layers_[i];
}

namespace {
// Parameters are set every frame under names that already exist: assign in
// place, and copy the name only the first time.
template <class Map, class V>
void Assign(Map& m, std::string_view name, V v) {
  // The maps compare with std::less<>, so this lookup takes the view without building a string.
  auto it = m.find(name);
  if (it != m.end())
    it->second = v;
  else
    m.emplace(std::string(name), v);
}
}  // namespace

// Float writes leave no entry in calls_, unlike bools, integers and triggers.
void Animator::SetFloat(std::string_view n, float v) { Assign(floats_, n, v); }
void Animator::SetFloat(std::string_view n, float v, float dampTime, float dt) {
  float cur = GetFloat(n);
  // Moves a fraction dt / dampTime of the remaining distance, capped at 1 so a long frame lands on
  // the target without overshooting. From 0 towards 1 with dampTime 0.1 and dt 0.02, the value
  // goes 0.2, then 0.36. A dampTime of zero or less sets it outright.
  float t = dampTime > 0.f ? std::min(1.f, dt / dampTime) : 1.f;
  Assign(floats_, n, cur + (v - cur) * t);
}
// Bools and integers are recorded when they change (the character sets its
// states every frame); triggers at every call.
void Animator::SetBool(std::string_view n, bool v) {
  auto it = bools_.find(n);
  // A name not set before is recorded even when v is false, although GetBool already answered
  // false for it.
  if (it != bools_.end() && it->second == v) return;
  calls_.push_back({"SetBool", std::string(n), v ? 1.f : 0.f, 0});
  Assign(bools_, n, v);
}
void Animator::SetInteger(std::string_view n, int v) {
  auto it = ints_.find(n);
  if (it != ints_.end() && it->second == v) return;
  Assign(ints_, n, v);
  calls_.push_back({"SetInteger", std::string(n), static_cast<float>(v), 0});
}
// Nothing in Update consumes a trigger: it stays set until ResetTrigger or Rebind.
void Animator::SetTrigger(std::string_view n) {
  Assign(triggers_, n, true);
  calls_.push_back({"SetTrigger", std::string(n), 1.f, 0});
}
void Animator::ResetTrigger(std::string_view n) { Assign(triggers_, n, false); }
float Animator::GetFloat(std::string_view n) const {
  auto it = floats_.find(n);
  return it == floats_.end() ? 0.f : it->second;
}
bool Animator::GetBool(std::string_view n) const {
  auto it = bools_.find(n);
  return it != bools_.end() && it->second;
}
int Animator::GetInteger(std::string_view n) const {
  auto it = ints_.find(n);
  return it == ints_.end() ? 0 : it->second;
}
bool Animator::IsTriggerSet(std::string_view n) const {
  auto it = triggers_.find(n);
  return it != triggers_.end() && it->second;
}
// Falls back to one second for a state with no length or a length of zero or less. Update divides
// by the result, so it must stay above zero.
float Animator::LengthOf(const std::string& state) const {
  auto it = stateLengths.find(state);
  return it != stateLengths.end() && it->second > 0.f ? it->second : 1.f;
}
// Shared by the play calls and authored transitions. The exit is queued before the name is
// overwritten, so listeners see the old state leave first. Re-entering the current state still
// queues an exit and an entry. A blend of 0 also ends a cross-fade in progress.
void Animator::Enter(int layer, std::string_view state, float normalizedTime, float blendSeconds) {
  Layer& l = layerAt(layer);
  if (!l.state.empty()) changes_.push_back({layer, l.state, false});
  l.state.assign(state);
  l.time = normalizedTime;
  l.blendLeft = blendSeconds;
  changes_.push_back({layer, l.state, true});
}
void Animator::Play(std::string_view state, int layer, float normalizedTime) {
  Enter(layer, state, normalizedTime, 0.f);
  calls_.push_back({"Play", std::string(state), normalizedTime, layer});
}
void Animator::CrossFade(std::string_view state, float d, int layer) {
  // The duration is a fraction of the target state's length: 0.25 into a 2 second state blends for
  // 0.5 seconds. The log keeps d as passed, even when negative.
  Enter(layer, state, 0.f, std::max(0.f, d) * LengthOf(std::string(state)));
  calls_.push_back({"CrossFade", std::string(state), d, layer});
}
void Animator::CrossFadeInFixedTime(std::string_view state, float s, int layer) {
  Enter(layer, state, 0.f, std::max(0.f, s));
  calls_.push_back({"CrossFadeInFixedTime", std::string(state), s, layer});
}
const std::string& Animator::currentState(int layer) const {
  // Gives the returned reference something to point at when the layer does not exist.
  static const std::string none;
  size_t i = static_cast<size_t>(std::max(0, layer));
  return i < layers_.size() ? layers_[i].state : none;
}
bool Animator::IsInTransition(int layer) const {
  size_t i = static_cast<size_t>(std::max(0, layer));
  return i < layers_.size() && layers_[i].blendLeft > 0.f;
}
int Animator::AddStateListener(StateListener listener) {
  stateListeners_.emplace_back(nextListener_, std::move(listener));
  return nextListener_++;
}
void Animator::RemoveStateListener(int id) {
  // Only empties the slot. Erasing here would shift the entries under the index loop in
  // DeliverStateChanges, which drops empty slots once it has finished.
  for (auto& [lid, fn] : stateListeners_)
    if (lid == id) fn = nullptr;
}
void Animator::DeliverStateChanges() {
  if (changes_.empty()) return;
  // Swapping the queue out first means a listener that plays a state adds to changes_, not to the
  // list being walked; that change is delivered in the next update.
  changesScratch_.swap(changes_);
  changes_.clear();
  AnimatorStateInfo info;
  for (const StateChange& c : changesScratch_) {
    info.name = c.state;
    info.length = LengthOf(c.state);
    info.normalizedTime = 0.f;
    // Index loop: a listener may add another.
    for (size_t i = 0; i < stateListeners_.size(); ++i)
      if (auto fn = stateListeners_[i].second) fn(*this, info, c.layer, c.entered);
  }
  changesScratch_.clear();
  std::erase_if(stateListeners_, [](const auto& p) { return !p.second; });
}
Transform* Animator::GetBoneTransform(HumanBodyBones bone) const {
  const int b = static_cast<int>(bone);
  if (b < 0 || b >= kHumanBoneCount) return nullptr;
  if (Transform* t = boneCache_[b].get()) return t;
  // A failed lookup is remembered too: once the bone's bit is set, an empty cache entry gives null
  // without another search, so a bones entry added afterwards is not picked up. The 19 bones fit
  // in the 32-bit mask.
  if (boneLooked_ >> b & 1u) return nullptr;
  boneLooked_ |= 1u << b;
  auto it = bones.find(std::string(HumanBoneName(bone)));
  if (it == bones.end()) return nullptr;
  boneCache_[b] = transform().Find(it->second);
  return boneCache_[b].get();
}
AnimatorStateInfo Animator::GetCurrentAnimatorStateInfo(int layer) const {
  AnimatorStateInfo info;
  size_t i = static_cast<size_t>(std::max(0, layer));
  if (i < layers_.size()) {
    info.name = layers_[i].state;
    info.normalizedTime = layers_[i].time;
  }
  if (auto it = stateLengths.find(info.name); it != stateLengths.end()) info.length = it->second;
  return info;
}
void Animator::SetLayerWeight(int layer, float w) { layerAt(layer).weight = w; }
float Animator::GetLayerWeight(int layer) const {
  size_t i = static_cast<size_t>(std::max(0, layer));
  // For a layer not yet created, the base layer counts as full weight and the others as none.
  // Creating a layer gives it weight 1 until SetLayerWeight changes it.
  return i < layers_.size() ? layers_[i].weight : (layer == 0 ? 1.f : 0.f);
}
// Drops parameters, states and layer weights. Exits are queued before the layers go, so listeners
// still hear them in the next update. Listeners, IK values and cached bones are kept.
void Animator::Rebind() {
  floats_.clear();
  bools_.clear();
  ints_.clear();
  triggers_.clear();
  for (size_t i = 0; i < layers_.size(); ++i)
    if (!layers_[i].state.empty()) changes_.push_back({static_cast<int>(i), layers_[i].state, false});
  layers_.clear();
  calls_.push_back({"Rebind", "", 0.f, 0});
}
// Counts only the calls still held: Update drops the oldest 2048 once the log passes 4096.
size_t Animator::CountOf(std::string_view op, std::string_view name) const {
  return static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](auto& c) { return c.op == op && c.name == name; }));
}
void Animator::Update() {
  float dt = Time::deltaTime() * speed;
  due_.clear();
  for (size_t li = 0; li < layers_.size(); ++li) {
    Layer& l = layers_[li];
    if (l.state.empty()) continue;
    l.blendLeft = std::max(0.f, l.blendLeft - dt);
    const float len = LengthOf(l.state);
    const float before = l.time * len;
    // Normalized time keeps growing past 1 in a state with no transition, so its events do not
    // fire again until the state is re-entered. With a 2 second state and dt 0.5, it grows by 0.25
    // a frame.
    l.time += dt / len;
    const float after = l.time * len;
    // The window includes its start and excludes its end, so an event on a frame boundary fires
    // once: with frames covering 0 to 0.5 and 0.5 to 1, an event at 0.5 belongs to the second.
    // due_ keeps pointers into events, so that table must not change until they are delivered.
    if (auto ev = events.find(l.state); ev != events.end())
      for (const AnimationEvent& e : ev->second)
        if (e.time >= before && e.time < after) due_.push_back({&e, static_cast<int>(li)});
    if (l.time >= 1.f && !transitions.empty())
      if (auto next = transitions.find(l.state); next != transitions.end() && next->second != l.state) {
        const std::string to = next->second;
        // The next state starts at 0, dropping any time beyond the end of the old one, and first
        // advances in the next update.
        Enter(static_cast<int>(li), to, 0.f, 0.f);
      }
  }
  DeliverStateChanges();
  // Delivered after the pass: a handler may play another state.
  std::sort(due_.begin(), due_.end(), [](const Due& a, const Due& b) {
    return a.event->time != b.event->time ? a.event->time < b.event->time : a.layer < b.layer;
  });
  for (const Due& d : due_) {
    auto& comps = gameObject().components();
    for (size_t i = 0; i < comps.size(); ++i)
      if (comps[i]->isActiveAndEnabled()) comps[i]->OnAnimationEvent(d.event->function, d.event->intParameter);
  }
  if (ikPass) {
    auto& comps = gameObject().components();
    // At least one IK pass runs, for layer 0, even when no state has been played.
    int layers = std::max<int>(1, static_cast<int>(layers_.size()));
    for (int layer = 0; layer < layers; ++layer)
      for (size_t i = 0; i < comps.size(); ++i)
        if (comps[i]->isActiveAndEnabled()) comps[i]->OnAnimatorIK(layer);
  }
  // Calls keep growing with a long-running animator; keep the recent ones.
  if (calls_.size() > 4096) calls_.erase(calls_.begin(), calls_.begin() + 2048);
}

// ---- Legacy clip player ------------------------------------------------------------

Animation::ClipState& Animation::StateOf(std::string_view clip) {
  auto it = states_.find(clip);
  if (it == states_.end()) it = states_.emplace(std::string(clip), ClipState{}).first;
  return it->second;
}
// Leaves the clip's time alone, so playback continues from where it stood; call Rewind to start
// from the beginning.
bool Animation::Play(std::string_view clip) {
  if (clips.find(std::string(clip)) == clips.end()) return false;
  playing_.assign(clip);
  calls_.push_back({"Play", std::string(clip), StateOf(clip).speed});
  return true;
}
void Animation::Rewind(std::string_view clip) {
  StateOf(clip).time = 0.f;
  calls_.push_back({"Rewind", std::string(clip), 0.f});
}
void Animation::Stop() {
  playing_.clear();
  calls_.push_back({"Stop", "", 0.f});
}
void Animation::SetSpeed(std::string_view clip, float s) { StateOf(clip).speed = s; }
void Animation::SetPlayOnce(std::string_view clip, bool once) { StateOf(clip).once = once; }
float Animation::Length(std::string_view clip) const {
  auto it = clips.find(std::string(clip));
  return it == clips.end() ? 0.f : std::max(0.f, it->second);
}
float Animation::Speed(std::string_view clip) const {
  auto it = states_.find(clip);
  return it == states_.end() ? 1.f : it->second.speed;
}
float Animation::ClipTime(std::string_view clip) const {
  auto it = states_.find(clip);
  return it == states_.end() ? 0.f : it->second.time;
}
bool Animation::IsPlaying(std::string_view clip) const { return !playing_.empty() && playing_ == clip; }
size_t Animation::CountOf(std::string_view op, std::string_view clip) const {
  return static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](auto& c) { return c.op == op && c.clip == clip; }));
}
void Animation::Update() {
  if (playing_.empty()) return;
  ClipState& st = StateOf(playing_);
  const float len = Length(playing_);
  st.time += Time::deltaTime() * st.speed;
  if (len > 0.f && st.time >= len) {
    // Either setting is enough to stop at the end; a clip's own flag cannot make it repeat under
    // WrapMode::Once.
    if (st.once || wrapMode == WrapMode::Once) {
      st.time = len;
      playing_.clear();
    } else {
      // Keeps the overshoot so looping does not drift: 2.3 seconds into a 2 second clip becomes
      // 0.3.
      st.time = std::fmod(st.time, len);
    }
  }
  if (calls_.size() > 4096) calls_.erase(calls_.begin(), calls_.begin() + 2048);
}

// ---- Audio and particles --------------------------------------------------------------

AudioSource& AudioSource::On(GameObject& go) {
  if (AudioSource* s = go.GetComponent<AudioSource>()) return *s;
  AudioSource& s = go.AddComponent<AudioSource>();
  s.playOnAwake = false;
  return s;
}

void AudioSource::Awake() {
  if (playOnAwake) Play();
}
void AudioSource::Play() {
  played_.push_back({clip, volume, false, Time::frameCount()});
  startedAt_ = Time::time();
  paused_ = false;
}
// Logged at the source's volume times the scale. It leaves startedAt_ alone, so isPlaying does not
// report one-shots.
void AudioSource::PlayOneShot(std::string_view c, float scale) {
  played_.push_back({std::string(c), volume * scale, true, Time::frameCount()});
  if (played_.size() > 4096) played_.erase(played_.begin(), played_.begin() + 2048);
}
void AudioSource::Stop() { startedAt_ = -1.0; }
bool AudioSource::isPlaying() const {
  if (startedAt_ < 0 || paused_) return false;
  // Higher pitch shortens the clip: 1 second at pitch 2 lasts 0.5. The 0.01 floor keeps a zero or
  // negative pitch from breaking the division.
  return loop || Time::time() - startedAt_ < clipLength / std::max(0.01f, pitch);
}

void ParticleSystem::Awake() {
  if (playOnAwake) Play();
}

// ---- Camera -----------------------------------------------------------------------------

Vector3 Camera::WorldToScreenPoint(const Vector3& world) const {
  Vector3 local = transform().InverseTransformPoint(world);
  const float w = static_cast<float>(Screen::width()), h = static_cast<float>(Screen::height());
  float z = local.z;
  // Keeps the divisions below finite for a point in the camera's plane; the returned z is still
  // the original. Behind the camera the negative z mirrors x and y, so callers must check its
  // sign.
  if (std::fabs(z) < 1e-6f) z = 1e-6f;
  float f = 1.f / std::tan(fieldOfView * 0.5f * Mathf::Deg2Rad);
  float aspect = w / h;
  // Maps the view to -1..1 on each axis, then to pixels. At 60 degrees f is about 1.732, so on a
  // 1920x1080 screen local (0, 1, 1.732) gives ny = 1 and lands at (960, 1080), the middle of the
  // top edge.
  float nx = local.x * f / (aspect * z), ny = local.y * f / z;
  return {(nx * 0.5f + 0.5f) * w, (ny * 0.5f + 0.5f) * h, local.z};
}

// Searches all cameras on each call. On equal depth the first one found wins, because the
// comparison is strict.
Camera* Camera::main() {
  Camera* best = nullptr;
  for (Camera* c : FindObjectsOfType<Camera>())
    if (c->isActiveAndEnabled() && c->CompareTag("MainCamera") && (!best || c->depth > best->depth)) best = c;
  return best;
}

KELT_REGISTER_COMPONENT(Animator);
KELT_REGISTER_COMPONENT(Animation);
KELT_REGISTER_COMPONENT(AudioSource);
KELT_REGISTER_COMPONENT(Renderer);
KELT_REGISTER_COMPONENT(ParticleSystem);
KELT_REGISTER_COMPONENT(Light);
KELT_REGISTER_COMPONENT(Camera);

}  // namespace Kelt
