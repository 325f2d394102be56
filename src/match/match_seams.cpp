/*
 * Keeps one account pointer per device, null until Set is called; SignedIn asks the account again
 * at each call.
 */
#include "match/match_seams.h"

#include "platform/engine/device.h"

namespace Kelt::MatchAccount {

namespace {
DeviceStatic<IMatchAccount*> gAccount{nullptr};
}

IMatchAccount* Current() { return *gAccount; }
void Set(IMatchAccount* account) { *gAccount = account; }
IMatchAccount* SignedIn() {
  IMatchAccount* a = *gAccount;
  return a && a->isSignedIn() ? a : nullptr;
}

}  // namespace Kelt::MatchAccount
