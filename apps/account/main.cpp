// kelt-account: try an account server from a terminal through the game's
// own account components (the sign-in scene, the account object, the
// profile and the ranking), one command at a time.
//
//   kelt-account signup alice Ali pass1
//   kelt-account signin alice pass1
//   kelt-account profile alice pass1
//   kelt-account ranking --top 10
#include <CLI/CLI.hpp>

#include <cstdio>
#include <functional>
#include <string>

#include "accounts/qn_DataBase.h"
#include "accounts/qn_PortaPro.h"
#include "accounts/qn_PortaProDataBase.h"
#include "accounts/qn_RankingPro.h"
#include "accounts/qn_SignIn.h"
#include "accounts/qn_SignUp.h"
#include "accounts/qn_UserProfile.h"
#include "hud/qn_AccountHud.h"
#include "hud/qn_PortaLoadingWindow.h"
#include "platform/engine/log.h"
#include "platform/engine/object.h"
#include "platform/engine/scene.h"
#include "platform/engine/simulation.h"
#include "platform/web/web.h"

using namespace Kelt;

namespace {

// Owns one simulated device and drives the account screens on it. Component access goes through
// device_.Run, and Pump steps the simulation so that requests sent from there can finish. The
// order of use matters: construct, test ok(), call OpenLogin(), then fill in a form or create a
// panel, pump until Idle(), and read the result.
class Session {
 public:
  // An empty host or secret leaves the loaded setting in place. Without a settings instance the
  // lambda does nothing, and ok() reports that afterwards.
  Session(const std::string& host, const std::string& secret, bool verbose) : device_(sim_.AddDevice("kelt-account")) {
    if (verbose) device_.log().SetEcho(true, "  log: ");
    device_.Run([&] {
      if (qn_PortaProDataBase* data = qn_PortaProDataBase::Instance()) {
        if (!host.empty()) data->PhpHostPath = host;
        if (!secret.empty()) data->SecretKey = secret;
        data->rememberMeBehave = Porta::RememberMeBehave::NoRemember;
      }
    });
  }

  bool ok() {
    bool have = false;
    device_.Run([&] { have = qn_PortaProDataBase::Instance() != nullptr; });
    return have;
  }

  // Steps the device until done() or `seconds` of game time, each step once
  // the replies in flight are in.
  bool Pump(const std::function<bool()>& done, double seconds = 60) {
    // Converts game time at 60 steps a second, so 0.1 gives 6 steps and 2.0 gives 120. The
    // condition is tested before a step, so one that already holds costs no step.
    for (int i = 0; i < static_cast<int>(seconds * 60); ++i) {
      if (done()) return true;
      WebRequest::WaitForTransfers(device_, 30.0);
      sim_.Step();
    }
    // A last test, because the final step of the loop may be the one that met the condition.
    return done();
  }

  void Run(const std::function<void()>& fn) { device_.Run(fn); }

  // A missing portal or loading window counts as not busy. Replies still pending on the device are
  // tested apart from the two components' own flags.
  bool Idle() {
    bool busy = false;
    device_.Run([&] {
      qn_PortaPro* porta = qn_PortaPro::Instance();
      qn_PortaLoadingWindow* w = qn_PortaLoadingWindow::Instance();
      busy = (porta && porta->isRequesting) || (w && w->isShowing());
    });
    return !busy && WebRequest::PendingCount(device_) == 0;
  }

  bool OpenLogin() {
    bool loaded = false;
    device_.Run([&] { loaded = device_.scenes().LoadSceneNow("Login"); });
    if (!loaded) return false;
    // The condition is false on purpose, so this runs the full 120 steps. Idle() could already
    // hold before the scene has started its first request, and the next Pump would then return at
    // once.
    Pump([] { return false; }, 2.0);
    Pump([&] { return Idle(); });
    qn_LoginHud* hud = Hud();
    if (hud && hud->IsShown("OutdatedUI")) return Fail("the server runs another game version");
    if (hud && hud->IsShown("BannedUI")) return Fail(hud->Text("BannedText"));
    return hud != nullptr;
  }

  // Prints whatever the login screen shows, success or refusal, but takes the result from the
  // account object's logged-in state instead of from that text.
  bool SignIn(const std::string& user, const std::string& pass) {
    Run([&] {
      qn_SignIn* form = FindObjectOfType<qn_SignIn>(true);
      form->SetCredentials(user, pass);
      form->DoSignIn();
    });
    Pump([&] { return Idle(); });
    std::printf("%s\n", Hud()->Text("LogText").c_str());
    qn_DataBase* db = nullptr;
    Run([&] { db = qn_DataBase::Instance(); });
    return db && db->isLogged();
  }

  qn_LoginHud* Hud() {
    qn_LoginHud* hud = nullptr;
    device_.Run([&] { hud = qn_LoginHud::Instance(); });
    return hud;
  }

