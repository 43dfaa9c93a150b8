// What the built door tells a sysop who is not watching its screen: each refusal and the fatal
// error report as one line on standard error and as the log's last line, run headless as a BBS
// runs it, without waiting for a key nobody can press; nothing of it on the caller's line or on
// the sysop's own terminal; --help and --version.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

// The menu prompt as the line and the sysop's terminal both carry it.
constexpr char kMenuPrompt[] = "= Help :";

DoorBbs MakeRemoteBbs(const std::string& root) {
  bbs::HostUser caller;
  caller.Name = "DEMO CALLER";
  bbs::DropFile drop;
  drop.Port = 1;
  drop.UserName = "DEMO CALLER";
  return MakeDoorBbs(root, {caller}, drop);
}

std::vector<std::string> Lines(const std::string& text) {
  return bbs::TextLines(text);
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

void KeepLines(const std::string& path, size_t count) {
  const std::vector<std::string> lines = Lines(ReadBytes(path));
  std::string kept;
  for (size_t i = 0; i < count && i < lines.size(); ++i) kept += lines[i] + "\r\n";
  WriteBytes(path, kept);
}

void ReplaceLine(const std::string& path, size_t number, const std::string& text) {
  std::vector<std::string> lines = Lines(ReadBytes(path));
  lines[number - 1] = text;
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  WriteBytes(path, bytes);
}

struct RefusalCase {
  const char* Name;
  // Changes the BBS; gives the configuration argument ("" for none) and the expected note,
  // both from the BBS's paths.
  std::function<void(const DoorBbs&, std::string& argument, std::string& note)> Prepare;
  bool CallerKnown;  // the log's line names the caller
};

void PrintTo(const RefusalCase& refusal, std::ostream* out) {
  *out << refusal.Name;
}

const RefusalCase kRefusals[] = {
    {"NoConfigurationFile",
     [](const DoorBbs&, std::string& argument, std::string& note) {
       argument = "";
       note = "Config File MUST Be On The Command Line! (usage: keepwell CONFIG-FILE)";
     },
     false},
    {"UnreadableConfigurationFile",
     [](const DoorBbs& bbs, std::string& argument, std::string& note) {
       argument = bbs.Root + "/nowhere.cfg";
       note = "Could Not Read " + Upper(argument) + " Config File (" + argument +
              ": No such file or directory)";
     },
     false},
    {"MissingDropFile",
     [](const DoorBbs& bbs, std::string&, std::string& note) {
       ::unlink((bbs.BbsDir + "/DOOR.SYS").c_str());
       note = "Could Not Read DOOR.SYS (" + bbs.BbsDir + "/DOOR.SYS: No such file or directory)";
     },
     false},
    {"ConfigurationTooShort",
     [](const DoorBbs& bbs, std::string&, std::string& note) {
       KeepLines(bbs.Config, 5);
       note = "Configuration Error.  " + Upper(bbs.Config) + " Is Too Short... (" + bbs.Config +
              " ends before line 6, which should be TIMEBANK = a value)";
     },
     true},
    {"ConfigurationLineMisspelt",
     [](const DoorBbs& bbs, std::string&, std::string& note) {
       ReplaceLine(bbs.Config, 7, "MAXTIM = 240");
       note = "Configuration Error On Line #7 Of " + Upper(bbs.Config) + " (" + bbs.Config +
              " line 7 should be MAXTIME = a value, not \"MAXTIM = 240\")";
     },
     true},
    {"PerLevelFileMissing",
     [](const DoorBbs& bbs, std::string&, std::string& note) {
       ::unlink((bbs.DoorDir + "/TIMEBANK.TXT").c_str());
       note = "Configuration Error On Line #6 Of " + Upper(bbs.Config) + " (" + bbs.DoorDir +
              "/TIMEBANK.TXT: No such file or directory)";
     },
     true},
    {"PortThatCannotBeOpened",
     [](const DoorBbs& bbs, std::string&, std::string& note) {
       ReplaceLine(bbs.BbsDir + "/DOOR.SYS", 1, "COM5:");
       note =
           "Could Not Initialize Communications Port! (COM5 at 38400 bit/s, from DOOR.SYS; "
           "PORTIRQ 4, PORTADDRESS 3F8h for COM3 and COM4)";
     },
     true},
    {"MissingGapbbsCnf",
     [](const DoorBbs& bbs, std::string&, std::string& note) {
       ::unlink((bbs.BbsDir + "/GAPBBS.CNF").c_str());
       note = "Keepwell Cannot Read GAPBBS.CNF File... (" + bbs.BbsDir +
              "/GAPBBS.CNF: No such file or directory)";
     },
     true},
    {"MissingEventsDat",
     [](const DoorBbs& bbs, std::string&, std::string& note) {
       ::unlink((bbs.BbsDir + "/EVENTS.DAT").c_str());
       note = "Keepwell Cannot Read EVENTS.DAT File... (" + bbs.BbsDir +
              "/EVENTS.DAT: No such file or directory)";
     },
     true},
    {"FatalErrorReport",
     [](const DoorBbs& bbs, std::string&, std::string& note) {
       KeepLines(bbs.BbsDir + "/DOOR.SYS", 40);
       note = "Fatal Program Error.  Error # =  62 (" + bbs.BbsDir +
              "/DOOR.SYS has 40 lines; the door reads 52)";
     },
     true},
};

class SysopNote : public ::testing::TestWithParam<RefusalCase> {};

// Run headless, as a BBS runs it: a session of its own, the caller on a socket, standard error
// to a file. A refusal before the port is open ends at once; one after it waits for the
// caller's key, as for any caller.
TEST_P(SysopNote, EveryRefusalIsOneLineOnStandardErrorAndTheLogsLast) {
  const RefusalCase& refusal = GetParam();
  Scratch root;
  const DoorBbs bbs = MakeRemoteBbs(root.Path());
  std::string argument = bbs.Config;
  std::string note;
  refusal.Prepare(bbs, argument, note);
  const std::string errors = root.Path() + "/stderr";
  const auto started = std::chrono::steady_clock::now();
  DoorProcess door(argument, bbs.DoorDir, DoorLine::SocketPair, -1, errors);
  if (door.WaitFor("Press [", 0, 30000) != std::string::npos) door.Send(" ");
  EXPECT_EQ(door.Wait(60000), 0);
  // Well within the four minutes a wait for a key would take.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(ReadBytes(errors), "keepwell: " + note + "\n");
  const std::vector<std::string> log = Lines(ReadBytes(bbs.DoorDir + "/KEEPWELL.LOG"));
  ASSERT_FALSE(log.empty());
  const std::string who = refusal.CallerKnown ? "node=1 user=\"DEMO CALLER\"" : "node=- user=-";
  std::string quoted;
  for (char c : note) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  const std::string field =
      note.rfind("Fatal", 0) == 0 ? "reason=fatal-error error=\"" : "reason=refused refusal=\"";
  EXPECT_EQ(log.back().substr(20), who + " end " + field + quoted + "\" exit=0");
}

INSTANTIATE_TEST_SUITE_P(Refusals, SysopNote, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(SysopNote, StandardErrorOnTheCallersLineAddsNothingToWhatTheCallerReceives) {
  Scratch root;
  const DoorBbs bbs = MakeRemoteBbs(root.Path());
  KeepLines(bbs.BbsDir + "/DOOR.SYS", 40);
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPair, -1, "-");
  EXPECT_EQ(door.Wait(30000), 0);
  EXPECT_NE(door.Received().find("Fatal Program Error."), std::string::npos) << door.Received();
  EXPECT_EQ(door.Received().find("keepwell:"), std::string::npos) << door.Received();
}

// With a sysop's terminal (a pty, the door's controlling terminal) the refusal waits for the
// sysop's key as it always has, and standard error, the terminal itself, gets no note.
TEST(SysopNote, OnTheSysopsConsoleARefusalWaitsForAKey) {
  Scratch root;
  bbs::DropFile drop;
  drop.UserName = "DEMO CALLER";
  const DoorBbs bbs = MakeDoorBbs(root.Path(), {bbs::HostUser{}}, drop);
  KeepLines(bbs.Config, 5);
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::LocalPty);
  ASSERT_NE(door.WaitFor("Continue"), std::string::npos);
  EXPECT_TRUE(door.Running(1500)) << "the door waits for the sysop";
  door.Send(" ");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_NE(door.Received().find("Short..."), std::string::npos) << door.Received();
  EXPECT_EQ(door.Received().find("keepwell:"), std::string::npos);
}

