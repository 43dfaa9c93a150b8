// What the door tells the sysop of the mistakes of a first install, in its log: a fatal error
// names the file and line (or the operation, the file and the reason), a value that is not a
// number is read as always and warned of once, a USERS.DAT the vaults cannot use is told at
// entry and again with the vault's failure, and a new user file is news.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/rig.h"

namespace {

// The door's own log, whatever KEEPWELL_LOG the shell running the tests has.
const bool kDefaultLog = ::unsetenv("KEEPWELL_LOG") == 0;

// The log's lines without their date and time; {BBS} and {DOOR} stand for the rig's folders.
std::vector<std::string> LogOf(const rig::DoorRig& rig) {
  // Only lines closed by a line feed are taken; an unfinished last line is dropped. The first 20
  // characters of each are cut off, so a line must be at least that long, or the unsigned length
  // would wrap.
  std::vector<std::string> lines;
  const std::string log = rig.Read("DOOR/KEEPWELL.LOG");
  for (size_t start = 0; start < log.size();) {
    const size_t end = log.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(log.substr(start + 20, end - start - 20));
    start = end + 1;
  }
  return lines;
}

std::string WithFolders(std::string text, const rig::DoorRig& rig) {
  // The cases are built before any rig exists, so they can only hold placeholders, which are
  // filled in here once the folders are known. The search goes on from the start of the path just
  // put in, and so ends only if the path does not contain the placeholder itself.
  for (const auto& [name, path] :
       {std::pair<std::string, std::string>{"{BBS}", rig.BbsDir}, {"{DOOR}", rig.DoorDir}}) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), path);
    }
  }
  return text;
}

// Make spoils one thing in a new rig and queues the keys the run will need. ExitCode is 0 in all
// the cases, the fatal ones included, so the log is what tells them apart.
struct MistakeCase {
  const char* Name;
  std::function<void(rig::DoorRig&)> Make;
  int ExitCode;
  // The log's lines, in order, that the call must have among its others.
  std::vector<std::string> Lines;
};

// GoogleTest calls this to name the case in its messages, instead of dumping the bytes of the
// struct.
void PrintTo(const MistakeCase& mistake, std::ostream* out) {
  *out << mistake.Name;
}

// Put before each expected line that does not start with node= itself. Lines logged before the
// door knows its caller have node=- user=- and are written out in full: a DOOR.SYS of 30 lines
// ends too early for the name, one of 51 lines does not.
constexpr char kCaller[] = "node=1 user=\"JOHN SMITH\" ";

