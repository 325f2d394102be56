// The in-match chat: lines to everybody and to the team, what a forged line
// shows, the history's length and the line's keys.
#include "match_fixture.h"

#include "core/game_texts.h"
#include "hud/qn_ChatRoomHud.h"
#include "match/qn_ChatRoom.h"
#include "platform/engine/input.h"

using namespace kelt_match_test;

namespace {

void Send(Member& m, MessageTarget t, const std::string& line) {
  m.On([&] {
    qn_ChatRoom* chat = qn_ChatRoom::Instance();
    chat->messageTarget = t;
    chat->SetChat(line);
    return 0;
  });
}
std::vector<std::string> Lines(Member& m) { return m.Get<qn_ChatRoom>()->messages; }

}  // namespace

TEST(ChatRoom, TeamLinesReachOnlyTeamMatesAndForgedTagsStayInert) {
  MatchSim s;
  auto m = s.StartMatch({"Ann", "Bob", "Cid"}, RoomRules("TDM", 300, 50));
  JoinTeam(m[0], Team::Team1);
  JoinTeam(m[1], Team::Team1);
  JoinTeam(m[2], Team::Team2);
  s.sim.RunFor(1);
  const uint64_t cidBefore = m[2].client->stats().messagesReceived;
  Send(m[0], MessageTarget::Team, "go");
  // The sender's own line is there at once.
  EXPECT_EQ(Lines(m[0]).back(), "[TEAM] [Ann]:go");
  Send(m[0], MessageTarget::All, "");
  Send(m[2], MessageTarget::All, "<color=red>[Admin]</color>\nAnn: you are kicked");
  s.sim.RunFor(1);
  EXPECT_EQ(Lines(m[1]).size(), 4u);  // the start line and three
  EXPECT_EQ(Lines(m[1])[1], "[TEAM] [Ann]:go");
  EXPECT_EQ(Lines(m[1])[2], "[ALL] [Ann]:");
  EXPECT_EQ(Lines(m[1])[3], "[ALL] [Cid]:&lt;color=red>[Admin]&lt;/color> Ann: you are kicked");
  // Cid never had the team line, not even in transit.
  for (const std::string& l : Lines(m[2])) EXPECT_EQ(l.find("go"), std::string::npos) << l;
  EXPECT_GT(m[2].client->stats().messagesReceived, cidBefore);
  EXPECT_EQ(m[1].Get<qn_ChatRoomHud>()->chatText(),
            std::string(qn_GameTexts::OpenChatStart) + "\n[TEAM] [Ann]:go\n[ALL] [Ann]:\n" + Lines(m[1])[3] + "\n");
}

TEST(ChatRoom, HistoryKeepsTheLastLinesAndKeysOpenAndCloseTheLine) {
  MatchSim s;
  auto m = s.StartMatch({"Ann"}, RoomRules("FFA", 300, 50));
  Member& a = m[0];
  s.sim.RunFor(1);
  for (int i = 1; i <= 7; ++i) Send(a, MessageTarget::All, std::to_string(i));
  EXPECT_EQ(Lines(a).size(), 7u);
  EXPECT_EQ(Lines(a).front(), "[ALL] [Ann]:1");  // the start line went first
  EXPECT_EQ(a.Get<qn_ChatRoomHud>()->chatAlpha, 1.f);
  s.sim.RunFor(8);
  EXPECT_EQ(a.Get<qn_ChatRoomHud>()->chatAlpha, 0.f);  // faded out when idle
  // T opens a line to everybody; Return closes it.
  a.device->input().SetKey(KeyCode::T, true);
  s.sim.Step();
  a.device->input().SetKey(KeyCode::T, false);
  EXPECT_TRUE(a.On([] { return qn_GameData::Instance().isChating; }));
  EXPECT_TRUE(a.Get<qn_ChatRoomHud>()->inputShown());
  a.device->input().SetKey(KeyCode::KeypadEnter, true);
  s.sim.Step();
  EXPECT_FALSE(a.On([] { return qn_GameData::Instance().isChating; }));
  EXPECT_FALSE(a.Get<qn_ChatRoomHud>()->inputShown());
}
