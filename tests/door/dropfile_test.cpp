// DOOR.SYS into the door's state, the 52 lines kept, and their rewrite.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "door/initdoor.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

// A 52-line drop file with the door's fixture values; `edit` changes lines before writing.
struct DropFixture {
  rig::BareDoor bare;
  std::array<std::string, 53> lines;

  DropFixture() {
    rig::DoorRig defaults;  // the rig's standard DOOR.SYS lines
    lines = defaults.Drop;
    bare.door.State.BbsDirectory = bare.Dir;
    lines[33] = bare.Dir;
    bare.Write("DUMMYLOK.DAT", "");
  }
  int16_t Read(int count = 52) {
    bare.Write("DOOR.SYS", rig::JoinLines(&lines[1], count));
    return ReadDropFile(bare.door);
  }
};

struct LineCase {
  const char* name;
  int line;
  std::string text;
  std::function<void(const DoorState&)> check;
};

TEST(DropFile, EachLineIsReadAsItsFieldWants) {
  const LineCase cases[] = {
      {"COM2 gives port 2", 1, "COM2:", [](const DoorState& s) { EXPECT_EQ(s.PortNumber, 2); }},
      {"COM0 is a local login", 1, "COM0:",
       [](const DoorState& s) {
         EXPECT_EQ(s.PortNumber, 0);
         EXPECT_EQ(s.LocalMode, 1);
       }},
      {"COM12 looks at one digit", 1, "COM12:",
       [](const DoorState& s) {
         EXPECT_EQ(s.PortNumber, 1);
         EXPECT_EQ(s.LocalMode, 0);
       }},
      {"line 5 Y is 19200", 5, "Y", [](const DoorState& s) { EXPECT_EQ(s.DteRate, 19200); }},
      {"line 5 N copies line 2", 5, "N", [](const DoorState& s) { EXPECT_EQ(s.DteRate, 38400); }},
      {"line 5 a number", 5, "57600", [](const DoorState& s) { EXPECT_EQ(s.DteRate, 57600); }},
      {"GR is ANSI", 20, "GR", [](const DoorState& s) { EXPECT_EQ(s.Graphics, 1); }},
      {"gr is not", 20, "gr", [](const DoorState& s) { EXPECT_EQ(s.Graphics, 0); }},
      {"GR and a blank is not", 20, "GR ", [](const DoorState& s) { EXPECT_EQ(s.Graphics, 0); }},
      {"NG is not", 20, "NG", [](const DoorState& s) { EXPECT_EQ(s.Graphics, 0); }},
      {"line 40 N is single-node", 40, "N", [](const DoorState& s) { EXPECT_EQ(s.NodeNumber, 0); }},
      {"line 40 Y keeps the node", 40, "Y", [](const DoorState& s) { EXPECT_EQ(s.NodeNumber, 1); }},
      {"a name without a blank", 10, "ZAPHOD",
       [](const DoorState& s) {
         EXPECT_EQ(s.FirstName, "Zaphod");
         EXPECT_EQ(s.LastName, "");
       }},
      {"a name of three words", 10, "JOHN VAN DYKE",
       [](const DoorState& s) {
         EXPECT_EQ(s.FirstName, "John");
         EXPECT_EQ(s.LastName, "Van dyke");
         EXPECT_EQ(s.UserName, "JOHN VAN DYKE");
       }},
      {"SYSOP is the sysop's name", 10, "SYSOP",
       [](const DoorState& s) { EXPECT_EQ(s.FirstName, "The sysop"); }},
      {"Sysop in mixed case is not", 10, "Sysop",
       [](const DoorState& s) { EXPECT_EQ(s.FirstName, "Sysop"); }},
      {"a password ending in NUL loses it", 14, std::string("PASS  \0", 7),
       [](const DoorState& s) { EXPECT_EQ(s.Password, "PASS"); }},
      {"an empty password", 14, "", [](const DoorState& s) { EXPECT_EQ(s.Password, ""); }},
      {"minutes at entry", 19, "  45.5", [](const DoorState& s) { EXPECT_EQ(s.MinutesAtEntry, 46); }},
      {"line 46 is the daily file limit", 46, "12",
       [](const DoorState& s) { EXPECT_EQ(s.MaxDailyFiles, 12); }},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    DropFixture fixture;
    fixture.lines[c.line] = c.text;
    ASSERT_EQ(fixture.Read(), 0);
    c.check(fixture.bare.door.State);
  }
}