// clang-format off
const MistakeCase kMistakes[] = {
    {"DropFileOfThirtyLines", [](rig::DoorRig& r) { r.DropLineCount = 30; }, 0,
     {"node=- user=- end reason=fatal-error error=\"Fatal Program Error.  Error # =  62 "
      "({BBS}/DOOR.SYS has 30 lines; the door reads 52)\" exit=0"}},
    {"DropFileOfFiftyOneLines", [](rig::DoorRig& r) { r.DropLineCount = 51; }, 0,
     {"end reason=fatal-error error=\"Fatal Program Error.  Error # =  62 "
      "({BBS}/DOOR.SYS has 51 lines; the door reads 52)\" exit=0"}},
    {"EmptyDropFile", [](rig::DoorRig& r) { r.DropLineCount = 0; }, 0,
     {"node=- user=- end reason=fatal-error error=\"Fatal Program Error.  Error # =  62 "
      "({BBS}/DOOR.SYS has 0 lines; the door reads 52)\" exit=0"}},
    {"ConfigurationOfOneLine", [](rig::DoorRig& r) { r.ConfigLineCount = 1; }, 0,
     {"node=- user=- end reason=fatal-error error=\"Fatal Program Error.  Error # =  62 "
      "({DOOR}/KEEPWELL.CFG has 1 line; the door reads 13)\" exit=0"}},
    {"SettingTooLargeForItsWidth", [](rig::DoorRig& r) { r.Config[6] = "TIMEBANK = 40000"; }, 0,
     {"end reason=fatal-error error=\"Fatal Program Error.  Error # =  6 "
      "({DOOR}/KEEPWELL.CFG line 6: TIMEBANK = 40000 is more than 32767)\" exit=0"}},
    {"NegativeSettingTooLarge", [](rig::DoorRig& r) { r.Config[10] = "BYTEBANK = -3000000000"; }, 0,
     {"end reason=fatal-error error=\"Fatal Program Error.  Error # =  6 ({DOOR}/KEEPWELL.CFG "
      "line 10: BYTEBANK = -3000000000 is less than -2147483648)\" exit=0"}},
    {"PerLevelValueTooLarge",
     [](rig::DoorRig& r) {
       r.Config[6] = "TIMEBANK = FILE";
       r.Write("DOOR/TIMEBANK.TXT", "2\r\n10 = 60\r\n50 = 40000\r\n");
     }, 0,
     {"end reason=fatal-error error=\"Fatal Program Error.  Error # =  6 "
      "({DOOR}/TIMEBANK.TXT line 3: 50 = 40000 is more than 32767)\" exit=0"}},
    {"PerLevelFileShorterThanItsCount",
     [](rig::DoorRig& r) {
       r.Config[6] = "TIMEBANK = FILE";
       // A count of 3 calls for 1 + 3 = 4 lines, and the file has 2.
       r.Write("DOOR/TIMEBANK.TXT", "3\r\n10 = 60\r\n");
     }, 0,
     {"end reason=fatal-error error=\"Fatal Program Error.  Error # =  62 "
      "({DOOR}/TIMEBANK.TXT has 2 lines; the door reads 4)\" exit=0"}},
    {"DropFileNumberTooLarge", [](rig::DoorRig& r) { r.Drop[19] = "99999"; }, 0,
     {"node=- user=- end reason=fatal-error error=\"Fatal Program Error.  Error # =  6 "
      "({BBS}/DOOR.SYS line 19: 99999 is more than 32767)\" exit=0"}},
    {"SettingThatIsNotANumber",
     [](rig::DoorRig& r) {
       r.Config[6] = "TIMEBANK = lots";
       // Unlike a number that is too large, this is only warned of and the door goes on to its
       // menu, so the run needs keys to end it.
       r.Keys("Q\r");
     }, 0,
     {"warning text=\"{DOOR}/KEEPWELL.CFG line 6: TIMEBANK = \\\"lots\\\" is not a number; the "
      "door reads it as 0\"",
      "end reason=quit exit=0"}},
    {"SettingThatBeginsWithANumber",
     [](rig::DoorRig& r) {
       // The digits at the front still count: the value becomes 90, not 0.
       r.Config[7] = "MAXTIME = 90 minutes";
       r.Keys("Q\r");
     }, 0,
     {"warning text=\"{DOOR}/KEEPWELL.CFG line 7: MAXTIME = \\\"90 minutes\\\" is not a number; "
      "the door reads it as 90\""}},
    {"PerLevelLevelAndValueThatAreNotNumbers",
     [](rig::DoorRig& r) {
       r.Config[6] = "TIMEBANK = FILE";
       // One mistake on each side of the equals sign. The warning for a bad level quotes the
       // level, while the one for a bad value names the level it belongs to.
       r.Write("DOOR/TIMEBANK.TXT", "2\r\nten = 60\r\n50 = sixty\r\n");
       r.Keys("Q\r");
     }, 0,
     {"warning text=\"{DOOR}/TIMEBANK.TXT line 2: the level \\\"ten\\\" is not a number; the "
      "door reads it as 0\"",
      "warning text=\"{DOOR}/TIMEBANK.TXT line 3: 50 = \\\"sixty\\\" is not a number; the door "
      "reads it as 0\""}},
    {"DropFileLineThatIsNotANumber",
     [](rig::DoorRig& r) {
       r.Drop[15] = "one hundred";
       r.Keys("Q\r");
     }, 0,
     {"node=- user=- warning text=\"{BBS}/DOOR.SYS line 15: \\\"one hundred\\\" is not a number; "
      "the door reads it as 0\"",
      "enter minutes=60 level=0 line=local entries=0", "end reason=quit exit=0"}},
    {"UsersDatMissing",
     [](rig::DoorRig& r) {
       r.Remove("BBS/USERS.DAT");
       // F opens the File Vault, which fails, the blank answers its message and Q leaves. The same
       // reason must appear twice: in the warning at entry and in the detail of the failure.
       r.Keys("F\r").Keys(" ").Keys("Q\r");
     }, 0,
     {"warning text=\"the File and Byte Vaults cannot use USERS.DAT: opening {BBS}/USERS.DAT "
      "for reading and writing: No such file or directory\"",
      "failure text=\"Error : Cannot Read USERS.DAT File...\" detail=\"opening {BBS}/USERS.DAT "
      "for reading and writing: No such file or directory\"",
      "end reason=quit exit=0"}},
    {"UsersDatMissingAtTheEntryLimit",
     [](rig::DoorRig& r) {
       r.Remove("BBS/USERS.DAT");
       r.Config[5] = "LOGINS = 2";
       // The record written next holds 2 entries, and this entry makes 3, which is over the limit.
       // The USERS.DAT warning must still come, between the enter line and the refusal.
       r.Write("DOOR/VAULTUSR.DAT", rig::VaultRecordBytes("JOHN SMITH", 0, 0, 0, 2, 20261221));
       r.Keys(" ");
     }, 0,
     {"enter minutes=60 level=100 line=local entries=3",
      "warning text=\"the File and Byte Vaults cannot use USERS.DAT: opening {BBS}/USERS.DAT "
      "for reading and writing: No such file or directory\"",
      "refusal text=\"You Cannot Enter Keepwell More Than 2 Times Per Day. (3 entries today, "
      "LOGINS 2)\"",
      "end reason=refused refusal=\"You Cannot Enter Keepwell More Than 2 Times Per Day. (3 "
      "entries today, LOGINS 2)\" exit=0"}},
    {"UsersDatShorterThanTheCallersRecord",
     [](rig::DoorRig& r) {
       // Counted from 0, record 5 would need a file of 6 x 414 = 2484 bytes; the rig's has 2 x 414
       // = 828.
       r.Drop[26] = "5";
       r.Keys("B\r").Keys(" ").Keys("Q\r");
     }, 0,
     {"warning text=\"the File and Byte Vaults cannot use USERS.DAT: {BBS}/USERS.DAT holds 2 "
      "records of 414 bytes (828 bytes), not the caller's record 5 (DOOR.SYS line 26, counted "
      "from 0)\"",
      "failure text=\"Error Reading USERS.DAT File...\" detail=\"{BBS}/USERS.DAT holds 2 records "
      "of 414 bytes (828 bytes), not the caller's record 5 (DOOR.SYS line 26, counted from 0)\""}},
    {"NewUserFile",
     [](rig::DoorRig& r) {
       // A missing VAULTUSR.DAT is made anew and does not stop the door. Its line comes before the
       // enter line.
       r.Remove("DOOR/VAULTUSR.DAT");
       r.Keys("Q\r");
     }, 0,
     {"user-file-created path=\"{DOOR}/VAULTUSR.DAT\" folder=\"{DOOR}\"",
      "enter minutes=60 level=100 line=local entries=0", "end reason=quit exit=0"}},
};
// clang-format on

