// The README as a sysop follows it: the configuration file copied out of it as it stands runs
// the door on the BBS laid out as it shows, and the install step puts the program and the
// sample files where it says.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/doorprocess.h"
#include "e2e/tmux.h"
#include "host/bbsfiles.h"

namespace e2e {
namespace {

// The first fenced block after the line `heading` in the README.
std::string BlockAfter(const std::string& heading) {
  const std::string readme = ReadBytes(std::string(KEEPWELL_SOURCE_DIR) + "/README.md");
  const size_t at = readme.find("\n" + heading + "\n");
  if (at == std::string::npos) return "";
  const size_t open = readme.find("\n```\n", at);
  if (open == std::string::npos) return "";
  const size_t close = readme.find("\n```\n", open + 5);
  if (close == std::string::npos) return "";
  return readme.substr(open + 5, close - open - 4);  // with its last line end
}

// In a child process with a mount namespace of its own, a fresh empty /home, and `body` run
// there. The body's report ("" when all was well), or "skip: ..." where this machine gives no
// namespace.
std::string InAFreshHome(const std::function<std::string()>& body) {
  return InPrivateMounts([&body]() -> std::string {
    struct stat home {};
    if (::stat("/home", &home) != 0 || !S_ISDIR(home.st_mode)) return "skip: no /home";
    if (::mount("kwhome", "/home", "tmpfs", 0, "size=8m") != 0) {
      return "skip: cannot mount a tmpfs on /home";
    }
    return body();
  });
}

TEST(Readme, TheConfigurationTableNamesTheBlocksKeysLineByLine) {
  const std::vector<std::string> lines = bbs::TextLines(BlockAfter("### The configuration file"));
  ASSERT_EQ(lines.size(), 13u);
  const std::string readme = ReadBytes(std::string(KEEPWELL_SOURCE_DIR) + "/README.md");
  for (size_t number = 3; number <= 13; ++number) {
    const std::string key = lines[number - 1].substr(0, lines[number - 1].find(' '));
    EXPECT_NE(readme.find("| " + std::to_string(number) + " | " + key + " | "), std::string::npos)
        << "line " << number << " " << key;
  }
}

// The BBS of the README's layout, node 1 with a remote caller, and its configuration file
// exactly as the README shows it.
TEST(Readme, TheConfigurationFileAsItStandsRunsTheDoor) {
  const std::string config = BlockAfter("### The configuration file");
  ASSERT_FALSE(config.empty());
  const std::string report = InAFreshHome([&config]() -> std::string {
    const std::string main = "/home/bbs/gap";
    const std::string node = bbs::TextLines(config)[0];
    const std::string door = "/home/bbs/keepwell";
    std::filesystem::create_directories(main + "/GEN");
    std::filesystem::create_directories(node);
    std::filesystem::create_directories(door);
    bbs::HostUser caller;
    caller.Name = "JOHN SMITH";
    const auto record = caller.Encode();
    WriteBytes(main + "/USERS.DAT", std::string(record.begin(), record.end()));
    WriteBytes(main + "/DUMMYLOK.DAT", "");
    WriteBytes(main + "/GAPBBS.CNF", bbs::GapBbsCnf(true));
    WriteBytes(main + "/EVENTS.DAT", bbs::EventRecord(bbs::Event{}));
    bbs::WriteSampleFiles(main + "/GEN");
    for (const char* name : {"GAPBBS.CNF", "EVENTS.DAT"}) {
      if (::symlink((std::string("../") + name).c_str(), (node + "/" + name).c_str()) != 0) {
        return "cannot link " + std::string(name);
      }
    }
    bbs::DropFile drop;
    drop.Port = 1;
    drop.UserName = "JOHN SMITH";
    drop.MainDirectory = main;
    drop.GenDirectory = main + "/GEN";
    WriteBytes(node + "/DOOR.SYS", drop.Text());
    WriteBytes(door + "/NODE1.CFG", config);

    DoorProcess process(door + "/NODE1.CFG", door, DoorLine::SocketPair);
    size_t at = process.WaitFor("= Help :");
    if (at == std::string::npos) return "no main menu: " + WithoutEscapes(process.Received());
    process.Send("T\r");
    at = process.WaitFor("Deposit Or Withdraw?", at);
    if (at == std::string::npos) return "no Time Vault: " + WithoutEscapes(process.Received());
    if (WithoutEscapes(process.Received()).find("Time On Deposit : 0") == std::string::npos) {
      return "no Time Vault panel";
    }
    process.Send("\r");
    at = process.WaitFor("= Help :", at);
    process.Send("Q\r");
    const int code = process.Wait();
    if (code != 0) return "exit code " + std::to_string(code);
    if (process.Received().find("Returning You To My Fine BBS.") == std::string::npos) {
      return "no closing lines: " + WithoutEscapes(process.Received());
    }
    const std::vector<std::string> log = bbs::TextLines(ReadBytes(door + "/KEEPWELL.LOG"));
    // The first call makes the user file, and says so.
    if (log.size() != 3 || log[0].find("user-file-created") == std::string::npos ||
        log[2].find("end reason=quit exit=0") == std::string::npos) {
      return "log: " + ReadBytes(door + "/KEEPWELL.LOG");
    }
    return "";
  });
  if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

TEST(Readme, TheInstallStepPutsTheProgramAndTheSampleFilesInPlace) {
  if (!Have("cmake")) GTEST_SKIP() << "cmake is not installed";
  Scratch prefix;
  const std::string output =
      Shell("cmake --install " + BuildDir() + " --prefix " + prefix.Path() + " 2>&1");
  EXPECT_EQ(Shell(prefix.Path() + "/bin/keepwell --version").rfind("keepwell ", 0), 0u) << output;
  for (const char* name : {"HELP", "HELPG", "ENEWS", "ENEWSG"}) {
    EXPECT_FALSE(ReadBytes(prefix.Path() + "/share/keepwell/" + name).empty()) << name << output;
  }
}

}  // namespace
}  // namespace e2e
