/*
 * Runs HTTP transfers with libcurl on a pool of threads and hands the replies back to the device
 * that asked. Send records the request's shared state with the device and queues the request; a
 * worker performs it, stores the outcome in that shared state and posts a closure to the device.
 * The closure, run on the device's loop, copies the outcome into the request and marks it done.
 * Two locks are involved, one per request for the outcome and one global for the link between
 * requests and devices, and the code here does not hold both at once.
 */
#include "platform/web/web.h"

#include "platform/engine/math.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "platform/engine/device.h"

namespace Kelt {

// What the worker fills in; the main loop copies it into the request.
struct WebRequest::Shared {
  std::mutex m;
  // Signalled when `finished` turns true; both waiting functions sleep on it with m held.
  std::condition_variable cv;
  bool finished = false;
  WebResult result = WebResult::InProgress;
  long status = 0;
  std::string error, body;
  Device* device = nullptr;  // guarded by RegistryMutex(); null once the device is gone
};

namespace {

// One lock for all devices, since a worker must be able to check whether a device still exists
// without touching the device itself.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}

// Per device: the transfers still to be delivered, so that a device going
// away can tell the workers not to post to it.
class WebDeliveries final : public DeviceService {
 public:
  // After this, a worker that finishes finds a null device and skips the post. If a worker is
  // posting right now, the lock makes the destructor wait for it.
  ~WebDeliveries() override {
    std::lock_guard lock(RegistryMutex());
    for (auto* s : pending) s->device = nullptr;
  }
  std::unordered_set<WebRequest::Shared*> pending;  // guarded by RegistryMutex()
};

// 8 MiB; a reply of exactly 8388608 bytes still passes.
constexpr std::size_t kMaxReplyBytes = 8u << 20;

struct Sink {
  std::string* body;
  bool overflow = false;
};

// curl treats a return value other than the number of bytes offered as a write error and ends the
// transfer. The overflow flag lets Run tell this case from other failures.
size_t WriteReply(char* data, size_t size, size_t n, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t bytes = size * n;
  if (sink->body->size() + bytes > kMaxReplyBytes) {
    sink->overflow = true;
    return 0;
  }
  sink->body->append(data, bytes);
  return bytes;
}

// Fixed ranges, so the result does not depend on the C locale.
bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Works byte by byte, so a space becomes %20 and the UTF-8 pair C3 A9 becomes %C3%A9.
void AppendEncoded(std::string& out, std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (IsUnreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
}

}  // namespace

// A small pool of threads that run transfers, shared by every device.
struct WebWorker {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::shared_ptr<WebRequest>> jobs;
  std::vector<std::thread> threads;
  // Atomic because Abort reads it during a transfer without taking m.
  std::atomic<bool> stopping{false};

  // The pool starts with the first request sent and is joined when static objects are destroyed.
  static WebWorker& Get() {
    static WebWorker w;
    return w;
  }

  WebWorker() {
    // Done before any thread starts, as global setup in curl is not guaranteed to be thread-safe.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // hardware_concurrency may return 0 when unknown, which the clamp turns into 4; 32 cores give
    // 16.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { Loop(); });
  }
  ~WebWorker() {
    {
      // Set under the lock so that a worker between testing its wait condition and falling asleep
      // cannot miss the wake-up.
      std::lock_guard lock(m);
      stopping = true;
    }
    cv.notify_all();
    for (auto& t : threads) t.join();
  }

  void Enqueue(std::shared_ptr<WebRequest> r) {
    {
      std::lock_guard lock(m);
      jobs.push_back(std::move(r));
    }
    cv.notify_one();
  }

  void Loop() {
    for (;;) {
      std::shared_ptr<WebRequest> job;
      {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return stopping || !jobs.empty(); });
        // Tested before the queue, so shutdown does not wait for jobs that have not started.
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      Run(job);
    }
  }

  // curl calls this regularly during a transfer, and a non-zero return cancels it. That keeps the
  // joins in the destructor from waiting for a slow server.
  static int Abort(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<WebWorker*>(self)->stopping ? 1 : 0;
  }

