// The stand-in host killed (kill -9) while a caller is in the door, after the door has moved
// minutes between the caller's time and the Time Vault: the next start settles the call from
// the node's DOOR.SYS, once, so that the caller's time and vault together are what they were.
#include <gtest/gtest.h>

#include "e2e/doorprocess.h"
#include "e2e/hostrig.h"
#include "e2e/tmux.h"
#include "frame/intent.h"
#include "host/hostbbs.h"
#include "host/hostclock.h"

namespace {

using namespace std::chrono_literals;

using e2e::TempBbs;

constexpr const char* kName = "Kim Crash";

struct CrashCase {
  const char* Name;
  int16_t MinutesBefore;  // the caller's time left today
  int16_t VaultBefore;    // in the Time Vault
  const char* Command;    // D or W
  int Minutes;
  const char* Done;
};

class HostKilledInTheDoor : public ::testing::TestWithParam<CrashCase> {};

int16_t VaultTime(const std::string& dir) {
  for (const auto& user : e2e::ReadVaultUsers(dir)) {
    if (user.Name == kName) return user.TimeBalance;
  }
  return 0;
}

int16_t MinutesLeft(const std::string& dir) {
  const auto users = e2e::ReadUsers(dir);
  return users.size() > 1 ? users[1].MinutesLeftToday : -1;
}

TEST_P(HostKilledInTheDoor, TheNextStartSettlesTheCallOnce) {
  const CrashCase& crash = GetParam();
  TempBbs bbs;
  {
    e2e::Host first(bbs.dir);  // makes the BBS
    ASSERT_TRUE(first.Stop());
  }
  bbs::HostUser user;
  user.Name = kName;
  user.MinutesLeftToday = crash.MinutesBefore;
  user.LastCallStamp = host::TodayStamp(host::SystemClock{});
  user.TimesOn = 3;
  e2e::AddUser(bbs.dir, user);
  if (crash.VaultBefore > 0) {
    bbs::WriteFile(bbs.dir + "/DOOR/VAULTUSR.DAT",
                   e2e::VaultRecord(kName, crash.VaultBefore, 0, 0, 1, e2e::TodayStamp()));
  }
  const int before = crash.MinutesBefore + crash.VaultBefore;

  {
    e2e::Host host(bbs.dir, {"--nodes", "1"});
    e2e::Caller caller(host.Port());
    ASSERT_TRUE(e2e::LogIn(caller, kName)) << caller.Unmatched() << host.Log();
    caller.Send("k");
    ASSERT_TRUE(caller.Expect("Command [?] = Help : ")) << caller.Unmatched();
    caller.Send("t\r");
    ASSERT_TRUE(caller.Expect("Deposit Or Withdraw? [D/W] [Enter] = Quit : "))
        << caller.Unmatched();
    caller.Send(std::string(crash.Command) + "\r");
    ASSERT_TRUE(caller.Expect("Minutes [1-")) << caller.Unmatched();
    ASSERT_TRUE(caller.Expect(" : ")) << caller.Unmatched();
    caller.Send(std::to_string(crash.Minutes) + "\r");
    ASSERT_TRUE(caller.Expect(crash.Done)) << caller.Unmatched();
    host.Kill();
  }
  // What a host killed in the middle of settling leaves: the record, and the minutes set.
  const std::string leftover = bbs::ReadFile(bbs.dir + "/NODE1/INDOOR.TXT");

  {
    e2e::Host host(bbs.dir, {"--nodes", "1"});
    ASSERT_NE(host.Port(), 0) << host.Log();
    const std::string settled = std::string("node 1: settled the call of ") + kName +
                                ", in the door when the last host ended: time credit ";
    EXPECT_TRUE(host.WaitForLog(settled)) << host.Log();
    EXPECT_EQ(MinutesLeft(bbs.dir) + VaultTime(bbs.dir), before)
        << "minutes " << MinutesLeft(bbs.dir) << ", vault " << VaultTime(bbs.dir) << "\n"
        << host.Log();
    EXPECT_FALSE(e2e::FileExists(bbs.dir + "/NODE1/INDOOR.TXT"));
    ASSERT_TRUE(host.Stop());
  }
  ASSERT_FALSE(leftover.empty()) << "no record of the caller in the door";
  bbs::WriteFile(bbs.dir + "/NODE1/INDOOR.TXT", leftover);
  {
    e2e::Host host(bbs.dir, {"--nodes", "1"});
    ASSERT_NE(host.Port(), 0) << host.Log();
    EXPECT_EQ(MinutesLeft(bbs.dir) + VaultTime(bbs.dir), before) << host.Log();
    EXPECT_FALSE(e2e::FileExists(bbs.dir + "/NODE1/INDOOR.TXT"));
    ASSERT_TRUE(host.Stop());
  }
  {
    // Nothing is left to settle.
    e2e::Host host(bbs.dir, {"--nodes", "1"});
    ASSERT_NE(host.Port(), 0) << host.Log();
    EXPECT_EQ(host.Log().find("settled"), std::string::npos) << host.Log();
    EXPECT_EQ(MinutesLeft(bbs.dir) + VaultTime(bbs.dir), before) << host.Log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, HostKilledInTheDoor,
    ::testing::Values(CrashCase{"AfterADeposit", 60, 0, "d", 20, "20 Minute(s) Deposited..."},
                      CrashCase{"AfterAWithdrawal", 40, 20, "w", 20, "20 Minute(s) Withdrawn..."}),
    [](const auto& info) { return std::string(info.param.Name); });

// A door killed within a File Vault transaction left its intent record (its two files written,
// the record not yet removed): the host's start finishes it as a door's start would, putting
// the vault's field back where it still holds what the door wrote, and says so.
TEST(HostStart, FinishesTheIntentRecordADeadDoorLeft) {
  TempBbs bbs;
  {
    e2e::Host first(bbs.dir);  // makes the BBS
    ASSERT_TRUE(first.Stop());
  }
  const std::string users = bbs.dir + "/DOOR/VAULTUSR.DAT";
  bbs::WriteFile(users, e2e::VaultRecord(kName, 0, 0, 6, 1, e2e::TodayStamp()));
  intent::Intent left;
  left.Fields = {{users, 36, 2, 4, 6}};  // the File Vault balance, 4 before, 6 after
  bbs::WriteFile(bbs.dir + "/DOOR/INTENT.1", intent::Encode(left, 99999));
  e2e::Host host(bbs.dir, {"--nodes", "1"});
  ASSERT_NE(host.Port(), 0) << host.Log();
  EXPECT_TRUE(host.WaitForLog("finished " + bbs.dir +
                              "/DOOR/INTENT.1 left by a door that died: "
                              "put-back"))
      << host.Log();
  EXPECT_FALSE(e2e::FileExists(bbs.dir + "/DOOR/INTENT.1"));
  const auto records = e2e::ReadVaultUsers(bbs.dir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].FileBalance, 4);
  ASSERT_TRUE(host.Stop());
}

// An intent record that a door died with while the host runs (here one left while the caller
// is in the door) is finished when the caller's door ends, not only at the next start, so the
// vault agrees with the time credit the host has just applied.
TEST(HostDoorEnd, FinishesTheIntentRecordADeadDoorLeft) {
  TempBbs bbs;
  e2e::Host host(bbs.dir, {"--nodes", "1"});
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(e2e::LogIn(caller, kName)) << caller.Unmatched() << host.Log();
  caller.Send("k");
  ASSERT_TRUE(caller.Expect("Command [?] = Help : ")) << caller.Unmatched();
  const std::string users = bbs.dir + "/DOOR/VAULTUSR.DAT";
  std::string records = bbs::ReadFile(users);
  ASSERT_EQ(records.size(), 44u);
  records[30] = 9;  // the Time Vault balance the dead door wrote: 2 before, 9 after
  bbs::WriteFile(users, records);
  intent::Intent left;
  left.Fields = {{users, 30, 2, 2, 9}};
  bbs::WriteFile(bbs.dir + "/DOOR/INTENT.2", intent::Encode(left, 99999));
  caller.Send("q\r");
  EXPECT_TRUE(
      host.WaitForLog("finished " + bbs.dir + "/DOOR/INTENT.2 left by a door that died: put-back"))
      << host.Log();
  EXPECT_TRUE(host.WaitForLog("node 1: door ended with exit code 0")) << host.Log();
  EXPECT_LT(host.Log().find("INTENT.2 left by a door"), host.Log().find("door ended with"));
  EXPECT_FALSE(e2e::FileExists(bbs.dir + "/DOOR/INTENT.2"));
  EXPECT_EQ(VaultTime(bbs.dir), 2);
  ASSERT_TRUE(host.Stop());
}

// Something other than a file where a node's record of the caller in the door belongs: the
// host says what it found, settles nothing from it, and answers calls.
struct NotAFileCase {
  const char* Name;
  const char* Make;  // a shell command run in the node's folder
  const char* Found;
  // The door's record can be written in its place (a folder cannot be renamed over).
  bool DoorOpens;
};

class NodeRecordNotAFile : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(NodeRecordNotAFile, IsNamedAndPassedOver) {
  TempBbs bbs;
  {
    e2e::Host first(bbs.dir, {"--nodes", "1"});  // makes the BBS and the node's folder
    ASSERT_TRUE(first.Stop());
  }
  e2e::Shell("cd " + bbs.dir + "/NODE1 && " + GetParam().Make);
  e2e::Host host(bbs.dir, {"--nodes", "1"});
  ASSERT_NE(host.Port(), 0) << host.Log();
  EXPECT_TRUE(host.WaitForLog("node 1: the call left in the door cannot be settled: " + bbs.dir +
                              "/NODE1/INDOOR.TXT is " + GetParam().Found +
                              "; the host reads it only as a file"))
      << host.Log();
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(e2e::LogIn(caller, "Fifi Fifo")) << caller.Unmatched() << host.Log();
  caller.Send("k");
  EXPECT_TRUE(caller.Expect(GetParam().DoorOpens ? "Command [?] = Help : "
                                                 : "The door cannot be opened just now."))
      << caller.Unmatched() << host.Log();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NodeRecordNotAFile,
    ::testing::Values(NotAFileCase{"Fifo", "mkfifo INDOOR.TXT", "a FIFO", true},
                      NotAFileCase{"Device", "ln -s /dev/zero INDOOR.TXT", "a symbolic link", true},
                      NotAFileCase{"Folder", "mkdir INDOOR.TXT", "a folder", false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
