// DOOR.SYS into the door's state, the 52 lines kept, and their rewrite.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "door/initdoor.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

// A 52-line drop file with the door's fixture values; `edit` changes lines before writing.
struct DropFixture {
  rig::BareDoor bare;
  // Index 0 is unused, so lines[n] is line n of DOOR.SYS and the tests can use the file's own line
  // numbers.
  std::array<std::string, 53> lines;

  DropFixture() {
    // Built just to copy its default lines; this rig is never run.
    rig::DoorRig defaults;  // the rig's standard DOOR.SYS lines
    lines = defaults.Drop;
    bare.door.State.BbsDirectory = bare.Dir;
    lines[33] = bare.Dir;
    // The file has to exist for the node number to be kept. Without it ReadDropFile sets the node
    // to 0, which a test below checks.
    bare.Write("DUMMYLOK.DAT", "");
  }
  // Writes the first `count` lines anew on each call and then reads them, so changes to `lines`
  // must be made before it. It passes on the result of ReadDropFile: 0 for success, 1 when there
  // is no file.
  int16_t Read(int count = 52) {
    bare.Write("DOOR.SYS", rig::JoinLines(&lines[1], count));
    return ReadDropFile(bare.door);
  }
};

struct LineCase {
  const char* name;
  int line;
  std::string text;
  // Looks at the state after the read and checks the fields that this one line decides.
  std::function<void(const DoorState&)> check;
};

TEST(DropFile, EachLineIsReadAsItsFieldWants) {
  // Some cases are less plain than they look. "COM12:" gives port 1, since one digit is read. The
  // three-word name is split at its first blank, and only the first letter of each part stays a
  // capital. "45.5" minutes round up to 46. The password's length is given as 7 because a plain
  // literal would stop at the NUL.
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
      {"minutes at entry", 19, "  45.5",
       [](const DoorState& s) { EXPECT_EQ(s.MinutesAtEntry, 46); }},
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

// The default drop file gives node 1, so the 0 here comes from the lock file's absence and not
// from a line.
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
    EXPECT_EQ(error.Detail, fixture.bare.Dir + "/DOOR.SYS has 35 lines; the door reads 52");
  }
}

// 34 is one line below the minimum that the test before this one reads successfully.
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
  // The text is 1E39, while a single-precision number ends at about 3.4E38.
  const std::string beyondSingle = "1" + std::string(39, '0');  // above 3.4E38
  struct Case {
    int line;
    std::string text;
  } cases[] = {
      {2, "2147483648"},  {3, "32768"},        {4, "-32769"},      {15, "40000"},
      {16, "3000000000"}, {19, "40000"},       {21, "32767.5"},    {26, "2147483648"},
      {28, "2147483648"}, {31, "-2147483649"}, {41, beyondSingle}, {42, "32768"},
      {46, "32768"},      {47, "32768"},       {48, "2147483648"}, {52, "2147483648"},
  };
  for (const Case& c : cases) {
    DropFixture fixture;
    fixture.lines[c.line] = c.text;
    try {
      fixture.Read();
      ADD_FAILURE() << "line " << c.line << " took " << c.text;
    } catch (const DoorError& error) {
      EXPECT_EQ(error.Code, 6) << c.line;
    }
  }
  // The largest values that fit are taken.
  DropFixture fixture;
  fixture.lines[19] = "32767";
  fixture.lines[26] = "2147483647";
  // 3E38, which still lies under the single-precision limit.
  fixture.lines[41] = "3" + std::string(38, '0');
  ASSERT_EQ(fixture.Read(), 0);
  EXPECT_EQ(fixture.bare.door.State.MinutesAtEntry, 32767);
  EXPECT_EQ(fixture.bare.door.State.UserRecordNumber, 2147483647);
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
  // The rewrite puts out the lines kept by this call, so it comes after the read and before the
  // rewrite.
  LoadDropFileLines(fixture.bare.door);
  AddToTimeCredit(fixture.bare.door, -10);
  AddToTimeCredit(fixture.bare.door, 4);
  ASSERT_EQ(RewriteDropFile(fixture.bare.door), 1);
  std::array<std::string, 53> expected = fixture.lines;
  expected[42] = "-9";
  EXPECT_EQ(fixture.bare.Read("DOOR.SYS"), rig::JoinLines(&expected[1], 52));
}

// The file disappears after its lines were loaded. The rewrite must return 0 and must not create a
// new file from the lines in memory.
TEST(DropFile, RewriteOfADeletedFileWritesNothing) {
  DropFixture fixture;
  fixture.Read();
  LoadDropFileLines(fixture.bare.door);
  unlink((fixture.bare.Dir + "/DOOR.SYS").c_str());
  EXPECT_EQ(RewriteDropFile(fixture.bare.door), 0);
  EXPECT_EQ(access((fixture.bare.Dir + "/DOOR.SYS").c_str(), F_OK), -1);
}

// Names that begin with a dot are not counted, which leaves out "." and ".." but also hidden
// files. A folder that cannot be opened counts as 0.
int FilesIn(const std::string& dir) {
  int files = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) files += e->d_name[0] != '.';
    closedir(d);
  }
  return files;
}

