// core reaching into a game folder
#include "match/qn_GameManager.h"
