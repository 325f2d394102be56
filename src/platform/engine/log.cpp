/*
 * Stores log entries per device, optionally echoes them to stderr and hands each to the sink. The
 * Debug functions route to the current device's log, stamped with its frame count. Queries scan
 * linearly and see just the entries still retained.
 */
#include "platform/engine/log.h"

#include "platform/engine/device.h"

#include <algorithm>
#include <iostream>

namespace Kelt {

void Log::Write(LogLevel level, std::string_view message, uint64_t frame) {
  // Drops the older half in one go, so the cost of shifting the vector is not paid on every write:
  // at 100000 entries, 50000 go.
  if (entries_.size() >= capacity && !entries_.empty())
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<long>(entries_.size() / 2));
  entries_.push_back({level, std::string(message), frame});
  if (echo_) {
    // Indexed by the LogLevel value, so the order must match the enum.
    static const char* names[] = {"info", "warning", "error"};
    std::cerr << prefix_ << names[static_cast<int>(level)] << ": " << message << "\n";
  }
  // The sink gets a reference into entries_, valid only until the vector next changes; copy the
  // entry to keep it.
  if (sink) sink(entries_.back());
}

bool Log::Contains(std::string_view message) const {
  return std::any_of(entries_.begin(), entries_.end(), [&](auto& e) { return e.message == message; });
}
bool Log::Contains(LogLevel level, std::string_view message) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](auto& e) { return e.level == level && e.message == message; });
}
bool Log::ContainsSubstring(std::string_view part) const {
  return std::any_of(entries_.begin(), entries_.end(),
                     [&](auto& e) { return e.message.find(part) != std::string::npos; });
}
size_t Log::Count(LogLevel level) const {
  return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [&](auto& e) { return e.level == level; }));
}
size_t Log::CountOf(std::string_view message) const {
  return static_cast<size_t>(
      std::count_if(entries_.begin(), entries_.end(), [&](auto& e) { return e.message == message; }));
}

namespace {
void WriteToCurrentDevice(LogLevel level, std::string_view m) {
  if (Device* d = Device::CurrentOrNull()) {
    d->log().Write(level, m, d->time().frameCount);
  } else {
    // Without a current device the message goes to stderr alone, without its level, and no query
    // will find it.
    std::cerr << m << "\n";
  }
}
}  // namespace

void Debug::Log(std::string_view m) { WriteToCurrentDevice(LogLevel::Info, m); }
void Debug::LogWarning(std::string_view m) { WriteToCurrentDevice(LogLevel::Warning, m); }
void Debug::LogError(std::string_view m) { WriteToCurrentDevice(LogLevel::Error, m); }

}  // namespace Kelt