// A log that cannot be written is told once on standard error, after the door's last screen
// when standard error is the sysop's terminal, and the call goes on.
TEST(SysopNote, ALogThatCannotBeWrittenIsToldOnceAfterTheLastScreen) {
  Scratch root;
  bbs::DropFile drop;
  drop.UserName = "DEMO CALLER";
  const DoorBbs bbs = MakeDoorBbs(root.Path(), {bbs::HostUser{}}, drop);
  ASSERT_EQ(::mkdir((bbs.DoorDir + "/KEEPWELL.LOG").c_str(), 0755), 0);
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::LocalPty);
  ASSERT_NE(door.WaitFor(kMenuPrompt), std::string::npos);
  door.Send("Q\r");
  EXPECT_EQ(door.Wait(), 0);
  const std::string note = "keepwell: cannot write the log " + bbs.DoorDir +
                           "/KEEPWELL.LOG: Is a directory (the door goes on without it)";
  const size_t at = door.Received().find(note);
  ASSERT_NE(at, std::string::npos) << door.Received();
  EXPECT_EQ(door.Received().find(note, at + 1), std::string::npos) << "told once";
  EXPECT_GT(at, door.Received().find("Returning You To Keepwell Demo BBS.")) << "after the screen";
}

TEST(SysopNote, ALogThatCannotBeWrittenIsToldOnStandardErrorRightAway) {
  Scratch root;
  const DoorBbs bbs = MakeRemoteBbs(root.Path());
  WriteBytes(bbs.DoorDir + "/VAULTUSR.DAT", "");
  const std::string errors = root.Path() + "/stderr";
  ASSERT_EQ(::setenv("KEEPWELL_LOG", "/nonexistent-folder/keepwell.log", 1), 0);
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPair, -1, errors);
  ::unsetenv("KEEPWELL_LOG");
  ASSERT_NE(door.WaitFor(kMenuPrompt), std::string::npos);
  // The entry's line is the first the door writes, once the menu is on the caller's line.
  const std::string note =
      "keepwell: cannot write the log /nonexistent-folder/keepwell.log: No such file or "
      "directory (the door goes on without it)\n";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (ReadBytes(errors) != note && std::chrono::steady_clock::now() < deadline) {
    ::usleep(1000);
  }
  EXPECT_EQ(ReadBytes(errors), note);
  size_t at = door.WaitFor(kMenuPrompt);
  door.Send("T\r");
  at = door.WaitFor("Deposit Or Withdraw?", at);
  ASSERT_NE(at, std::string::npos);
  door.Send("\r");
  ASSERT_NE(door.WaitFor(kMenuPrompt, at), std::string::npos);
  door.Send("Q\r");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_EQ(Lines(ReadBytes(errors)).size(), 1u);
}

