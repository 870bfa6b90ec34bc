// "scan", "list" and "unlist": the scan's columns compared whole, and who
// shows his channel number where.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/channels/fixture.h"

namespace channels_test {
namespace {

std::string name_column(const std::string &name) {
  return name + std::string(30 - name.size(), ' ') + "... ";
}
std::string shown(const std::string &name, const std::string &number, const std::string &topic) {
  std::string line = name_column(name) + std::string(5 - number.size(), ' ') + number;
  if (!topic.empty()) line += "       " + topic;
  return line + "\r\n";
}
std::string hidden(const std::string &name, const std::string &topic) {
  return name_column(name) + "(Unlisted)" + (topic.empty() ? "" : "  " + topic) + "\r\n";
}

// Alice in the main channel, Bob in the forum channel 2, Mod moderating
// channel 5 on "Roses" with Dave beside him, Erin in private chat, and an
// invisible user who never shows.
struct ScanScene {
  Harness h{options({}, {forum("Gardening")})};
  int16_t alice = h.join("Alice");
  int16_t bob = h.join("Bob");
  int16_t ghost = h.join(invisible("Ghost"));
  int16_t mod = h.join("Mod");
  int16_t dave = h.join("Dave");
  int16_t erin = h.join("Erin");
  int16_t outside = h.logon("Frank");
  ScanScene() {
    participants[bob].channel = 1;
    participants[ghost].channel = 4;
    participants[mod].channel = 4;
    participants[mod].moderates = 4;
    std::strcpy(participants[mod].topic, "Roses");
    participants[dave].channel = 4;
    h.status(erin).substate = 2;
    h.clear_all();
  }
};

TEST(Scan, ColumnsOfEveryKindOfLine) {
  struct Case {
    const char *before;  // typed by Mod, then by Dave, before Alice's scan
    uint32_t viewer_flags;
    std::string mod_line, dave_line;
  } cases[] = {
      {nullptr, 0, shown("Mod", "5", "Roses"), hidden("Dave", "")},
      {"unlist", 0, hidden("Mod", "Roses"), hidden("Dave", "")},
      {"list", 0, shown("Mod", "5", "Roses"), shown("Dave", "5", "")},
      {"unlist", HOST_OVERSEER, shown("Mod", "5", "Roses"), shown("Dave", "5", "")},
  };
  for (const Case &c : cases) {
    ScanScene s;
    if (c.before) {
      s.h.type(s.mod, c.before);
      s.h.type(s.dave, c.before);
    }
    s.h.status(s.alice).flags |= c.viewer_flags;
    s.h.type(s.alice, "scan");
    std::string expected = "<64>" + shown("Alice", "1", "") + shown("Bob", "2", "Gardening") +
                           c.mod_line + c.dave_line + name_column("Erin") + "(Chat)\r\n<17>";
    EXPECT_EQ(s.h.out(s.alice), expected) << (c.before ? c.before : "-") << c.viewer_flags;
  }
}

// Away from the channel he moderates, a moderator who never chose is listed
// by where he is, and his topic stays behind.
TEST(Scan, ModeratorAwayFromHisChannel) {
  struct Case {
    uint16_t channel;  // Mod's, internal; he moderates 4
    std::string mod_line;
  } cases[] = {
      {6, hidden("Mod", "")},
      {0, shown("Mod", "1", "")},
      {1, shown("Mod", "2", "Gardening")},
  };
  for (const Case &c : cases) {
    ScanScene s;
    participants[s.mod].channel = c.channel;
    s.h.type(s.alice, "scan");
    std::string expected = "<64>" + shown("Alice", "1", "") + shown("Bob", "2", "Gardening") +
                           c.mod_line + hidden("Dave", "") + name_column("Erin") + "(Chat)\r\n<17>";
    EXPECT_EQ(s.h.out(s.alice), expected) << c.channel;
  }
}

TEST(Scan, TopicColumnStartsAfter46Characters) {
  ScanScene s;
  s.h.type(s.mod, "unlist");
  for (int16_t viewer : {s.alice, s.dave}) {
    s.h.out(viewer);
    s.h.type(viewer, "scan");
    std::string out = s.h.out(viewer);
    for (const char *topic : {"Gardening", "Roses"}) {
      size_t at = out.find(topic);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(at - (out.rfind('\n', at) + 1), 46u) << topic;
    }
  }
}

// Open places show the number whatever the user chose.
TEST(Scan, UnlistedInOpenPlacesStillShows) {
  ScanScene s;
  for (int16_t line : {s.alice, s.bob}) s.h.type(line, "unlist");
  s.h.type(s.dave, "scan");
  std::string out = s.h.out(s.dave);
  EXPECT_NE(out.find(shown("Alice", "1", "")), std::string::npos) << out;
  EXPECT_NE(out.find(shown("Bob", "2", "Gardening")), std::string::npos) << out;
}

TEST(Scan, InvisibleViewerIsNotInHisOwnScan) {
  ScanScene s;
  s.h.status(s.ghost).flags |= HOST_OVERSEER;
  s.h.type(s.ghost, "scan");
  std::string out = s.h.out(s.ghost);
  EXPECT_EQ(out.find("Ghost"), std::string::npos);
  EXPECT_NE(out.find(shown("Dave", "5", "")), std::string::npos) << out;
}

TEST(Listing, ChoiceBits) {
  struct Case {
    const char *typed;
    const char *said;
    uint16_t bits;
  } cases[] = {{"list", "<65><17>", LISTED | LIST_CHOSEN}, {"unlist", "<63><17>", LIST_CHOSEN}};
  for (const Case &c : cases) {
    Harness h;
    int16_t alice = h.join("Alice");
    participants[alice].flags |= LISTED;
    h.type(alice, c.typed);
    EXPECT_EQ(h.out(alice), c.said);
    EXPECT_EQ(participants[alice].flags, c.bits) << c.typed;
  }
}

}  // namespace
}  // namespace channels_test
