#pragma once
// Work too slow for a frame (a key derivation) runs on a worker thread; what
// follows it runs back on the device that asked, at the start of one of its
// frames (Device::Post), so game state is only ever touched on the main loop.
// A device that goes away first never gets the answer.
//
//   auto ok = std::make_shared<bool>(false);
//   Background::Run([ok, pw, digest] { *ok = Verify(pw, digest); },
//                   [ok] { OnChecked(*ok); });

#include <cstddef>
#include <functional>

namespace Kelt {

class Device;

namespace Background {

// `work` runs on a worker (it must not touch the game); `then` runs on the
// current device afterwards.
void Run(std::function<void()> work, std::function<void()> then);
// Jobs started from `device` whose `then` has not run yet.
std::size_t PendingCount(const Device& device);
// Blocks until every job of `device` has finished its work (its `then` runs
// in the device's next frame). For tools and tests that must not spin;
// false when `seconds` passed first.
bool WaitForWork(const Device& device, double seconds);

}  // namespace Background
}  // namespace Kelt
