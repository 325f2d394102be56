/*
 * Lets the master close the connection of the member this entry stands for.
 */
#include "match/qn_WaitingPlayerUI.h"

#include "platform/net/network.h"

namespace Kelt {

KELT_REGISTER_COMPONENT(qn_WaitingPlayerUI);

void qn_WaitingPlayerUI::KickThis() {
  NetworkClient& c = NetworkClient::Current();
  if (c.isMasterClient()) c.CloseConnection(actorNumber);
}

}  // namespace Kelt