class SetupMistake : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(SetupMistake, IsNamedInTheLog) {
  const MistakeCase& mistake = GetParam();
  rig::DoorRig rig;
  mistake.Make(rig);
  EXPECT_EQ(rig.Run().ExitCode, mistake.ExitCode);
  const std::vector<std::string> log = LogOf(rig);
  // Kept from one wanted line to the next, so each search starts at the last match: other lines in
  // between are passed over, but a line out of order is not found. Once the end is reached, the
  // remaining lines of the case fail too.
  size_t at = 0;
  for (const std::string& wanted : mistake.Lines) {
    std::string line = WithFolders(wanted, rig);
    // A position of 0 limits rfind to the start of the line, so a node= further on does not count.
    if (line.rfind("node=", 0) != 0) line = kCaller + line;
    while (at < log.size() && log[at] != line) ++at;
    EXPECT_LT(at, log.size()) << "no line, in its order: " << line << "\nin:\n"
                              << rig.Read("DOOR/KEEPWELL.LOG");
  }
}

INSTANTIATE_TEST_SUITE_P(FirstInstall, SetupMistake, ::testing::ValuesIn(kMistakes),
                         [](const auto& info) { return std::string(info.param.Name); });

// Each text is warned of once, however often the door reads it (the user file editor reads
// the capacities again); a line that the door does not use may be empty.
TEST(SetupWarnings, AreGivenOnceAndNotForAnEmptyLineTheDoorDoesNotUse) {
  rig::DoorRig rig;
  rig.Config[6] = "TIMEBANK = lots";
  rig.Drop[28] = "";
  // The keys lead through the user file editor, where the capacities are read a second time,
  // before Q and return end the door.
  rig.Keys("*").Keys("Q").Keys("Q\r");
  EXPECT_EQ(rig.Run().ExitCode, 0);
  const std::string log = rig.Read("DOOR/KEEPWELL.LOG");
  const size_t first = log.find(" warning ");
  // Has to stop the test here: with nothing found, first + 1 would wrap to 0 and the second search
  // would start over and pass.
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(" warning ", first + 1), std::string::npos) << log;
}

}  // namespace
