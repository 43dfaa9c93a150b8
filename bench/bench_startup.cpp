// Start-up: from the door's exec to the last byte of the main menu's prompt on the caller's
// line, timed by a small C launcher (launch.c) that takes the time in the child just before
// execve, so that nothing of this benchmark's own start-up is in the figure. With a
// VAULTUSR.DAT of 32,767 records whose last is the caller's (the longest search the file allows)
// and with none (the caller's record is made), headless over a socketpair as a telnet BBS starts
// the door, and with the sysop's console present. The reference is the sleeping C loop started
// by the same launcher to its prompt's last byte. Beside them the launcher's own reading time:
// a child that writes its byte right after taking the time, which every figure holds.
//
// The starts take turns in an order that changes from one to the next, each after the same
// short pause: a program started on a machine that has just been idle starts later than one
// started right after another, so a fixed order would favour whichever comes later.
#include <spawn.h>

#include <algorithm>
#include <random>
#include <thread>

#include "benchlib.h"
#include "door/door.h"
#include "frame/vaultusers.h"

extern char** environ;

namespace {

constexpr int kWarmUp = 6;
constexpr int kRounds = 5;
constexpr int kStartsPerRound = 20;
constexpr int32_t kRecords = 32767;
constexpr double kGoal = 1.5;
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

std::string Hex(std::string_view bytes) {
  std::string hex;
  char pair[3];
  for (const char c : bytes) {
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
    hex += pair;
  }
  return hex;
}

// One start by the launcher; its exec-to-prompt time in microseconds and the exit code.
struct Start {
  double Us = 0;
  int ExitCode = -1;
};

Start Launch(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KEEPWELL_LAUNCH_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) bench::Fail("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  if (posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) {
    bench::Fail("cannot start the launcher");
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Start start;
  if (std::sscanf(text.c_str(), "exec-to-prompt-us=%lf faults=%*d cpu-us=%*f exit=%d", &start.Us,
                  &start.ExitCode) != 2) {
    bench::Fail("the launcher said \"" + text + "\"");
  }
  return start;
}

// The starts of one kind, in milliseconds, round by round.
struct Kind {
  std::string Name;
  std::vector<std::string> Args;  // the launcher's
  bool IsDoor = false;
  bench::Rounds Ms;
  int Failed = 0;
};

}  // namespace

int main() {
  bench::TempDir dir;
  const bench::Bbs full = bench::MakeRemoteBbs(dir.Path() + "/full", kCallerName);
  const bench::Bbs empty = bench::MakeRemoteBbs(dir.Path() + "/empty", kCallerName);
  const std::string userFile = FullUserFile();
  const std::string fullPath = full.DoorDir + "/VAULTUSR.DAT";
  const std::string emptyPath = empty.DoorDir + "/VAULTUSR.DAT";
  const std::string door = bench::DoorProgram();
  const std::string menu = Hex(bench::kMenuPromptEnd);
  const std::string prompt = Hex(bench::kLoopPrompt);

  std::vector<Kind> kinds = {
      {"door, 32767 records", {menu, full.DoorDir, door, full.Config}, true, {}, 0},
      {"loop", {prompt, "/", KEEPWELL_REFERENCE_LOOP_PROGRAM, "echo"}, false, {}, 0},
      {"door, no user file", {menu, empty.DoorDir, door, empty.Config}, true, {}, 0},
      {"door, 32767 records, console",
       {"--console", menu, full.DoorDir, door, full.Config},
       true,
       {},
       0},
      {"loop, console",
       {"--console", prompt, "/", KEEPWELL_REFERENCE_LOOP_PROGRAM, "echo"},
       false,
       {},
       0},
      {"the launcher's reading time", {"--reading-time"}, false, {}, 0},
  };
  // Each door finds its files as the last call left them (in the page cache), and each call
  // starts from the same user file.
  std::mt19937 random(3);
  std::vector<size_t> order(kinds.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  for (int i = 0; i < kWarmUp + kRounds * kStartsPerRound; ++i) {
    const bool counted = i >= kWarmUp;
    if (counted && (i - kWarmUp) % kStartsPerRound == 0) {
      for (Kind& kind : kinds) kind.Ms.StartRound();
    }
    std::shuffle(order.begin(), order.end(), random);
    for (const size_t k : order) {
      bbs::WriteFile(fullPath, userFile);
      std::remove(emptyPath.c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(5 + random() % 5));
      Kind& kind = kinds[k];
      const Start start = Launch(kind.Args);
      // The door ends with 0 at the BBS's SIGTERM; the loop is ended by it.
      if (kind.IsDoor && start.ExitCode != 0) ++kind.Failed;
      if (counted) kind.Ms.Add(start.Us / 1000.0);
    }
  }
  // The caller was found in the last record: the file has not grown.
  const bool found = bbs::ReadFile(fullPath).size() == userFile.size();
  int failed = 0;
  for (const Kind& kind : kinds) failed += kind.Failed;

  const auto report = [&](size_t doorKind, size_t loopKind, bool goal) {
    const Kind& d = kinds[doorKind];
    const Kind& l = kinds[loopKind];
    const std::vector<double> ratios = bench::RatiosOf(d.Ms.RoundMedians(), l.Ms.RoundMedians());
    std::printf(
        "start-up from exec to the menu prompt's last byte, %s, over a socketpair: door median "
        "%.2f ms (rounds %s), %s %.2f ms | sleeping loop to its prompt: median %.2f ms (rounds "
        "%s) | median %s, rounds %s\n",
        d.Name.c_str(), d.Ms.Median(), d.Ms.MedianSpread("%.2f").c_str(), d.Ms.P99Name().c_str(),
        d.Ms.P99OrWorst(), l.Ms.Median(), l.Ms.MedianSpread("%.2f").c_str(),
        bench::Ratio(d.Ms.Median(), l.Ms.Median(), goal ? kGoal : 0).c_str(),
        bench::SpreadOf(ratios).c_str());
    if (goal) {
      char doorText[64], loopText[64];
      std::snprintf(doorText, sizeof doorText, "%.2f ms", d.Ms.Median());
      std::snprintf(loopText, sizeof loopText, "%.2f ms", l.Ms.Median());
      bench::Goal("start-up from exec, " + d.Name + ", median", doorText, loopText,
                  d.Ms.Median() / l.Ms.Median(), kGoal, bench::SpreadOf(ratios));
    }
  };
  report(0, 1, true);
  report(2, 1, false);
  report(3, 4, false);
  const Kind& reading = kinds[5];
  std::printf(
      "start-up, the launcher's own share of every figure above (a child that writes right after "
      "taking the time): median %.3f ms (rounds %s) | %d starts of each kind in %d rounds, by "
      "turns, each after a pause, after %d of warm-up, load average %s%s%s\n",
      reading.Ms.Median(), reading.Ms.MedianSpread("%.3f").c_str(), kRounds * kStartsPerRound,
      kRounds, kWarmUp, bench::LoadAverage().c_str(),
      found ? "" : "; the caller's record was not found (the file grew)",
      failed == 0 ? "" : "; a door did not end with exit code 0");
  return 0;
}
