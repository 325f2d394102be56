/*
 * Runs slow work on two worker threads shared by the whole program and hands the follow-up to the
 * device that asked. Run lists the job in the device's Pending service and queues it; a worker
 * does the work, posts `then` if the device still exists, and marks the job finished. The registry
 * mutex guards the tie between jobs and devices, the worker's mutex the queue and the finished
 * flags, and neither is taken while the other is held.
 */
#include "platform/engine/background.h"

#include "platform/engine/device.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>

namespace Kelt::Background {
namespace {

struct Job {
  std::function<void()> work, then;
  Device* device = nullptr;  // guarded by RegistryMutex(); null once the device is gone
  bool finished = false;     // guarded by the worker's mutex
};

std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

// Per device: jobs whose answer is still to come.
class Pending final : public DeviceService {
 public:
  ~Pending() override {
    // A worker that gets the lock after this finds a null device and drops its answer.
    std::lock_guard lock(RegistryMutex());
    for (Job* j : jobs) j->device = nullptr;
  }
  std::unordered_set<Job*> jobs;  // guarded by RegistryMutex()
};

class Worker {
 public:
  static Worker& Get() {
    static Worker w;
    return w;
  }
  Worker() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { Loop(); });
  }
  ~Worker() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void Enqueue(std::shared_ptr<Job> j) {
    {
      std::lock_guard lock(m_);
      queue_.push_back(std::move(j));
    }
    cv_.notify_one();
  }
  bool WaitFinished(const std::vector<Job*>& jobs, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(m_);
    return done_.wait_until(lock, deadline, [&] {
      for (Job* j : jobs)
        if (!j->finished) return false;
      return true;
    });
  }

 private:
  void Loop() {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        // Tested before the queue is read, so jobs still queued at shutdown are dropped; one under
        // way is completed, since the destructor joins the threads.
        if (stopping_) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->work();
      {
        std::lock_guard reg(RegistryMutex());
        // The lock stays held across Post, so Pending's destructor cannot slip in between the
        // check and the call.
        if (Device* d = job->device) {
          d->Post([job, d] {
            {
              std::lock_guard r(RegistryMutex());
              // Erased before `then` runs, so PendingCount called from there no longer counts this
              // job. The lock is released first because `then` may call Run, which takes the same
              // non-recursive mutex.
              if (auto* p = d->GetService<Pending>()) p->jobs.erase(job.get());
              job->device = nullptr;
            }
            if (job->then) job->then();
          });
        }
      }
      {
        // Set after the Post, so when WaitForWork returns true the follow-up of a live device is
        // already posted.
        std::lock_guard lock(m_);
        job->finished = true;
      }
      done_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_, done_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace

void Run(std::function<void()> work, std::function<void()> then) {
  auto job = std::make_shared<Job>();
  job->work = std::move(work);
  job->then = std::move(then);
  Device& d = Device::Current();
  auto* p = d.GetService<Pending>();
  if (!p) p = &d.AddService<Pending>();
  {
    // Must come before Enqueue: a worker may finish the job at once, and with `device` still null
    // it would drop the answer.
    std::lock_guard lock(RegistryMutex());
    job->device = &d;
    p->jobs.insert(job.get());
  }
  Worker::Get().Enqueue(std::move(job));
}

std::size_t PendingCount(const Device& device) {
  std::lock_guard lock(RegistryMutex());
  auto* p = device.GetService<Pending>();
  return p ? p->jobs.size() : 0;
}

bool WaitForWork(const Device& device, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  // The answers are delivered on the device's own loop, which is the
  // caller's and is not running now, so the jobs stay alive while we wait.
  std::vector<Job*> jobs;
  {
    std::lock_guard lock(RegistryMutex());
    if (auto* p = device.GetService<Pending>()) jobs.assign(p->jobs.begin(), p->jobs.end());
  }
  return Worker::Get().WaitFinished(jobs, deadline);
}

}  // namespace Kelt::Background
