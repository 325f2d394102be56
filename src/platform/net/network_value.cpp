/*
 * Compares, prints, encodes and decodes typed values and the ordered tables that hold them. The
 * type tag is both the variant's index and the first byte on the wire, so enum, variant and the
 * switches here must agree. Writer emits that byte and then the payload, ValueSize and TableSize
 * count the same bytes without writing them, and Reader rebuilds the value in storage it can often
 * reuse. A table keeps its entries in a vector and, when large, a hash index beside it; whatever
 * moves entries has to keep the two in step, because lookups trust the index unless it is empty.
 */
#include "platform/net/network_value.h"

#include "platform/net/network_codec.h"

#include <algorithm>
#include <cstdio>

namespace Kelt {

const char* ToString(NetType t) {
  switch (t) {
    case NetType::Null: return "null";
    case NetType::Bool: return "bool";
    case NetType::Byte: return "byte";
    case NetType::Int: return "int";
    case NetType::Float: return "float";
    case NetType::Double: return "double";
    case NetType::String: return "string";
    case NetType::Vector2: return "Vector2";
    case NetType::Vector3: return "Vector3";
    case NetType::Quaternion: return "Quaternion";
    case NetType::IntArray: return "int[]";
    case NetType::FloatArray: return "float[]";
    case NetType::StringArray: return "string[]";
    case NetType::Table: return "table";
    case NetType::Member: return "member";
  }
  // Reached when a number that names no type was cast to NetType; without a default case the
  // compiler can warn about a type left out above.
  return "?";
}

bool NetValue::operator==(const NetValue& o) const {
  if (type() != o.type()) return false;
  // The variant holds a table by shared pointer, and comparing those would ask whether both are
  // the same object, so the contents are compared instead. Entry order counts: {a:1,b:2} and
  // {b:2,a:1} differ.
  if (type() == NetType::Table) return *TryGet<NetTable>() == *o.TryGet<NetTable>();
  return v_ == o.v_;
}

std::string NetValue::ToText() const {
  // The longest text printed here is a quaternion: four %g floats of at most 12 characters, three
  // commas and two brackets make 53, plus the terminator.
  char buf[96];
  switch (type()) {
    case NetType::Null: return "null";
    case NetType::Bool: return *TryGet<bool>() ? "true" : "false";
    case NetType::Byte: return std::to_string(*TryGet<uint8_t>());
    case NetType::Int: return std::to_string(*TryGet<int32_t>());
    case NetType::Float: std::snprintf(buf, sizeof buf, "%g", *TryGet<float>()); return buf;
    // Seventeen significant digits tell any two doubles apart, so 0.1 prints as
    // 0.10000000000000001.
    case NetType::Double: std::snprintf(buf, sizeof buf, "%.17g", *TryGet<double>()); return buf;
    case NetType::String: return "\"" + *TryGet<std::string>() + "\"";
    case NetType::Vector2: {
      auto v = *TryGet<Vector2>();
      std::snprintf(buf, sizeof buf, "(%g,%g)", v.x, v.y);
      return buf;
    }
    case NetType::Vector3: {
      auto v = *TryGet<Vector3>();
      std::snprintf(buf, sizeof buf, "(%g,%g,%g)", v.x, v.y, v.z);
      return buf;
    }
    case NetType::Quaternion: {
      auto q = *TryGet<Quaternion>();
      std::snprintf(buf, sizeof buf, "(%g,%g,%g,%g)", q.x, q.y, q.z, q.w);
      return buf;
    }
    case NetType::IntArray: return "int[" + std::to_string(TryGet<std::vector<int32_t>>()->size()) + "]";
    case NetType::FloatArray: return "float[" + std::to_string(TryGet<std::vector<float>>()->size()) + "]";
    case NetType::StringArray: return "string[" + std::to_string(TryGet<std::vector<std::string>>()->size()) + "]";
    case NetType::Table: {
      std::string s = "{";
      bool first = true;
      for (auto& [k, v] : *TryGet<NetTable>()) {
        if (!first) s += ",";
        first = false;
        s += k + ":" + v.ToText();
      }
      return s + "}";
    }
    case NetType::Member: return "#" + std::to_string(TryGet<NetMember>()->actorNumber);
  }
  return "?";
}

NetTable::NetTable(std::initializer_list<Entry> entries) {
  // Going through Set keeps keys unique: one listed twice holds its first place and its last
  // value.
  for (auto& e : entries) Set(e.first, e.second);
}

size_t NetTable::PositionOf(std::string_view key) const {
  // An empty index stands for a table that has none, not for one without keys, so the scan below
  // must then decide.
  if (!index_.empty()) {
    auto it = index_.find(key);
    return it == index_.end() ? entries_.size() : it->second;
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].first == key) return i;
  return entries_.size();
}