  // Gathers everything in locals first, so no lock is held while the network is busy.
  void Run(const std::shared_ptr<WebRequest>& req) {
    auto shared = req->shared_;
    WebResult result = WebResult::ConnectionError;
    long status = 0;
    std::string error, body;

    CURL* curl = curl_easy_init();
    if (!curl) {
      error = "cannot start a transfer";
    } else {
      char errbuf[CURL_ERROR_SIZE] = {0};
      Sink sink{&body};
      curl_easy_setopt(curl, CURLOPT_URL, req->url_.c_str());
      // Keeps curl from using signals for timeouts, which would be unsafe with several threads.
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteReply);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
      // The progress callback is off by default; without this Abort would not be called.
      curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Abort);
      curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
      // Refuses other schemes that curl may support, such as file.
      curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
      // 30 s becomes 30000 ms. At 0 or below the option stays unset, and curl then sets no limit
      // on the whole transfer.
      if (req->timeout > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, Mathf::SaturatingCast<long>(static_cast<double>(req->timeout) * 1000.0));
      if (!req->caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, req->caFile.c_str());
      curl_slist* headers = nullptr;
      if (req->method_ == "POST") {
        headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(req->requestBody_.size()));
        // curl keeps this pointer and does not copy the body; req holds the string alive until the
        // transfer is over.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req->requestBody_.c_str());
      }
      CURLcode rc = curl_easy_perform(curl);
      if (rc == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // Redirects are not followed by default, so a 302 counts as Success with status 302. For a
        // 404 the body is kept along with the error.
        if (status >= 400) {
          result = WebResult::ProtocolError;
          error = "HTTP/1.1 " + std::to_string(status);
        } else {
          result = WebResult::Success;
        }
      } else {
        error = sink.overflow ? "reply too large" : (errbuf[0] ? errbuf : curl_easy_strerror(rc));
        // Drops a partly received body, so a failed transfer shows no text.
        body.clear();
      }
      // The list must outlive the transfer. It is null for a GET, which curl accepts.
      curl_slist_free_all(headers);
      curl_easy_cleanup(curl);
    }

    {
      // Stored before the post below, because the closure may run on the device's thread as soon
      // as it is queued.
      std::lock_guard lock(shared->m);
      shared->result = result;
      shared->status = status;
      shared->error = std::move(error);
      shared->body = std::move(body);
    }
    {
      // Held across Post so the device cannot finish going away in between. Post must queue the
      // closure and not run it on the spot, as the closure takes this same lock.
      std::lock_guard lock(RegistryMutex());
      if (Device* d = shared->device) {
        d->Post([req, shared, d] {
          {
            std::lock_guard l(shared->m);
            req->result_ = shared->result;
            req->status_ = shared->status;
            req->error_ = shared->error;
            req->body_ = shared->body;
          }
          // Set after the fields are copied, so code that sees IsDone() finds the full reply.
          req->done_ = true;
          std::lock_guard reg(RegistryMutex());
          if (auto* svc = d->GetService<WebDeliveries>()) svc->pending.erase(shared.get());
          shared->device = nullptr;
        });
      }
    }
    // Signalled only once the delivery is queued: a waiter's next frame gets it.
    {
      // Also reached when the device is gone, so WaitForTransport still returns.
      std::lock_guard lock(shared->m);
      shared->finished = true;
    }
    shared->cv.notify_all();
  }
};

// The pointer leads into the form's own storage; a later AddField may move the fields and leave it
// dangling.
const std::string* WebForm::Find(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (k == name) return &v;
  return nullptr;
}

std::string WebForm::Encode() const {
  std::string out;
  for (const auto& [k, v] : fields_) {
    // Even an empty first pair leaves "=" in out, so the test is true from the second field on.
    // ("a", "1 2") and ("b", "") give "a=1%202&b=".
    if (!out.empty()) out += '&';
    AppendEncoded(out, k);
    out += '=';
    AppendEncoded(out, v);
  }
  return out;
}

WebRequest::WebRequest(std::string method, std::string url, std::string body)
    : method_(std::move(method)), url_(std::move(url)), requestBody_(std::move(body)),
      shared_(std::make_shared<Shared>()) {}

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
  // Must be owned by a shared_ptr, since Send calls shared_from_this.
  return std::make_shared<WebRequest>("GET", std::move(url), std::string());
}

std::shared_ptr<WebRequest> WebRequest::Post(std::string url, const WebForm& form) {
  return std::make_shared<WebRequest>("POST", std::move(url), form.Encode());
}

// Set timeout and caFile before this call: the worker reads them without a lock.
std::shared_ptr<WebRequest> WebRequest::Send() {
  auto self = shared_from_this();
  if (sent_) return self;
  sent_ = true;
  Device& d = Device::Current();
  auto* svc = d.GetService<WebDeliveries>();
  if (!svc) svc = &d.AddService<WebDeliveries>();
  {
    // Registered before the request is queued; a fast worker would otherwise find no device and
    // drop the reply.
    std::lock_guard lock(RegistryMutex());
    shared_->device = &d;
    svc->pending.insert(shared_.get());
  }
  WebWorker::Get().Enqueue(self);
  return self;
}

std::size_t WebRequest::PendingCount(const Device& device) {
  std::lock_guard lock(RegistryMutex());
  auto* svc = device.GetService<WebDeliveries>();
  return svc ? svc->pending.size() : 0;
}

bool WebRequest::WaitForTransfers(const Device& device, double seconds) {
  // One deadline for the whole set: with 5 s given, if the first transfer takes 3, the others have
  // 2 left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Deliveries run on the device's own loop, which is the caller's thread and
  // is not running now, so the pending entries stay alive while we wait.
  std::vector<Shared*> waiting;
  {
    std::lock_guard lock(RegistryMutex());
    if (auto* svc = device.GetService<WebDeliveries>()) waiting.assign(svc->pending.begin(), svc->pending.end());
  }
  for (Shared* s : waiting) {
    std::unique_lock lock(s->m);
    if (!s->cv.wait_until(lock, deadline, [&] { return s->finished; })) return false;
  }
  return true;
}

// A request that was not sent waits the full time and gives false.
bool WebRequest::WaitForTransport(double seconds) const {
  std::unique_lock lock(shared_->m);
  return shared_->cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return shared_->finished; });
}

}  // namespace Kelt
