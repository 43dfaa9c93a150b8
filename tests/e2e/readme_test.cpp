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

// The first fenced block after the line `heading` in the README (its fence with or without a
// language), with its last line end.
std::string BlockAfter(const std::string& heading) {
  const std::string readme = ReadBytes(std::string(KEEPWELL_SOURCE_DIR) + "/README.md");
  const size_t at = readme.find("\n" + heading + "\n");
  if (at == std::string::npos) return "";
  const size_t open = readme.find("\n```", at);
  if (open == std::string::npos) return "";
  const size_t start = readme.find('\n', open + 1);
  if (start == std::string::npos) return "";
  const size_t close = readme.find("\n```\n", start);
  if (close == std::string::npos) return "";
  return readme.substr(start + 1, close - start);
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

// Every occurrence of `from` in `text` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The README's install commands as they stand, but into a build folder and a prefix of the
// test's own, and without sudo: they build without a compiler warning and install the door
// stripped, its manual page where man finds it, the sample files and the BBS's wrapper.
TEST(Readme, TheInstallCommandsBuildWithoutAWarningAndInstallWhatASysopExpects) {
  const std::string commands = BlockAfter("## Install it");
  ASSERT_NE(commands.find("cmake --install build-release --prefix /usr/local"), std::string::npos)
      << commands;
  Scratch work;
  std::string script = Replaced(commands, "build-release", work.Path() + "/build");
  script = Replaced(Replaced(script, "/usr/local", work.Path() + "/prefix"), "sudo ", "");
  WriteBytes(work.Path() + "/install.sh", "set -e\n" + script);
  const int status = std::system(("cd " + std::string(KEEPWELL_SOURCE_DIR) + " && bash " +
                                  work.Path() + "/install.sh >" + work.Path() + "/out 2>&1")
                                     .c_str());
  const std::string output = ReadBytes(work.Path() + "/out");
  ASSERT_EQ(status, 0) << output;
  std::string lower = output;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(lower.find("warning"), std::string::npos) << output;

  const std::string prefix = work.Path() + "/prefix";
  EXPECT_EQ(Shell(prefix + "/bin/keepwell --version").rfind("keepwell ", 0), 0u);
  if (Have("readelf")) {
    EXPECT_EQ(Shell("readelf -S " + prefix + "/bin/keepwell").find(".symtab"), std::string::npos)
        << "not stripped";
  }
  for (const char* name : {"HELP", "HELPG", "ENEWS", "ENEWSG"}) {
    EXPECT_FALSE(ReadBytes(prefix + "/share/keepwell/" + name).empty()) << name;
  }
  const std::string wrapper = prefix + "/share/keepwell/keepwell-node";
  EXPECT_EQ(ReadBytes(wrapper), "#!/bin/sh\ncd /home/bbs/keepwell && exec keepwell NODE$1.CFG\n");
  EXPECT_EQ(::access(wrapper.c_str(), X_OK), 0);
  if (!Have("man")) GTEST_SKIP() << "man is missing (Debian: man-db)";
  const std::string path = "PATH=" + prefix + "/bin:$PATH MANPATH= ";
  EXPECT_EQ(Shell(path + "man -w keepwell"), prefix + "/share/man/man1/keepwell.1\n");
  EXPECT_NE(Shell(path + "MANWIDTH=80 man keepwell 2>&1").find("keepwell - the time bank door"),
            std::string::npos);
}

// The manual page as mandoc, or else groff, checks it: not a word of complaint.
TEST(Readme, TheManualPageLintsClean) {
  const std::string page = BuildDir() + "/keepwell.1";
  ASSERT_TRUE(FileExists(page));
  if (Have("mandoc")) {
    EXPECT_EQ(Shell("mandoc -Tlint -Wwarning " + page + " 2>&1; echo $?"), "0\n");
  } else if (Have("groff")) {
    EXPECT_EQ(Shell("groff -man -ww -z " + page + " 2>&1; echo $?"), "0\n");
  } else {
    GTEST_SKIP() << "neither mandoc nor groff is installed (Debian: mandoc)";
  }
  const std::string text = ReadBytes(page);
  for (const char* section : {".SH SYNOPSIS", ".SH FILES", ".SH EXIT STATUS", ".SH ENVIRONMENT",
                              "KEEPWELL.LOG", "KEEPWELL_LOG"}) {
    EXPECT_NE(text.find(section), std::string::npos) << section;
  }
}

// The packages the README's test section names are the ones .ci/run installs.
TEST(Readme, NamesThePackagesTheTestsNeed) {
  const std::string readme = ReadBytes(std::string(KEEPWELL_SOURCE_DIR) + "/README.md");
  std::string listed;
  for (const std::string& line :
       bbs::TextLines(ReadBytes(std::string(KEEPWELL_SOURCE_DIR) + "/tools/debian-packages"))) {
    if (line.empty() || line[0] == '#') continue;
    listed += (listed.empty() ? "" : " ") + line.substr(0, line.find(' '));
  }
  EXPECT_NE(readme.find("sudo apt-get install " + listed + "\n"), std::string::npos) << listed;
}

// tools/test on a machine without a package the build needs says which one to install, before
// it builds or writes anything.
TEST(Readme, TheTestCommandNamesAMissingBuildPackage) {
  Scratch bin;
  // Every command the script itself uses, and every tool of the list but cmake.
  for (const char* tool : {"bash", "dirname", "sed", "awk", "make", "g++", "clang", "clang-format",
                           "tmux", "telnet", "socat", "minicom", "mandoc", "man"}) {
    const std::string found = Shell(std::string("command -v ") + tool);
    if (found.empty()) continue;
    ASSERT_EQ(
        ::symlink(found.substr(0, found.size() - 1).c_str(), (bin.Path() + "/" + tool).c_str()), 0);
  }
  const std::string log = BuildDir() + "/test.log";
  const std::string before = ReadBytes(log);
  const std::string output = Shell("PATH=" + bin.Path() + " bash " +
                                   std::string(KEEPWELL_SOURCE_DIR) + "/tools/test 2>&1; echo $?");
  EXPECT_NE(output.find("cmake"), std::string::npos) << output;
  EXPECT_NE(output.find("  sudo apt-get install cmake\n"), std::string::npos) << output;
  EXPECT_TRUE(output.ends_with("\n1\n")) << output;
  EXPECT_EQ(ReadBytes(log).substr(0, before.size()), before) << "the log was written";
}

}  // namespace
}  // namespace e2e
