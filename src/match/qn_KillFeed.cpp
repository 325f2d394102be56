/*
 * Carries kill lines and notices between room members and turns them into HUD entries. The sending
 * methods pack a table with its type under "mt", and Raise sends it to the whole room, the sender
 * included, so a sender sees its own line when the event returns. OnMessageReceive decodes the
 * table, checks that the sender may announce such a line, prepares the text and hands it to Show;
 * local-only messages go straight there. Separately, the local player's kills wait in a queue and
 * are shown one at a time. Custom icons share the gun ID field with weapons, as negative numbers.
 */
#include "match/qn_KillFeed.h"

#include "core/event_handler.h"
#include "core/game_data.h"
#include "core/game_texts.h"
#include "core/net_call.h"
#include "core/properties_keys.h"
#include "core/team_wire.h"
#include "core/text_format.h"
#include "hud/qn_KillFeedHud.h"
#include "match/match_net.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"
#include "platform/engine/time.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_KillFeed);

namespace {
constexpr std::string_view kMt = "mt";

std::string Colored(const Vector4& c, std::string_view text) {
  return Text::Format("<color=#{0}>{1}</color>", Text::ColorToHex(c, false), text);
}
}  // namespace

qn_KillFeed* qn_KillFeed::Instance() { return FindInstance<qn_KillFeed>(); }

void qn_KillFeed::Awake() {
  EnsurePlaceholder();
  // The local player has just loaded the match.
  if (MatchNet::InRoom())
    SendMessageEvent(Text::Format("{0} {1}", MatchNet::Client().nickName(), qn_GameTexts::JoinedInMatch), false);
}

void qn_KillFeed::OnEnable() {
  qn_EventHandler::onLocalKill().Add<&qn_KillFeed::NewLocalKill>(this);
  NetworkClient& c = MatchNet::Client();
  c.AddListener(*this);
  listening_ = true;
}

void qn_KillFeed::OnDisable() {
  qn_EventHandler::onLocalKill().Remove<&qn_KillFeed::NewLocalKill>(this);
  if (listening_) {
    NetworkClient& c = MatchNet::Client();
    c.RemoveListener(*this);
    listening_ = false;
  }
}

void qn_KillFeed::EnsurePlaceholder() {
  // Index 0 is kept for a nameless entry because icons travel as negated indexes, and a negated 0
  // would read as weapon 0. A list that already begins with a nameless entry is left alone, so
  // repeated calls add nothing.
  if (customIcons.empty() || !customIcons.front().Name.empty()) customIcons.insert(customIcons.begin(), CustomIcons{});
}

void qn_KillFeed::Raise(const NetTable& payload) {
  NetworkClient& c = MatchNet::Client();
  // Outside a room the line is dropped, not kept for later.
  if (!c.inRoom()) return;
  RaiseEventOptions all;
  all.receivers = ReceiverGroup::All;
  // Reliable: a lost or reordered line would show a different feed per member.
  c.RaiseEvent(PropertiesKeys::KillFeedEvent, NetValue(payload), all, true);
}

// A gunID of 0 or more is a weapon; a custom icon is sent as the negative number that
// CustomIconGunID returns.
void qn_KillFeed::SendKillMessageEvent(const std::string& killer, const std::string& killed, int gunID,
                                       Team killerTeam, bool byHeadshot) {
  Raise(NetTable{{std::string(kMt), ToInt(KillFeedMessageType::WeaponKillEvent)},
                 {"killer", killer},
                 {"killed", killed},
                 {"gunid", gunID},
                 {"team", TeamWire::ToValue(killerTeam)},
                 {"headshot", byHeadshot}});
}

void qn_KillFeed::SendTeamHighlightMessage(const std::string& teamHighlightMessage, const std::string& normalMessage,
                                           Team playerTeam) {
  // The highlighted text travels under "killer", the key Decode reads into Killer; Show gives that
  // part the team's color and adds the message after it uncolored.
  Raise(NetTable{{std::string(kMt), ToInt(KillFeedMessageType::TeamHighlightMessage)},
                 {"killer", teamHighlightMessage},
                 {"message", normalMessage},
                 {"team", TeamWire::ToValue(playerTeam)}});
}

