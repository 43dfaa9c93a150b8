// Peak memory of a door through a whole call over a socketpair: the menu, the help file, a
// Time Vault deposit, the File and Byte Vaults, a Video Poker deal, High/Low Dice and Lucky 13
// Cards, and Q back to the BBS. Once with the demo BBS's user file and once with a VAULTUSR.DAT
// of 32,767 records, the caller last. The figure is the process's peak resident set: VmHWM just
// before Q, and ru_maxrss when it has ended. The reference is the plain polling loop (this
// program, which holds the same door code) after echoing a byte: what any such process takes.
#include "benchlib.h"
#include "door/door.h"
#include "frame/vaultusers.h"

namespace {

constexpr int32_t kRecords = 32767;
constexpr const char* kCallerName = "DEMO CALLER";
constexpr double kTargetMiB = 8.0;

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
  int64_t BeforeQuitKiB = 0;  // VmHWM
  int64_t AtEndKiB = 0;       // ru_maxrss
  int ExitCode = -1;
};

Peak Call(const bench::Bbs& bbs) {
  bench::Session door = bench::SpawnDoor(bbs, bench::Transport::SocketPair);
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
  rusage usage{};
  peak.ExitCode = door.Wait(&usage);
  peak.AtEndKiB = usage.ru_maxrss;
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

double MiB(int64_t kib) {
  return static_cast<double>(kib) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::IsReference(argc, argv)) return bench::RunReference(argc, argv);
  bench::TempDir dir;
  const bench::Bbs demo = bench::MakeRemoteBbs(dir.Path() + "/demo", kCallerName);
  const bench::Bbs full = bench::MakeRemoteBbs(dir.Path() + "/full", kCallerName);
  bbs::WriteFile(full.DoorDir + "/VAULTUSR.DAT", FullUserFile());

  const Peak small = Call(demo);
  const Peak big = Call(full);

  bench::Session loop = bench::SpawnReference(bench::Transport::SocketPair, "echo");
  loop.Send("X");
  loop.ReadCount(0, 1);
  const int64_t loopKiB = bench::PeakMemoryKiB(loop.Pid);
  loop.Kill();

  const bool deposited = LastTimeBalance(demo) == 5 && LastTimeBalance(full) == 5;
  const double peakMiB =
      MiB(std::max({small.BeforeQuitKiB, small.AtEndKiB, big.BeforeQuitKiB, big.AtEndKiB}));
  std::printf(
      "peak memory of a door through a call (menu, help, a deposit, the vaults, the three "
      "games, Q): %.2f MiB (target < %.0f MiB: %s; VmHWM before Q %.2f MiB, ru_maxrss at the "
      "end %.2f MiB; with a %d-record VAULTUSR.DAT %.2f and %.2f MiB%s%s) | reference polling "
      "loop: %.2f MiB\n",
      peakMiB, kTargetMiB, bench::Verdict(peakMiB < kTargetMiB), MiB(small.BeforeQuitKiB),
      MiB(small.AtEndKiB), kRecords, MiB(big.BeforeQuitKiB), MiB(big.AtEndKiB),
      small.ExitCode == 0 && big.ExitCode == 0 ? "" : "; a door did not end with Q",
      deposited ? "" : "; the deposit did not reach VAULTUSR.DAT", MiB(loopKiB));
  return 0;
}
