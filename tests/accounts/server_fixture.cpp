/*
 * Runs an account server inside the test process and drives it from simulated game clients. A
 * client starts a request on its device, the server answers from its own thread, and AwaitAll
 * steps the simulation until the reply slot fills. ServerTest builds on that path: Send waits for
 * a result, Body turns it into text, and Register and Login go through Body.
 */
#include "server_fixture.h"

namespace kelt_test {

using namespace Kelt;
using namespace Kelt::AccountServer;

ServerConfig TestConfig() {
  ServerConfig c;
  c.secret = kSecret;
  c.gameVersion = "2.5";
  c.initialCoins = 1000;
  c.passwordIterations = 1000;  // tests need no slow hash
  c.rateLimitPerMinute = 0;
  c.nameFilters = {"nazi", "shit"};
  c.shopPrices = {{{0, 1}, 500}, {{0, 2}, 750}, {{0, 3}, 1000}, {{1, 0}, 250}};
  return c;
}

InProcessServer::InProcessServer(ServerConfig config, HttpLimits limits) {
  store_ = OpenSqliteStore({dir_.File("accounts.db"), true});
  service_ = std::make_unique<AccountService>(std::move(config), *store_);
  FrontOptions o;
  // Port 0 lets the system pick a free port; Bind reports the number, which HostPath needs before
  // a client can be given its address.
  o.port = 0;
  o.limits = limits;
  o.log = [](const std::string&) {};
  front_ = std::make_unique<HttpFrontEnd>(*service_, o);
  port_ = front_->Bind();
  EXPECT_GT(port_, 0);
  // The bound socket already listens; connections queue until Run accepts them.
  thread_ = std::thread([this] { front_->Run(); });
}

InProcessServer::~InProcessServer() {
  // Stop comes first because join waits for Run to return.
  front_->Stop();
  thread_.join();
}

Client::Client(Simulation& sim, const std::string& name, const std::string& hostPath)
    : device(sim.AddDevice(name)) {
  settings.PhpHostPath = hostPath;
  settings.SecretKey = kSecret;
  device.Run([&] { host_ = &GameObject::Create("accounts").AddComponent<Host>(); });
}

std::shared_ptr<std::optional<PortaResult>> Client::Start(qn_PortaProDataBase::URLType type, const WebForm& form) {
  auto slot = std::make_shared<std::optional<PortaResult>>();
  device.Run([&] {
    const std::string url = settings.GetUrl(type);
    // The callback shares ownership of the slot, so a reply arriving after the caller gave up
    // still has somewhere to go.
    qn_PortaWebRequest(*host_).POST(url, form, [slot](PortaResult r) { *slot = std::move(r); }); });
  return slot;
}

bool AwaitAll(Simulation& sim, const std::vector<std::shared_ptr<std::optional<PortaResult>>>& slots) {
  auto filled = [&] {
    for (const auto& s : slots)
      if (!s->has_value()) return false;
    return true;
  };
  // Real time bounds the wait because the server runs on a real thread, however far the simulation
  // steps.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!filled() && std::chrono::steady_clock::now() < deadline) {
    sim.Step();
    std::this_thread::yield();
  }
  return filled();
}

PortaResult ServerTest::Send(qn_PortaProDataBase::URLType type, const WebForm& form, Client* via) {
  auto slot = (via ? via : &client)->Start(type, form);
  EXPECT_TRUE(AwaitAll(sim, {slot})) << "no reply";
  // EXPECT_TRUE does not end the function, so an empty slot must not reach the dereference; Body
  // maps this null result to its no-reply text.
  if (!slot->has_value()) return PortaResult(nullptr);
  return **slot;
}

std::string ServerTest::Body(qn_PortaProDataBase::URLType type, const WebForm& form, Client* via) {
  PortaResult r = Send(type, form, via);
  if (!r.request) return "<no reply>";
  if (r.isError()) return "<error " + std::to_string(r.request->responseCode()) + ">";
  return r.request->text();
}

std::string ServerTest::Register(const std::string& name, const std::string& nick, const std::string& password,
                                 const std::string& email) {
  Porta::RegisterRequest r;
  r.name = name;
  r.nick = nick;
  r.password = password;
  r.coins = 1000;
  r.email = email;
  r.emailVerificationOff = true;
  r.uIP = "1.1.1.1";
  return Body(r);
}

SignedIn ServerTest::Login(const std::string& name, const std::string& password) {
  Porta::LoginRequest r;
  r.name = name;
  r.password = password;
  SignedIn s;
  std::string body = Body(r);
  s.fields = SplitText(body, '|');
  EXPECT_EQ(s.fields.size(), 16u) << body;
  return s;
}

SignedIn ServerTest::MakeStaff(const std::string& name) {
  EXPECT_TRUE(server.service().CreateStaff(name, "staffpass").ok());
  return Login(name, "staffpass");
}

// Keeps empty fields, so positions stay fixed: "a||b" gives "a", "" and "b", and an empty string
// gives one empty field.
std::vector<std::string> SplitText(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) return out;
    start = p + 1;
  }
}

}  // namespace kelt_test
