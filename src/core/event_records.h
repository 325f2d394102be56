#pragma once
// Records carried by the local event bus (qn_EventHandler).

#include "platform/engine/json.h"
#include "platform/engine/object.h"

#include <string>

namespace Kelt {

// One kill made by the local player (or by a bot on the master client).
struct KillInfo {
  std::string Killer;
  std::string Killed;
  std::string KillMethod;  // the weapon's name
  bool byHeadShot = false;
  KELT_RECORD(KillInfo, Killer, Killed, KillMethod, byHeadShot)
};

// A weapon picked up from the world.
struct GunPickUpData {
  int ID = 0;                     // weapon id
  Ref<GameObject> ItemObject;     // the pick-up's scene object
  float Value1 = 0.f;
  int Clips = 0;
  int Bullets = 0;
};

// A camera-shake preset.
struct ShakerPresent {
  float Duration = 0.4f;       // seconds
  float amplitude = 1.f;       // peak offset
  float frequency = 0.98f;     // base noise frequency parameter
  int octaves = 2;             // noise layers
  float persistance = 0.2f;    // weight factor per layer
  float lacunarity = 20.f;     // frequency factor per layer
  float burstFrequency = 0.5f; // frequency of the burst envelope
  int burstContrast = 2;       // exponent of the burst envelope
  KELT_RECORD(ShakerPresent, Duration, amplitude, frequency, octaves, persistance, lacunarity, burstFrequency,
              burstContrast)
};

// The post-processing effects the in-match settings switch.
struct EffectFlags {
  bool motionBlur = true;
};

}  // namespace Kelt
