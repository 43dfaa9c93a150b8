// Start-up: from the moment the BBS starts the door to the first byte of the main menu on the
// caller's line, and to the menu's last byte, with a VAULTUSR.DAT of 32,767 records whose last
// is the caller's (the longest search the file allows); beside it the same with no user file
// (the caller's record is created). Over a socketpair. The reference is the sleeping C loop
// started the same way, by turns with the door, to the first byte of its prompt: what starting
// a program costs here.
//
// Each start follows the same short pause, and the three take turns at coming first: a program
// started on a machine that has just been idle starts up to half a millisecond later than one
// started right after another, so a fixed order would favour whichever comes later.
#include <algorithm>
#include <random>
#include <thread>

#include "benchlib.h"
#include "door/door.h"
#include "frame/vaultusers.h"

namespace {

constexpr int kWarmUp = 6;
constexpr int kRounds = 5;
constexpr int kStartsPerRound = 20;
constexpr int kStarts = kRounds * kStartsPerRound;
constexpr int32_t kRecords = 32767;
constexpr double kGoal = 1.4;
constexpr const char* kCallerName = "DEMO CALLER";
constexpr const char* kMsFormat = "%.2f";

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
  bench::Rounds FirstByte;
  bench::Rounds Menu;
  int Failed = 0;  // doors that did not end with exit code 0
  void StartRound() {
    FirstByte.StartRound();
    Menu.StartRound();
  }
  // In milliseconds.
  void Add(const Start& start) {
    FirstByte.Add(start.FirstByteUs / 1000.0);
    Menu.Add(start.MenuUs / 1000.0);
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

  // The three by turns, so that they meet the same load of the machine, each after the same
  // pause and each first in turn; each door finds its files as the last call left them (in the
  // page cache), and each call starts from the same user file.
  Starts withFull, withNone;
  bench::Rounds loop;
  std::mt19937 random(3);
  for (int i = 0; i < kWarmUp + kStarts; ++i) {
    const bool counted = i >= kWarmUp;
    if (counted && (i - kWarmUp) % kStartsPerRound == 0) {
      withFull.StartRound();
      withNone.StartRound();
      loop.StartRound();
    }
    bbs::WriteFile(fullPath, userFile);
    std::remove(emptyPath.c_str());
    // The six orders of the three, one after the other.
    int order[3] = {0, 1, 2};
    for (int k = 0; k < i % 6; ++k) std::next_permutation(order, order + 3);
    for (const int which : order) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 5));
      if (which == 0) {
        const Start big = StartDoor(full, withFull.Failed);
        if (counted) withFull.Add(big);
      } else if (which == 1) {
        const Start small = StartDoor(empty, withNone.Failed);
        if (counted) withNone.Add(small);
      } else {
        const double loopUs = StartLoop();
        if (counted) loop.Add(loopUs / 1000.0);
      }
    }
  }
  // The caller was found in the last record: the file has not grown.
  const bool found = bbs::ReadFile(fullPath).size() == userFile.size();

  const double firstMs = withFull.FirstByte.Median();
  const double loopMs = loop.Median();
  // The ratio round by round.
  const std::vector<double> doorRounds = withFull.FirstByte.RoundMedians();
  const std::vector<double> loopRounds = loop.RoundMedians();
  std::vector<double> ratios;
  for (size_t r = 0; r < doorRounds.size() && r < loopRounds.size(); ++r) {
    ratios.push_back(doorRounds[r] / loopRounds[r]);
  }
  const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf(
      "start-up to the first menu byte with a %d-record VAULTUSR.DAT, the caller last, over a "
      "socketpair: door median %.2f ms (rounds %s), 99th percentile %.2f ms | sleeping loop to "
      "its prompt's first byte: median %.2f ms (rounds %s), 99th percentile %.2f ms | median %s, "
      "rounds %.2f-%.2fx | the door to the menu's last byte %.2f ms median; with no user file: "
      "first byte %.2f ms, menu %.2f ms median%s%s | %d starts each in %d rounds, by turns, each "
      "after a pause, load average %s\n",
      kRecords, firstMs, withFull.FirstByte.MedianSpread(kMsFormat).c_str(),
      withFull.FirstByte.P99(), loopMs, loop.MedianSpread(kMsFormat).c_str(), loop.P99(),
      bench::Ratio(firstMs, loopMs, kGoal).c_str(), *lowest, *highest, withFull.Menu.Median(),
      withNone.FirstByte.Median(), withNone.Menu.Median(),
      found ? "" : "; the caller's record was not found (the file grew)",
      withFull.Failed + withNone.Failed == 0 ? "" : "; a door did not end with exit code 0",
      kStarts, kRounds, bench::LoadAverage().c_str());
  return 0;
}
