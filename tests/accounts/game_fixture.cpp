/*
 * Builds the account server's test configuration and drives simulated game devices against that
 * server. A test adds a device whose account settings point at the fixture's server, loads a scene
 * on it, then fills in and submits forms through component calls made inside Device::Run. Control
 * then passes to Pump, which alternates a real wait for replies with one step of virtual time
 * until the caller's condition holds. Device, server and simulation state is shared through the
 * fixture, so a scene has to be open before a form helper can find its component.
 */
#include "game_fixture.h"

#include "core/game_data.h"
#include "platform/engine/resources.h"
#include "server_config.h"
#include "platform/web/web.h"

namespace kelt_test {

using namespace Kelt;

AccountServer::ServerConfig GameServerConfig() {
  AccountServer::ServerConfig c = TestConfig();
  c.gameVersion = "1.0";  // the shipped game data's
  // The shipped catalogue's weapon prices, as the real server loads them.
  std::string error;
  // EXPECT rather than ASSERT, because a gtest ASSERT needs a void function and this one returns
  // the config to the fixture's constructor.
  EXPECT_TRUE(AccountServer::LoadWeaponPrices(Resources::DefaultRoot() + "/GameData.json", c, error)) << error;
  return c;
}

Device& GameAccountTest::AddGame(const std::string& name, const std::string& prefsPath) {
  DeviceOptions o;
  o.prefsPath = prefsPath;
  Device& d = sim.AddDevice(name, o);
  // Instance() is looked up inside Run so that it resolves to this device's settings, not
  // another's. A failed ASSERT leaves only the lambda; the device is still returned.
  d.Run([&] {
    qn_PortaProDataBase* data = qn_PortaProDataBase::Instance();
    ASSERT_NE(data, nullptr);
    data->PhpHostPath = server.HostPath();
    data->SecretKey = kSecret;
    data->RequestTimeout = 10.f;
  });
  return d;
}

qn_PortaProDataBase& GameAccountTest::Settings(Device& d) {
  qn_PortaProDataBase* data = nullptr;
  d.Run([&] { data = qn_PortaProDataBase::Instance(); });
  return *data;
}

bool GameAccountTest::Pump(const std::function<bool()>& done, double seconds) {
  // Counts 60 steps to a virtual second: the default 30 s gives 1800 steps, RunFor(0.1) gives 6.
  const int steps = static_cast<int>(seconds * 60.0);
  for (int i = 0; i < steps; ++i) {
    if (done()) return true;
    for (const auto& d : sim.devices()) EXPECT_TRUE(WebRequest::WaitForTransfers(*d, 20.0)) << "a reply never came";
    sim.Step();
  }
  // The last step may have met the condition, so it is tested once more after the loop.
  return done();
}

bool GameAccountTest::Busy(Device& d) {
  bool busy = false;
  d.Run([&] {
    qn_PortaPro* porta = qn_PortaPro::Instance();
    busy = porta && porta->isRequesting;
  });
  // Both halves are needed: isRequesting covers the sign-in component, the pending count covers
  // requests sent by other components.
  return busy || WebRequest::PendingCount(d) > 0;
}

std::string GameAccountTest::Post(Device& d, qn_PortaProDataBase::URLType script, const WebForm& form) {
  auto req = WebRequest::Post(Settings(d).GetUrl(script), form);
  d.Run([&] { req->Send(); });
  EXPECT_TRUE(req->WaitForTransport(20));
  sim.Step();
  return req->text();
}

void GameAccountTest::Open(Device& d, const std::string& scene) {
  d.Run([&] { ASSERT_TRUE(d.scenes().LoadSceneNow(scene)); });
  RunFor(0.1);  // Start hooks send the scene's first requests
  Pump([&] { return WebRequest::PendingCount(d) == 0; });
}

void GameAccountTest::OpenLogin(Device& d) {
  d.Run([&] { ASSERT_TRUE(d.scenes().LoadSceneNow("Login")); });
  // The fade (1 s), the init wait (0.5 s), init and the ban list.
  RunFor(2.0);
  Pump([&] {
    qn_PortaLoadingWindow* w = Find<qn_PortaLoadingWindow>(d);
    return w && !w->isShowing() && WebRequest::PendingCount(d) == 0;
  });
}

void GameAccountTest::SignIn(Device& d, const std::string& user, const std::string& pass, bool remember) {
  d.Run([&] {
    qn_SignIn* form = FindObjectOfType<qn_SignIn>(true);
    ASSERT_NE(form, nullptr);
    form->SetCredentials(user, pass);
    form->SetRemember(remember);
    form->DoSignIn();
  });
  // The screen waits 1 s after a sign-in before it moves on.
  Pump([&] { return !Busy(d); });
}

std::string GameAccountTest::SignUp(Device& d, const std::string& user, const std::string& nick,
                                    const std::string& pass, const std::string& email) {
  d.Run([&] {
    auto* form = FindObjectOfType<qn_SignUp>(true);
    ASSERT_NE(form, nullptr);
    form->UserNameInput = user;
    form->NickNameInput = nick;
    form->PasswordInput = pass;
    form->RePasswordInput = pass;
    form->EmailInput = email;
    form->SignUp();
  });
  Pump([&] { return !Busy(d); });
  return LogText(d);
}

}  // namespace kelt_test
