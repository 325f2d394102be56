#pragma once
// core/kelt_player.h names a member like its type ("Team Team"), which GCC 12
// accepts only leniently; reached through this system path until it changes.
#include "../../core/kelt_player.h"
