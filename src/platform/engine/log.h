#pragma once
// The engine log, one per device. Tests assert on exact messages.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Kelt {

enum class LogLevel : uint8_t { Info, Warning, Error };

struct LogEntry {
  LogLevel level;
  std::string message;
  uint64_t frame;
};

class Log {
 public:
  void Write(LogLevel level, std::string_view message, uint64_t frame);
  const std::vector<LogEntry>& entries() const { return entries_; }
  // True if some entry is exactly `message` (at `level`, when given).
  bool Contains(std::string_view message) const;
  bool Contains(LogLevel level, std::string_view message) const;
  bool ContainsSubstring(std::string_view part) const;
  size_t Count(LogLevel level) const;
  size_t CountOf(std::string_view message) const;
  void Clear() { entries_.clear(); }
  void SetEcho(bool echo, std::string prefix) { echo_ = echo; prefix_ = std::move(prefix); }
  // Extra sink (apps print; the demo writes a trace).
  std::function<void(const LogEntry&)> sink;
  // Entries past this many are dropped (oldest first) to bound memory.
  size_t capacity = 100000;

 private:
  std::vector<LogEntry> entries_;
  bool echo_ = false;
  std::string prefix_;
};

namespace Debug {
void Log(std::string_view message);
void LogWarning(std::string_view message);
void LogError(std::string_view message);
}  // namespace Debug

}  // namespace Kelt
