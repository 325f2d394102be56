/*
 * Decides on waking whether its object stays active: offline, outside a room or in another mode it
 * is switched off.
 */
#include "match/qn_GameModeObject.h"

#include "match/match_net.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_GameModeObject);

void qn_GameModeObject::Awake() {
  NetworkClient& c = MatchNet::Client();
  const bool keep = c.isConnected() && c.inRoom() && MatchNet::RoomGameMode() == m_GameMode;
  if (!keep) gameObject().SetActive(false);
}

}  // namespace Kelt