// A message to the room from a member other than the master must be the sender's nickname, or open
// with it and a space, or receivers refuse it. A local-only message bypasses those checks and the
// escaping, so a caller has to prepare a peer's name itself, as OnPlayerLeftRoom does.
void qn_KillFeed::SendMessageEvent(const std::string& message, bool localOnly) {
  if (localOnly) {
    KillFeed f;
    f.messageType = KillFeedMessageType::Message;
    f.Message = message;
    Show(f);
    return;
  }
  Raise(NetTable{{std::string(kMt), ToInt(KillFeedMessageType::Message)}, {"message", message}});
}

std::optional<KillFeed> qn_KillFeed::Decode(NetCall& call) {
  KillFeed f;
  // The range 0 to 2 covers the three message types. Fields are read without separate checks; the
  // one Decoded test at the end rejects the whole table if a read failed.
  f.messageType = static_cast<KillFeedMessageType>(call.Int("mt", 0, 2));
  switch (f.messageType) {
    case KillFeedMessageType::WeaponKillEvent:
      f.Killer = call.Text("killer");
      f.Killed = call.Text("killed");
      // The full integer range is accepted because negative IDs name custom icons.
      f.GunID = call.Int("gunid", INT_MIN, INT_MAX);
      f.KillerTeam = call.TeamValue("team");
      f.HeadShot = call.Bool("headshot");
      break;
    case KillFeedMessageType::TeamHighlightMessage:
      f.Killer = call.Text("killer");
      f.Message = call.Text("message");
      f.KillerTeam = call.TeamValue("team");
      break;
    case KillFeedMessageType::Message:
      f.Message = call.Text("message");
      break;
  }
  if (!call.Decoded()) return std::nullopt;
  return f;
}

void qn_KillFeed::OnMessageReceive(const NetTable* payload, int senderActor) {
  NetCall call("Kill feed event", payload, senderActor);
  if (!call.FromMember()) return;
  std::optional<KillFeed> f = Decode(call);
  if (!f) return;
  const bool fromMaster = call.senderIsMaster();
  const std::string& nick = call.sender()->nickName;
  bool allowed = false;
  // A plain line that opens with its sender's own name ("{0} {1}").
  const bool ownLine = f->Message == nick ||
                       (f->Message.starts_with(nick) && f->Message.size() > nick.size() && f->Message[nick.size()] == ' ');
  // For the nickname Max, "Max joined" is an own line but "Maxine joined" is not, since the
  // character after the nickname has to be a space.
  switch (f->messageType) {
    case KillFeedMessageType::WeaponKillEvent: {
      // The killer announces its kill; a bot's kill (a killer that is no
      // member) is announced by its victim or by the master that runs it.
      const bool botKiller = !MatchNet::IsMemberName(f->Killer);
      allowed = nick == f->Killer || (botKiller && (nick == f->Killed || fromMaster));
      break;
    }
    case KillFeedMessageType::TeamHighlightMessage:
      allowed = fromMaster || nick == f->Killer;
      break;
    case KillFeedMessageType::Message:
      // A plain line opens with its sender's own name; a name that merely
      // starts like the sender's is somebody else's.
      allowed = fromMaster || ownLine;
      break;
  }
  if (!call.Allow(allowed)) return;
  // The names are rewritten after the permission checks, which compare raw names: a shortened or
  // escaped name might no longer equal the sender's nickname.
  f->Killer = Text::SafePeerText(f->Killer, Text::kMaxPeerName);
  f->Killed = Text::SafePeerText(f->Killed, Text::kMaxPeerName);
  // The master's own notices (a point taken) carry their rich text on
  // purpose and are shown unchanged; a line with a member's name in it is
  // escaped.
  if (f->messageType == KillFeedMessageType::Message && fromMaster && !ownLine)
    f->Message = std::string(Text::CapText(f->Message, Text::kMaxPeerMessage));
  else
    f->Message = Text::SafePeerText(f->Message, Text::kMaxPeerMessage);
  Show(*f);
}

