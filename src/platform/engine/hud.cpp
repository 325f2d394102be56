/*
 * Keeps what a HUD piece shows and, up to the device's limit, a history of the calls made on it,
 * which Last, CountOf and Dump read back.
 */
#include "platform/engine/hud.h"

#include "platform/engine/device.h"
#include "platform/engine/presentation.h"

#include <algorithm>

namespace Kelt {

bool HudPiece::KeepsCalls() const { return gameObject().device().presentation().hudCallHistory > 0; }

void HudPiece::RecordArgs(std::string_view op, std::vector<std::string> args) {
  // Read on each call, so a lowered limit trims the history at the next recorded call. Zero is
  // checked again because RecordArgs can be called directly.
  const size_t keep = gameObject().device().presentation().hudCallHistory;
  if (keep == 0) return;
  Device* d = Device::CurrentOrNull();
  calls_.push_back({std::string(op), std::move(args), d ? d->time().frameCount : 0});
  while (calls_.size() > keep) calls_.pop_front();
}

// Searches from the newest back. The pointer is good until that call is trimmed or cleared.
const HudCall* HudPiece::Last(std::string_view op) const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it)
    if (it->name == op) return &*it;
  return nullptr;
}

size_t HudPiece::CountOf(std::string_view op) const {
  return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](auto& c) { return c.name == op; }));
}

void HudPiece::Show(bool s) {
  shown_ = s;
  Record(s ? "Show" : "Hide");
}

std::string HudPiece::Value(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

std::string HudPiece::Dump() const {
  std::string out;
  for (auto& c : calls_) {
    out += name() + "." + c.name + "(";
    for (size_t i = 0; i < c.args.size(); ++i) out += (i ? ", " : "") + c.args[i];
    out += ")\n";
  }
  return out;
}

}  // namespace Kelt
