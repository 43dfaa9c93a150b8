// Start-up: from the moment the BBS starts the door to the first byte of the main menu on the
// caller's line, and to the menu's last byte, with a VAULTUSR.DAT of 32,767 records whose last
// is the caller's (the longest search the file allows); beside it the same with no user file
// (the caller's record is created). Over a socketpair. The reference is the sleeping C loop
// started the same way, by turns with the door, to the first byte of its prompt: what starting
// a program costs here.
#include <random>
#include <thread>

#include "benchlib.h"
#include "door/door.h"
#include "frame/vaultusers.h"

namespace {

constexpr int kWarmUp = 5;
constexpr int kStarts = 100;
constexpr int32_t kRecords = 32767;
constexpr double kGoal = 1.4;
constexpr const char* kCallerName = "DEMO CALLER";

// A user file of `kRecords` records: other callers first, the caller last, all last seen on an
// earlier day.
std::string FullUserFile() {
  std::string file;
  file.reserve(static_cast<size_t>(kRecords) * VaultUserRecord::kSize);
  for (int32_t i = 1; i <= kRecords; ++i) {
    VaultUserRecord record;
    char name[32];
    std::snprintf(name, sizeof name, "CALLER %05d", i);
    record.Name = i == kRecords ? kCallerName : name;
    record.TimeBalance = static_cast<int16_t>(i % 100);
    record.Entries = 1;
    record.LastDate = 20261201;
    const auto bytes = EncodeUserRecord(record);
    file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return file;
}

struct Start {
  double FirstByteUs = 0;
  double MenuUs = 0;
};

struct Starts {
  std::vector<double> FirstByte;
  std::vector<double> Menu;
  int Failed = 0;  // doors that did not end with exit code 0
  void Add(const Start& start) {
    FirstByte.push_back(start.FirstByteUs);
    Menu.push_back(start.MenuUs);
  }
};

Start StartDoor(const bench::Bbs& bbs, int& failed) {
  Start start;
  const bench::Clock::time_point begun = bench::Clock::now();
  bench::Session door = bench::SpawnDoor(bbs, bench::Transport::SocketPair);
  door.ReadCount(0, 1);
  start.FirstByteUs = bench::MicrosecondsBetween(begun, bench::Clock::now());
  door.ReadUntil(bench::kMenuPromptEnd, 0);
  start.MenuUs = bench::MicrosecondsBetween(begun, bench::Clock::now());
  // The BBS ends the door (SIGTERM): it ends at once with exit code 0, where Q would hold the
  // line for the second the door waits before going back to the BBS.
  ::kill(door.Pid, SIGTERM);
  if (door.Wait() != 0) ++failed;
  return start;
}

double StartLoop() {
  const bench::Clock::time_point begun = bench::Clock::now();
  bench::Session loop = bench::SpawnLoop(bench::Transport::SocketPair);
  loop.ReadCount(0, 1);
  const double us = bench::MicrosecondsBetween(begun, bench::Clock::now());
  loop.Kill();
  return us;
}

}  // namespace

int main() {
  bench::TempDir dir;
  const bench::Bbs full = bench::MakeRemoteBbs(dir.Path() + "/full", kCallerName);
  const bench::Bbs empty = bench::MakeRemoteBbs(dir.Path() + "/empty", kCallerName);
  const std::string userFile = FullUserFile();
  const std::string fullPath = full.DoorDir + "/VAULTUSR.DAT";
  const std::string emptyPath = empty.DoorDir + "/VAULTUSR.DAT";

  // The three by turns, so that they meet the same load of the machine; each door finds its
  // files as the last call left them (in the page cache), and each call starts from the same
  // user file.
  Starts withFull, withNone;
  bench::Rounds loop;
  std::mt19937 random(3);
  for (int i = 0; i < kWarmUp + kStarts; ++i) {
    bbs::WriteFile(fullPath, userFile);
    std::remove(emptyPath.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 5));
    const Start big = StartDoor(full, withFull.Failed);
    const Start small = StartDoor(empty, withNone.Failed);
    const double loopUs = StartLoop();
    if (i < kWarmUp) continue;
    withFull.Add(big);
    withNone.Add(small);
    loop.Add(loopUs);
  }
  // The caller was found in the last record: the file has not grown.
  const bool found = bbs::ReadFile(fullPath).size() == userFile.size();

  const double firstMs = bench::Percentile(withFull.FirstByte, 0.5) / 1000.0;
  const double loopMs = loop.Median() / 1000.0;
  std::printf(
      "start-up to the first menu byte with a %d-record VAULTUSR.DAT, the caller last, over a "
      "socketpair: door median %.2f ms, 99th percentile %.2f ms | sleeping loop to its prompt's "
      "first byte: median %.2f ms, 99th percentile %.2f ms | median %s | the door to the menu's "
      "last byte %.2f ms median; with no user file: first byte %.2f ms, menu %.2f ms median%s%s "
      "| %d starts each, by turns, load average %s\n",
      kRecords, firstMs, bench::Percentile(withFull.FirstByte, 0.99) / 1000.0, loopMs,
      loop.P99() / 1000.0, bench::Ratio(firstMs, loopMs, kGoal).c_str(),
      bench::Percentile(withFull.Menu, 0.5) / 1000.0,
      bench::Percentile(withNone.FirstByte, 0.5) / 1000.0,
      bench::Percentile(withNone.Menu, 0.5) / 1000.0,
      found ? "" : "; the caller's record was not found (the file grew)",
      withFull.Failed + withNone.Failed == 0 ? "" : "; a door did not end with exit code 0",
      kStarts, bench::LoadAverage().c_str());
  return 0;
}