TEST(DropFile, MissingDummyLockMeansSingleNode) {
  DropFixture fixture;
  fixture.bare.Write("DUMMYLOK.DAT", "");
  ASSERT_EQ(unlink((fixture.bare.Dir + "/DUMMYLOK.DAT").c_str()), 0);
  ASSERT_EQ(fixture.Read(), 0);
  EXPECT_EQ(fixture.bare.door.State.NodeNumber, 0);
}

TEST(DropFile, ThirtyFiveLinesPassTheReadButNotTheLoad) {
  DropFixture fixture;
  ASSERT_EQ(fixture.Read(35), 0);
  EXPECT_EQ(fixture.bare.door.State.MaxDailyFiles, 0);
  EXPECT_EQ(fixture.bare.door.State.NodeNumber, 1);
  try {
    LoadDropFileLines(fixture.bare.door);
    FAIL() << "a 35-line drop file was loaded";
  } catch (const DoorError& error) {
    EXPECT_EQ(error.Code, 62);
  }
}

TEST(DropFile, FewerThanThirtyFiveLinesIsInputPastEnd) {
  DropFixture fixture;
  try {
    fixture.Read(34);
    FAIL();
  } catch (const DoorError& error) {
    EXPECT_EQ(error.Code, 62);
  }
}

TEST(DropFile, ANumberTooLargeForItsFieldIsOverflow) {
  DropFixture fixture;
  fixture.lines[19] = "40000";
  try {
    fixture.Read();
    FAIL();
  } catch (const DoorError& error) {
    EXPECT_EQ(error.Code, 6);
  }
}

TEST(DropFile, MissingFileReturnsOne) {
  rig::BareDoor bare;
  bare.door.State.BbsDirectory = bare.Dir;
  EXPECT_EQ(ReadDropFile(bare.door), 1);
}

TEST(DropFile, RewriteAfterTwoChangesKeepsEveryOtherLineAsRead) {
  DropFixture fixture;
  fixture.lines[42] = "-3";
  fixture.lines[43] = "  odd text  ";
  fixture.Read();
  LoadDropFileLines(fixture.bare.door);
  AddToTimeCredit(fixture.bare.door, -10);
  AddToTimeCredit(fixture.bare.door, 4);
  ASSERT_EQ(RewriteDropFile(fixture.bare.door), 1);
  std::array<std::string, 53> expected = fixture.lines;
  expected[42] = "-9";
  EXPECT_EQ(fixture.bare.Read("DOOR.SYS"), rig::JoinLines(&expected[1], 52));
}

TEST(DropFile, RewriteOfADeletedFileWritesNothing) {
  DropFixture fixture;
  fixture.Read();
  LoadDropFileLines(fixture.bare.door);
  unlink((fixture.bare.Dir + "/DOOR.SYS").c_str());
  EXPECT_EQ(RewriteDropFile(fixture.bare.door), 0);
  EXPECT_EQ(access((fixture.bare.Dir + "/DOOR.SYS").c_str(), F_OK), -1);
}

TEST(DropFile, RewriteLeavesNoSideFileBehind) {
  DropFixture fixture;
  fixture.Read();
  LoadDropFileLines(fixture.bare.door);
  ASSERT_EQ(RewriteDropFile(fixture.bare.door), 1);
  int files = 0;
  if (DIR* d = opendir(fixture.bare.Dir.c_str())) {
    while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
    closedir(d);
  }
  EXPECT_EQ(files, 2);  // DOOR.SYS and DUMMYLOK.DAT
}

}  // namespace
