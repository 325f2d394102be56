#pragma once
// Values that travel through the room networking service: property table
// entries, remote-call arguments, event payloads and observed-stream items.
//
// A NetValue is one of a fixed set of types; a NetTable is an ordered
// key/value table (string keys, insertion order kept) whose values are
// NetValues, so tables nest. Reading a value as the wrong type answers
// "missing" (TryGet returns null); nothing converts silently.

#include "platform/engine/math.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace Kelt {

class NetTable;
namespace netcodec {
class Reader;
}

// A room member named by its actor number, as a value (a remote-call
// argument or a table entry).
struct NetMember {
  int actorNumber = 0;
  bool operator==(const NetMember&) const = default;
};

enum class NetType : uint8_t {
  Null,
  Bool,
  Byte,
  Int,
  Float,
  Double,
  String,
  Vector2,
  Vector3,
  Quaternion,
  IntArray,
  FloatArray,
  StringArray,
  Table,
  Member,
};
const char* ToString(NetType t);

class NetValue {
 public:
  NetValue() = default;
  NetValue(std::nullptr_t) {}
  NetValue(bool v) : v_(v) {}
  NetValue(uint8_t v) : v_(v) {}
  NetValue(int32_t v) : v_(v) {}
  NetValue(float v) : v_(v) {}
  NetValue(double v) : v_(v) {}
  NetValue(std::string v) : v_(std::move(v)) {}
  NetValue(std::string_view v) : v_(std::string(v)) {}
  NetValue(const char* v) : v_(std::string(v)) {}
  NetValue(const Vector2& v) : v_(v) {}
  NetValue(const Vector3& v) : v_(v) {}
  NetValue(const Quaternion& v) : v_(v) {}
  NetValue(std::vector<int32_t> v) : v_(std::move(v)) {}
  NetValue(std::vector<float> v) : v_(std::move(v)) {}
  NetValue(std::vector<std::string> v) : v_(std::move(v)) {}
  NetValue(NetTable t);
  NetValue(NetMember m) : v_(m) {}

  NetType type() const { return static_cast<NetType>(v_.index()); }
  bool isNull() const { return v_.index() == 0; }

  // The value when it holds exactly T, else null. T is one of the types
  // above (int32_t for Int, uint8_t for Byte, NetTable for Table).
  template <class T>
  const T* TryGet() const {
    if constexpr (std::is_same_v<T, NetTable>) {
      auto* p = std::get_if<std::shared_ptr<const NetTable>>(&v_);
      return p ? p->get() : nullptr;
    } else {
      return std::get_if<T>(&v_);
    }
  }
  template <class T>
  bool Is() const { return TryGet<T>() != nullptr; }
  // T or the fallback.
  template <class T>
  T Or(T fallback) const {
    const T* p = TryGet<T>();
    return p ? *p : fallback;
  }

  bool operator==(const NetValue& o) const;
  // Short readable form for logs ("5", "\"Team1\"", "(1,2,3)").
  std::string ToText() const;

 private:
  // The decoder writes into a value's existing storage (network_codec.h).
  friend class netcodec::Reader;
  // Tables are shared immutably: copying a value never deep-copies a table.
  // Each is made as a mutable object, so the decoder may refill one in place
  // once no other value holds it.
  std::variant<std::monostate, bool, uint8_t, int32_t, float, double, std::string, Vector2, Vector3, Quaternion,
               std::vector<int32_t>, std::vector<float>, std::vector<std::string>, std::shared_ptr<const NetTable>,
               NetMember>
      v_;
};

// Ordered key/value table. Small tables (the usual handful of keys) look
// keys up by a scan of a flat vector; past a few dozen keys a hash index
// keeps lookups and writes constant-time, so a peer's table of thousands of
// keys costs its decoder and every merge no more per key than a small one.
class NetTable {
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  };

 public:
  using Entry = std::pair<std::string, NetValue>;
  NetTable() = default;
  NetTable(std::initializer_list<Entry> entries);

  // Replaces the value of an existing key in place, else appends.
  void Set(std::string_view key, NetValue value);
  // Null when absent.
  const NetValue* Find(std::string_view key) const;
  bool Contains(std::string_view key) const { return Find(key) != nullptr; }
  bool Remove(std::string_view key);
  // Writes every entry of `changes` into this table; a null value removes the key.
  void Merge(const NetTable& changes);

  template <class T>
  const T* TryGet(std::string_view key) const {
    const NetValue* v = Find(key);
    return v ? v->TryGet<T>() : nullptr;
  }
  template <class T>
  T Or(std::string_view key, T fallback) const {
    const T* p = TryGet<T>(key);
    return p ? *p : fallback;
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }
  bool operator==(const NetTable& o) const { return entries_ == o.entries_; }

 private:
  friend class netcodec::Reader;  // refills a table in place
  static constexpr size_t kIndexFrom = 24;  // entries; below, a scan is as quick
  size_t PositionOf(std::string_view key) const;  // size() when absent
  std::vector<Entry> entries_;
  // Key -> position in entries_, kept only while the table is large.
  std::unordered_map<std::string, uint32_t, KeyHash, std::equal_to<>> index_;
};

inline NetValue::NetValue(NetTable t) : v_(std::shared_ptr<const NetTable>(std::make_shared<NetTable>(std::move(t)))) {}

// Remote-call arguments and instantiation data: an ordered list of values.
using NetArgs = std::span<const NetValue>;

// The sums of an add (key -> int delta) to a table's integers, a missing key
// counting as 0; false, with why, when a delta or a current value is no
// integer or a sum leaves the 32-bit range (nothing is summed then).
bool AddIntegers(const NetTable& table, const NetTable& deltas, NetTable& sums, std::string& why);

}  // namespace Kelt
