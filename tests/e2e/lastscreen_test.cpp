// What the sysop's terminal keeps after the door has ended: the door's last screen as text
// above the shell's next prompt, whatever way the door ended, with the terminal's modes as
// they were before it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "e2e/doorprocess.h"
#include "e2e/tmux.h"
#include "host/bbsfiles.h"

namespace e2e {
namespace {

constexpr char kPrompt[] = "sysop$";  // printed with a blank after it
constexpr char kMenuPrompt[] = "Command [?] = Help :";

// A BBS for a caller of the door's own terminal (a local login), or of COM1.
DoorBbs MakeBbs(const std::string& root, int port = 0) {
  return MakeDemoCallerBbs(root, port);
}

// The sysop's shell in an 80 x 25 tmux pane: it runs the door with `arguments` (and
// `redirections`), notes its exit code and the terminal's modes before and after, then shows
// its prompt and stays, so that the pane keeps what the door left on it.
class SysopShell {
 public:
  SysopShell(const std::string& doorDir, const std::string& arguments,
             const std::string& redirections = "")
      : tmux_("cd " + doorDir + " && stty -g > " + Note("before") + " && " + DoorProgram() + " " +
              arguments + redirections + "; echo $? > " + Note("exit") + "; stty -g > " +
              Note("after") + "; printf '" + kPrompt + " '; exec cat") {}

  const TmuxSession& Terminal() const { return tmux_; }

  // The door's exit code once the shell has its prompt back; -1 when it has not after
  // `timeout`.
  int ExitCode(std::chrono::seconds timeout = std::chrono::seconds(20)) const {
    if (!tmux_.WaitFor(kPrompt, timeout)) return -1;
    return std::stoi("0" + ReadBytes(Note("exit")));
  }
  bool ModesKept() const {
    const std::string before = ReadBytes(Note("before"));
    return !before.empty() && before == ReadBytes(Note("after"));
  }
  // True when `text` stands on the screen above the shell's prompt.
  bool Above(const std::string& text) const {
    const std::string screen = tmux_.Screen();
    const size_t at = screen.find(text);
    return at != std::string::npos && at < screen.rfind(kPrompt);
  }

 private:
  std::string Note(const std::string& name) const { return notes_.Path() + "/" + name; }

