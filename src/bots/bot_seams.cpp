/*
 * Passes the question on, so bot code needs no kill-streak header.
 */
#include "bots/bot_seams.h"

#include "killstreak/qn_KillStreakHandler.h"

namespace Kelt::BotSeams {
int ActiveAUVs() { return qn_KillStreakHandler::ActiveAUVs(); }
}  // namespace Kelt::BotSeams
