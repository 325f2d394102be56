// kelt-lobby: the game's lobby from a terminal, over the same components as
// the lobby scene: the room list, room creation, joins (through the password
// window), random matches, regions, the waiting room, the lobby chat and the
// friend list. Everything runs in one process on the in-process room and
// chat services, with a few simulated hosts whose rooms there are to see.
// The shipped account settings force the sign-in scene first: sign in with
// --user/--password or play as a guest (both need kelt-account-server), or
// skip it with --no-sign-in.
//
//   kelt-lobby --no-sign-in --rooms 3
//   kelt-lobby --host http://127.0.0.1:8080/ --user alice --password pass1

#include "accounts/qn_DataBase.h"
#include "accounts/qn_PortaPro.h"
#include "accounts/qn_PortaProDataBase.h"
#include "accounts/qn_SessionAuthenticator.h"
#include "accounts/qn_SignIn.h"
#include "hud/qn_AccountHud.h"
#include "hud/qn_LobbyHud.h"
#include "lobby/qn_FriendInfo.h"
#include "lobby/qn_FriendList.h"
#include "lobby/qn_Lobby.h"
#include "lobby/qn_LobbyChat.h"
#include "lobby/qn_RoomInfo.h"
#include "lobby/sim_lobby.h"
#include "match/qn_WaitingPlayerUI.h"
#include "match/qn_WaitingRoom.h"
#include "match/qn_WaitingRoomUI.h"
#include "platform/engine/background.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/web/web.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Kelt;

namespace {

// Filled by the command line parser in main before the Terminal is built. An empty string means
// the option was not given, and the code then keeps whatever value is already in place.
struct Options {
  std::string host, secret, user, password, nick, commands;
  bool guest = false, noSignIn = false, verbose = false;
  int rooms = 2;
  uint64_t seed = 1;
};

// Drives one player's device, me_, inside a simulation that also holds a services device and the
// host devices. Start brings the player into the lobby, Run carries out one command at a time, and
// both move virtual time through Pump, which calls Report after each step to print what changed.
class Terminal {
 public:
  // Members are initialised in declaration order, which matters here: lobby_ is built from
  // match_'s sim and cloud, and services_ refers to a device added to that same sim.
  Terminal(const Options& o)
      : o_(o), match_(o.seed), lobby_(match_.sim, match_.cloud), services_(match_.sim.AddDevice("services")) {
    // The services ask the account server whose a session is.
    services_.Run([&] { Configure(); });
    auth_ = &qn_SessionAuthenticator::Attach(services_);
    // Rooms and chat share one authenticator. It is set before any member is added, so the player
    // and the hosts all join with it in place.
    match_.cloud.SetAuthenticator(auth_);
    lobby_.chat.SetAuthenticator(auth_);
    me_ = lobby_.Add("you");
    me_.On([&] {
      Configure();
      if (o.noSignIn) qn_PortaProDataBase::Instance()->ForceLoginScene = false;
      else qn_PortaProDataBase::Instance()->ForceLoginScene = true;
      return 0;
    });
    if (o.verbose) me_.device->log().SetEcho(true, "  log: ");
  }

  // Acts on the settings of the device it runs on, so it is called inside services_.Run and
  // me_.On. Giving both the same host and secret keeps the two devices on one account server.
  void Configure() {
    if (qn_PortaProDataBase* data = qn_PortaProDataBase::Instance()) {
      if (!o_.host.empty()) data->PhpHostPath = o_.host;
      if (!o_.secret.empty()) data->SecretKey = o_.secret;
      data->rememberMeBehave = Porta::RememberMeBehave::NoRemember;
    }
  }

  // Steps virtual time, each step once the account replies and background work are in.
  void Pump(double seconds, const std::function<bool()>& done = [] { return false; }) {
    // Sixty steps make one virtual second, with the fraction cut off: 1.5 gives 90 steps and 0.01
    // gives none. The condition is tested before each step, so one that already holds costs no
    // time. It is not tested after the last step, and running out of time is not reported, so
    // callers check the outcome themselves.
    for (int i = 0; i < static_cast<int>(seconds * 60); ++i) {
      if (done()) return;
      for (const auto& d : match_.sim.devices()) {
        WebRequest::WaitForTransfers(*d, 30.0);
        Background::WaitForWork(*d, 30.0);
      }
      match_.sim.Step();
      // Reporting after each step, not once at the end, catches a popup or window that opens and
      // closes within one Pump.
      Report();
    }
  }

