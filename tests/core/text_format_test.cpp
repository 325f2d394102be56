/*
 * Checks the text helpers: formatting one value by suffix, filling placeholders, turning colours
 * into hex, cleaning text from peers and splitting on a separator, plus a few entries of the fixed
 * text table. Bad formats are expected to give readable output and a warning instead of failing,
 * so the formatting tests make a device current and count the warnings in its log.
 */
#include "core/text_format.h"
#include "core/text_split.h"
#include "core/game_texts.h"
#include "platform/engine/device.h"
#include "platform/engine/log.h"

#include <gtest/gtest.h>

using namespace Kelt;

namespace {

// One value, its suffix and the expected text. The argument keeps its own type, which matters for
// floats: 0.1f must print as 0.1, not with the extra digits it gains when widened to double.
struct ValueCase {
  Text::Arg value;
  const char* suffix;
  const char* expected;
};

TEST(TextFormat, SuffixesAreLocaleFreeAndRoundHalvesAwayFromZero) {
  Device d("t");
  DeviceScope scope(d);
  // Halves are judged on the decimal form: 2.675 is stored slightly below that as a double, yet
  // gives 2.68. Widths are minimums that leave out the sign, so -5 with D2 is -05 and 4096 with X2
  // stays 1000. A negative that rounds to zero loses its sign.
  const ValueCase cases[] = {
      {1234567, "N0", "1,234,567"},
      {-1234567, "N0", "-1,234,567"},
      {999, "N0", "999"},
      {1234.5, "N0", "1,235"},
      {-2.5, "N0", "-3"},
      {1234.5678, "N2", "1,234.57"},
      {7, "00", "07"},
      {7, "000", "007"},
      {123, "00", "123"},
      {59.6f, "00", "60"},
      {5, "D2", "05"},
      {-5, "D2", "-05"},
      {2.5, "F0", "3"},
      {0.5f, "F0", "1"},
      {2.675, "F2", "2.68"},
      {1.005, "F2", "1.01"},
      {0.1f, "F2", "0.10"},
      {-0.001, "F2", "0.00"},
      {255, "X2", "FF"},
      {10, "X2", "0A"},
      {4096, "X2", "1000"},
      {3.5f, "", "3.5"},
      {0.1f, "", "0.1"},
      {1e20, "", "1E+20"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text::FormatValue(c.value, c.suffix), c.expected) << c.suffix << " -> " << c.expected;
  EXPECT_EQ(d.log().Count(LogLevel::Warning), 0u);
}

TEST(TextFormat, PlaceholdersFillInOrderAndArgumentsAreNeverParsedAgain) {
  Device d("t");
  DeviceScope scope(d);
  EXPECT_EQ(Text::Format("{0} {1}", 100, "Kills"), "100 Kills");
  EXPECT_EQ(Text::Format("{1}-{0}-{1}", "a", "b"), "b-a-b");
  EXPECT_EQ(Text::Format(qn_GameTexts::WaitingPlayers, 2, 8), "WAITING FOR PLAYERS <b>2 OF 8</b>");
  EXPECT_EQ(Text::Format("{0:00}:{1:00}", 3, 7), "03:07");
  // A nickname holding braces is inserted as it is.
  EXPECT_EQ(Text::Format("{0} {1}", "{1}{0:N0}", "joined"), "{1}{0:N0} joined");
  EXPECT_EQ(Text::Format("{{literal}} {0}", 1), "{literal} 1");
  // A positive width pads on the left and a negative one on the right: 7 in width 4 gets three
  // leading blanks, "a" in width -3 two trailing ones.
  EXPECT_EQ(Text::Format("[{0,4}|{1,-3}]", 7, "a"), "[   7|a  ]");
  EXPECT_EQ(d.log().Count(LogLevel::Warning), 0u);
}

TEST(TextFormat, MissingIndexAndUnknownSuffixAreLoggedNotFatal) {
  Device d("t");
  DeviceScope scope(d);
  // A placeholder without an argument stays in the text as written.
  EXPECT_EQ(Text::Format("{0} and {2}", "x"), "x and {2}");
  EXPECT_EQ(Text::Format("{0:Q7}", 12), "12");
  EXPECT_EQ(Text::Format("{0:D2}", 1.5), "1.5");  // D on a non-integer
  EXPECT_EQ(Text::Format("open {0", 1), "open {0");
  // One warning for each of the four calls above.
  EXPECT_EQ(d.log().Count(LogLevel::Warning), 4u);
}

TEST(TextFormat, ColoursClampAndRound) {
  EXPECT_EQ(Text::ColorToHex({1.f, 0.f, 0.f, 1.f}, true), "FF0000FF");
  // 0.4392 * 255 is about 111.996, which rounds to 112 (70 in hex); cutting it would give 6F.
  EXPECT_EQ(Text::ColorToHex({0.4392f, 0.6706f, 1.f, 1.f}, false), "70ABFF");
  // 2 clamps to FF and -1 to 00, while 0.5 gives 127.5, rounded up to 128 (80 in hex).
  EXPECT_EQ(Text::ColorToHex({2.f, -1.f, 0.5f, 0.f}, true), "FF008000");
  EXPECT_EQ(Text::ColorToHex({std::nanf(""), 0.f, 0.f, 1.f}, false), "000000");
}

TEST(TextFormat, PeerTextIsCappedWithoutSplittingACharacterAndEscaped) {
  // Only the opening bracket is escaped, which is enough to keep the tag from being read as one.
  EXPECT_EQ(Text::SafePeerText("<color=red>x", 64), "&lt;color=red>x");
  EXPECT_EQ(Text::SafePeerText(std::string(100, 'a'), 64).size(), 64u);
  // "é" is two bytes: a cap in its middle keeps neither half.
  EXPECT_EQ(Text::CapText("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(Text::CapText("ab\xC3\xA9", 4), "ab\xC3\xA9");
  // One line from a peer stays one line: breaks of every kind become blanks.
  EXPECT_EQ(Text::SafePeerLine("a\nb\r\x7F\xE2\x80\xA8<b>\xC2\x85\xC2\xA0", 64), "a b   &lt;b> \xC2\xA0");
  // Characters, not bytes: "é" counts once.
  EXPECT_EQ(Text::FirstChars("\xC3\xA9" "ab", 2), "\xC3\xA9" "a");
  EXPECT_EQ(Text::FirstChars("x", 2), "x");
}

TEST(GameTexts, TableHoldsTheFixedTexts) {
  EXPECT_EQ(qn_GameTexts::RandomNames.size(), 87u);
  EXPECT_EQ(qn_GameTexts::RandomNames.front(), "John");
  EXPECT_EQ(qn_GameTexts::RandomNames.back(), "Bill");
  EXPECT_EQ(qn_GameTexts::AntiStropicOptions[2], "Force Enable");
  EXPECT_EQ(Text::Format(qn_GameTexts::GRPlayerWinning, "Ann", 3, 10),
            "PLAYER WINNING:\n<size=10><color=black>Ann | 3/10</color></size>");
}

}  // namespace

// The pieces between separators, empty ones kept, and an early stop.
TEST(TextSplit, EveryPieceInOrderEmptyOnesIncluded) {
  // There is one piece more than there are separators, so empty text still gives one empty piece.
  const struct {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {{"", {""}}, {"a", {"a"}}, {"a,,b", {"a", "", "b"}}, {"a,", {"a", ""}}, {",", {"", ""}}};
  for (const auto& c : cases) {
    std::vector<std::string> got;
    Kelt::Text::ForEachPart(c.text, ',', [&](std::string_view p) { got.emplace_back(p); });
    EXPECT_EQ(got, c.pieces) << c.text;
  }
  std::vector<std::string> firstTwo;
  Kelt::Text::ForEachPart("a,b,c", ',', [&](std::string_view p) {
    firstTwo.emplace_back(p);
    // Returning false ends the walk: after "b" the size is 2, so "c" is never visited. A callback
    // that returns nothing, as above, gets every piece.
    return firstTwo.size() < 2;
  });
  EXPECT_EQ(firstTwo, (std::vector<std::string>{"a", "b"}));
}
