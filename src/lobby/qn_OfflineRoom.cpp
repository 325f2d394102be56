/*
 * Lets a map scene run on its own by making a local room when none exists. Awake registers as a
 * listener and switches the network client to offline mode if the configuration asks for it; the
 * resulting master-server callback then creates the room from the component's fields and the first
 * configured scene.
 */
#include "lobby/qn_OfflineRoom.h"

#include "core/game_data.h"
#include "platform/engine/log.h"
#include "platform/engine/scene.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_OfflineRoom);

void qn_OfflineRoom::Awake() {
  NetworkClient& c = NetworkClient::Current();
  // Registration must come before SetOfflineMode, which reports the connection at once; a later
  // listener would miss it and no room would be made.
  c.AddListener(*this);
  listening_ = true;
  // The normal way in: the lobby's room is already there.
  if (c.isConnected() && c.inRoom()) return;
  // Offline mode reports the connection to the master server at once.
  if (qn_GameData::Instance().offlineMode) c.SetOfflineMode(true);
}

void qn_OfflineRoom::OnDestroy() {
  if (listening_) NetworkClient::Current().RemoveListener(*this);
  listening_ = false;
}

void qn_OfflineRoom::OnConnectedToMaster() {
  NetworkClient& c = NetworkClient::Current();
  // The listener also stays registered in online sessions, where this callback must not create a
  // room.
  if (!c.offlineMode() || c.inRoom()) return;
  Debug::Log("Offline Connected to Master");
  const qn_GameData& gd = qn_GameData::Instance();
  // An empty scene list gives a default SceneInfo instead of calling front() on an empty
  // container.
  const SceneInfo first = gd.AllScenes.empty() ? SceneInfo{} : gd.AllScenes.front();
  RoomOptions o;
  o.customRoomProperties = NetTable{{"rTr", int32_t{9989}},
                                    {"rGm", std::string(EnumName(gameMode))},
                                    {"rLn", first.RealSceneName},
                                    {"rCsn", first.ShowName},
                                    {"rGpr", ToInt(RoundStyle::OneMacht)},
                                    {"rAt", autoTeamSelection},
                                    {"rG", int32_t{100}},
                                    {"rFf", false},
                                    {"rMp", int32_t{1000}},
                                    {"rPsw", std::string()},
                                    {"rWb", withBots}};
  o.maxPlayers = maxPlayers;
  o.isVisible = true;
  o.isOpen = true;
  o.cleanupCacheOnLeave = true;
  o.publishUserId = true;
  c.CreateRoom("Offline Room", o);
}

}  // namespace Kelt
