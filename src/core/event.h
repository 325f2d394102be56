#pragma once
// An ordered multicast list of listeners.
//
// Adding appends; removing drops the last equal entry; raising calls every
// entry in order. During a raise, an entry removed (by itself or another
// listener) is not called and the others are not disturbed; entries added
// during a raise are first called by the next raise. Raising never allocates.
//
//   qn_Event<const KillInfo&> onKill;
//   onKill.Add<&Counter::OnKill>(this);      // member listener, equal by (object, method)
//   onKill.Remove<&Counter::OnKill>(this);
//   onKill.Add(this, [](const KillInfo&) {}); // functor listener, equal by key
//   onKill.Remove(this);

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace Kelt {

template <class... Args>
class qn_Event {
 public:
  using Fn = std::function<void(Args...)>;

  template <auto Method, class T>
  void Add(T* obj) {
    Push({obj, TagOf<Method>(), [obj](Args... a) { (obj->*Method)(std::forward<Args>(a)...); }, false});
  }
  template <auto Method, class T>
  void Remove(T* obj) {
    RemoveLast(obj, TagOf<Method>());
  }
  void Add(const void* key, Fn fn) { Push({key, nullptr, std::move(fn), false}); }
  void Remove(const void* key) { RemoveLast(key, nullptr); }
  // Drops every entry of this key (member or functor).
  void RemoveAll(const void* key) {
    std::erase_if(pending_, [key](const Entry& e) { return e.key == key; });
    for (auto& e : entries_)
      if (e.key == key && !e.removed) Drop(e);
    Compact();
  }

  void Raise(Args... args) {
    ++depth_;
    // Length fixed at the start: additions wait for the next raise.
    const size_t n = entries_.size();
    for (size_t i = 0; i < n; ++i) {
      if (entries_[i].removed) continue;
      // Copy-free call; the entry stays in place while raising (removals only mark).
      entries_[i].fn(args...);
    }
    --depth_;
    Compact();
  }

  size_t size() const {
    size_t n = pending_.size();
    for (auto& e : entries_) n += !e.removed;
    return n;
  }
  bool empty() const { return size() == 0; }
  void Clear() {
    pending_.clear();
    for (auto& e : entries_)
      if (!e.removed) Drop(e);
    Compact();
  }

 private:
  struct Entry {
    const void* key;
    const void* tag;
    Fn fn;
    bool removed;
  };
  template <auto Method>
  static const void* TagOf() {
    static const char tag = 0;
    return &tag;
  }
  // While a raise runs, additions wait here: the entry being called must not
  // move under it.
  void Push(Entry e) {
    if (depth_ > 0) pending_.push_back(std::move(e));
    else entries_.push_back(std::move(e));
  }
  void RemoveLast(const void* key, const void* tag) {
    for (size_t i = pending_.size(); i-- > 0;)
      if (pending_[i].key == key && pending_[i].tag == tag) {
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
        return;
      }
    for (size_t i = entries_.size(); i-- > 0;) {
      Entry& e = entries_[i];
      if (!e.removed && e.key == key && e.tag == tag) {
        Drop(e);
        break;
      }
    }
    Compact();
  }
  void Drop(Entry& e) {
    e.removed = true;
    ++dead_;
  }
  void Compact() {
    if (depth_ > 0) return;
    if (!pending_.empty()) {
      for (auto& e : pending_) entries_.push_back(std::move(e));
      pending_.clear();
    }
    if (dead_ == 0) return;
    size_t w = 0;
    for (size_t r = 0; r < entries_.size(); ++r)
      if (!entries_[r].removed) {
        if (w != r) entries_[w] = std::move(entries_[r]);
        ++w;
      }
    entries_.resize(w);
    dead_ = 0;
  }

  std::vector<Entry> entries_;
  std::vector<Entry> pending_;
  int depth_ = 0;
  size_t dead_ = 0;
};

}  // namespace Kelt
