// kelt-room-server: hosts rooms for clients on other machines. The rooms are
// the in-process room service's own (the same NetworkCloud), put behind a
// UDP socket; the clients reach it through UdpConnector. With
// --account-host, a client's session token is checked with the account
// server and the account's nick becomes its user id; without it every
// client is a guest. With --directory, the server publishes its rooms and
// users to the shared room directory (Redis) with every heartbeat.
//
//   kelt-room-server --bind 0.0.0.0 --port 5100 --region eu
//   kelt-room-server --port 5100 --directory 127.0.0.1:6379 --public-address 203.0.113.5:5100

#include "accounts/qn_PortaProDataBase.h"
#include "accounts/qn_SessionAuthenticator.h"
#include "platform/engine/log.h"
#include "platform/engine/simulation.h"
#include "platform/net/network_cloud.h"
#include "platform/net/room_directory.h"
#include "platform/net/udp_transport.h"

#include <CLI/CLI.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

using namespace Kelt;

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) { g_stop = true; }

bool ValidRegion(const std::string& r) {
  if (r.empty() || r.size() > 16) return false;
  for (char c : r)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Kelt room server"};
  std::string bind = "0.0.0.0", region = "eu", accountHost, directory, publicAddress;
  double heartbeat = 2.0;
  int port = 5100, maxClients = 4000, tickRate = 60;
  bool verbose = false;
  app.add_option("--bind", bind, "Address to listen on")->capture_default_str();
  app.add_option("--port", port, "UDP port, 1..65535; 0 picks a free one")
      ->check(CLI::Range(0, 65535))
      ->capture_default_str();
  app.add_option("--region", region, "The region this server hosts (lower-case letters, digits, '-')")
      ->capture_default_str();
  app.add_option("--max-clients", maxClients, "Connected clients at most")->check(CLI::Range(1, 4095))->capture_default_str();
  app.add_option("--tick-rate", tickRate, "Service steps per second")->check(CLI::Range(10, 1000))->capture_default_str();
  app.add_option("--account-host", accountHost,
                 "Account server URL (http://host:port/): clients sign in with their session [default: guests only]");
  app.add_option("--directory", directory, "Room directory (Redis) HOST:PORT to publish the rooms to [default: none]");
  app.add_option("--public-address", publicAddress,
                 "HOST:PORT the directory gives clients for this server [default: the bound address and port]");
  app.add_option("--heartbeat", heartbeat, "Seconds between directory updates; entries live three of them")
      ->check(CLI::Range(0.1, 60.0))
      ->capture_default_str();
  app.add_flag("--log", verbose, "Print the service's log");
  app.footer(
      "Prints \"listening on ADDRESS:PORT region REGION\" once it accepts clients; stops on SIGTERM or SIGINT.\n"
      "Exit status: 0 after a stop, 2 when it cannot start.");
  CLI11_PARSE(app, argc, argv);
  if (!ValidRegion(region)) {
    std::fprintf(stderr, "kelt-room-server: invalid region \"%s\"\n", region.c_str());
    return 2;
  }

  Simulation sim;
  NetworkCloudSettings cs;
  cs.defaultRegion = region;
  cs.onlyDefaultRegion = true;
  NetworkCloud cloud(sim, cs);
  if (verbose) cloud.log().SetEcho(true, "  service: ");

  // The account server's answers are read in the frames of a host device.
  Device& services = sim.AddDevice("services");
  if (!accountHost.empty()) {
    bool configured = false;
    services.Run([&] {
      if (qn_PortaProDataBase* data = qn_PortaProDataBase::Instance()) {
        data->PhpHostPath = accountHost;
        configured = true;
      }
    });
    if (!configured) {
      std::fprintf(stderr, "kelt-room-server: no account settings to reach %s\n", accountHost.c_str());
      return 2;
    }
    cloud.SetAuthenticator(&qn_SessionAuthenticator::Attach(services));
  }

  UdpRoomServerSettings us;
  us.bindAddress = bind;
  us.port = static_cast<uint16_t>(port);
  us.maxClients = static_cast<size_t>(maxClients);
  UdpRoomServer server(sim, cloud, us);
  if (!server.ok()) {
    std::fprintf(stderr, "kelt-room-server: cannot listen on %s:%d\n", bind.c_str(), port);
    return 2;
  }

  std::unique_ptr<RoomDirectory> rooms;
  if (!directory.empty()) {
    auto at = ParseHostPort(directory);
    if (!at) {
      std::fprintf(stderr, "kelt-room-server: --directory wants HOST:PORT, not \"%s\"\n", directory.c_str());
      return 2;
    }
    if (publicAddress.empty())
      publicAddress = (bind == "0.0.0.0" ? std::string("127.0.0.1") : bind) + ":" + std::to_string(server.port());
    if (!ParseHostPort(publicAddress)) {
      std::fprintf(stderr, "kelt-room-server: --public-address wants HOST:PORT, not \"%s\"\n", publicAddress.c_str());
      return 2;
    }
    RoomDirectorySettings ds;
    ds.host = at->host;
    ds.port = at->port;
    ds.timeToLiveMs = static_cast<uint32_t>(heartbeat * 3000);
    rooms = std::make_unique<RoomDirectory>(ds);
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::printf("listening on %s:%u region %s\n", bind.c_str(), server.port(), region.c_str());
  std::fflush(stdout);

  // Waits on the socket between steps, so a request is answered within a
  // millisecond or so rather than at the next step.
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const double step = 1.0 / tickRate;
  double nextHeartbeat = 0;
  bool directoryUp = true;
  while (!g_stop.load()) {
    if (rooms && sim.now() >= nextHeartbeat) {
      nextHeartbeat = sim.now() + heartbeat;
      // Said once per change, not every heartbeat.
      bool up = rooms->Publish(publicAddress, cloud.ListedRooms(), cloud.OnlineUsers());
      if (up != directoryUp)
        std::fprintf(stderr, up ? "directory: reachable again\n" : "directory: unreachable, retrying\n");
      directoryUp = up;
    }
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double untilStep = sim.now() + step - wall;
    server.Pump(untilStep > 0 ? static_cast<uint32_t>(untilStep * 1000) : 0);
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (wall >= sim.now() + step) sim.Step(wall - sim.now());
  }
  if (rooms) rooms->Withdraw();
  std::printf("stopped: %zu clients, %zu rooms\n", server.clientCount(), cloud.roomCount());
  return 0;
}
