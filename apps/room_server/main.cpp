// kelt-room-server: hosts rooms for clients on other machines. The rooms are
// the in-process room service's own (the same NetworkCloud), put behind a
// UDP socket; the clients reach it through UdpConnector. With
// --account-host, a client's session token is checked with the account
// server and the account's nick becomes its user id; without it every
// client is a guest. With --directory, the server publishes its rooms and
// users to the shared room directory (Redis) with every heartbeat, and its
// lobbies list every other server's rooms from there (each with its
// server's address), show lobby statistics counted over every server, and
// find friends online elsewhere. Clients never reach
// the directory themselves. With --account-host and the servers' results secret, the server reports each
// signed-in member's match results to the account server itself.
//
//   kelt-room-server --bind 0.0.0.0 --port 5100 --region eu
//   kelt-room-server --port 5100 --directory 127.0.0.1:6379 --public-address 203.0.113.5:5100

#include "accounts/MatchResultsWire.h"
#include "accounts/qn_PortaProDataBase.h"
#include "accounts/qn_SessionAuthenticator.h"
#include "platform/engine/log.h"
#include "platform/engine/simulation.h"
#include "platform/net/network_cloud.h"
#include "platform/net/room_directory.h"
#include "platform/net/udp_transport.h"
#include "platform/web/crypto.h"
#include "core/game_data.h"
#include "match_results_sender.h"
#include "match_results_tracker.h"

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

// The lobby across servers: every other server's rooms for the lobbies of
// this one, and the friends asked for who are online on another server.
// Blocking reads of the directory, once a heartbeat, so bounded; each
// reads only what changed since the last (the directory keeps a copy).
void ReadOtherServers(RoomDirectory& directory, NetworkCloud& cloud, const std::string& ownAddress) {
  for (const std::string& appKey : cloud.LobbyAppKeys()) {
    bool changed = false;
    const std::vector<DirectoryRoom>* listed = directory.Rooms(appKey, changed);
    if (!listed) return;
    // Every server's counts in the lobby's statistics.
    if (auto others = directory.Statistics(appKey, ownAddress)) cloud.SetRemoteStatistics(appKey, *others);
    if (!changed) continue;
    std::vector<RoomInfo> remote;
    remote.reserve(listed->size());
    for (const DirectoryRoom& d : *listed)
      if (d.address != ownAddress) {
        remote.push_back(d.info);
        remote.back().serverAddress = d.address;
      }
    cloud.SetRemoteRooms(appKey, std::move(remote));
  }
  std::vector<std::string> ids = cloud.TakeRemoteFriendIds();
  if (ids.size() > 1000) ids.resize(1000);
  std::vector<OnlineUser> elsewhere;
  for (const std::string& id : ids)
    if (auto p = directory.Presence(id); p && p->address != ownAddress) elsewhere.push_back({id, p->appKey, p->room});
  cloud.SetRemotePresence(std::move(elsewhere));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Kelt room server"};
  std::string bind = "0.0.0.0", region = "eu", accountHost, directory, publicAddress, resultsSecretFile, serverName;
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
  app.add_option("--results-secret-file", resultsSecretFile,
                 "File holding the servers' secret for match-results reports to --account-host "
                 "[default: KELT_RESULTS_SECRET, else no reports]");
  app.add_option("--server-name", serverName, "This server's name in results reports [default: room-REGION-PORT]");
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

  std::string resultsSecret;
  {
    std::string error;
    auto s = MatchResults::LoadSecret(resultsSecretFile, error);
    if (!s) {
      std::fprintf(stderr, "kelt-room-server: %s\n", error.c_str());
      return 2;
    }
    resultsSecret = *s;
  }
  if (!resultsSecret.empty() && accountHost.empty()) {
    std::fprintf(stderr, "kelt-room-server: a results secret needs --account-host\n");
    return 2;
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

  // Results: read from the rooms twice a second, sent to the account server.
  std::unique_ptr<MatchResultsTracker> tracker;
  std::unique_ptr<MatchResultsSender> sender;
  if (!resultsSecret.empty()) {
    if (serverName.empty()) serverName = "room-" + region + "-" + std::to_string(server.port());
    if (!MatchResults::IsValidName(serverName)) {
      std::fprintf(stderr, "kelt-room-server: invalid --server-name \"%s\"\n", serverName.c_str());
      return 2;
    }
    MatchRewards rewards;
    services.Run([&] {
      const qn_GameData& gd = qn_GameData::Instance();
      rewards.scorePerSecond = gd.ScoreReward.ScorePerTimePlayed;
      rewards.scoreForWin = gd.ScoreReward.ScoreForWinMatch;
      rewards.coinScoreValue = gd.VirtualCoins.CoinScoreValue;
    });
    tracker = std::make_unique<MatchResultsTracker>(rewards, Crypto::ToHex(Crypto::RandomBytes(8)));
    std::string host = accountHost;
    if (host.empty() || host.back() != '/') host += '/';
    sender = std::make_unique<MatchResultsSender>(services, host, serverName, resultsSecret);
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
  double nextHeartbeat = 0, nextResults = 0;
  bool directoryUp = true;
  while (!g_stop.load()) {
    if (rooms && sim.now() >= nextHeartbeat) {
      nextHeartbeat = sim.now() + heartbeat;
      // Said once per change, not every heartbeat.
      bool up = rooms->Publish(publicAddress, cloud.ListedRooms(), cloud.OnlineUsers(), cloud.OwnStatistics());
      if (up) ReadOtherServers(*rooms, cloud, publicAddress);
      if (up != directoryUp)
        std::fprintf(stderr, up ? "directory: reachable again\n" : "directory: unreachable, retrying\n");
      directoryUp = up;
    }
    if (tracker && sim.now() >= nextResults) {
      nextResults = sim.now() + 0.5;
      for (auto& due : tracker->Observe(cloud.serverTime(), cloud.HostedRooms())) sender->Queue(std::move(due));
    }
    if (sender) sender->Pump(std::chrono::duration<double>(Clock::now() - start).count());
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double untilStep = sim.now() + step - wall;
    server.Pump(untilStep > 0 ? static_cast<uint32_t>(untilStep * 1000) : 0);
    wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (wall >= sim.now() + step) sim.Step(wall - sim.now());
  }
  if (rooms) rooms->Withdraw();
  if (tracker) {
    // Members still in a room at the stop are credited what they earned so
    // far; the answers get a bounded wait.
    for (auto& due : tracker->Observe(cloud.serverTime(), {})) sender->Queue(std::move(due));
    const auto until = Clock::now() + std::chrono::seconds(5);
    while (sender->pendingCount() > 0 && Clock::now() < until) {
      sender->Pump(std::chrono::duration<double>(Clock::now() - start).count());
      server.Pump(10);
      sim.Step(0.01);
    }
  }
  std::printf("stopped: %zu clients, %zu rooms\n", server.clientCount(), cloud.roomCount());
  return 0;
}