  // The order is hosts first, then sign-in or a direct load of the menu scene, then the name
  // window, then the wait for the lobby connection. On false the reason has already been printed.
  bool Start() {
    // Hosts with rooms to browse: guests of their own, one room each, the even ones with a password.
    for (int i = 1; i <= o_.rooms; ++i) {
      SimMember host = lobby_.Add("host" + std::to_string(i));
      if (!lobby_.EnterLobby(host, "Host" + std::to_string(i))) return Fail("a host did not reach the lobby");
      host.On([&] {
        qn_Lobby* l = qn_Lobby::Instance();
        l->hostName = "Room" + std::to_string(i);
        // With two hosts, Room1 is open and Room2 takes the password "secret2", which is what a
        // join command has to supply.
        l->RoomPasswordField = i % 2 == 0 ? "secret" + std::to_string(i) : "";
        l->ChangeGameMode(i - 1);
        l->CreateRoom();
        return 0;
      });
      hosts_.push_back(host);
    }
    if (!o_.noSignIn && !SignIn()) return false;
    if (o_.noSignIn && !me_.On([&] { return me_.device->scenes().LoadSceneNow("MainMenu"); })) return Fail("no lobby scene");
    // Waits for whichever comes first. A client that reaches the lobby without being asked for a
    // name skips the confirmation below.
    Pump(6.0, [&] { return Window() == "player name" || me_.client->inLobby(); });
    if (Window() == "player name") {
      me_.On([&] {
        qn_Lobby* l = qn_Lobby::Instance();
        if (!o_.nick.empty()) l->NameField = o_.nick;
        l->ConfirmName();
        return 0;
      });
    }
    Pump(10.0, [&] { return me_.client->inLobby(); });
    if (!me_.client->inLobby()) return Fail("the lobby did not connect");
    Pump(1.5);
    std::printf("in the lobby as %s (user id %s); type help\n", me_.client->nickName().c_str(), me_.client->userId().c_str());
    return true;
  }

  // Takes the account path when a user was given and the guest path otherwise. Success means only
  // that the lobby scene has loaded; Start still waits for the connection.
  bool SignIn() {
    if (!me_.On([&] { return me_.device->scenes().LoadSceneNow("Login"); })) return Fail("no sign-in scene");
    // Two seconds pass unconditionally so the scene can send its first requests. Without them the
    // next wait could see a pending count of zero before anything was sent and end at once.
    Pump(2.0);
    Pump(30.0, [&] { return WebRequest::PendingCount(*me_.device) == 0; });
    if (!o_.user.empty()) {
      me_.On([&] {
        qn_SignIn* form = FindObjectOfType<qn_SignIn>(true);
        form->SetCredentials(o_.user, o_.password);
        form->DoSignIn();
        return 0;
      });
      auto signedIn = [&] {
        qn_DataBase* db = me_.Get<qn_DataBase>();
        return db && db->isLogged();
      };
      // Ends on success, or once nothing is being requested or transferred any more. A refused
      // sign-in therefore stops the wait early instead of using up all 30 seconds, and the check
      // below tells the two apart.
      Pump(30.0, [&] {
        qn_PortaPro* porta = me_.Get<qn_PortaPro>();
        return signedIn() || (porta && !porta->isRequesting && WebRequest::PendingCount(*me_.device) == 0);
      });
      if (!signedIn()) {
        qn_LoginHud* hud = me_.Get<qn_LoginHud>();
        return Fail(hud ? hud->Text("LogText") : "the sign-in did not finish");
      }
      std::printf("signed in as %s\n", me_.Get<qn_DataBase>()->LocalUser.NickName.c_str());
      // The welcome panel's continue button.
      Pump(1.5);
      me_.On([] {
        qn_PortaPro::Instance()->Continue();
        return 0;
      });
      Pump(10.0, [&] { return me_.Get<qn_Lobby>() != nullptr; });
      return me_.Get<qn_Lobby>() != nullptr || Fail("the lobby scene did not load");
    }
    // The guest button being interactable is taken as the sign that guest play is on offer. A
    // missing HUD counts as not offered.
    bool offered = me_.On([] {
      qn_LoginHud* hud = qn_LoginHud::Instance();
      return hud && hud->IsInteractable("GuestButton");
    });
    if (!offered) return Fail("the account server did not offer guest play (is kelt-account-server running? or --no-sign-in)");
    me_.On([] {
      qn_PortaPro::Instance()->PlayAsGuest();
      return 0;
    });
    Pump(10.0, [&] { return me_.Get<qn_Lobby>() != nullptr; });
    return me_.Get<qn_Lobby>() != nullptr || Fail("the lobby scene did not load");
  }

