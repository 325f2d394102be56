#pragma once
// Runs the real account server on a loopback port with a temporary
// database, and game-side clients that talk to it through
// qn_PortaWebRequest on simulated devices.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account_service.h"
#include "account_store.h"
#include "accounts/PortaRequests.h"
#include "accounts/PortaResult.h"
#include "accounts/qn_DataBaseUtils.h"
#include "accounts/qn_PortaProDataBase.h"
#include "accounts/qn_PortaWebRequest.h"
#include "common/temp_dir.h"
#include "http_front.h"
#include "platform/engine/component.h"
#include "platform/engine/device.h"
#include "platform/engine/simulation.h"

namespace kelt_test {

inline constexpr const char* kSecret = "test-secret-7c1f";

Kelt::AccountServer::ServerConfig TestConfig();

class InProcessServer {
 public:
  explicit InProcessServer(Kelt::AccountServer::ServerConfig config = TestConfig(),
                           Kelt::AccountServer::HttpLimits limits = {});
  ~InProcessServer();
  std::string HostPath() const { return "http://127.0.0.1:" + std::to_string(port_) + "/game/"; }
  int port() const { return port_; }
  Kelt::AccountServer::HttpFrontEnd& front() { return *front_; }
  Kelt::AccountServer::AccountStore& store() { return *store_; }
  Kelt::AccountServer::AccountService& service() { return *service_; }

 private:
  TempDir dir_{"kelt-accounts"};
  std::unique_ptr<Kelt::AccountServer::AccountStore> store_;
  std::unique_ptr<Kelt::AccountServer::AccountService> service_;
  std::unique_ptr<Kelt::AccountServer::HttpFrontEnd> front_;
  std::thread thread_;
  int port_ = -1;
};

class Host : public Kelt::Component {};

// One game client: a device with a component that hosts its request routines.
class Client {
 public:
  Client(Kelt::Simulation& sim, const std::string& name, const std::string& hostPath);
  // Starts a POST; the result lands in the returned slot when its frame comes.
  std::shared_ptr<std::optional<Kelt::PortaResult>> Start(Kelt::qn_PortaProDataBase::URLType type,
                                                          const Kelt::WebForm& form);
  Kelt::qn_PortaProDataBase settings;
  Kelt::Device& device;

 private:
  Host* host_ = nullptr;
};

// Steps the simulation until every slot is filled (bounded by real time).
bool AwaitAll(Kelt::Simulation& sim, const std::vector<std::shared_ptr<std::optional<Kelt::PortaResult>>>& slots);

struct SignedIn {
  std::vector<std::string> fields;
  std::string token() const { return fields.size() > 12 ? fields[12] : std::string(); }
  int id() const { return fields.size() > 8 ? std::stoi(fields[8]) : 0; }
};

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : server(), sim(11), client(sim, "client", server.HostPath()) {}

  // Sends one request and returns its finished result.
  Kelt::PortaResult Send(Kelt::qn_PortaProDataBase::URLType type, const Kelt::WebForm& form, Client* via = nullptr);
  std::string Body(Kelt::qn_PortaProDataBase::URLType type, const Kelt::WebForm& form, Client* via = nullptr);
  template <class R>
  std::string Body(const R& request, Client* via = nullptr) {
    return Body(R::kScript, request.ToForm(kSecret), via);
  }
  std::string Register(const std::string& name, const std::string& nick, const std::string& password,
                       const std::string& email = "none");
  SignedIn Login(const std::string& name, const std::string& password);
  SignedIn MakeStaff(const std::string& name);

  InProcessServer server;
  Kelt::Simulation sim;
  Client client;
};

std::vector<std::string> SplitText(const std::string& s, char sep);

}  // namespace kelt_test
