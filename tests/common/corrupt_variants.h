#pragma once
// Corrupted copies of a valid JSON data file, the way a careless author or a
// damaged download would make them: one member at a time of the wrong type,
// missing, a number too large or not finite for any field, nested far too
// deep; and the whole text cut short.
//
// Long arrays vary their first two and their last element only (the others
// are alike); deep nesting is tried in the members near the top (the depth
// check does not care where it is).

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace kelt_test {

struct Corrupted {
  enum class Kind { WrongType, Missing, Huge, Deep, Truncated };
  Kind kind;
  std::string where;  // JSON pointer of the member, or "cut at N"
  std::string text;
};

namespace detail {
using OJson = nlohmann::ordered_json;

inline void CollectPointers(const OJson& j, const OJson::json_pointer& at, std::vector<OJson::json_pointer>& out) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      auto p = at / it.key();
      out.push_back(p);
      CollectPointers(it.value(), p, out);
    }
  } else if (j.is_array()) {
    // Short lists of entries are each different (a scene's objects); long
    // ones and lists of plain values are alike past the first few.
    const bool everyOne = j.size() <= 16 && !j.empty() && j[0].is_object();
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (!everyOne && i >= 2 && i + 1 != j.size()) continue;
      auto p = at / i;
      out.push_back(p);
      CollectPointers(j[i], p, out);
    }
  }
}
}  // namespace detail

// Calls `use` with each variant of the kinds in `kinds` (empty: every kind),
// one at a time: a large file has thousands of variants, each a copy of the
// whole text. At most `maxMembers` members are varied: those near the top
// always, the rest at an even stride through the file, so a large file stays
// quick and every part of it is still touched.
inline void ForEachCorruptVariant(const std::string& valid, const std::function<void(const Corrupted&)>& use,
                                  std::initializer_list<Corrupted::Kind> kinds = {}, std::size_t maxMembers = 300,
                                  int deepNesting = 100000) {
  using detail::OJson;
  using Kind = Corrupted::Kind;
  auto wanted = [&](Kind k) { return kinds.size() == 0 || std::find(kinds.begin(), kinds.end(), k) != kinds.end(); };
  const OJson doc = OJson::parse(valid);
  std::vector<OJson::json_pointer> all, pointers;
  detail::CollectPointers(doc, OJson::json_pointer(), all);
  auto depth = [](const OJson::json_pointer& p) {
    const std::string s = p.to_string();
    return std::count(s.begin(), s.end(), '/');
  };
  const std::size_t stride = all.size() > maxMembers ? (all.size() + maxMembers - 1) / maxMembers : 1;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (depth(all[i]) <= 2 || i % stride == 0) pointers.push_back(all[i]);

  const std::string deepMark = "\"@@deep@@\"";
  const std::string deep = std::string(static_cast<std::size_t>(deepNesting), '[') +
                           std::string(static_cast<std::size_t>(deepNesting), ']');
  // Per type, the wrong types a reader most plausibly trips over.
  auto wrongTypesFor = [](const OJson& v) -> std::vector<OJson> {
    switch (v.type()) {
      case OJson::value_t::string: return {7, nullptr, OJson::object()};
      case OJson::value_t::boolean: return {7, "text"};
      case OJson::value_t::object: return {OJson::array(), "text"};
      case OJson::value_t::array: return {OJson::object(), 7};
      case OJson::value_t::null: return {7};
      default: return {"text", nullptr, OJson::array()};  // numbers
    }
  };
  const OJson hugeNumbers[] = {1e308, -1e308, 18000000000000000000ull, 2147483648ll};
  // One working copy: each variant changes one member and puts it back.
  OJson v = doc;
  for (const auto& p : pointers) {
    const OJson& original = doc.at(p);
    const std::string where = p.to_string();
    if (wanted(Kind::WrongType))
      for (const OJson& w : wrongTypesFor(original)) {
        v.at(p) = w;
        use({Kind::WrongType, where + " = " + w.dump(), v.dump(1)});
      }
    if (wanted(Kind::Huge) && original.is_number())
      for (const OJson& h : hugeNumbers) {
        v.at(p) = h;
        use({Kind::Huge, where + " = " + h.dump(), v.dump(1)});
      }
    v.at(p) = original;
    if (wanted(Kind::Missing)) {
      OJson removed = doc;
      OJson& parent = removed[p.parent_pointer()];
      if (parent.is_object())
        parent.erase(p.back());
      else
        parent.erase(std::stoul(p.back()));
      use({Kind::Missing, where + " removed", removed.dump(1)});
    }
    if (wanted(Kind::Deep) && depth(p) <= 2) {
      v.at(p) = "@@deep@@";
      std::string text = v.dump(1);
      v.at(p) = original;
      text.replace(text.find(deepMark), deepMark.size(), deep);
      use({Kind::Deep, where + " nested " + std::to_string(deepNesting) + " deep", std::move(text)});
    }
  }
  // Cut strictly inside the top-level value: never valid JSON.
  if (wanted(Kind::Truncated)) {
    const std::string whole = doc.dump(1);
    for (int i = 1; i <= 12; ++i) {
      const std::size_t at = whole.size() * static_cast<std::size_t>(i) / 13;
      use({Kind::Truncated, "cut at " + std::to_string(at), whole.substr(0, at)});
    }
  }
}

inline const char* KindName(Corrupted::Kind k) {
  switch (k) {
    case Corrupted::Kind::WrongType: return "wrong type";
    case Corrupted::Kind::Missing: return "missing";
    case Corrupted::Kind::Huge: return "huge number";
    case Corrupted::Kind::Deep: return "deep nesting";
    case Corrupted::Kind::Truncated: return "truncated";
  }
  return "?";
}

}  // namespace kelt_test
