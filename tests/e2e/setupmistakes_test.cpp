// The mistakes of a sysop's first install, each made on a BBS the built door then runs on
// headless, as a BBS runs it (a session of its own without a controlling terminal, the caller
// on a socketpair, standard error to a file), as an unprivileged user where a folder's
// permissions count: the door ends with the exit code it always had, the caller receives the
// bytes he always did, and the sysop gets a line on standard error and in the log that names
// the file and what is wrong with it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/doorprocess.h"
#include "e2e/tmux.h"
#include "host/bbsfiles.h"

namespace e2e {
namespace {

// The door's own log, whatever KEEPWELL_LOG the shell running the tests has.
const bool kDefaultLog = ::unsetenv("KEEPWELL_LOG") == 0;

constexpr char kMenuPrompt[] = "= Help :";

// The BBS of one mistake, and how the door is started on it.
struct Install {
  DoorBbs Bbs;
  std::string Argument;  // the configuration file's path as the BBS gives it
  std::string Folder;    // where the door starts
  std::string Log;       // the log the door writes
  RunAs User = RunAs::TestUser;
};

// The caller's part: bytes to send once a text has come (an empty text: at once).
struct Exchange {
  std::string After;
  std::string Send;
};

struct Mistake {
  const char* Name;
  std::function<void(Install&)> Make;
  std::vector<Exchange> Caller;
  int ExitCode;
  // The caller's bytes as the door always sent them here, by their FNV-1a hash.
  uint64_t CallerBytes;
  // The sysop's line, as standard error has it after "keepwell: " and the log in its text;
  // {BBS}, {DOOR} and {ROOT} stand for the folders.
  std::string Note;
  // What the log's line has instead, where it is not the same text.
  std::string InLog = "";
};

void PrintTo(const Mistake& mistake, std::ostream* out) {
  *out << mistake.Name;
}

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ULL;
  for (const char c : bytes) {
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

// The bytes as a C string, for a failure's message.
std::string Shown(std::string_view bytes) {
  std::string shown;
  for (const char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '\\' && c != '"') {
      shown += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      shown += hex;
    }
  }
  return shown;
}

std::vector<std::string> Lines(const std::string& text) {
  return bbs::TextLines(text);
}

void ReplaceLine(const std::string& path, size_t number, const std::string& text) {
  std::vector<std::string> lines = Lines(ReadBytes(path));
  lines.resize(std::max(lines.size(), number));
  lines[number - 1] = text;
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  WriteBytes(path, bytes);
}

void KeepLines(const std::string& path, size_t count) {
  std::vector<std::string> lines = Lines(ReadBytes(path));
  std::string kept;
  for (size_t i = 0; i < count && i < lines.size(); ++i) kept += lines[i] + "\r\n";
  WriteBytes(path, kept);
}

// The BBS's folders belong to the unprivileged user the door then runs as, as a BBS's files
// belong to the BBS's user.
void GiveToTheDoorsUser(Install& setup) {
  setup.User = RunAs::Unprivileged;
  if (::geteuid() != 0) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(setup.Bbs.Root)) {
    if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << entry.path();
  }
  if (::chown(setup.Bbs.Root.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << setup.Bbs.Root;
}

// A configuration whose settings need no per-level file, for a door started elsewhere.
void WithoutPerLevelFiles(const std::string& config) {
  ReplaceLine(config, 6, "TIMEBANK = 240");
  ReplaceLine(config, 10, "BYTEBANK = 50000");
}

const std::vector<Exchange> kQuitAtTheMenu = {{kMenuPrompt, "Q\r"}};
const std::vector<Exchange> kKeyAtTheRefusal = {{"Press [", " "}};

// clang-format off
const Mistake kMistakes[] = {
    {"DropFileOfThirtyLines",
     [](Install& s) { KeepLines(s.Bbs.BbsDir + "/DOOR.SYS", 30); }, {}, 0, 14695981039346656037ULL,
     "Fatal Program Error.  Error # =  62 ({BBS}/DOOR.SYS has 30 lines; the door reads 52)"},
    {"DropFileOfFiftyOneLines",
     [](Install& s) { KeepLines(s.Bbs.BbsDir + "/DOOR.SYS", 51); }, {}, 0, 5409808849410646726ULL,
     "Fatal Program Error.  Error # =  62 ({BBS}/DOOR.SYS has 51 lines; the door reads 52)"},
    {"EmptyDropFile",
     [](Install& s) { WriteBytes(s.Bbs.BbsDir + "/DOOR.SYS", ""); }, {}, 0, 14695981039346656037ULL,
     "Fatal Program Error.  Error # =  62 ({BBS}/DOOR.SYS has 0 lines; the door reads 52)"},
    {"DropFileThatIsAFolder",
     [](Install& s) {
       std::filesystem::remove(s.Bbs.BbsDir + "/DOOR.SYS");
       std::filesystem::create_directory(s.Bbs.BbsDir + "/DOOR.SYS");
     }, {}, 0, 14695981039346656037ULL,
     "Could Not Read DOOR.SYS ({BBS}/DOOR.SYS: Is a directory)"},
    {"DropFileADanglingLink",
     [](Install& s) {
       std::filesystem::rename(s.Bbs.BbsDir + "/DOOR.SYS", s.Bbs.Root + "/DOOR.SYS");
       std::filesystem::create_symlink("NODE1/DOOR.SYS", s.Bbs.BbsDir + "/DOOR.SYS");
     }, {}, 0, 14695981039346656037ULL,
     "Could Not Read DOOR.SYS ({BBS}/DOOR.SYS: No such file or directory (a symbolic link to "
     "NODE1/DOOR.SYS, which is not there))"},
    {"GapbbsCnfADanglingLink",
     [](Install& s) {
       std::filesystem::remove(s.Bbs.BbsDir + "/GAPBBS.CNF");
       std::filesystem::create_symlink("../GAPBBS.CNF", s.Bbs.BbsDir + "/GAPBBS.CNF");
     }, kKeyAtTheRefusal, 0, 6923876699696558347ULL,
     "Keepwell Cannot Read GAPBBS.CNF File... ({BBS}/GAPBBS.CNF: No such file or directory (a "
     "symbolic link to ../GAPBBS.CNF, which is not there))"},
    {"DoorFolderReadOnlyWithoutAUserFile",
     [](Install& s) {
       GiveToTheDoorsUser(s);
       s.Log = s.Bbs.Root + "/keepwell.log";
       ::chmod(s.Bbs.DoorDir.c_str(), 0555);
     }, {}, 0, 12682784295140514246ULL,
     "Fatal Program Error.  Error # =  75 (creating {DOOR}/VAULTUSR.DAT: Permission denied)"},
    {"UserFileReadOnly",
     [](Install& s) {
       WriteBytes(s.Bbs.DoorDir + "/VAULTUSR.DAT", "");
       GiveToTheDoorsUser(s);
       ::chmod((s.Bbs.DoorDir + "/VAULTUSR.DAT").c_str(), 0444);
     }, {}, 0, 12682784295140514246ULL,
     "Fatal Program Error.  Error # =  75 (opening {DOOR}/VAULTUSR.DAT for reading and writing: "
     "Permission denied)"},
    {"SettingTooLargeForItsWidth",
     [](Install& s) { ReplaceLine(s.Bbs.Config, 6, "TIMEBANK = 40000"); }, {}, 0, 14695981039346656037ULL,
     "Fatal Program Error.  Error # =  6 ({DOOR}/KEEPWELL.CFG line 6: TIMEBANK = 40000 is more "
     "than 32767)"},
    {"SettingThatIsNotANumber",
     [](Install& s) { ReplaceLine(s.Bbs.Config, 6, "TIMEBANK = lots"); }, kQuitAtTheMenu, 0, 14053900348026704519ULL,
     "warning: {DOOR}/KEEPWELL.CFG line 6: TIMEBANK = \"lots\" is not a number; the door reads "
     "it as 0"},
    {"DropFileLineThatIsNotANumber",
     [](Install& s) { ReplaceLine(s.Bbs.BbsDir + "/DOOR.SYS", 15, "one hundred"); },
     kQuitAtTheMenu, 0, 14053900348026704519ULL,
     "warning: {BBS}/DOOR.SYS line 15: \"one hundred\" is not a number; the door reads it as 0"},
    {"UsersDatMissing",
     [](Install& s) { std::filesystem::remove(s.Bbs.BbsDir + "/USERS.DAT"); },
     {{kMenuPrompt, "F\r"}, {"Press [", " "}, {kMenuPrompt, "Q\r"}}, 0, 11035195061267371568ULL,
     "warning: the File and Byte Vaults cannot use USERS.DAT: opening {BBS}/USERS.DAT for "
     "reading and writing: No such file or directory"},
    {"UsersDatShorterThanTheCallersRecord",
     [](Install& s) { ReplaceLine(s.Bbs.BbsDir + "/DOOR.SYS", 26, "3"); },
     {{kMenuPrompt, "B\r"}, {"Press [", " "}, {kMenuPrompt, "Q\r"}}, 0, 4095443515495632217ULL,
     "warning: the File and Byte Vaults cannot use USERS.DAT: {BBS}/USERS.DAT holds 1 record "
     "of 414 bytes (414 bytes), not the caller's record 3 (DOOR.SYS line 26, counted from 0)"},
    {"UsersDatReadOnly",
     [](Install& s) {
       GiveToTheDoorsUser(s);
       ::chmod((s.Bbs.BbsDir + "/USERS.DAT").c_str(), 0444);
     },
     {{kMenuPrompt, "F\r"}, {"Deposit Or Withdraw?", "D\r"}, {"Maximum Deposit", "1\r"}}, 0, 11213786859296345449ULL,
     "Fatal Program Error.  Error # =  75 (opening {BBS}/USERS.DAT for reading and writing: "
     "Permission denied)"},
    {"DoorStartedInTheWrongFolder",
     [](Install& s) {
       WithoutPerLevelFiles(s.Bbs.Config);
       s.Folder = s.Bbs.Root + "/home";
       std::filesystem::create_directory(s.Folder);
       s.Log = s.Folder + "/KEEPWELL.LOG";
     }, kQuitAtTheMenu, 0, 14053900348026704519ULL,
     "made a new, empty user file {ROOT}/home/VAULTUSR.DAT, since the current folder {ROOT}/home "
     "has none: the door keeps its callers' vaults in the folder it starts in",
     "user-file-created path=\"{ROOT}/home/VAULTUSR.DAT\" folder=\"{ROOT}/home\""},
    {"ConfigurationElsewhereWithRelativePaths",
     [](Install& s) {
       // Written as if from the configuration's own folder, but the door reads them from the
       // folder it starts in.
       std::filesystem::create_directories(s.Bbs.Root + "/etc/keepwell");
       s.Argument = s.Bbs.Root + "/etc/keepwell/NODE1.CFG";
       std::filesystem::rename(s.Bbs.Config, s.Argument);
       ReplaceLine(s.Argument, 1, "../../BBS");
     }, {}, 0, 14695981039346656037ULL,
     "Could Not Read DOOR.SYS ({DOOR}/../../BBS/DOOR.SYS: No such file or directory)"},
    {"RefusalThatWaitsForAKey",
     [](Install& s) { std::filesystem::remove(s.Bbs.BbsDir + "/EVENTS.DAT"); },
     kKeyAtTheRefusal, 0, 10756922669839173447ULL,
     "Keepwell Cannot Read EVENTS.DAT File... ({BBS}/EVENTS.DAT: No such file or directory)"},
};
// clang-format on

std::string WithFolders(std::string text, const Install& setup) {
  for (const auto& [name, path] : {std::pair<std::string, std::string>{"{BBS}", setup.Bbs.BbsDir},
                                   {"{DOOR}", setup.Bbs.DoorDir},
                                   {"{ROOT}", setup.Bbs.Root}}) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
      text.replace(at, name.size(), path);
    }
  }
  return text;
}

// A text as the log quotes it.
std::string Quoted(std::string_view text) {
  std::string quoted;
  for (const char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

// The README's BBS in `root`, a remote caller on node 1, the door started in its own folder.
Install NewInstall(const std::string& root) {
  bbs::HostUser caller;
  caller.Name = "DEMO CALLER";
  bbs::DropFile drop;
  drop.Port = 1;
  drop.UserName = "DEMO CALLER";
  Install setup;
  setup.Bbs = MakeDoorBbs(root, {caller}, drop);
  setup.Argument = setup.Bbs.Config;
  setup.Folder = setup.Bbs.DoorDir;
  setup.Log = setup.Bbs.DoorDir + "/KEEPWELL.LOG";
  return setup;
}

class SetupMistake : public ::testing::TestWithParam<Mistake> {};

TEST_P(SetupMistake, IsNamedForTheSysopAndTheCallerSeesWhatHeAlwaysDid) {
  const Mistake& mistake = GetParam();
  Scratch root;
  Install setup = NewInstall(root.Path());
  mistake.Make(setup);
  const std::string errors = root.Path() + "/stderr";
  const bool otherLog = setup.Log != setup.Folder + "/KEEPWELL.LOG";
  if (otherLog) {
    ASSERT_EQ(::setenv("KEEPWELL_LOG", setup.Log.c_str(), 1), 0);
  }
  DoorProcess door(setup.Argument, setup.Folder, DoorLine::SocketPair, -1, errors, setup.User);
  ::unsetenv("KEEPWELL_LOG");
  const std::string note = "keepwell: " + WithFolders(mistake.Note, setup);
  size_t at = 0;
  for (const Exchange& exchange : mistake.Caller) {
    if (!exchange.After.empty()) {
      at = door.WaitFor(exchange.After, at, 30000);
      ASSERT_NE(at, std::string::npos)
          << "no " << exchange.After << " in " << Shown(door.Received())
          << "\nstandard error: " << ReadBytes(errors);
    }
    // Told when it happens: a refusal's line is there while the refusal waits for the key.
    if (exchange.After == "Press [" && mistake.Note.find("Cannot Read") != std::string::npos) {
      EXPECT_NE(ReadBytes(errors).find(note + "\n"), std::string::npos) << ReadBytes(errors);
    }
    door.Send(exchange.Send);
  }
  EXPECT_EQ(door.Wait(30000), mistake.ExitCode);
  EXPECT_EQ(Fnv1a(door.Received()), mistake.CallerBytes) << Shown(door.Received());
  EXPECT_EQ(door.Received().find("keepwell:"), std::string::npos);

  const std::vector<std::string> told = Lines(ReadBytes(errors));
  EXPECT_EQ(std::count(told.begin(), told.end(), note), 1) << ReadBytes(errors);
  // The log's line of it: a warning, a refusal, the news of a new user file, or the end.
  const std::string logText =
      note.rfind("keepwell: warning: ", 0) == 0 ? note.substr(19) : note.substr(10);
  const std::string inLog =
      mistake.InLog.empty() ? "\"" + Quoted(logText) + "\"" : WithFolders(mistake.InLog, setup);
  const std::string log = ReadBytes(setup.Log);
  EXPECT_NE(log.find(inLog), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(FirstInstall, SetupMistake, ::testing::ValuesIn(kMistakes),
                         [](const auto& info) { return std::string(info.param.Name); });

// The node's folder read-only, DOOR.SYS in it writable: the deposit is made, line 42 and the
// vault agree after the call, and the sysop hears once that DOOR.SYS is rewritten in place.
TEST(SetupMistake, NodeFolderReadOnlyTakesATimeVaultDeposit) {
  Scratch root;
  Install setup = NewInstall(root.Path());
  GiveToTheDoorsUser(setup);
  ASSERT_EQ(::chmod(setup.Bbs.BbsDir.c_str(), 0555), 0);
  const std::string errors = root.Path() + "/stderr";
  DoorProcess door(setup.Bbs.Config, setup.Bbs.DoorDir, DoorLine::SocketPair, -1, errors,
                   setup.User);
  size_t at = 0;
  for (const Exchange& exchange : std::vector<Exchange>{{kMenuPrompt, "T\r"},
                                                        {"Deposit Or Withdraw?", "D\r"},
                                                        {"Maximum Deposit Is", "10\r"},
                                                        {"Press [", " "},
                                                        {"Deposit Or Withdraw?", "\r"},
                                                        {kMenuPrompt, "Q\r"}}) {
    at = door.WaitFor(exchange.After, at, 30000);
    ASSERT_NE(at, std::string::npos) << "no " << exchange.After << " in " << Shown(door.Received())
                                     << "\nstandard error: " << ReadBytes(errors);
    door.Send(exchange.Send);
  }
  EXPECT_EQ(door.Wait(30000), 0);
  EXPECT_NE(door.Received().find("10 Minute(s) Deposited..."), std::string::npos);
  bool whole = false;
  const std::vector<std::string> lines =
      DropLines(ReadBytes(setup.Bbs.BbsDir + "/DOOR.SYS"), whole);
  ASSERT_EQ(lines.size(), 52u);
  EXPECT_EQ(lines[41], "-10");
  EXPECT_EQ(RecordTimeBalance(ReadBytes(setup.Bbs.DoorDir + "/VAULTUSR.DAT")), 10);
  const std::string path = setup.Bbs.BbsDir + "/DOOR.SYS";
  const std::vector<std::string> told = Lines(ReadBytes(errors));
  EXPECT_EQ(std::count_if(told.begin(), told.end(),
                          [&path](const std::string& line) {
                            return line.find(path) != std::string::npos &&
                                   line.find("in place") != std::string::npos;
                          }),
            1)
      << ReadBytes(errors);
  const std::string log = ReadBytes(setup.Bbs.DoorDir + "/KEEPWELL.LOG");
  EXPECT_NE(log.find(path), std::string::npos) << log;
}

}  // namespace
}  // namespace e2e
