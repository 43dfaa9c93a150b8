// Peak memory of a door through a whole call over a socketpair: the menu, the help file, a
// Time Vault deposit, the File and Byte Vaults, a Video Poker deal, High/Low Dice and Lucky 13
// Cards, and Q back to the BBS. With the sysop's console present (the goal is for this) and
// headless, each with the demo BBS's user file and with a VAULTUSR.DAT of 32,767 records, the
// caller last, in rounds. The figure is the process's peak resident set (VmHWM), read before Q
// and then every millisecond until the process has ended. The reference is the sleeping C loop
// through its own call (its prompt, a few echoed keys, the end of its line), read the same two
// ways, in the same rounds: what the smallest program of that kind takes here.
#include "benchlib.h"
#include "door/door.h"
#include "frame/vaultusers.h"

namespace {

constexpr int32_t kRecords = 32767;
constexpr const char* kCallerName = "DEMO CALLER";
constexpr double kGoal = 1.3;
constexpr int kRounds = 3;

constexpr std::string_view kPromptEnd = " : \x1b[0;1;37m";
constexpr std::string_view kGamePromptEnd = "]uit : \x1b[0;1;37m";
constexpr std::string_view kAnyKeyEnd = "To Continue\x1b[0m ";

std::string FullUserFile() {
  std::string file;
  file.reserve(static_cast<size_t>(kRecords) * VaultUserRecord::kSize);
  for (int32_t i = 1; i <= kRecords; ++i) {
    VaultUserRecord record;
    char name[32];
    std::snprintf(name, sizeof name, "CALLER %05d", i);
    record.Name = i == kRecords ? kCallerName : name;
    record.Entries = 1;
    record.LastDate = 20261201;
    const auto bytes = EncodeUserRecord(record);
    file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  return file;
}

// Sends `keys` and reads until `marker` comes after them.
void Step(bench::Session& door, std::string_view keys, std::string_view marker) {
  const size_t from = door.Received.size();
  door.Send(keys);
  door.ReadUntil(marker, from);
}

// Types a one-key answer: the key, its echo, then Enter.
void Answer(bench::Session& door, char key, std::string_view marker) {
  Step(door, std::string_view(&key, 1), std::string_view(&key, 1));
  Step(door, "\r", marker);
}

struct Peak {
  int64_t BeforeQuitKiB = 0;  // VmHWM before the end of the call
  int64_t AtEndKiB = 0;       // VmHWM as last read before the process ended
  int ExitCode = -1;
};

Peak Call(const bench::Bbs& bbs, bench::Console console) {
  bench::Session door = bench::SpawnDoor(bbs, bench::Transport::SocketPair, console);
  door.ReadUntil(bench::kMenuPromptEnd, 0);
  // The help file, then back to the menu.
  Answer(door, '?', kAnyKeyEnd);
  Step(door, " ", bench::kMenuPromptEnd);
  // A deposit of 5 minutes in the Time Vault.
  Answer(door, 'T', kPromptEnd);
  Answer(door, 'D', kPromptEnd);
  Answer(door, '5', kAnyKeyEnd);
  Step(door, " ", kPromptEnd);
  Step(door, "\r", bench::kMenuPromptEnd);
  // The File and Byte Vaults, each left at once.
  Answer(door, 'F', kPromptEnd);
  Step(door, "\r", bench::kMenuPromptEnd);
  Answer(door, 'B', kPromptEnd);
  Step(door, "\r", bench::kMenuPromptEnd);
  // A Video Poker deal for fun, all cards kept.
  Answer(door, 'V', kGamePromptEnd);
  Answer(door, 'F', "]raw : \x1b[0;1;37m");
  Answer(door, 'D', kAnyKeyEnd);
  Step(door, " ", kGamePromptEnd);
  Answer(door, 'Q', bench::kMenuPromptEnd);
  // The other two games, entered and left.
  Answer(door, 'H', kGamePromptEnd);
  Answer(door, 'Q', bench::kMenuPromptEnd);
  Answer(door, 'L', kGamePromptEnd);
  Answer(door, 'Q', bench::kMenuPromptEnd);

  Peak peak;
  peak.BeforeQuitKiB = bench::PeakMemoryKiB(door.Pid);
  door.Send("Q\r");
  peak.AtEndKiB = peak.BeforeQuitKiB;
  peak.ExitCode = door.Wait(&peak.AtEndKiB);
  return peak;
}

// The loop's call: its prompt, a few echoed keys, the end of its line.
Peak LoopCall() {
  bench::Session loop = bench::SpawnLoop(bench::Transport::SocketPair);
  loop.ReadUntil(bench::kLoopPrompt, 0);
  Step(loop, "TDF", "TDF");
  Peak peak;
  peak.BeforeQuitKiB = bench::PeakMemoryKiB(loop.Pid);
  ::shutdown(loop.Fd, SHUT_WR);
  peak.AtEndKiB = peak.BeforeQuitKiB;
  peak.ExitCode = loop.Wait(&peak.AtEndKiB);
  return peak;
}

// The caller's Time Vault balance in the last record of the user file: 5 after the deposit.
int16_t LastTimeBalance(const bench::Bbs& bbs) {
  const std::string file = bbs::ReadFile(bbs.DoorDir + "/VAULTUSR.DAT");
  if (file.size() < VaultUserRecord::kSize) return -1;
  const auto* last =
      reinterpret_cast<const uint8_t*>(file.data() + file.size() - VaultUserRecord::kSize);
  return DecodeUserRecord(last).TimeBalance;
}

}  // namespace

int main() {
  bench::TempDir dir;
  const bench::Bbs demo = bench::MakeRemoteBbs(dir.Path() + "/demo", kCallerName);
  const bench::Bbs full = bench::MakeRemoteBbs(dir.Path() + "/full", kCallerName);
  bbs::WriteFile(full.DoorDir + "/VAULTUSR.DAT", FullUserFile());

  // Each round: the door's four calls (console present and headless, each with both user
  // files) and the loop's, by turns. A round's figure is the highest peak of its calls.
  struct Figures {
    std::vector<double> ConsoleKiB, HeadlessKiB, LoopKiB;
    int Failed = 0;
  } figures;
  const auto highest = [](const Peak& peak) {
    return static_cast<double>(std::max(peak.BeforeQuitKiB, peak.AtEndKiB));
  };
  for (int round = 0; round < kRounds; ++round) {
    double console = 0, headless = 0;
    for (const bench::Bbs* bbs : {&demo, &full}) {
      const Peak present = Call(*bbs, bench::Console::Present);
      const Peak absent = Call(*bbs, bench::Console::Absent);
      figures.Failed += (present.ExitCode != 0) + (absent.ExitCode != 0);
      console = std::max(console, highest(present));
      headless = std::max(headless, highest(absent));
    }
    figures.ConsoleKiB.push_back(console);
    figures.HeadlessKiB.push_back(headless);
    figures.LoopKiB.push_back(highest(LoopCall()));
  }
  const bool deposited =
      LastTimeBalance(demo) == 5 * 2 * kRounds && LastTimeBalance(full) == 5 * 2 * kRounds;
  const auto most = [](const std::vector<double>& v) {
    return *std::max_element(v.begin(), v.end());
  };
  const auto mib = [](double kib) { return kib / 1024.0; };
  const double consoleKiB = most(figures.ConsoleKiB);
  const double headlessKiB = most(figures.HeadlessKiB);
  const double loopKiB = most(figures.LoopKiB);
  const std::vector<double> consoleRatios = bench::RatiosOf(figures.ConsoleKiB, figures.LoopKiB);
  const std::vector<double> headlessRatios = bench::RatiosOf(figures.HeadlessKiB, figures.LoopKiB);
  std::printf(
      "peak memory through a call (menu, help, a deposit, the vaults, the three games, Q), the "
      "highest of %d rounds, each with the demo user file and a %d-record one: door with the "
      "sysop's console present %.2f MiB (rounds %s), headless %.2f MiB (rounds %s) | sleeping "
      "loop %.2f MiB (rounds %s) | with the console %s, rounds %s | headless %s, rounds %s%s%s\n",
      kRounds, kRecords, mib(consoleKiB), bench::SpreadOf(figures.ConsoleKiB, "%.0f").c_str(),
      mib(headlessKiB), bench::SpreadOf(figures.HeadlessKiB, "%.0f").c_str(), mib(loopKiB),
      bench::SpreadOf(figures.LoopKiB, "%.0f").c_str(),
      bench::Ratio(consoleKiB, loopKiB, kGoal).c_str(), bench::SpreadOf(consoleRatios).c_str(),
      bench::Ratio(headlessKiB, loopKiB).c_str(), bench::SpreadOf(headlessRatios).c_str(),
      figures.Failed == 0 ? "" : "; a door did not end with Q",
      deposited ? "" : "; the deposits did not all reach VAULTUSR.DAT");
  char doorText[64], loopText[64];
  std::snprintf(doorText, sizeof doorText, "%.0f KiB", consoleKiB);
  std::snprintf(loopText, sizeof loopText, "%.0f KiB", loopKiB);
  bench::Goal("peak memory through a call, console present", doorText, loopText,
              consoleKiB / loopKiB, kGoal, bench::SpreadOf(consoleRatios));
  return 0;
}
