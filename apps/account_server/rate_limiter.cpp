#include "rate_limiter.h"

#include <chrono>
#include <cstdio>
#include <vector>

namespace Kelt::AccountServer {
namespace {
// Keys counted per window at most; beyond, new keys pass uncounted (and it
// is logged) rather than letting address churn grow the table without end.
constexpr std::size_t kMaxKeys = 200000;
}  // namespace

RateLimiter::RateLimiter(AccountStore& store, int limitPerWindow, std::int64_t windowSeconds,
                         std::function<std::int64_t()> clock, double savePeriod)
    : store_(store), limit_(limitPerWindow), windowSeconds_(std::max<std::int64_t>(1, windowSeconds)),
      clock_(std::move(clock)) {
  Save();  // resumes the counts of the current window
  if (savePeriod > 0) {
    saver_ = std::thread([this, savePeriod] {
      std::unique_lock lock(mutex_);
      while (!stopping_) {
        if (wake_.wait_for(lock, std::chrono::duration<double>(savePeriod), [&] { return stopping_; })) break;
        lock.unlock();
        Save();
        lock.lock();
      }
    });
  }
}

RateLimiter::~RateLimiter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (saver_.joinable()) saver_.join();
  Save();
}

void RateLimiter::Roll(std::int64_t window) {
  if (window == window_) return;
  window_ = window;
  counts_.clear();
}

bool RateLimiter::Admit(const std::string& key) {
  std::lock_guard lock(mutex_);
  Roll(clock_() / windowSeconds_);
  auto it = counts_.find(key);
  if (it == counts_.end()) {
    if (counts_.size() >= kMaxKeys) {
      static bool told = false;
      if (!told) std::fprintf(stderr, "rate limiter: more than %zu clients in one window; the rest pass uncounted\n", kMaxKeys);
      told = true;
      return true;
    }
    it = counts_.emplace(key, Count{}).first;
  }
  ++it->second.total;
  ++it->second.unsaved;
  return it->second.total <= limit_;
}

void RateLimiter::Save() {
  std::lock_guard saving(saveMutex_);
  std::int64_t window;
  std::vector<std::pair<std::string, std::int64_t>> deltas;
  {
    std::lock_guard lock(mutex_);
    Roll(clock_() / windowSeconds_);
    window = window_;
    for (auto& [key, c] : counts_)
      if (c.unsaved > 0) {
        deltas.emplace_back(key, c.unsaved);
        c.unsaved = 0;
      }
  }
  std::unordered_map<std::string, std::int64_t> totals;
  try {
    totals = store_.SyncRateCounters(window, deltas);
  } catch (const StoreUnavailable& e) {
    // Counted again at the next save; a storage hiccup must not lock anyone out.
    std::lock_guard lock(mutex_);
    if (window == window_)
      for (auto& [key, n] : deltas) counts_[key].unsaved += n;
    std::fprintf(stderr, "rate limiter: counts not saved: %s\n", e.what());
    return;
  }
  std::lock_guard lock(mutex_);
  if (window != window_) return;  // the window ended meanwhile
  for (auto& [key, stored] : totals) {
    Count& c = counts_[key];
    // The stored total holds every saved count, ours included; what this
    // process counted since is on top.
    c.total = stored + c.unsaved;
  }
}

}  // namespace Kelt::AccountServer
