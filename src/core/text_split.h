#pragma once
// Walking the pieces of the compact texts that travel and are stored
// ("1,3-1,7", "Bot,2,1,150,1,0|..."): every piece between separators, empty
// ones included, in order, without copying or allocating.

#include <string_view>
#include <type_traits>

namespace Kelt::Text {

// Calls part(piece) for each piece of `text` between `sep`s: "a,,b" gives
// "a", "", "b"; "" gives one empty piece; "a," gives "a" and "". A part that
// answers false stops the walk (a part returning void walks them all).
template <class Part>
void ForEachPart(std::string_view text, char sep, Part&& part) {
  size_t start = 0;
  while (true) {
    const size_t end = text.find(sep, start);
    const std::string_view piece = text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
    if constexpr (std::is_same_v<decltype(part(piece)), void>) {
      part(piece);
    } else {
      if (!part(piece)) return;
    }
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

}  // namespace Kelt::Text
