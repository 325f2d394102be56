#pragma once
// Requests per client key in fixed windows, counted in memory and saved to
// the store now and then rather than once per request (a synced write per
// request halved the server's throughput).
//
// Across a restart within a window the count resumes from the last save:
// at most one save period of requests is forgotten when the process dies
// without its final save (a clean stop saves). Several server processes on
// one database add their counts together at each save, so each sees the
// others' within one save period.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "account_store.h"

namespace Kelt::AccountServer {

class RateLimiter {
 public:
  // `clock` gives unix seconds. A `savePeriod` of 0 saves only on Save()
  // and on destruction (tests drive it by hand).
  RateLimiter(AccountStore& store, int limitPerWindow, std::int64_t windowSeconds,
              std::function<std::int64_t()> clock, double savePeriod);
  ~RateLimiter();
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Counts one request of `key`; false once the key is over the limit in
  // the current window.
  bool Admit(const std::string& key);
  // Writes the counts since the last save and takes in the shared totals.
  void Save();

 private:
  struct Count {
    std::int64_t total = 0;    // as far as this process knows
    std::int64_t unsaved = 0;  // counted here since the last save
  };
  void Roll(std::int64_t window);  // a new window forgets the old counts

  AccountStore& store_;
  const int limit_;
  const std::int64_t windowSeconds_;
  std::function<std::int64_t()> clock_;
  std::mutex mutex_;
  std::int64_t window_ = -1;
  std::unordered_map<std::string, Count> counts_;
  std::mutex saveMutex_;  // one save at a time
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread saver_;
};

}  // namespace Kelt::AccountServer