  // Returns false so that a caller can print the reason and leave in one statement.
  static bool Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  }

 private:
  // Must stay declared before device_: members are initialised in declaration order, and device_
  // refers to a device that sim_ creates.
  Simulation sim_{1};
  Device& device_;
};

// Expects a finished sign-in. The six steps between the two blocks give the new components time to
// start and fill in the texts that are then read back from the hud.
void PrintProfile(Session& s) {
  s.Run([] {
    GameObject& go = GameObject::Create("Profile");
    go.AddComponent<qn_ProfileHud>();
    go.AddComponent<qn_UserProfile>();
  });
  s.Pump([] { return false; }, 0.1);
  s.Run([] {
    qn_ProfileHud* hud = qn_ProfileHud::Instance();
    for (const char* e : {"NameText", "ScoreText", "KillsText", "DeathsText", "CoinsText", "PlayTimeText"})
      std::printf("%-13s %s\n", e, hud->Text(e).c_str());
  });
}

}  // namespace

// Exit codes: 0 when the command worked, 1 when the login screen, sign-up or sign-in failed, 2
// when there are no account settings. CLI11_PARSE returns by itself on help or bad arguments.
int main(int argc, char** argv) {
  CLI::App app{"Kelt account client: the game's account screens from a terminal"};
  std::string host, secret;
  bool verbose = false;
  app.add_option("--host", host, "Base URL of the account scripts (default: the shipped settings')");
  app.add_option("--secret", secret, "The account secret (default: the settings' or KELT_ACCOUNT_SECRET)");
  app.add_flag("-v,--verbose", verbose, "Print the game's log");
  app.require_subcommand(1);

  // The subcommands share these variables, which works because a subcommand sets just those it
  // declares and the others keep their defaults.
  std::string user, nick, pass, email;
  int top = 100;
  auto* signup = app.add_subcommand("signup", "Register an account");
  signup->add_option("user", user)->required();
  signup->add_option("nick", nick)->required();
  signup->add_option("password", pass)->required();
  signup->add_option("email", email);
  auto* signin = app.add_subcommand("signin", "Sign in and show the account's statistics");
  signin->add_option("user", user)->required();
  signin->add_option("password", pass)->required();
  auto* profile = app.add_subcommand("profile", "Sign in and show the profile panel");
  profile->add_option("user", user)->required();
  profile->add_option("password", pass)->required();
  auto* ranking = app.add_subcommand("ranking", "Show the ranking, best first");
  ranking->add_option("--top", top, "How many players to ask for");
  CLI11_PARSE(app, argc, argv);

  Session s(host, secret, verbose);
  if (!s.ok()) {
    Session::Fail("no account settings (resource PortaDataBasePro)");
    return 2;
  }
  if (!s.OpenLogin()) return 1;

  if (*signup) {
    s.Run([&] {
      qn_SignUp* form = FindObjectOfType<qn_SignUp>(true);
      form->UserNameInput = user;
      form->NickNameInput = nick;
      // The form has a repeat field, but the terminal takes the password once, so both get the
      // same text.
      form->PasswordInput = form->RePasswordInput = pass;
      form->EmailInput = email;
      form->SignUp();
    });
    s.Pump([&] { return s.Idle(); });
    const std::string text = s.Hud()->Text("LogText");
    std::printf("%s\n", text.c_str());
    // The exit code rests on this exact screen text; rewording it in the game would turn a
    // successful sign-up into exit code 1.
    return text == "Register success!" ? 0 : 1;
  }
  if (*signin || *profile) {
    if (!s.SignIn(user, pass)) return 1;
    if (*profile) {
      PrintProfile(s);
    } else {
      qn_LoginHud* hud = s.Hud();
      for (const char* e : {"KillStatic", "Deathstatic", "ScoreStatic", "CoinsText", "PlayTimeStatic"})
        std::printf("%-15s %s\n", e, hud->Text(e).c_str());
    }
    return 0;
  }
  // ranking
  s.Run([&] {
    GameObject& go = GameObject::Create("Ranking");
    auto& r = go.AddComponent<qn_RankingPro>();
    // Turned off, and Top set, before Refresh(), so the explicit request is the one that carries
    // the wanted row count.
    r.FetchOnStart = false;
    r.Top = top;
    r.Refresh();
  });
  s.Pump([&] { return s.Idle(); });
  s.Run([] {
    // Looked up again because the reference r belonged to the earlier lambda.
    qn_RankingPro* r = FindObjectOfType<qn_RankingPro>(true);
    if (r->Rows().empty()) std::printf("nobody in the ranking\n");
    for (const qn_RankingUIPro* row : r->Rows())
      std::printf("%3s  %-28s %8s  kills %s  deaths %s\n", row->RankText.c_str(), row->PlayerNameText.c_str(),
                  row->ScoreText.c_str(), row->KillsText.c_str(), row->DeathsText.c_str());
  });
  return 0;
}
