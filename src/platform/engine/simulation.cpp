/*
 * Steps a set of devices from one virtual clock. Step moves now_ forward, gives the services the
 * new time, then ticks the devices with the same dt; RunFor and RunUntil are loops over it and
 * leave the clock to Step. RunRealtime stands apart: it ticks a single device by measured
 * steady-clock time and uses no Simulation.
 */
#include "platform/engine/simulation.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace Kelt {

namespace {
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}
}  // namespace

Simulation::Simulation(uint64_t seed) : seed_(seed) {}

Simulation::~Simulation() {
  // Devices go before the services they are clients of.
  for (auto& d : devices_) d->Quit();
  while (!devices_.empty()) devices_.pop_back();
}

Device& Simulation::AddDevice(std::string name, DeviceOptions options) {
  // Zero means no seed was chosen, so one is mixed from the simulation's seed and the device count
  // plus one: the first device added uses 1, the second 2.
  if (options.seed == 0) options.seed = Mix(seed_ ^ Mix(devices_.size() + 1));
  auto d = std::make_unique<Device>(std::move(name), std::move(options));
  d->simulation_ = this;
  // A device added late starts with the simulation's clock.
  d->time_.realtime = now_;
  devices_.push_back(std::move(d));
  return *devices_.back();
}

void Simulation::RemoveDevice(Device& d) {
  auto it = std::find_if(devices_.begin(), devices_.end(), [&](auto& p) { return p.get() == &d; });
  if (it == devices_.end()) return;
  (*it)->Quit();
  devices_.erase(it);
}

Device* Simulation::FindDevice(std::string_view name) const {
  for (auto& d : devices_)
    if (d->name() == name) return d.get();
  return nullptr;
}

void Simulation::Step(double dt) {
  now_ += dt;
  for (size_t i = 0; i < services_.size(); ++i) services_[i]->Advance(now_);
  for (size_t i = 0; i < devices_.size(); ++i) devices_[i]->Tick(dt);
}

void Simulation::RunFor(double seconds, double dt) {
  // Half a step of slack absorbs rounding in the summed clock: from 0, one second at dt 0.25 gives
  // an end of 0.875, so four steps run.
  const double end = now_ + seconds - dt * 0.5;
  while (now_ < end) Step(dt);
}

bool Simulation::RunUntil(const std::function<bool()>& pred, double timeout, double dt) {
  const double end = now_ + timeout;
  while (!pred()) {
    if (now_ >= end) return false;
    Step(dt);
  }
  return true;
}

void RunRealtime(Device& device, double fps, const std::atomic<bool>& stop) {
  using clock = std::chrono::steady_clock;
  const auto frame = std::chrono::duration<double>(1.0 / std::max(1.0, fps));
  auto last = clock::now();
  while (!stop.load()) {
    auto now = clock::now();
    double dt = std::chrono::duration<double>(now - last).count();
    last = now;
    device.Tick(dt);
    std::this_thread::sleep_until(now + std::chrono::duration_cast<clock::duration>(frame));
  }
}

}  // namespace Kelt