  // Returns false every time, so a caller can report and leave in one expression, as in "condition
  // || Fail(...)". Messages go to stderr, apart from the session's normal output.
  static bool Fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return false;
  }

  // Gives an empty string when there is no lobby HUD, as in the sign-in scene, so comparisons with
  // a window name are simply false.
  std::string Window() {
    qn_LobbyHud* hud = me_.Get<qn_LobbyHud>();
    return hud ? hud->window() : std::string();
  }

  // Prints what changed on the screens the player looks at.
  void Report() {
    qn_LobbyHud* hud = me_.Get<qn_LobbyHud>();
    if (hud) {
      if (hud->window() != shownWindow_) {
        // The empty name is remembered too, though not printed. A window that closes and opens
        // again is therefore announced a second time.
        shownWindow_ = hud->window();
        if (!shownWindow_.empty()) std::printf("[window] %s\n", shownWindow_.c_str());
      }
      for (const char* popup : {"kicked", "ping kick", "afk kick", "max room ping", "join failed", "disconnection"}) {
        const bool shown = hud->IsShown(popup);
        // Prints only on the change from hidden to shown. A popup not seen before starts as false
        // in the map, so its first appearance prints, and it prints again after having been
        // hidden.
        if (shown && !popups_[popup]) std::printf("[%s] %s\n", popup, hud->Text(popup).c_str());
        popups_[popup] = shown;
      }
    }
    if (qn_LobbyChatHud* chat = me_.Get<qn_LobbyChatHud>()) {
      const std::string view = chat->Text("CurrentChannelText");
      if (view != chatView_) {
        chatView_ = view;
        std::printf("[chat %s]\n%s\n", chat->Text("ChannelText").c_str(), view.c_str());
      }
    }
    const bool inRoom = me_.client->inRoom();
    // Compares with the last known state so that entering and leaving print once each. The room is
    // read only while the client is in one.
    if (inRoom != inRoom_) {
      inRoom_ = inRoom;
      if (inRoom) std::printf("in room \"%s\" (%d/%d)\n", me_.client->room()->name.c_str(), me_.client->room()->playerCount,
                              me_.client->room()->maxPlayers);
      else std::printf("left the room\n");
    }
  }

  void PrintRooms() {
    qn_Lobby* l = me_.Get<qn_Lobby>();
    if (!l) return void(std::printf("not in the lobby scene\n"));
    // The entries are pointers to the lobby's own row objects. They are printed straight away,
    // with no simulation step in between that could rebuild the list.
    auto entries = me_.On([&] { return l->Entries(); });
    if (entries.empty()) std::printf("no rooms\n");
    for (qn_RoomInfo* r : entries)
      std::printf("  %-16s %-8s %-4s %-6s %-10s %-9s%s%s\n", r->RoomNameText.c_str(), r->MapNameText.c_str(),
                  r->GameModeText.c_str(), r->PlayersText.c_str(), r->GoalText.c_str(), r->PingText.c_str(),
                  r->PrivateShown ? "  private" : "", r->FullShown ? "  full" : "");
  }

  void PrintWaitingRoom() {
    qn_WaitingRoomUI* ui = me_.Get<qn_WaitingRoomUI>();
    qn_WaitingRoomHud* hud = me_.Get<qn_WaitingRoomHud>();
    if (!ui || !hud || !hud->IsShown("WaitingRoom")) return void(std::printf("not in a waiting room\n"));
    std::printf("%s  %s  %s  %s  %s\n", hud->Text("RoomNameText").c_str(), hud->Text("MapNameText").c_str(),
                hud->Text("GameModeText").c_str(), hud->Text("TimeText").c_str(), hud->Text("PlayerCountText").c_str());
    for (qn_WaitingPlayerUI* e : me_.On([&] { return ui->Entries(); }))
      std::printf("  %-16s%s%s\n", e->NameText.c_str(), e->MasterShown ? "  master" : "", e->ReadyShown ? "  ready" : "");
  }

