#pragma once
// Several simulated members of one match in one process, on the in-process
// networking service, in virtual time: the harness kelt-match and the match
// tests share. Each member is a device with its own client, configuration
// and room network. Members join as the lobby has them join: the joined-room
// handler stops the message queue at once, so the room's cache and
// everything sent after the join wait until the map scene turns the queue
// back on.

#include "core/game_data.h"
#include "platform/engine/device.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"
#include "platform/net/network_cloud.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kelt {

struct SimMember {
  std::string name;
  Device* device = nullptr;
  NetworkClient* client = nullptr;

  // Runs f with this member's device current.
  template <class F>
  auto On(F&& f) {
    DeviceScope scope(*device);
    return f();
  }
  // The scene's component of type T on this member, or null.
  template <class T>
  T* Get() {
    DeviceScope scope(*device);
    return FindInstance<T>();
  }
};

class SimMatch {
 public:
  explicit SimMatch(uint64_t seed);
  ~SimMatch();

  // A device called `name` (also its nickname) that starts connecting;
  // `config` edits its configuration first.
  SimMember Add(const std::string& name, const std::function<void(qn_GameData&)>& config = {});
  bool WaitConnected(const std::vector<SimMember>& members, double seconds);
  bool Create(SimMember& m, const RoomOptions& options, const std::string& room = "Room");
  // Joins; the queue stops inside the joined-room handler, as in the lobby.
  bool Join(SimMember& m, const std::string& room = "Room", double seconds = 10);
  // Joins and leaves the queue running: a member that lingers in the room
  // before loading (no lobby does this), to reach hand-overs while loading.
  bool JoinKeepingQueue(SimMember& m, const std::string& room = "Room");
  // Loads the map scene with the queue off (the scene's match manager turns it on).
  void LoadMap(SimMember& m, const std::string& scene = "Outpost");

  Simulation sim;
  NetworkCloud cloud;
  // Set before Add: members reach the room service through it (a room
  // server's socket) instead of the cloud.
  NetworkConnector* connector = nullptr;

 private:
  struct QueueStopper;
  bool JoinRoom(SimMember& m, const std::string& room, bool stopQueue, double seconds = 10);
  std::vector<std::unique_ptr<QueueStopper>> stoppers_;
};

}  // namespace Kelt