  Scratch notes_;
  TmuxSession tmux_;
};

struct EndingCase {
  const char* Name;
  int Port;                                     // DOOR.SYS line 1: 0 local, 1 COM1:, 5 COM5:
  std::function<void(const DoorBbs&)> Prepare;  // changes to the BBS before the door starts
  std::string Arguments;                        // "" for the configuration file's path
  const char* WaitFor;                          // then the keys are typed
  const char* Keys;
  std::vector<std::string> Expected;  // on the screen above the prompt after the door ended
  int ExitCode;
};

void PrintTo(const EndingCase& ending, std::ostream* out) {
  *out << ending.Name;
}

void KeepLines(const std::string& path, size_t count) {
  const std::vector<std::string> lines = bbs::TextLines(ReadBytes(path));
  std::string kept;
  for (size_t i = 0; i < count && i < lines.size(); ++i) kept += lines[i] + "\r\n";
  WriteBytes(path, kept);
}

void Nothing(const DoorBbs&) {}

const EndingCase kEndings[] = {
    {"NoArgument", 0, Nothing, " ", nullptr, "", {"Config File MUST Be On The Command Line!"}, 0},
    {"UnreadableConfiguration",
     0,
     Nothing,
     "/no/such.cfg",
     nullptr,
     "",
     {"Could Not Read /NO/SUCH.CFG Config File"},
     0},
    {"ConfigurationTooShort",
     0,
     [](const DoorBbs& bbs) { KeepLines(bbs.Config, 5); },
     "",
     "Press [Any Key]",
     "x",
     {"Configuration Error.", "Is Too", "Returning You To Keepwell Demo BBS."},
     0},
    {"MissingDropFile",
     0,
     [](const DoorBbs& bbs) { ::unlink((bbs.BbsDir + "/DOOR.SYS").c_str()); },
     "",
     nullptr,
     "",
     {"Could Not Read DOOR.SYS", "Returning You To Keepwell Demo BBS."},
     0},
    {"FatalErrorReport",
     0,
     [](const DoorBbs& bbs) { KeepLines(bbs.BbsDir + "/DOOR.SYS", 40); },
     "",
     nullptr,
     "",
     {"Fatal Program Error.  Error # =  62",
      "The door is attempting to read past the end of a file.  Check configuration."},
     0},
    {"PortThatCannotBeOpened",
     5,
     Nothing,
     "",
     nullptr,
     "",
     {"Could Not Initialize Communications Port!"},
     0},
    {"Quit",
     0,
     Nothing,
     "",
     kMenuPrompt,
     "q\r",
     {"This Door Is Another Fine Production Of Quillhaven.", "Returning You To Keepwell Demo BBS.",
      "Keepwell", "[End]=Keys"},
     0},
    {"Goodbye", 0, Nothing, "", kMenuPrompt, "g\r", {"[G] Goodbye-Logoff", "[End]=Keys"}, 62},
    {"TimeExpired",
     0,
     [](const DoorBbs& bbs) {
       std::string drop = ReadBytes(bbs.BbsDir + "/DOOR.SYS");
       bool whole = false;
       std::vector<std::string> lines = DropLines(drop, whole);
       lines[18] = "0";  // minutes left
       drop.clear();
       for (const std::string& line : lines) drop += line + "\r\n";
       WriteBytes(bbs.BbsDir + "/DOOR.SYS", drop);
     },
     "",
     nullptr,
     "",
     {"Your Time Has Expired...", "Returning You To Keepwell Demo BBS."},
     0},
};

class LastScreen : public ::testing::TestWithParam<EndingCase> {};

TEST_P(LastScreen, StaysOnTheSysopsTerminalAfterTheDoorEnded) {
  if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
  const EndingCase& ending = GetParam();
  Scratch root;
  const DoorBbs bbs = MakeBbs(root.Path(), ending.Port);
  ending.Prepare(bbs);
  SysopShell shell(bbs.DoorDir, ending.Arguments.empty() ? bbs.Config : ending.Arguments);
  if (ending.WaitFor) {
    ASSERT_TRUE(shell.Terminal().WaitFor(ending.WaitFor)) << shell.Terminal().Screen();
    shell.Terminal().Keys(ending.Keys);
  }
  EXPECT_EQ(shell.ExitCode(), ending.ExitCode) << shell.Terminal().Screen();
  for (const std::string& text : ending.Expected) {
    EXPECT_TRUE(shell.Above(text)) << text << " in\n" << shell.Terminal().Screen();
  }
  EXPECT_TRUE(shell.ModesKept());
}

INSTANTIATE_TEST_SUITE_P(EveryWayOut, LastScreen, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(LastScreen, SendingTheCallerBackWithF8StaysWithTheClosingLines) {
  if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
  Scratch root;
  const DoorBbs bbs = MakeBbs(root.Path());
  SysopShell shell(bbs.DoorDir, bbs.Config);
  ASSERT_TRUE(shell.Terminal().WaitFor(kMenuPrompt)) << shell.Terminal().Screen();
  shell.Terminal().Special("F8");
  EXPECT_EQ(shell.ExitCode(), 0);
  EXPECT_TRUE(shell.Above("Returning You To The BBS...")) << shell.Terminal().Screen();
  EXPECT_TRUE(shell.Above("Returning You To Keepwell Demo BBS.")) << shell.Terminal().Screen();
}

// A remote caller on a pair of pipes hangs up while the sysop watches.
TEST(LastScreen, AHangUpLeavesLostCarrierOnTheSysopsTerminal) {
  if (!Have("tmux")) GTEST_SKIP() << "tmux is not installed";
  Scratch root;
  const DoorBbs bbs = MakeBbs(root.Path(), 1);
  const std::string in = root.Path() + "/in";
  const std::string out = root.Path() + "/out";
  ASSERT_EQ(::mkfifo(in.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
  // Both ends held open here first, so that neither the door's shell nor the test waits.
  int caller = ::open(in.c_str(), O_RDWR | O_CLOEXEC);
  const int received = ::open(out.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
  ASSERT_GE(caller, 0);
  ASSERT_GE(received, 0);
  SysopShell shell(bbs.DoorDir, bbs.Config, " <" + in + " >" + out);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (WithoutEscapes(line).find(kMenuPrompt) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    char buffer[4096];
    const ssize_t n = ::read(received, buffer, sizeof buffer);
    if (n > 0)
      line.append(buffer, static_cast<size_t>(n));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_NE(WithoutEscapes(line).find(kMenuPrompt), std::string::npos) << line;
  ASSERT_TRUE(shell.Terminal().WaitFor(kMenuPrompt)) << shell.Terminal().Screen();
  ::close(caller);  // the caller hangs up: his end of the line closes
  EXPECT_EQ(shell.ExitCode(), 0) << shell.Terminal().Screen();
  EXPECT_TRUE(shell.Above("Lost Carrier!")) << shell.Terminal().Screen();
  EXPECT_TRUE(shell.ModesKept());
  ::close(received);
}

}  // namespace
}  // namespace e2e