void NetTable::Set(std::string_view key, NetValue value) {
  if (size_t at = PositionOf(key); at < entries_.size()) {
    entries_[at].second = std::move(value);
    return;
  }
  entries_.emplace_back(std::string(key), std::move(value));
  if (!index_.empty()) {
    index_.emplace(entries_.back().first, static_cast<uint32_t>(entries_.size() - 1));
  } else if (entries_.size() >= kIndexFrom) {
    // The 24th entry gets here. The index was empty until now, so it takes in every entry and not
    // just the new one.
    index_.reserve(entries_.size() * 2);
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, static_cast<uint32_t>(i));
  }
}

const NetValue* NetTable::Find(std::string_view key) const {
  size_t at = PositionOf(key);
  // The pointer leads into the vector: an append may reallocate it and a removal shifts entries,
  // so it must not be kept across a change to the table.
  return at < entries_.size() ? &entries_[at].second : nullptr;
}

bool NetTable::Remove(std::string_view key) {
  size_t at = PositionOf(key);
  if (at >= entries_.size()) return false;
  if (!index_.empty()) {
    // Keep insertion order: the later entries move up one place.
    if (entries_.size() - 1 < kIndexFrom / 2) {
      // Fewer than 12 entries would remain. Building at 24 but dropping at 11 keeps a table that
      // hovers around one size from rebuilding its index again and again.
      index_.clear();
    } else {
      // The key was found through the index, so find cannot miss. Its own entry goes first; then
      // each position behind the gap drops by one, matching the vector's erase below.
      index_.erase(index_.find(key));
      for (auto& [k, pos] : index_)
        if (pos > at) --pos;
    }
  }
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

void NetTable::Merge(const NetTable& changes) {
  // Keys are unique in `changes`, so sets and removals never meet; the
  // removals go in one pass, however many there are.
  std::vector<bool> gone;
  size_t removals = 0;
  for (auto& [k, v] : changes) {
    if (!v.isNull()) {
      Set(k, v);
      continue;
    }
    if (size_t at = PositionOf(k); at < entries_.size()) {
      // Removals are only marked here, so positions stay valid for the rest of the loop. Set may
      // have appended meanwhile, hence the growth to the present size. A null for an absent key
      // does nothing.
      gone.resize(std::max(gone.size(), entries_.size()));
      removals += !gone[at];
      gone[at] = true;
    }
  }
  if (removals == 0) return;
  size_t kept = 0;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (i >= gone.size() || !gone[i]) {
      // Survivors slide down in order. With {a,b,c} and changes {b:null,d:4}, gone covers a to c
      // and marks b; d at place 3 lies past its end and is kept, which leaves {a,c,d}.
      if (kept != i) entries_[kept] = std::move(entries_[i]);
      ++kept;
    }
  entries_.resize(kept);
  // Positions have shifted, so the index is made anew, or left empty when fewer than 24 entries
  // remain.
  index_.clear();
  if (entries_.size() >= kIndexFrom)
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].first, static_cast<uint32_t>(i));
}

bool AddIntegers(const NetTable& table, const NetTable& deltas, NetTable& sums, std::string& why) {
  for (auto& [k, v] : deltas) {
    const int32_t* d = v.TryGet<int32_t>();
    if (!d) {
      why = "added a value that is not an integer to \"" + k + "\"";
      return false;
    }
    const NetValue* cur = table.Find(k);
    // A present null counts as 0, like an absent key. A Byte does not pass for an integer, since
    // TryGet wants the exact type.
    const int32_t* c = cur ? cur->TryGet<int32_t>() : nullptr;
    if (cur && !cur->isNull() && !c) {
      why = "added to \"" + k + "\", which holds no integer";
      return false;
    }
    // Summed in 64 bits, as 2147483647 + 1 would overflow in 32 before the range check could see
    // it.
    const int64_t sum = static_cast<int64_t>(c ? *c : 0) + *d;
    if (sum < INT32_MIN || sum > INT32_MAX) {
      why = "added past the integer range of \"" + k + "\"";
      return false;
    }
    // The table itself stays untouched; the caller gets the new totals, not the deltas: 5 in the
    // table and a delta of 3 give 8.
    sums.Set(k, NetValue(static_cast<int32_t>(sum)));
  }
  return true;
}