  // One command; false to quit.
  bool Run(const std::string& line) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    std::string rest;
    std::getline(in, rest);
    // Reading the command word leaves the separating space at the front of the rest. Only that one
    // is dropped, so further spaces stay part of a chat line.
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    // Picks the nth word of the rest, counting from zero: for "Room2 secret2", word(1) is
    // "secret2" and word(2) is empty. The clear before each read is what makes a missing word
    // empty, since a failed read could leave the previous word in place.
    auto word = [&](int n) {
      std::istringstream w(rest);
      std::string s;
      for (int i = 0; i <= n; ++i) s.clear(), w >> s;
      return s;
    };
    qn_Lobby* l = me_.Get<qn_Lobby>();
    // Runs a lobby action on the player's device, or prints a notice when the lobby scene is not
    // loaded. The lobby pointer is looked up afresh for each command because scenes change between
    // them.
    auto onLobby = [&](const std::function<void(qn_Lobby&)>& f) {
      if (!l) return void(std::printf("not in the lobby scene\n"));
      me_.On([&] {
        f(*l);
        return 0;
      });
    };
    if (cmd.empty()) return true;
    if (cmd == "quit" || cmd == "exit") return false;
    if (cmd == "help") {
      std::printf(
          "rooms | create NAME [PASSWORD] | join NAME [PASSWORD] | random | region N | choices |\n"
          "map|size|time|goal|ping|mode +|- | chat LINE | friends | friend add|remove NAME |\n"
          "waiting | ready | start | leave | wait SECONDS | quit\n");
    } else if (cmd == "rooms") {
      PrintRooms();
    } else if (cmd == "create") {
      onLobby([&](qn_Lobby& lb) {
        // Without a name the current host name is kept, but the password is overwritten each time,
        // so a plain create does not inherit an earlier password.
        lb.hostName = word(0).empty() ? lb.hostName : word(0);
        lb.RoomPasswordField = word(1);
        lb.CreateRoom();
      });
    } else if (cmd == "join") {
      onLobby([&](qn_Lobby& lb) {
        for (qn_RoomInfo* r : lb.Entries())
          if (r->room.name == word(0)) {
            r->JoinRoom();
            // The password is handed over only if joining opened the password window; for an open
            // room a second word is ignored. The first row whose name matches exactly is used.
            if (qn_LobbyHud::Instance()->window() == "room password") lb.SetRoomPassworld(word(1));
            return;
          }
        std::printf("no room \"%s\" in the list\n", word(0).c_str());
      });
    } else if (cmd == "random") {
      onLobby([](qn_Lobby& lb) { lb.AutoMatch(); });
    } else if (cmd == "region") {
      onLobby([&](qn_Lobby& lb) { lb.ChangeServerCloud(std::atoi(word(0).c_str())); });
    } else if (cmd == "map" || cmd == "size" || cmd == "time" || cmd == "goal" || cmd == "ping" || cmd == "mode" ||
               cmd == "choices") {
      onLobby([&](qn_Lobby& lb) {
        // Only "-" steps back; anything else, even no argument, steps forward. The command
        // "choices" matches none of the changes below and just prints the current values.
        const int step = word(0) == "-" ? -1 : 1;
        if (cmd == "map") lb.ChangeMap(step);
        if (cmd == "size") lb.ChangeRoomSize(step);
        if (cmd == "time") lb.ChangeRoundLength(step);
        if (cmd == "goal") lb.ChangeGoal(step);
        if (cmd == "ping") lb.ChangeMaxPing(step);
        if (cmd == "mode") lb.ChangeGameMode(step);
        qn_LobbyHud* hud = qn_LobbyHud::Instance();
        for (const char* e : {"MapNameText", "GameModeText", "RoomSizeText", "RoundLengthText", "GoalText", "MaxPingText"})
          std::printf("  %-16s %s\n", e, hud->Text(e).c_str());
      });
    } else if (cmd == "chat") {
      me_.On([&] {
        if (qn_LobbyChat* chat = qn_LobbyChat::Instance()) chat->SendChatMessage(rest);
        return 0;
      });
    } else if (cmd == "friends") {
      me_.On([&] {
        qn_FriendList* f = qn_FriendList::Instance();
        if (!f) return 0;
        for (const FriendInfo& s : f->FriendList)
          std::printf("  %-16s %s%s\n", s.userId.c_str(), s.isOnline ? "online" : "offline",
                      s.isInRoom ? (" in " + s.roomName).c_str() : "");
        return 0;
      });
    } else if (cmd == "friend") {
      me_.On([&] {
        qn_FriendList* f = qn_FriendList::Instance();
        if (!f) return 0;
        if (word(0) == "add") {
          f->FriendField = word(1);
          f->AddFriendFromField();
        } else if (word(0) == "remove") {
          f->RemoveFriend(word(1));
        }
        return 0;
      });
    } else if (cmd == "waiting") {
      PrintWaitingRoom();
    } else if (cmd == "ready" || cmd == "start") {
      me_.On([&] {
        if (qn_WaitingRoomUI* ui = qn_WaitingRoomUI::Instance()) cmd == "ready" ? ui->SetLocalReady() : ui->MasterStartTheGame();
        return 0;
      });
    } else if (cmd == "leave") {
      me_.On([&] {
        // The waiting room's own leave is preferred. The client is told directly only when no
        // waiting room UI exists.
        if (qn_WaitingRoomUI* ui = qn_WaitingRoomUI::Instance()) ui->LeaveRoom(true);
        else me_.client->LeaveRoom();
        return 0;
      });
    } else if (cmd == "wait") {
      // Returns straight after its own Pump, so "wait 2" runs 120 steps without the usual extra
      // time. Text that is not a number counts as zero, and negative values are raised to zero.
      Pump(std::max(0.0, std::atof(word(0).c_str())));
      return true;
    } else {
      std::printf("unknown command; type help\n");
      return true;
    }
    // Gives a command 90 steps to take effect, so its results are printed before the next prompt.
    // Empty and unknown commands return earlier and use no virtual time.
    Pump(1.5);
    return true;
  }

  // Adds up the error entries of each simulated device, so a host's or the services device's
  // errors count as well as the player's.
  size_t Errors() const {
    size_t n = 0;
    for (const auto& d : match_.sim.devices()) n += d->log().Count(LogLevel::Error);
    return n;
  }

 private:
  // Held by reference, so the options must outlive the Terminal; main declares them first.
  const Options& o_;
  SimMatch match_;
  SimLobby lobby_;
  Device& services_;
  qn_SessionAuthenticator* auth_ = nullptr;
  SimMember me_;
  std::vector<SimMember> hosts_;
  std::string shownWindow_, chatView_;
  std::map<std::string, bool> popups_;
  bool inRoom_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  CLI::App app{"Kelt lobby: browse rooms, create, join and chat from a terminal"};
  app.add_option("--host", o.host, "Base URL of the account scripts (default: the shipped settings')");
  app.add_option("--secret", o.secret, "The account secret (default: the settings' or KELT_ACCOUNT_SECRET)");
  app.add_option("--user", o.user, "Sign in with this account");
  app.add_option("--password", o.password, "The account's password");
  app.add_flag("--guest", o.guest, "Play as a guest (the default without --user)");
  app.add_flag("--no-sign-in", o.noSignIn, "Skip the sign-in scene (no account server needed)");
  app.add_option("--nick", o.nick, "The nickname to confirm in the name window");
  app.add_option("--rooms", o.rooms, "Simulated hosts, one room each")->check(CLI::Range(0, 8));
  app.add_option("--seed", o.seed, "Simulation seed");
  app.add_option("--commands", o.commands, "Commands separated by ';' instead of reading the terminal");
  app.add_flag("-v,--verbose", o.verbose, "Print the game's log");
  CLI11_PARSE(app, argc, argv);

  Terminal t(o);
  if (!t.Start()) return 1;
  if (!o.commands.empty()) {
    std::stringstream list(o.commands);
    // Splits at each semicolon, so a chat line given this way cannot contain one. Spaces after a
    // semicolon do no harm, because reading the command word skips them: "rooms; quit" works.
    for (std::string line; std::getline(list, line, ';');) {
      std::printf("> %s\n", line.c_str());
      if (!t.Run(line)) break;
    }
  } else {
    // The comma expression prints the prompt, flushes it because it has no newline, and lets
    // getline alone decide whether to go on. End of input closes the session just as quit does.
    for (std::string line; std::printf("> "), std::fflush(stdout), std::getline(std::cin, line);)
      if (!t.Run(line)) break;
  }
  std::printf("errors logged: %zu\n", t.Errors());
  return 0;
}
