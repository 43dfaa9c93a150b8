// The caller's time credit and his Time Vault written together: what each way a commit can go
// leaves in DOOR.SYS, VAULTUSR.DAT, line 42 and the minute base; DOOR.SYS rewritten in place
// where its folder takes no new file; its owner, group and mode kept.
#include "frame/commit.h"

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
#include "frame/vaultusers.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

constexpr uid_t kNobody = 65534;

// The names in a folder, but for "." and "..".
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// JOHN SMITH with 30 minutes in his Time Vault, line 42 at -3 and 60 minutes at entry; DOOR.SYS
// in the node's folder `node` (the door's own folder when empty).
struct CommitFixture {
  explicit CommitFixture(const std::string& node = "") {
    Door& d = bare.door;
    d.State.UserName = "JOHN SMITH";
    d.State.NodeNumber = 1;
    d.State.MinutesAtEntry = 60;
    NodeDir = node.empty() ? bare.Dir : bare.Dir + "/" + node;
    if (!node.empty()) mkdir(NodeDir.c_str(), 0755);
    d.State.BbsDirectory = NodeDir;
    for (int n = 1; n <= 52; ++n) d.DropFileLines[n] = "LINE " + std::to_string(n);
    d.DropFileLines[42] = "-3";
    WriteFile(NodeDir + "/DOOR.SYS", DropWith("-3"));
    bare.Write("VAULTUSR.DAT", rig::VaultRecordBytes("JOHN SMITH", 30, 0, 0, 1, 20261221));
    FindCallerRecord(d);
    UserFile = bare.Read("VAULTUSR.DAT");
  }
  static void WriteFile(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
  std::string Drop() const {
    std::string bytes;
    if (FILE* f = fopen((NodeDir + "/DOOR.SYS").c_str(), "rb")) {
      char chunk[4096];
      for (size_t got; (got = fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, got);
      fclose(f);
    }
    return bytes;
  }
  static std::string DropWith(const std::string& line42) {
    std::string bytes;
    for (int n = 1; n <= 52; ++n)
      bytes += (n == 42 ? line42 : "LINE " + std::to_string(n)) + "\r\n";
    return bytes;
  }
  int16_t StoredVault() const {
    const std::string file = bare.Read("VAULTUSR.DAT");
    return static_cast<int16_t>(static_cast<uint8_t>(file[30]) | static_cast<uint8_t>(file[31])
                                                                     << 8);
  }

  rig::BareDoor bare;
  std::string NodeDir;
  std::string UserFile;  // VAULTUSR.DAT before the commit
};

struct CommitCase {
  const char* Name;
  bool DropFileThere;
  bool RecordThere;  // the caller's record lies within VAULTUSR.DAT
  int16_t VaultChange;
  CreditCommit Result;
  const char* Line42After;
  int16_t VaultAfter;
  int16_t MinuteBaseAfter;
};

void PrintTo(const CommitCase& c, std::ostream* os) {
  *os << c.Name;
}

class CommitTimeCreditTest : public ::testing::TestWithParam<CommitCase> {};

TEST_P(CommitTimeCreditTest, LineFortyTwoTheVaultAndTheMinuteBaseGoTogether) {
  const CommitCase& c = GetParam();
  CommitFixture fixture;
  Door& door = fixture.bare.door;
  if (!c.DropFileThere) unlink((fixture.NodeDir + "/DOOR.SYS").c_str());
  if (!c.RecordThere) door.Caller.RecordNumber = 2;
  EXPECT_EQ(CommitTimeCredit(door, -7, c.VaultChange), c.Result);
  EXPECT_EQ(door.DropFileLines[42], c.Line42After);
  EXPECT_EQ(door.State.MinutesAtEntry, c.MinuteBaseAfter);
  EXPECT_EQ(door.Caller.TimeBalance, c.VaultAfter);
  EXPECT_EQ(fixture.StoredVault(), c.VaultAfter);
  if (c.VaultChange == 0) {
    EXPECT_EQ(fixture.bare.Read("VAULTUSR.DAT"), fixture.UserFile);
  }
  if (c.DropFileThere) {
    const bool written = c.Result == CreditCommit::Written;
    EXPECT_EQ(fixture.Drop(), CommitFixture::DropWith(written ? "-10" : "-3"));
  }
  // Nothing is left beside: no new DOOR.SYS, no intent record.
  std::vector<std::string> expected = {"VAULTUSR.DAT"};
  if (c.DropFileThere) expected.insert(expected.begin(), "DOOR.SYS");
  EXPECT_EQ(Names(fixture.bare.Dir), expected);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Commits, CommitTimeCreditTest,
    ::testing::Values(
        CommitCase{"BothWritten", true, true, 7, CreditCommit::Written, "-10", 37, 53},
        CommitCase{"RecordRefused", true, false, 7, CreditCommit::RecordRefused, "-3", 30, 60},
        CommitCase{"DropFileMissing", false, true, 7, CreditCommit::DropFileMissing, "-10", 37,
                   53},
        CommitCase{"DropFileMissingAndRecordRefused", false, false, 7,
                   CreditCommit::RecordRefused, "-3", 30, 60},
        CommitCase{"NoVaultChangeWritesNoRecord", true, true, 0, CreditCommit::Written, "-10",
                   30, 53}),
    [](const auto& info) { return std::string(info.param.Name); });
// clang-format on

// A settlement whose caller has no record yet makes it, as SaveCallerRecord does.
TEST(CommitTimeCredit, ASettlementMakesTheRecordItNeeds) {
  CommitFixture fixture;
  Door& door = fixture.bare.door;
  door.Caller.RecordNumber = 0;
  EXPECT_EQ(CommitTimeCredit(door, -7, 7, NoRecord::Make), CreditCommit::Written);
  const std::string users = fixture.bare.Read("VAULTUSR.DAT");
  ASSERT_EQ(users.size(), 88u);
  EXPECT_EQ(users.substr(44, 10), "JOHN SMITH");
  EXPECT_EQ(static_cast<uint8_t>(users[44 + 30]), 37);
}

// Runs `body` in a child process that may not write the node's folder `nodeDir` but may write
// DOOR.SYS in it and the door's folder: as the user nobody, where the test runs as the
// super-user (who may write any folder). The body's report, "" when all was well.
std::string WhereTheNodeFolderTakesNoNewFile(const CommitFixture& fixture,
                                             const std::function<std::string()>& body) {
  const bool root = geteuid() == 0;
  if (root) {
    chmod(fixture.bare.Dir.c_str(), 0777);
    for (const std::string& name : Names(fixture.bare.Dir)) {
      if (name != "node") chown((fixture.bare.Dir + "/" + name).c_str(), kNobody, kNobody);
    }
    chown((fixture.NodeDir + "/DOOR.SYS").c_str(), kNobody, kNobody);
  } else {
    chmod(fixture.NodeDir.c_str(), 0555);
  }
  int report[2];
  if (pipe(report) != 0) return "no pipe";
  const pid_t child = fork();
  if (child == 0) {
    close(report[0]);
    std::string text;
    if (root && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) text = "cannot become nobody";
    if (text.empty()) text = body();
    [[maybe_unused]] const ssize_t put = write(report[1], text.data(), text.size());
    _exit(0);
  }
  close(report[1]);
  std::string text;
  char chunk[512];
  for (ssize_t got; (got = read(report[0], chunk, sizeof chunk)) > 0;) text.append(chunk, got);
  close(report[0]);
  waitpid(child, nullptr, 0);
  chmod(fixture.NodeDir.c_str(), 0755);
  return text;
}

// The node's folder takes no new file: DOOR.SYS is rewritten in place, and the sysop is told
// once, on standard error and in the log, why.
TEST(CommitTimeCredit, ANodeFolderThatTakesNoNewFileGetsItsDropFileRewrittenInPlace) {
  CommitFixture fixture("node");
  Door& door = fixture.bare.door;
  door.Log.HoldNotes = true;
  const std::string report = WhereTheNodeFolderTakesNoNewFile(fixture, [&]() -> std::string {
    if (CommitTimeCredit(door, -7, 7) != CreditCommit::Written) return "first commit refused";
    if (CommitTimeCredit(door, -2, 2) != CreditCommit::Written) return "second commit refused";
    if (fixture.Drop() != CommitFixture::DropWith("-12")) return "DOOR.SYS: " + fixture.Drop();
    if (fixture.StoredVault() != 39) return "vault " + std::to_string(fixture.StoredVault());
    if (Names(fixture.NodeDir) != std::vector<std::string>{"DOOR.SYS"}) return "files beside";
    const std::string& notes = door.Log.HeldNotes;
    const std::string note = "keepwell: this node's DOOR.SYS " + fixture.NodeDir +
                             "/DOOR.SYS is rewritten in place, not replaced whole: its folder " +
                             fixture.NodeDir + " takes no new file";
    if (notes.rfind(note, 0) != 0) return "note: " + notes;
    if (notes.find('\n') != notes.size() - 1) return "told more than once: " + notes;
    const std::string log = fixture.bare.Read("KEEPWELL.LOG");
    const size_t line = log.find("drop-file-in-place file=\"" + fixture.NodeDir +
                                 "/DOOR.SYS\" folder=\"" + fixture.NodeDir + "\"");
    if (line == std::string::npos || log.find("drop-file-in-place", line + 1) != std::string::npos)
      return "log: " + log;
    return "";
  });
  EXPECT_EQ(report, "");
}

// A rewrite in place that fails (here the file may not grow by the longer line 42) puts the
// old contents back, and the vault record with them.
TEST(CommitTimeCredit, ARewriteInPlaceThatFailsPutsTheVaultBack) {
  CommitFixture fixture("node");
  Door& door = fixture.bare.door;
  const std::string before = fixture.Drop();
  const std::string report = WhereTheNodeFolderTakesNoNewFile(fixture, [&]() -> std::string {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit room {};
    room.rlim_cur = room.rlim_max = before.size();
    setrlimit(RLIMIT_FSIZE, &room);
    int code = 0;
    try {
      CommitTimeCredit(door, -7, 7);
    } catch (const DoorError& error) {
      code = error.Code;
    }
    if (code != 61) return "error " + std::to_string(code);
    if (fixture.Drop() != before) return "DOOR.SYS: " + fixture.Drop();
    if (fixture.StoredVault() != 30 || door.Caller.TimeBalance != 30) return "the vault kept it";
    if (door.DropFileLines[42] != "-3" || door.State.MinutesAtEntry != 60) return "in memory";
    if (access((fixture.bare.Dir + "/INTENT.1").c_str(), F_OK) == 0) return "record left";
    return "";
  });
  EXPECT_EQ(report, "");
}

// The new DOOR.SYS takes the old one's owner and group, as well as its mode: a door run as
// the super-user leaves the BBS's drop file the BBS's.
TEST(CommitTimeCredit, TheDropFileKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "only the super-user may give a file to another owner";
  CommitFixture fixture("node");
  const std::string path = fixture.NodeDir + "/DOOR.SYS";
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(CommitTimeCredit(fixture.bare.door, -7, 7), CreditCommit::Written);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(fixture.Drop(), CommitFixture::DropWith("-10"));
}

}  // namespace
