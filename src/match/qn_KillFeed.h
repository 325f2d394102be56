#pragma once
// The kill feed: short match notices spread to every member through network
// event 106 and shown in the HUD's kill-feed list; the queue of the local
// player's own kills for the large local-kill display; the custom icons of
// kills no catalogue weapon made.

#include "core/enums.h"
#include "core/event_records.h"
#include "core/room_network.h"
#include "platform/engine/component.h"
#include "platform/net/network.h"

#include <climits>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace Kelt {

class NetCall;

enum class KillFeedMessageType : int32_t { WeaponKillEvent = 0, TeamHighlightMessage = 1, Message = 2 };

// One feed entry.
struct KillFeed {
  std::string Killer;
  std::string Killed;
  std::string Message;
  bool HeadShot = false;
  int GunID = 0;
  Team KillerTeam = Team::None;
  Vector4 KillerColor{1.f};
  Vector4 KilledColor{1.f};
  float TimeToShow = 10.f;  // seconds
  KillFeedMessageType messageType = KillFeedMessageType::Message;
};

enum class LocalKillDisplay : int32_t { Individual = 0, Multiple = 1 };

struct CustomIcons {
  std::string Name;
  std::string Icon;  // picture name
  KELT_RECORD(CustomIcons, Name, Icon)
};

class qn_KillFeed : public qn_NetworkHelper, public NetworkListener, public IKillFeedReceiver {
 public:
  LocalKillDisplay m_LocalKillDisplay = LocalKillDisplay::Individual;
  float IndividualShowTime = 3.f;     // seconds one local kill stays on the panel
  Vector4 SelfColor{0.f, 1.f, 0.f, 1.f};
  std::vector<CustomIcons> customIcons;  // index 0 is a reserved placeholder
  KELT_FIELDS(qn_KillFeed, m_LocalKillDisplay, IndividualShowTime, SelfColor, customIcons)

  // "gunid" of a kill whose icon is missing: shows no icon on every member.
  static constexpr int kNoIcon = INT_MIN;

  static qn_KillFeed* Instance();

  // Sent reliably to every member, the sender included (its entry appears
  // when its own copy comes back). Receivers drop a line its sender may not
  // announce, so each is sent only from where the comment says.
  // called on: the killer's member (a bot's kill: its victim's, or the master)
  void SendKillMessageEvent(const std::string& killer, const std::string& killed, int gunID, Team killerTeam,
                            bool byHeadshot);
  // called on: the member whose name is highlighted, or the master
  void SendTeamHighlightMessage(const std::string& teamHighlightMessage, const std::string& normalMessage,
                                Team playerTeam);
  // called on: the member the line opens with, or the master
  void SendMessageEvent(const std::string& message, bool localOnly);

  // Every event 106 (handed over by the room network), with the sender the
  // service names. Checked here: the sender is in the room, the payload's
  // fields, and the sender's right to announce it.
  // called on: every member
  void OnMessageReceive(const NetTable* payload, int senderActor) override;

  // called on: the killer's member (the local-kill event)
  void NewLocalKill(const KillInfo& info);
  void LocalDisplayDone();
  const std::deque<KillInfo>& localKillsQueque() const { return localKillsQueque_; }

  // Custom icons; index 0 is never handed out, so "-index" never reads as weapon 0.
  void AddCustomIcon(const std::string& keyName, const std::string& picture);
  int GetCustomIconIndex(const std::string& keyName) const;
  const std::string* GetCustomIcon(const std::string& keyName) const;
  const CustomIcons* GetCustomIconByIndex(int index) const;
  // The "gunid" that names a custom icon: -index, or kNoIcon when it is not registered.
  int CustomIconGunID(const std::string& keyName) const;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

  // NetworkListener.
  void OnPlayerLeftRoom(const NetPlayer& player) override;

 private:
  // The payload's fields by kind; nullopt (logged) when a field is missing
  // or of the wrong type, or the kind is unknown.
  static std::optional<KillFeed> Decode(NetCall& call);
  void Raise(const NetTable& payload);
  void Show(const KillFeed& feed);
  void ShowHeadOfQueue();
  void EnsurePlaceholder();
  std::deque<KillInfo> localKillsQueque_;
  bool listening_ = false;
};

}  // namespace Kelt
