// Two nodes at once: two door processes, each a whole door run from its own BBS node folder,
// share one main directory with USERS.DAT and DUMMYLOK.DAT and one VAULTUSR.DAT, and make File
// and Byte Vault transactions on their own callers' records at the same time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "door/door.h"
#include "frame/vaultusers.h"
#include "support/rig.h"
#include "vaults/vault_fixture.h"

namespace {

using vault_test::PutInt16;
using vault_test::PutInt32;

constexpr int kRounds = 60;  // each a deposit of 3 and a withdrawal of 1 in each vault

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// USERS.DAT of four records, every byte marked by its position; the two callers' records 1 and
// 2 with their counters.
std::string UsersFile(int16_t files1, int32_t bytes1, int16_t files2, int32_t bytes2) {
  std::string bytes(4 * 414, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  PutInt16(bytes, 414 + 196, files1);
  PutInt32(bytes, 414 + 145, bytes1);
  PutInt16(bytes, 2 * 414 + 196, files2);
  PutInt32(bytes, 2 * 414 + 145, bytes2);
  return bytes;
}

std::string VaultRecord(const std::string& name, int16_t fileBalance, int32_t byteBalance,
                        int16_t entries) {
  VaultUserRecord record;
  record.Name = name;
  record.TimeBalance = 7;
  record.ByteBalance = byteBalance;
  record.FileBalance = fileBalance;
  record.Entries = entries;
  record.LastDate = 20261221;
  const auto bytes = EncodeUserRecord(record);
  return std::string(bytes.begin(), bytes.end());
}

// One node's whole call, in a child process: the File Vault, then the Byte Vault, then Quit.
[[noreturn]] void RunNode(const std::string& shared, int node, const std::string& name,
                          int startPipe) {
  int code = 1;
  {
    rig::DoorRig rig;
    rig.Drop[4] = std::to_string(node);
    rig.Drop[10] = name;
    rig.Drop[26] = std::to_string(node);  // the caller's USERS.DAT record
    rig.Drop[31] = "1000000";
    rig.Drop[33] = shared;
    rig.Drop[46] = "30000";
    rig.Config[8] = "FILEBANK = 30000";
    rig.DoorDir = shared + "/DOOR";
    // The two nodes are real processes: a node waiting for the other's lock waits real time
    // too, as the lock's holder needs it.
    rig.Platform.DuringSleep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    rig.Keys("F\r");
    for (int round = 0; round < kRounds; ++round) {
      rig.Keys("D\r").Keys("3\r").Keys(" ").Keys("W\r").Keys("1\r").Keys(" ");
    }
    rig.Keys("\r").Keys("B\r");
    for (int round = 0; round < kRounds; ++round) {
      rig.Keys("D\r").Keys("3\r").Keys(" ").Keys("W\r").Keys("1\r").Keys(" ");
    }
    rig.Keys("\r").Keys("Q\r");
    char go = 0;
    if (read(startPipe, &go, 1) < 0) _exit(2);
    const rig::Result result = rig.Run();
    const bool allDone = result.LocalScreen.Contains("Returning You To Demo BBS.");
    code = result.ExitCode == 0 && allDone ? 0 : 1;
  }
  _exit(code);
}

TEST(TwoNodes, VaultTransactionsOnOneUsersFileLoseNothing) {
  char pattern[] = "/tmp/kwnodesXXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string shared = pattern;
  mkdir((shared + "/DOOR").c_str(), 0755);
  WriteFile(shared + "/DUMMYLOK.DAT", "");
  WriteFile(shared + "/USERS.DAT", UsersFile(5, 10000, 8, 250999));
  const std::string other = VaultRecord("MARY JONES", 33, 2222, 1);
  WriteFile(shared + "/DOOR/VAULTUSR.DAT",
            other + VaultRecord("NODE ONE", 0, 0, 1) + VaultRecord("NODE TWO", 4, 40, 1));

  int startPipe[2];
  ASSERT_EQ(pipe(startPipe), 0);
  pid_t nodes[2];
  for (int node = 1; node <= 2; ++node) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(startPipe[1]);
      RunNode(shared, node, node == 1 ? "NODE ONE" : "NODE TWO", startPipe[0]);
    }
    nodes[node - 1] = pid;
  }
  close(startPipe[0]);
  close(startPipe[1]);  // both nodes start now
  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "node process " << pid;
  }

  // Each round adds 2 files and 2 kilobytes on both sides of each caller's account.
  const int net = 2 * kRounds;
  EXPECT_EQ(ReadFile(shared + "/USERS.DAT"),
            UsersFile(static_cast<int16_t>(5 + net), 10000 + net * 1000,
                      static_cast<int16_t>(8 + net), 250999 + net * 1000));
  EXPECT_EQ(ReadFile(shared + "/DOOR/VAULTUSR.DAT"),
            other + VaultRecord("NODE ONE", static_cast<int16_t>(net), net, 2) +
                VaultRecord("NODE TWO", static_cast<int16_t>(4 + net), 40 + net, 2));
  const std::string command = "rm -rf '" + shared + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
}

}  // namespace
