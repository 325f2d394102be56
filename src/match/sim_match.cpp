/*
 * Drives several simulated devices through connecting, creating or joining a room and loading a
 * map. The usual order is Add for each member, WaitConnected, Create on one, Join on the others,
 * then LoadMap. Waiting means running the shared simulation until a condition holds or the time is
 * used up, and the result tells which.
 */
#include "match/sim_match.h"

#include "core/room_network.h"

namespace Kelt {

// Stops the member's queue in its joined-room handler, once.
struct SimMatch::QueueStopper : NetworkListener {
  Device* device = nullptr;
  NetworkClient* client = nullptr;
  // Set by JoinRoom for one join and cleared when it fires, so a later join stops the queue only
  // if armed again.
  bool armed = false;
  void OnJoinedRoom() override {
    if (!armed) return;
    armed = false;
    client->SetMessageQueueRunning(false);
  }
};

SimMatch::SimMatch(uint64_t seed) : sim(seed), cloud(sim) {}

// Runs before the simulation and cloud members are destroyed, so clients do not keep pointers to
// freed stoppers. The device is looked up first, and a client is touched only if its device still
// exists.
SimMatch::~SimMatch() {
  for (auto& s : stoppers_)
    for (const auto& d : sim.devices())
      if (d.get() == s->device) s->client->RemoveListener(*s);
}

SimMember SimMatch::Add(const std::string& name, const std::function<void(qn_GameData&)>& config) {
  SimMember m;
  m.name = name;
  m.device = &sim.AddDevice(name);
  if (connector) {
    m.client = &NetworkClient::Of(*m.device);
    m.client->SetConnector(connector);
  } else {
    m.client = &cloud.Attach(*m.device);
  }
  m.On([&] {
    m.client->SetNickName(name);
    qn_GameData& gd = qn_GameData::Instance();
    // Set before config runs, so a caller can still choose another join method; both come before
    // connecting.
    gd.lobbyJoinMethod = LobbyJoinMethod::DirectToMap;
    if (config) config(gd);
    GameObject::Create("RoomNetwork").AddComponent<qn_RoomNetwork>();
    return m.client->ConnectUsingSettings();
  });
  auto stopper = std::make_unique<QueueStopper>();
  stopper->device = m.device;
  stopper->client = m.client;
  m.client->AddListener(*stopper);
  stoppers_.push_back(std::move(stopper));
  return m;
}

bool SimMatch::WaitConnected(const std::vector<SimMember>& members, double seconds) {
  return sim.RunUntil(
      [&] {
        for (const SimMember& m : members)
          if (m.client->state() != ClientState::ConnectedToMaster) return false;
        return true;
      },
      seconds);
}

bool SimMatch::Create(SimMember& m, const RoomOptions& options, const std::string& room) {
  m.On([&] { return m.client->CreateRoom(room, options); });
  return sim.RunUntil([&] { return m.client->inRoom(); }, 10);
}

bool SimMatch::JoinRoom(SimMember& m, const std::string& room, bool stopQueue, double seconds) {
  // Must precede the join request, since the handler reads the flag. Assigning false as well
  // clears a mark left by a join that never completed.
  for (auto& s : stoppers_)
    if (s->client == m.client) s->armed = stopQueue;
  m.On([&] { return m.client->JoinRoom(room); });
  return sim.RunUntil([&] { return m.client->inRoom(); }, seconds);
}

bool SimMatch::Join(SimMember& m, const std::string& room, double seconds) { return JoinRoom(m, room, true, seconds); }
bool SimMatch::JoinKeepingQueue(SimMember& m, const std::string& room) { return JoinRoom(m, room, false); }

void SimMatch::LoadMap(SimMember& m, const std::string& scene) {
  m.On([&] {
    // The queue stops before the load begins, so messages wait for the new scene instead of
    // reaching the old one.
    m.client->SetMessageQueueRunning(false);
    return m.device->scenes().LoadScene(scene);
  });
}

}  // namespace Kelt
