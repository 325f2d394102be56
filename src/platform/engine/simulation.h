#pragma once
// A simulation owns several devices and one virtual clock and steps them
// deterministically: the same seed and the same inputs give the same
// results, byte for byte. Nothing in it reads the wall clock or sleeps.

#include "platform/engine/device.h"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace Kelt {

// Something shared by the devices (the network cloud): advanced to the
// simulation's time before the devices run their frame.
class SimulationService {
 public:
  virtual ~SimulationService() = default;
  virtual void Advance(double now) = 0;
};

class Simulation {
 public:
  explicit Simulation(uint64_t seed = 1);
  ~Simulation();

  uint64_t seed() const { return seed_; }
  double now() const { return now_; }

  Device& AddDevice(std::string name, DeviceOptions options = {});
  // Ends a device (the process quitting): its scenes unload, its services go.
  void RemoveDevice(Device& d);
  const std::vector<std::unique_ptr<Device>>& devices() const { return devices_; }
  Device* FindDevice(std::string_view name) const;

  void AddService(SimulationService& s) { services_.push_back(&s); }

  // Advances the clock by dt; the services advance, then every device runs
  // one frame, in the order they were added.
  void Step(double dt = 1.0 / 60.0);
  void RunFor(double seconds, double dt = 1.0 / 60.0);
  // Steps until pred() holds (true) or the timeout passes (false).
  bool RunUntil(const std::function<bool()>& pred, double timeoutSeconds, double dt = 1.0 / 60.0);

 private:
  uint64_t seed_;
  double now_ = 0.0;
  std::vector<std::unique_ptr<Device>> devices_;
  std::vector<SimulationService*> services_;
};

// Runs one device alone against the wall clock at a target frame rate until
// `stop` is set (the apps use this; tests never do).
void RunRealtime(Device& device, double framesPerSecond, const std::atomic<bool>& stop);

}  // namespace Kelt