void qn_KillFeed::Show(const KillFeed& feed) {
  qn_KillFeedHud* hud = qn_KillFeedHud::Instance();
  if (!hud) return;
  const qn_GameData& gd = qn_GameData::Instance();
  const std::string& local = MatchNet::Client().nickName();
  KillFeedLine line;
  line.shownAt = Time::time();
  switch (feed.messageType) {
    case KillFeedMessageType::WeaponKillEvent: {
      const bool ffa = isOneTeamMode();
      Vector4 killerColor = feed.Killer == local ? gd.highLightColor : MatchNet::TeamColor(feed.KillerTeam);
      // The message carries no victim team, so the color is derived from the killer's: a Team1
      // killer implies a Team2 victim. In a one-team mode the victim gets the color of the
      // killer's team, and with no killer team it is white.
      Vector4 victimColor;
      if (feed.Killed == local) victimColor = gd.highLightColor;
      else if (feed.KillerTeam == Team::None) victimColor = Vector4(1.f);
      else if (ffa) victimColor = MatchNet::TeamColor(feed.KillerTeam);
      else victimColor = MatchNet::TeamColor(feed.KillerTeam == Team::Team1 ? Team::Team2 : Team::Team1);
      std::string weapon;
      // There are three cases: 0 or more is a weapon, kNoIcon shows nothing, and any other
      // negative number is a custom icon, so -3 fetches customIcons[3]. An icon index this member
      // does not have leaves the line without a picture.
      if (feed.GunID >= 0) {
        if (!gd.AllWeapons.empty()) {
          const qn_GunInfo* gun = gd.GetWeapon(feed.GunID);
          if (gd.killFeedWeaponShowMode == KillFeedWeaponShowMode::WeaponName) weapon = gun->Name;
          else line.icon = gun->GunIcon;
        }
      } else if (feed.GunID != kNoIcon) {
        // Negating the smallest integer would overflow: it names no icon.
        if (const CustomIcons* ci = GetCustomIconByIndex(-feed.GunID)) line.icon = ci->Icon;
      }
      // With no weapon name, as when an icon is shown instead, a single space separates the two
      // names.
      line.text = Colored(killerColor, feed.Killer) + (weapon.empty() ? " " : " [" + weapon + "] ") +
                  Colored(victimColor, feed.Killed);
      line.headShot = feed.HeadShot;
      line.killer = feed.Killer;
      line.killed = feed.Killed;
      line.gunID = feed.GunID;
      line.weaponKill = true;
      break;
    }
    case KillFeedMessageType::TeamHighlightMessage:
      line.text = Text::Format("<color=#{0}>{1}</color> {2}", Text::ColorToHex(MatchNet::TeamColor(feed.KillerTeam), false),
                               feed.Killer, feed.Message);
      break;
    case KillFeedMessageType::Message:
      line.text = feed.Message;
      break;
  }
  hud->AddEntry(std::move(line));
}

// Shown locally because the other members get this callback too; sending it to the room would
// repeat the line once for each of them.
void qn_KillFeed::OnPlayerLeftRoom(const NetPlayer& player) {
  SendMessageEvent(Text::Format("{0} {1}", Text::SafePeerText(player.nickName, Text::kMaxPeerName),
                                qn_GameTexts::LeftOfMatch),
                   true);
}

void qn_KillFeed::NewLocalKill(const KillInfo& info) {
  // Just the first kill in an empty queue starts the display. The kill being shown stays at the
  // front until its time is up, so a queue that is not empty means a display is running and
  // LocalDisplayDone will reach the new kill in turn.
  const bool wasEmpty = localKillsQueque_.empty();
  localKillsQueque_.push_back(info);
  if (wasEmpty) ShowHeadOfQueue();
}

