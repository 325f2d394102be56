// the platform reaching into the game
#include "core/settings.h"
