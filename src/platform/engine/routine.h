#pragma once
// Timed routines: C++20 coroutines hosted on a component.
//
//   Routine Countdown() {
//     for (int i = 6; i >= 0; --i) { Show(i); co_await WaitForSeconds{1.f}; }
//   }
//   StartCoroutine("Countdown", Countdown());
//
// A routine runs synchronously up to its first wait when started. It is
// resumed in the frame's routine phase (after the Update hooks) once its wait
// is over, never in the frame it suspended in (except WaitForEndOfFrame,
// which resumes after this frame's late-update hooks). Deactivating or
// destroying its host ends it; disabling the host component does not.

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace Kelt {

class Component;
struct RoutineState;

// Anything a routine can wait for that completes on its own (a resource
// load, a web request). Polled once per frame on the device's main loop.
struct AsyncOperation {
  virtual ~AsyncOperation() = default;
  virtual bool IsDone() const = 0;
  virtual float Progress() const { return IsDone() ? 1.f : 0.f; }
};

enum class WaitKind : uint8_t { None, Seconds, Realtime, NextFrame, EndOfFrame, FixedUpdate, Until, While, Child, Async };

class Routine {
 public:
  struct promise_type {
    WaitKind wait = WaitKind::None;
    double until = 0.0;
    uint64_t suspendFrame = 0;
    uint64_t suspendFixed = 0;
    std::function<bool()> predicate;
    std::shared_ptr<AsyncOperation> op;
    std::shared_ptr<RoutineState> child;
    RoutineState* state = nullptr;
    std::exception_ptr error;

    Routine get_return_object() { return Routine(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept { error = std::current_exception(); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(o.h_) { o.h_ = {}; }
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = o.h_;
      o.h_ = {};
    }
    return *this;
  }
  Routine(const Routine&) = delete;
  ~Routine() {
    if (h_) h_.destroy();
  }

  bool valid() const { return static_cast<bool>(h_); }
  Handle release() {
    Handle h = h_;
    h_ = {};
    return h;
  }

  // Awaiting a routine runs it as a child on the same host and waits for it.
  struct ChildAwaiter;
  ChildAwaiter operator co_await() &&;

 private:
  Handle h_;
};

struct Routine::ChildAwaiter {
  Routine child;
  std::shared_ptr<RoutineState> started;
  bool await_ready() const noexcept { return false; }
  bool await_suspend(Handle parent);
  void await_resume() const noexcept {}
};
inline Routine::ChildAwaiter Routine::operator co_await() && { return ChildAwaiter{std::move(*this), nullptr}; }

// A running routine, as returned by StartCoroutine; awaitable and stoppable.
class RoutineHandle {
 public:
  RoutineHandle() = default;
  explicit RoutineHandle(std::shared_ptr<RoutineState> s) : state_(std::move(s)) {}
  bool running() const;
  const std::shared_ptr<RoutineState>& state() const { return state_; }
  explicit operator bool() const { return static_cast<bool>(state_); }

  bool await_ready() const noexcept { return !running(); }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}

 private:
  std::shared_ptr<RoutineState> state_;
};

struct WaitForSeconds {
  float seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
struct WaitForSecondsRealtime {
  float seconds;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
struct NextFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
struct WaitForEndOfFrame {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
struct WaitForFixedUpdate {
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) const;
  void await_resume() const noexcept {}
};
struct WaitUntil {
  std::function<bool()> predicate;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};
struct WaitWhile {
  std::function<bool()> predicate;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h);
  void await_resume() const noexcept {}
};

// Lets a routine `co_await someSharedPtrToAsyncOperation;`.
template <class Op, class = std::enable_if_t<std::is_base_of_v<AsyncOperation, Op>>>
struct AsyncAwaiter {
  std::shared_ptr<Op> op;
  bool await_ready() const noexcept { return !op || op->IsDone(); }
  void await_suspend(Routine::Handle h) const;
  std::shared_ptr<Op> await_resume() const noexcept { return op; }
};
template <class Op, class = std::enable_if_t<std::is_base_of_v<AsyncOperation, Op>>>
AsyncAwaiter<Op> operator co_await(std::shared_ptr<Op> op) {
  return AsyncAwaiter<Op>{std::move(op)};
}

namespace detail {
void SuspendOnAsync(Routine::Handle h, std::shared_ptr<AsyncOperation> op);
}
template <class Op, class E>
void AsyncAwaiter<Op, E>::await_suspend(Routine::Handle h) const {
  detail::SuspendOnAsync(h, op);
}

}  // namespace Kelt