namespace netcodec {

void Writer::Value(const NetValue& v) {
  U8(static_cast<uint8_t>(v.type()));
  switch (v.type()) {
    case NetType::Null: break;
    case NetType::Bool: Bool(*v.TryGet<bool>()); break;
    case NetType::Byte: U8(*v.TryGet<uint8_t>()); break;
    case NetType::Int: VarI(*v.TryGet<int32_t>()); break;
    case NetType::Float: F32(*v.TryGet<float>()); break;
    case NetType::Double: F64(*v.TryGet<double>()); break;
    case NetType::String: Str(*v.TryGet<std::string>()); break;
    case NetType::Vector2: {
      auto p = *v.TryGet<Vector2>();
      F32(p.x);
      F32(p.y);
      break;
    }
    case NetType::Vector3: Vec3(*v.TryGet<Vector3>()); break;
    case NetType::Quaternion: Quat(*v.TryGet<Quaternion>()); break;
    case NetType::IntArray: {
      auto& a = *v.TryGet<std::vector<int32_t>>();
      VarU(a.size());
      for (int32_t i : a) VarI(i);
      break;
    }
    case NetType::FloatArray: {
      auto& a = *v.TryGet<std::vector<float>>();
      VarU(a.size());
      for (float f : a) F32(f);
      break;
    }
    case NetType::StringArray: Strings(*v.TryGet<std::vector<std::string>>()); break;
    case NetType::Table: Table(*v.TryGet<NetTable>()); break;
    case NetType::Member: VarI(v.TryGet<NetMember>()->actorNumber); break;
  }
}

// Has to change together with Writer::Value, case by case, or the size no longer matches the bytes
// written. A Vector3 counts 1 + 12 = 13, and tables recurse through TableSize.
size_t ValueSize(const NetValue& v) {
  size_t n = 1;  // the type
  switch (v.type()) {
    case NetType::Null: break;
    case NetType::Bool:
    case NetType::Byte: n += 1; break;
    case NetType::Int: n += VarISize(*v.TryGet<int32_t>()); break;
    case NetType::Float: n += 4; break;
    case NetType::Double: n += 8; break;
    case NetType::String: n += StrSize(*v.TryGet<std::string>()); break;
    case NetType::Vector2: n += 8; break;
    case NetType::Vector3: n += 12; break;
    case NetType::Quaternion: n += 16; break;
    case NetType::IntArray: {
      auto& a = *v.TryGet<std::vector<int32_t>>();
      n += VarUSize(a.size());
      for (int32_t i : a) n += VarISize(i);
      break;
    }
    case NetType::FloatArray: n += VarUSize(v.TryGet<std::vector<float>>()->size()) + 4 * v.TryGet<std::vector<float>>()->size(); break;
    case NetType::StringArray: {
      auto& a = *v.TryGet<std::vector<std::string>>();
      n += VarUSize(a.size());
      for (auto& e : a) n += StrSize(e);
      break;
    }
    case NetType::Table: n += TableSize(*v.TryGet<NetTable>()); break;
    case NetType::Member: n += VarISize(v.TryGet<NetMember>()->actorNumber); break;
  }
  return n;
}

size_t TableSize(const NetTable& t) {
  size_t n = VarUSize(t.size());
  for (auto& [k, v] : t) n += StrSize(k) + ValueSize(v);
  return n;
}

void Writer::Table(const NetTable& t) {
  VarU(t.size());
  for (auto& [k, v] : t) {
    Str(k);
    Value(v);
  }
}

namespace {

// The storage of `out` as a T: kept when `out` holds one already.
template <class T, class Variant>
T& NetValueSlot(Variant& v) {
  // A string or vector found here still has its old contents and capacity: the caller must
  // overwrite all of it, and in return a value of the same type may need no new allocation.
  if (T* p = std::get_if<T>(&v)) return *p;
  return v.template emplace<T>();
}

}  // namespace

// False means the reader has failed, and `out` may then hold a partly read value. The depth limit
// bounds the recursion that nested tables in the input can cause.
bool Reader::Value(NetValue& out, int depth) {
  if (depth > kMaxDepth) {
    Fail();
    return false;
  }
  uint8_t type = U8();
  if (!ok_) return false;
  auto& v = out.v_;
  switch (static_cast<NetType>(type)) {
    case NetType::Null: v.emplace<std::monostate>(); break;
    case NetType::Bool: v.emplace<bool>(Bool()); break;
    case NetType::Byte: v.emplace<uint8_t>(U8()); break;
    case NetType::Int: v.emplace<int32_t>(I32()); break;
    case NetType::Float: v.emplace<float>(F32()); break;
    case NetType::Double: v.emplace<double>(F64()); break;
    case NetType::String: {
      const std::string_view s = StrView();
      NetValueSlot<std::string>(v).assign(s.data(), s.size());
      break;
    }
    case NetType::Vector2: {
      // Separate declarators are evaluated left to right; as two arguments of one call the reads
      // could happen in either order and swap x and y.
      float x = F32(), y = F32();
      v.emplace<Vector2>(x, y);
      break;
    }
    case NetType::Vector3: v.emplace<Vector3>(Vec3()); break;
    case NetType::Quaternion: v.emplace<Quaternion>(Quat()); break;
    case NetType::IntArray: {
      const size_t n = Count(1);
      auto& a = NetValueSlot<std::vector<int32_t>>(v);
      a.resize(n);
      for (auto& i : a) i = I32();
      break;
    }
    case NetType::FloatArray: {
      // The 4 matches the bytes each float takes, as the 1 for the other arrays matches the least
      // an element can take.
      const size_t n = Count(4);
      auto& a = NetValueSlot<std::vector<float>>(v);
      a.resize(n);
      for (auto& f : a) f = F32();
      break;
    }
    case NetType::StringArray: {
      const size_t n = Count(1);
      auto& a = NetValueSlot<std::vector<std::string>>(v);
      a.resize(n);
      for (auto& e : a) {
        const std::string_view s = StrView();
        e.assign(s.data(), s.size());
      }
      break;
    }
    case NetType::Table: {
      // A table another value still holds (a handler kept a copy) is never
      // written: that holder keeps what it was given, and this value gets a
      // table of its own. Every table is made mutable (NetValue(NetTable)
      // and here), so writing through the const view is sound once unshared.
      using Shared = std::shared_ptr<const NetTable>;
      Shared* held = std::get_if<Shared>(&v);
      if (!held || !*held || held->use_count() != 1) held = &v.emplace<Shared>(std::make_shared<NetTable>());
      // Each table adds one level: for a value read at depth 0, its entries are read at depth 1
      // and those of a table inside it at depth 2.
      TableInto(const_cast<NetTable&>(**held), depth + 1);
      break;
    }
    case NetType::Member: v.emplace<NetMember>(NetMember{I32()}); break;
    // An unknown tag gives no payload length to skip by, so the whole read fails here.
    default: Fail(); return false;
  }
  return ok_;
}

NetValue Reader::Value(int depth) {
  NetValue v;
  Value(v, depth);
  return v;
}

NetTable Reader::Table(int depth) {
  NetTable t;
  TableInto(t, depth);
  return t;
}

bool Reader::TableInto(NetTable& t, int depth) {
  if (depth > kMaxDepth) {
    Fail();
    t.clear();
    return false;
  }
  // An entry takes at least two bytes, one for the key's length and one for the value's type.
  const size_t n = Count(2);
  if (n >= NetTable::kIndexFrom) {
    // Large tables keep their key index; Set maintains it.
    t.clear();
    for (size_t i = 0; i < n && ok_; ++i) {
      const std::string_view k = StrView();
      NetValue value;
      if (!Value(value, depth)) break;
      t.Set(k, std::move(value));
    }
    return ok_;
  }
  // Small tables: entries rewritten in place, in first-seen key order; a key
  // sent twice keeps its first place and its last value, as Set does.
  t.index_.clear();
  auto& entries = t.entries_;
  size_t used = 0;
  for (size_t i = 0; i < n && ok_; ++i) {
    const std::string_view k = StrView();
    if (!ok_) break;
    size_t at = 0;
    while (at < used && entries[at].first != k) ++at;
    // The scan covers just the entries read so far, not leftovers from the previous contents.
    // Reading a:1, b:2, a:3 finds `a` at place 0 the second time and ends with {a:3,b:2} and used
    // at 2.
    if (at == used) {
      if (used == entries.size()) entries.emplace_back();
      entries[used].first.assign(k.data(), k.size());
      ++used;
    }
    // The slot's old value is passed in, so its storage can serve again when the type is the same.
    if (!Value(entries[at].second, depth)) break;
  }
  // Cuts off entries the previous contents had beyond those read now, also after a failure.
  entries.resize(used);
  return ok_;
}

}  // namespace netcodec
}  // namespace Kelt
