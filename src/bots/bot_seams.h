#pragma once
// What the bots read of the kill streaks: how many friendly UAVs are up
// (a UAV hides enemy bots' shots from the minimap flash). The kill-streak
// handler implements it; without one in the scene the answer is 0.

namespace Kelt {

class IFriendlyUavs {
 public:
  virtual ~IFriendlyUavs() = default;
  virtual int activeAUVs() const = 0;
};

namespace BotSeams {
int ActiveAUVs();
}  // namespace BotSeams

}  // namespace Kelt
