// game code including a third-party header
#include <btBulletDynamicsCommon.h>
#include "platform/engine/log.h"
#include <vector>
