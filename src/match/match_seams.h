#pragma once
// Seams the match flow calls and later subsystems fill: the account that
// keeps statistics, coins and play time, the character's health (suicide),
// and the bot roster. Each is per device.

#include <string>

namespace Kelt {

// The signed-in account as the match sees it. The accounts subsystem
// registers its implementation with MatchAccount::Set.
class IMatchAccount {
 public:
  virtual ~IMatchAccount() = default;
  virtual bool isSignedIn() const = 0;
  // The account's lifetime score (published as "TotalScore").
  virtual int lifetimeScore() const = 0;
  // Adds one match's (or round's) score, kills and deaths to the account.
  virtual void SaveStatistics(int score, int kills, int deaths) = 0;
  // Adds seconds of play time to the account.
  virtual void SavePlayTime(int seconds) = 0;
  virtual void AddCoins(int coins) = 0;
  // A save is still on its way to the account server.
  virtual bool hasPendingSaves() const = 0;
};

namespace MatchAccount {
// The account of the current device, or null (nobody signed in, or no
// accounts subsystem).
IMatchAccount* Current();
void Set(IMatchAccount* account);
// Current() when it is signed in, else null.
IMatchAccount* SignedIn();
}  // namespace MatchAccount

// The local character's health as the room menu uses it.
class IMatchCharacter {
 public:
  virtual ~IMatchCharacter() = default;
  // Kills the character as a suicide; false when the damage gate refused it
  // (damage disabled, spawn protection).
  virtual bool KillAsSuicide() = 0;
};

// The bots of the room (implemented by the bot manager).
class IBotRoster {
 public:
  virtual ~IBotRoster() = default;
  virtual bool hasBots() const = 0;
  // The bot with the most kills; false when there is none.
  virtual bool BestBot(std::string& name, int& kills) const = 0;
  // A bot killed a character (the bot manager counts it on the master).
  virtual void SetBotKill(const std::string& /*botName*/) {}
  // A new round of a rounds room starts (every member).
  virtual void OnNewRound() {}
};

}  // namespace Kelt
