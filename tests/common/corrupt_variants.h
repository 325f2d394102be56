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

// At most `maxMembers` members are varied: those near the top always, the
// rest at an even stride through the file, so a large file stays quick and
// every part of it is still touched.
inline std::vector<Corrupted> CorruptVariants(const std::string& valid, std::size_t maxMembers = 300,
                                              int deepNesting = 100000) {
  using detail::OJson;
  using Kind = Corrupted::Kind;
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

  std::vector<Corrupted> out;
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
  for (const auto& p : pointers) {
    const OJson& original = doc.at(p);
    const std::string where = p.to_string();
    for (const OJson& w : wrongTypesFor(original)) {
      OJson v = doc;
      v.at(p) = w;
      out.push_back({Kind::WrongType, where + " = " + w.dump(), v.dump(1)});
    }
    if (original.is_number())
      for (const OJson& h : hugeNumbers) {
        OJson v = doc;
        v.at(p) = h;
        out.push_back({Kind::Huge, where + " = " + h.dump(), v.dump(1)});
      }
    {
      OJson v = doc;
      OJson& parent = v[p.parent_pointer()];
      if (parent.is_object())
        parent.erase(p.back());
      else
        parent.erase(std::stoul(p.back()));
      out.push_back({Kind::Missing, where + " removed", v.dump(1)});
    }
    if (depth(p) <= 2) {
      OJson v = doc;
      v.at(p) = "@@deep@@";
      std::string text = v.dump(1);
      text.replace(text.find(deepMark), deepMark.size(), deep);
      out.push_back({Kind::Deep, where + " nested " + std::to_string(deepNesting) + " deep", std::move(text)});
    }
  }
  // Cut strictly inside the top-level value: never valid JSON.
  const std::string whole = doc.dump(1);
  for (int i = 1; i <= 12; ++i) {
    const std::size_t at = whole.size() * static_cast<std::size_t>(i) / 13;
    out.push_back({Kind::Truncated, "cut at " + std::to_string(at), whole.substr(0, at)});
  }
  return out;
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
