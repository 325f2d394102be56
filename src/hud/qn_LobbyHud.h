#pragma once
// The lobby scene's screens, each a qn_ScreenHud whose element names are the
// view's own: the lobby's windows ("player name", "user password", "room
// list", "home", "create room", "room password"), pop-ups ("kicked", "ping
// kick", "afk kick", "max room ping", "join failed", "new level"), the
// user's "level" and "level icon", panels ("loading",
// "seeking", "disconnection", "statistics", "region") and the texts of the
// room-creation selectors; the waiting room; the lobby chat; the friend list.

#include "hud/qn_ScreenHud.h"

#include <string>
#include <string_view>

namespace Kelt {

class qn_LobbyHud : public qn_ScreenHud {
 public:
  static qn_LobbyHud* Instance();
  // One window at a time; "" closes it.
  void OpenWindow(std::string_view name);
  const std::string& window() const { return window_; }
  void PlayMusic(bool on);
  bool musicPlaying() const { return music_; }
  // Written every frame of a fade (not recorded).
  float loadingAlpha = 0.f;  // the loading screen
  float fadeAlpha = 0.f;     // the black screen: 1 is black

 private:
  std::string window_;
  bool music_ = false;
};

class qn_WaitingRoomHud : public qn_ScreenHud {
 public:
  static qn_WaitingRoomHud* Instance();
};

class qn_LobbyChatHud : public qn_ScreenHud {
 public:
  static qn_LobbyChatHud* Instance();
};

class qn_FriendListHud : public qn_ScreenHud {
 public:
  static qn_FriendListHud* Instance();
  float logAlpha = 0.f;  // the log line's fade (not recorded)
};

}  // namespace Kelt