void qn_KillFeed::ShowHeadOfQueue() {
  if (localKillsQueque_.empty()) return;
  const KillInfo& k = localKillsQueque_.front();
  qn_KillFeedHud* hud = qn_KillFeedHud::Instance();
  const ScoreRewards& sr = qn_GameData::Instance().ScoreReward;
  // Without a HUD the timer below still starts, so the queue keeps draining and later kills are
  // not held up.
  if (hud) {
    if (m_LocalKillDisplay == LocalKillDisplay::Individual) {
      const std::string title = Text::ToUpper(k.byHeadShot ? qn_GameTexts::HeadShot : qn_GameTexts::KillingInAction);
      // With 100 points per kill and 50 per headshot, a headshot gives two lines, the kill method
      // with +100 and the headshot with +50; another kill gives one line with +100.
      const std::string score =
          k.byHeadShot ? Text::Format("{0} <b>+{1}</b>\n{2} +{3}", k.KillMethod, sr.ScorePerKill,
                                      Text::ToUpper(qn_GameTexts::HeadShot), sr.ScorePerHeadShot)
                       : Text::Format("{0} <b>+{1}</b>", Text::ToUpper(k.KillMethod), sr.ScorePerKill);
      hud->ShowLocalKill(k.Killed, title, score);
    } else {
      hud->AddLocalKillEntry(k.Killed, k.KillMethod, k.byHeadShot);
    }
  }
  // The HUD's display time, kept here since the pieces only record.
  Invoke("LocalDisplayDone", IndividualShowTime, [this] { LocalDisplayDone(); });
}

void qn_KillFeed::LocalDisplayDone() {
  if (localKillsQueque_.empty()) return;
  // Removing the front entry is what moves the queue on. When it was the last one, ShowHeadOfQueue
  // starts no new timer and the next kill begins the cycle again.
  localKillsQueque_.pop_front();
  ShowHeadOfQueue();
}

void qn_KillFeed::AddCustomIcon(const std::string& keyName, const std::string& picture) {
  // Without the placeholder the first icon would land at index 0, which the name lookup skips.
  EnsurePlaceholder();
  // A name that is already registered keeps its first picture and its index.
  if (GetCustomIconIndex(keyName) >= 0) return;
  customIcons.push_back({keyName, picture});
}

int qn_KillFeed::GetCustomIconIndex(const std::string& keyName) const {
  if (keyName.empty()) return -1;
  // The search starts at 1 to step over the placeholder, so a found index is at least 1.
  for (size_t i = 1; i < customIcons.size(); ++i)
    if (customIcons[i].Name == keyName) return static_cast<int>(i);
  return -1;
}

const std::string* qn_KillFeed::GetCustomIcon(const std::string& keyName) const {
  int i = GetCustomIconIndex(keyName);
  if (i < 0) {
    Debug::LogWarning("Custom icon " + keyName + " has not been register in the custom icons list");
    return nullptr;
  }
  // The pointer leads into the vector, so it must not be kept across a call that adds an icon.
  return &customIcons[static_cast<size_t>(i)].Icon;
}

const CustomIcons* qn_KillFeed::GetCustomIconByIndex(int index) const {
  // The index can come from another member's message and lie beyond this list. With 4 entries, 1
  // to 3 are valid, while 0 and 4 give null.
  if (index <= 0 || index >= static_cast<int>(customIcons.size())) return nullptr;
  return &customIcons[static_cast<size_t>(index)];
}

// The icon at index 2 gives -2, which Show negates back to 2. The index is sent and not the name,
// so members see the same picture just when their lists hold the icons in the same order.
int qn_KillFeed::CustomIconGunID(const std::string& keyName) const {
  int i = GetCustomIconIndex(keyName);
  if (i <= 0) {
    Debug::LogWarning("Custom icon " + keyName + " has not been register in the custom icons list");
    return kNoIcon;
  }
  return -i;
}

}  // namespace Kelt
