// The replay of a played match: it reads back as written, and its picture
// is well-formed SVG with one path per actor and a cross per death.

#include "match_run.h"
#include "replay_file.h"
#include "replay_svg.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

using namespace Kelt;

namespace {

// Plays one seeded match, then checks its recording two ways: through the text writer and reader,
// and through the SVG picture. The picture goes through a small parser that flattens it into a
// list of elements in the order their tags open, so nesting and text are dropped and the root
// comes first. The last test needs no match; it feeds the reader short handwritten texts, each
// with one thing wrong.
struct Element {
  std::string name;
  std::map<std::string, std::string> attributes;
};

// Just enough XML for our own pictures: elements with quoted attributes,
// text, a declaration. Fails the test on anything unbalanced.
std::vector<Element> ParseXml(const std::string& xml) {
  std::vector<Element> out;
  // Names of the elements still open, innermost last. A closing tag must match the back, and
  // nothing may remain at the end.
  std::vector<std::string> open;
  size_t i = 0;
  while ((i = xml.find('<', i)) != std::string::npos) {
    // The tag ends at the first '>', so attribute values must not contain a bare one.
    const size_t end = xml.find('>', i);
    if (end == std::string::npos) {
      ADD_FAILURE() << "an unclosed tag";
      break;
    }
    std::string tag = xml.substr(i + 1, end - i - 1);
    i = end + 1;
    if (tag.starts_with("?")) continue;
    if (tag.starts_with("/")) {
      EXPECT_FALSE(open.empty()) << "a closing tag with nothing open";
      // EXPECT only records the failure; without the break, back() would be called on an empty
      // vector.
      if (open.empty()) break;
      EXPECT_EQ(open.back(), tag.substr(1));
      open.pop_back();
      continue;
    }
    const bool selfClosing = tag.ends_with("/");
    // The slash goes before the name is cut, or an element without attributes would keep it in its
    // name.
    if (selfClosing) tag.pop_back();
    Element e;
    size_t at = tag.find(' ');
    // Without a space `at` is npos: the whole tag is the name and the attribute loop is skipped.
    e.name = tag.substr(0, at);
    while (at != std::string::npos) {
      const size_t eq = tag.find("=\"", at);
      if (eq == std::string::npos) break;
      const size_t close = tag.find('"', eq + 2);
      EXPECT_NE(close, std::string::npos) << "an unquoted attribute";
      if (close == std::string::npos) break;
      const size_t nameStart = tag.find_first_not_of(' ', at);
      // For `rect x="1" y="2"`: at is 4, eq 6, close 9, so the name is "x" and the value "1"; the
      // next search starts at 10.
      e.attributes[tag.substr(nameStart, eq - nameStart)] = tag.substr(eq + 2, close - eq - 2);
      at = close + 1 < tag.size() ? close + 1 : std::string::npos;
    }
    if (!selfClosing) open.push_back(e.name);
    out.push_back(std::move(e));
  }
  EXPECT_TRUE(open.empty()) << "unclosed elements";
  return out;
}

// The static runs the match on first use only; later tests get the same const result.
const MatchResult& PlayedMatch() {
  static const MatchResult r = [] {
    MatchSettings s;
    s.players = 4;
    s.roundSeconds = 30;
    s.goal = 50;
    s.seed = 4;
    s.replay = true;
    return RunMatch(s);
  }();
  return r;
}

}  // namespace

TEST(Replay, ReadsBackAsWritten) {
  const Replay& played = PlayedMatch().replay;
  ASSERT_EQ(played.actors.size(), 4u);
  ASSERT_FALSE(played.area.empty());
  ASSERT_FALSE(played.ticks.empty());
  std::ostringstream text;
  WriteReplay(text, played);
  std::istringstream in(text.str());
  Replay back;
  std::string error;
  ASSERT_TRUE(ReadReplay(in, back, error)) << error;
  EXPECT_EQ(back, played);
  // Writing the copy again must give identical text, a check that does not depend on how Replay
  // compares.
  std::ostringstream again;
  WriteReplay(again, back);
  EXPECT_EQ(again.str(), text.str());
}

TEST(Replay, PictureHasOnePathPerActorAndACrossPerDeath) {
  const Replay& played = PlayedMatch().replay;
  size_t deaths = 0;
  for (const ReplayTick& t : played.ticks) deaths += t.deaths.size();
  // Without a death, the comparison of crosses below would pass on zero.
  ASSERT_GT(deaths, 0u);
  const std::vector<Element> svg = ParseXml(ReplaySvg(played));
  ASSERT_FALSE(svg.empty());
  EXPECT_EQ(svg.front().name, "svg");
  std::map<std::string, int> byClass;
  std::vector<std::string> actorNames;
  for (const Element& e : svg) {
    auto c = e.attributes.find("class");
    if (c == e.attributes.end()) continue;
    ++byClass[c->second];
    if (c->second == "actor") {
      actorNames.push_back(e.attributes.at("data-name"));
      EXPECT_TRUE(e.attributes.at("d").starts_with("M")) << "an actor without a path";
    }
  }
  // Checked first because the loop indexes both lists; paths must come in the replay's actor
  // order.
  ASSERT_EQ(actorNames.size(), played.actors.size());
  for (size_t i = 0; i < actorNames.size(); ++i) EXPECT_EQ(actorNames[i], played.actors[i].name);
  EXPECT_EQ(byClass["walkable"], 1);
  EXPECT_EQ(byClass["death"], static_cast<int>(deaths));
  EXPECT_EQ(byClass["score"], 1);
}

TEST(Replay, RefusesWhatIsNotAReplay) {
  // A header with a single actor, index 0, and no ticks yet. Each case but the empty one builds on
  // it, which is why actor 5 does not exist.
  const std::string head = "kelt-replay 1\nmatch\tOutpost\tTDM\t1\t0.1\nactor\tA\t-\t#FF0000\t0\n";
  const struct {
    std::string text, why;
  } cases[] = {
      {"", "not a kelt replay"},
      {head, "no end"},
      {head + "P\t0\t1\t2\t3\nend\t-\t0\t0\n", "before the first tick"},
      {head + "T\t1\nP\t5\t1\t2\t3\nend\t-\t0\t0\n", "no such actor"},
      {head + "T\t2\nT\t1\nend\t-\t0\t0\n", "ticks go up"},
      {head + "T\t1\nP\t0\tx\t2\t3\nend\t-\t0\t0\n", "bad number"},
      {head + "area\t1\t2\t3\nend\t-\t0\t0\n", "three corners"},
      {head + "Q\nend\t-\t0\t0\n", "unknown line"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    Replay r;
    std::string error;
    EXPECT_FALSE(ReadReplay(in, r, error)) << c.text;
    // Only a fragment has to match, so the message may say more around it.
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}