// Standard error a pipe nobody reads, already full, and the log on a device that takes
// nothing: the door still reaches its menu and settles a deposit, and the note that the log
// cannot be written goes once the pipe takes bytes again.
TEST(SysopNote, AFullStandardErrorAndALogThatTakesNothingHoldNothingUp) {
  Scratch root;
  const DoorBbs bbs = MakeRemoteBbs(root.Path());
  WriteBytes(bbs.DoorDir + "/VAULTUSR.DAT", "");
  const std::string errors = root.Path() + "/stderr";
  ASSERT_EQ(::mkfifo(errors.c_str(), 0600), 0);
  const int reader = ::open(errors.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int filler = ::open(errors.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string block(4096, '.');
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  ::close(filler);
  ASSERT_EQ(::setenv("KEEPWELL_LOG", "/dev/full", 1), 0);
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPair, -1, errors);
  ::unsetenv("KEEPWELL_LOG");
  size_t at = door.WaitFor(kMenuPrompt);
  ASSERT_NE(at, std::string::npos) << door.Received();
  door.Send("T\r");
  at = door.WaitFor("Deposit Or Withdraw?", at);
  door.Send("D\r");
  at = door.WaitFor("Maximum Deposit Is", at);
  door.Send("10\r");
  at = door.WaitFor("10 Minute(s) Deposited...", at);
  ASSERT_NE(at, std::string::npos) << door.Received();
  door.Send(" ");
  at = door.WaitFor("Deposit Or Withdraw?", at);
  door.Send("\r");
  ASSERT_NE(door.WaitFor(kMenuPrompt, at), std::string::npos);
  // The pipe is read now, and the note waiting in the door goes before its end.
  std::string told;
  char bytes[4096];
  for (ssize_t n; (n = ::read(reader, bytes, sizeof bytes)) > 0;) {
  }
  door.Send("Q\r");
  EXPECT_EQ(door.Wait(), 0);
  for (ssize_t n; (n = ::read(reader, bytes, sizeof bytes)) > 0;) told.append(bytes, n);
  ::close(reader);
  EXPECT_EQ(told,
            "keepwell: cannot write the log /dev/full: No space left on device (the door goes on "
            "without it)\n");
  bool whole = false;
  const std::vector<std::string> drop = DropLines(ReadBytes(bbs.BbsDir + "/DOOR.SYS"), whole);
  ASSERT_EQ(drop.size(), 52u);
  EXPECT_EQ(drop[41], "-10");
  EXPECT_EQ(RecordTimeBalance(ReadBytes(bbs.DoorDir + "/VAULTUSR.DAT").substr(0, 44)), 10);
}

// Runs the built door with `argument` alone, standard output and error to files.
int RunAlone(const std::string& argument, std::string& out, std::string& errors) {
  Scratch dir;
  const std::string command = DoorProgram() + " " + argument + " >" + dir.Path() + "/out 2>" +
                              dir.Path() + "/err </dev/null";
  const int status = std::system(command.c_str());
  out = ReadBytes(dir.Path() + "/out");
  errors = ReadBytes(dir.Path() + "/err");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SysopNote, HelpAndVersionAnswerOnStandardOutput) {
  std::string out, errors;
  EXPECT_EQ(RunAlone("--help", out, errors), 0);
  EXPECT_EQ(out.rfind("Usage: keepwell CONFIG-FILE\n", 0), 0u) << out;
  EXPECT_NE(out.find("Exit code 0"), std::string::npos);
  EXPECT_NE(out.find("62"), std::string::npos);
  EXPECT_EQ(errors, "");
  for (const std::string& line : Lines(out)) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(RunAlone("--version", out, errors), 0);
  EXPECT_TRUE(out.rfind("keepwell ", 0) == 0 && out.back() == '\n' && Lines(out).size() == 1)
      << out;
  EXPECT_EQ(errors, "");
}

// A remote call whose line is the door's controlling terminal (a serial tty a BBS hands over
// that way): the terminal is the caller's, and the sysop's screen is kept in memory, so the
// caller receives the door's own bytes only.
TEST(SysopNote, ALineThatIsTheControllingTerminalGetsNoLocalScreen) {
  Scratch root;
  const DoorBbs bbs = MakeRemoteBbs(root.Path());
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::LocalPty);
  ASSERT_NE(door.WaitFor(kMenuPrompt), std::string::npos);
  door.Send("Q\r");
  EXPECT_EQ(door.Wait(), 0);
  EXPECT_NE(door.Received().find("Returning You To Keepwell Demo BBS."), std::string::npos);
  EXPECT_EQ(door.Received().find("\x1b[?1049h"), std::string::npos) << door.Received();
  EXPECT_EQ(door.Received().find("\x1b[0;37;40m"), std::string::npos) << "no frame of the renderer";
}

}  // namespace
}  // namespace e2e
