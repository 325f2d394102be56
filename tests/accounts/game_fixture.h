#pragma once
// The game's account components on simulated devices against the real
// account server on a loopback port. Virtual time moves only once the
// replies in flight are in, so timers of the screens (the 1 s after a
// sign-in, the ban check's period) mean what they say.
#include <functional>
#include <string>

#include "accounts/qn_DataBase.h"
#include "accounts/qn_PortaPro.h"
#include "accounts/qn_PortaProDataBase.h"
#include "accounts/qn_SignIn.h"
#include "accounts/qn_SignUp.h"
#include "hud/qn_AccountHud.h"
#include "hud/qn_PortaLoadingWindow.h"
#include "platform/engine/log.h"
#include "platform/engine/object.h"
#include "platform/engine/scene.h"
#include "server_fixture.h"

namespace kelt_test {

Kelt::AccountServer::ServerConfig GameServerConfig();

class GameAccountTest : public ::testing::Test {
 protected:
  GameAccountTest() : server(GameServerConfig()), sim(5) {}

  // A device with the shipped resources whose account settings point at the
  // server; `prefsPath` keeps its local store in a file (a restart).
  Kelt::Device& AddGame(const std::string& name, const std::string& prefsPath = {});
  Kelt::qn_PortaProDataBase& Settings(Kelt::Device& d);

  // Steps until done() or `seconds` of virtual time; each step first waits
  // (real time, bounded) for every reply in flight.
  bool Pump(const std::function<bool()>& done, double seconds = 30);
  void RunFor(double seconds) { Pump([] { return false; }, seconds); }

  // Loads the sign-in scene and waits for its start to settle (the overlay
  // gone, or the screen blocked).
  void OpenLogin(Kelt::Device& d);
  // Types into the sign-in form and waits until the screen is idle again.
  void SignIn(Kelt::Device& d, const std::string& user, const std::string& pass, bool remember = false);
  // Registers through the form.
  std::string SignUp(Kelt::Device& d, const std::string& user, const std::string& nick, const std::string& pass,
                     const std::string& email = "");

  // Posts a form from `d` outside any component; the reply body.
  std::string Post(Kelt::Device& d, Kelt::qn_PortaProDataBase::URLType script, const Kelt::WebForm& form);
  // Loads a scene on `d` now and lets its start requests finish.
  void Open(Kelt::Device& d, const std::string& scene);

  template <class T>
  T* Find(Kelt::Device& d) {
    T* out = nullptr;
    d.Run([&] { out = Kelt::FindObjectOfType<T>(true); });
    return out;
  }
  Kelt::qn_DataBase* Db(Kelt::Device& d) { return Find<Kelt::qn_DataBase>(d); }
  Kelt::qn_LoginHud* LoginHud(Kelt::Device& d) { return Find<Kelt::qn_LoginHud>(d); }
  std::string LogText(Kelt::Device& d) { return LoginHud(d)->Text("LogText"); }
  bool Busy(Kelt::Device& d);

  InProcessServer server;
  Kelt::Simulation sim;
};

}  // namespace kelt_test
