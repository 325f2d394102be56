#include "platform/engine/presentation.h"

#include "platform/engine/device.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

#include <algorithm>

namespace Kelt {

namespace {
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

Animator::Layer& Animator::layerAt(int layer) {
  size_t i = static_cast<size_t>(std::max(0, layer));
  if (layers_.size() <= i) layers_.resize(i + 1);
  return layers_[i];
}

void Animator::SetFloat(std::string_view n, float v) {
  floats_.insert_or_assign(std::string(n), v);
}
void Animator::SetFloat(std::string_view n, float v, float dampTime, float dt) {
  float cur = GetFloat(n);
  float t = dampTime > 0.f ? std::min(1.f, dt / dampTime) : 1.f;
  floats_.insert_or_assign(std::string(n), cur + (v - cur) * t);
}
void Animator::SetBool(std::string_view n, bool v) {
  auto it = bools_.find(n);
  if (it == bools_.end() || it->second != v) calls_.push_back({"SetBool", std::string(n), v ? 1.f : 0.f, 0});
  bools_.insert_or_assign(std::string(n), v);
}
void Animator::SetInteger(std::string_view n, int v) {
  ints_.insert_or_assign(std::string(n), v);
  calls_.push_back({"SetInteger", std::string(n), static_cast<float>(v), 0});
}
void Animator::SetTrigger(std::string_view n) {
  triggers_.insert_or_assign(std::string(n), true);
  calls_.push_back({"SetTrigger", std::string(n), 1.f, 0});
}
void Animator::ResetTrigger(std::string_view n) {
  triggers_.insert_or_assign(std::string(n), false);
}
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
void Animator::Play(std::string_view state, int layer, float normalizedTime) {
  Layer& l = layerAt(layer);
  l.state = std::string(state);
  l.time = normalizedTime;
  calls_.push_back({"Play", std::string(state), normalizedTime, layer});
}
void Animator::CrossFade(std::string_view state, float d, int layer) {
  Layer& l = layerAt(layer);
  l.state = std::string(state);
  l.time = 0.f;
  calls_.push_back({"CrossFade", std::string(state), d, layer});
}
void Animator::CrossFadeInFixedTime(std::string_view state, float s, int layer) {
  Layer& l = layerAt(layer);
  l.state = std::string(state);
  l.time = 0.f;
  calls_.push_back({"CrossFadeInFixedTime", std::string(state), s, layer});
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
  return i < layers_.size() ? layers_[i].weight : (layer == 0 ? 1.f : 0.f);
}
void Animator::Rebind() {
  floats_.clear();
  bools_.clear();
  ints_.clear();
  triggers_.clear();
  layers_.clear();
  calls_.push_back({"Rebind", "", 0.f, 0});
}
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
    float len = 1.f;
    if (auto it = stateLengths.find(l.state); it != stateLengths.end() && it->second > 0.f) len = it->second;
    const float before = l.time * len;
    l.time += dt / len;
    const float after = l.time * len;
    if (auto ev = events.find(l.state); ev != events.end())
      for (const AnimationEvent& e : ev->second)
        if (e.time >= before && e.time < after) due_.push_back({&e, static_cast<int>(li)});
  }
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
    int layers = std::max<int>(1, static_cast<int>(layers_.size()));
    for (int layer = 0; layer < layers; ++layer)
      for (size_t i = 0; i < comps.size(); ++i)
        if (comps[i]->isActiveAndEnabled()) comps[i]->OnAnimatorIK(layer);
  }
  // Calls keep growing with a long-running animator; keep the recent ones.
  if (calls_.size() > 4096) calls_.erase(calls_.begin(), calls_.begin() + 2048);
}

// ---- Audio and particles --------------------------------------------------------------

void AudioSource::Awake() {
  if (playOnAwake) Play();
}
void AudioSource::Play() {
  played_.push_back({clip, volume, false, Time::frameCount()});
  startedAt_ = Time::time();
  paused_ = false;
}
void AudioSource::PlayOneShot(std::string_view c, float scale) {
  played_.push_back({std::string(c), volume * scale, true, Time::frameCount()});
  if (played_.size() > 4096) played_.erase(played_.begin(), played_.begin() + 2048);
}
void AudioSource::Stop() { startedAt_ = -1.0; }
bool AudioSource::isPlaying() const {
  if (startedAt_ < 0 || paused_) return false;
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
  if (std::fabs(z) < 1e-6f) z = 1e-6f;
  float f = 1.f / std::tan(fieldOfView * 0.5f * Mathf::Deg2Rad);
  float aspect = w / h;
  float nx = local.x * f / (aspect * z), ny = local.y * f / z;
  return {(nx * 0.5f + 0.5f) * w, (ny * 0.5f + 0.5f) * h, local.z};
}

Camera* Camera::main() {
  Camera* best = nullptr;
  for (Camera* c : FindObjectsOfType<Camera>())
    if (c->isActiveAndEnabled() && c->CompareTag("MainCamera") && (!best || c->depth > best->depth)) best = c;
  return best;
}

KELT_REGISTER_COMPONENT(Animator);
KELT_REGISTER_COMPONENT(AudioSource);
KELT_REGISTER_COMPONENT(Renderer);
KELT_REGISTER_COMPONENT(ParticleSystem);
KELT_REGISTER_COMPONENT(Light);
KELT_REGISTER_COMPONENT(Camera);

}  // namespace Kelt