// The rewrite replaces the file by a new one, and a new file's mode is normally cut by the umask.
// 0666 would commonly turn into 0644, so the old mode has to be set on purpose.
TEST(DropFile, RewriteKeepsTheFilesMode) {
  for (mode_t mode : {0640, 0604, 0666}) {
    DropFixture fixture;
    fixture.Read();
    LoadDropFileLines(fixture.bare.door);
    const std::string path = fixture.bare.Dir + "/DOOR.SYS";
    // Set with chmod after the file exists, because the mode given at creation would pass through
    // the test's own umask.
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    AddToTimeCredit(fixture.bare.door, 5);
    ASSERT_EQ(RewriteDropFile(fixture.bare.door), 1);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask removes the file type bits and keeps the permissions together with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_NE(fixture.bare.Read("DOOR.SYS"), rig::JoinLines(&fixture.lines[1], 52));
  }
}

// A disk that fills in the middle of the rewrite: the BBS still finds the old drop file whole,
// and nothing else is left in its folder.
TEST(DropFile, AWriteThatFailsHalfwayLeavesTheOldFileWhole) {
  DropFixture fixture;
  fixture.Read();
  LoadDropFileLines(fixture.bare.door);
  const std::string before = fixture.bare.Read("DOOR.SYS");
  constexpr rlim_t kRoomBytes = 100;
  // The limit has to be smaller than the file, otherwise the write would succeed and the test
  // would show nothing.
  ASSERT_GT(before.size(), kRoomBytes);
  AddToTimeCredit(fixture.bare.door, 5);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // The default action of SIGXFSZ ends the process. With the signal ignored, a write past the
  // limit fails with an error instead, which the door can then report.
  void (*savedSignal)(int) = signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  struct rlimit room = saved;
  room.rlim_cur = kRoomBytes;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &room), 0);
  int code = 0;
  try {
    RewriteDropFile(fixture.bare.door);
  } catch (const DoorError& error) {
    code = error.Code;
  }
  // Restored before the first check, since the limit holds for the whole process and would also
  // hit later tests and output sent to a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, savedSignal);
  EXPECT_EQ(code, 61);  // disk full, for the fatal error handler
  EXPECT_EQ(fixture.bare.Read("DOOR.SYS"), before);
  EXPECT_EQ(FilesIn(fixture.bare.Dir), 2);  // DOOR.SYS and DUMMYLOK.DAT
}

// A door killed between writing its new drop file and renaming it left DOOR.SYS.kw<pid>; the
// next door's rewrite clears it, but not one of a process still running (a rewrite under way).
TEST(DropFile, RewriteRemovesTheNewFileOfAKilledDoor) {
  DropFixture fixture;
  fixture.Read();
  LoadDropFileLines(fixture.bare.door);
  // The child leaves through _exit, which skips exit handlers and does not flush output buffers
  // copied from the parent. All that is wanted from it is a process number that no longer belongs
  // to a running process.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  // Until the parent has waited for it, a finished child stays in the process table, and a check
  // of its number would still find it.
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string dead = "DOOR.SYS.kw" + std::to_string(gone);
  // The parent of the test runs for as long as the test does, so its number stands for a door in
  // the middle of its rewrite.
  const std::string running = "DOOR.SYS.kw" + std::to_string(getppid());
  fixture.bare.Write(dead, "half a drop file");
  fixture.bare.Write(running, "a rewrite under way");
  // Carries the dead process's number behind another file's name. It must survive, because the
  // cleanup may touch nothing but the drop file's own leftovers.
  fixture.bare.Write("OTHER.SYS.kw" + std::to_string(gone), "not the drop file's");
  AddToTimeCredit(fixture.bare.door, 5);
  ASSERT_EQ(RewriteDropFile(fixture.bare.door), 1);
  EXPECT_EQ(access((fixture.bare.Dir + "/" + dead).c_str(), F_OK), -1);
  EXPECT_EQ(fixture.bare.Read(running), "a rewrite under way");
  EXPECT_EQ(FilesIn(fixture.bare.Dir), 4);  // DOOR.SYS, DUMMYLOK.DAT and the two others
}

// The plain case beside the two above: after a rewrite that succeeds, its temporary file must be
// gone as well.
TEST(DropFile, RewriteLeavesNoSideFileBehind) {
  DropFixture fixture;
  fixture.Read();
  LoadDropFileLines(fixture.bare.door);
  ASSERT_EQ(RewriteDropFile(fixture.bare.door), 1);
  EXPECT_EQ(FilesIn(fixture.bare.Dir), 2);  // DOOR.SYS and DUMMYLOK.DAT
}

}  // namespace

namespace {

TEST(DropFile, RewriteOfALinkedDropFileUpdatesWhereTheLinkPoints) {
  DropFixture fixture;
  fixture.Read();
  LoadDropFileLines(fixture.bare.door);
  const std::string real = fixture.bare.Dir + "/node1.sys";
  ASSERT_EQ(rename((fixture.bare.Dir + "/DOOR.SYS").c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), (fixture.bare.Dir + "/DOOR.SYS").c_str()), 0);
  AddToTimeCredit(fixture.bare.door, 5);
  ASSERT_EQ(RewriteDropFile(fixture.bare.door), 1);
  struct stat st {};
  // lstat looks at the link itself; stat would follow it and report the plain file behind it.
  ASSERT_EQ(lstat((fixture.bare.Dir + "/DOOR.SYS").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  std::array<std::string, 53> expected = fixture.lines;
  expected[42] = "5";
  EXPECT_EQ(fixture.bare.Read("node1.sys"), rig::JoinLines(&expected[1], 52));
}

}  // namespace
