// The delay from a caller's byte to its echo, at the main menu prompt: the caller types a
// letter (echoed as itself) and a backspace (echoed as BS, blank, BS) by turns, a little
// apart so that the door is waiting each time, as it is for a person typing. Over a socketpair
// (a telnet or SSH BBS hands the door a socket) and over a pty (a serial tty), with the sysop's
// console present (the door draws every key on it as well; the goals are for this) and
// headless. The caller's side waits in poll for the echo as a terminal program does, and times
// the sleeping C loop in exactly the same way, by turns with the door, the two on one and the
// same processor: the figure is the door's over the loop's.
#include <random>
#include <thread>

#include "benchlib.h"

namespace {

constexpr int kWarmUp = 50;
constexpr int kRounds = 5;
constexpr int kSamplesPerRound = 1000;
constexpr double kMedianGoal = 1.1;
constexpr double kP99Goal = 1.3;

// Sends one key and times the first byte of its answer; waits for the whole answer
// (`echoLength` bytes).
double TimeEcho(bench::Session& session, char key, size_t echoLength) {
  const size_t from = session.Received.size();
  const bench::Clock::time_point sent = bench::Clock::now();
  session.Send(std::string_view(&key, 1));
  pollfd in{session.Fd, POLLIN, 0};
  while (::poll(&in, 1, 5000) <= 0) {
    if (bench::Clock::now() - sent > std::chrono::seconds(5)) bench::Fail("no echo");
  }
  char buffer[256];
  const ssize_t n = ::read(session.Fd, buffer, sizeof buffer);
  const bench::Clock::time_point answered = bench::Clock::now();
  if (n <= 0) bench::Fail("the line ended");
  session.Received.append(buffer, static_cast<size_t>(n));
  session.ReadCount(from, echoLength);
  return bench::MicrosecondsBetween(sent, answered);
}

void Report(bench::Transport transport, bench::Console console) {
  bench::TempDir dir;
  const bench::Bbs bbs = bench::MakeRemoteBbs(dir.Path() + "/bbs");
  bench::Session door = bench::SpawnDoor(bbs, transport, console);
  door.ReadUntil(bench::kMenuPromptEnd, 0);
  bench::Session loop = bench::SpawnLoop(transport);
  loop.ReadUntil(bench::kLoopPrompt, 0);
  // Both on one processor, this program on another (benchlib.h: Place).
  bench::Place(door);
  bench::Place(loop);

  // The door and the loop by turns, so that both meet the same load of the machine.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> gapUs(1000, 3000);
  bench::Rounds doorUs, loopUs;
  // Processor time over the whole run, every key counted, the warm-up's too.
  const int64_t doorCpuBefore = bench::ProcessorNs(door.Pid);
  const int64_t loopCpuBefore = bench::ProcessorNs(loop.Pid);
  for (int round = 0; round < kRounds; ++round) {
    doorUs.StartRound();
    loopUs.StartRound();
    for (int i = 0; i < kWarmUp + kSamplesPerRound; ++i) {
      const bool letter = i % 2 == 0;
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
      const double doorEcho = TimeEcho(door, letter ? 'X' : '\b', letter ? 1 : 3);
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
      const double loopEcho = TimeEcho(loop, letter ? 'X' : '\b', 1);
      if (i < kWarmUp) continue;
      doorUs.Add(doorEcho);
      loopUs.Add(loopEcho);
    }
  }
  const double keys = kRounds * (kWarmUp + kSamplesPerRound);
  const double doorCpuUs =
      static_cast<double>(bench::ProcessorNs(door.Pid) - doorCpuBefore) / 1000.0 / keys;
  const double loopCpuUs =
      static_cast<double>(bench::ProcessorNs(loop.Pid) - loopCpuBefore) / 1000.0 / keys;
  door.Send("Q\r");
  const int exitCode = door.Wait();

  const bool goals = console == bench::Console::Present;
  const std::vector<double> medianRatios =
      bench::RatiosOf(doorUs.RoundMedians(), loopUs.RoundMedians());
  const std::vector<double> p99Ratios =
      bench::RatiosOf(doorUs.RoundPercentiles(0.99), loopUs.RoundPercentiles(0.99));
  std::printf(
      "echo over a %s, %s: door median %.0f us, 99th percentile %.0f us | sleeping loop median "
      "%.0f us, 99th percentile %.0f us | median %s, rounds %s | 99th percentile %s, rounds %s "
      "| processor time a key: door %.1f us, loop %.1f us (%s) | spread of the %d rounds: door "
      "medians %s us, 99th percentiles %s us; loop medians %s us, 99th percentiles %s us | %d "
      "keys each counted, after %d keys of warm-up a round, load average %s%s\n",
      bench::TransportName(transport), bench::ConsoleName(console), doorUs.Median(), doorUs.P99(),
      loopUs.Median(), loopUs.P99(),
      bench::Ratio(doorUs.Median(), loopUs.Median(), goals ? kMedianGoal : 0).c_str(),
      bench::SpreadOf(medianRatios).c_str(),
      bench::Ratio(doorUs.P99(), loopUs.P99(), goals ? kP99Goal : 0).c_str(),
      bench::SpreadOf(p99Ratios).c_str(), doorCpuUs, loopCpuUs,
      bench::Ratio(doorCpuUs, loopCpuUs).c_str(), kRounds, doorUs.MedianSpread().c_str(),
      doorUs.P99Spread().c_str(), loopUs.MedianSpread().c_str(), loopUs.P99Spread().c_str(),
      kRounds * kSamplesPerRound, kWarmUp, bench::LoadAverage().c_str(),
      exitCode == 0 ? "" : "; the door did not end with Q");
  std::fflush(stdout);
  if (goals) {
    const std::string over = std::string("over a ") + bench::TransportName(transport);
    char doorText[64], loopText[64];
    std::snprintf(doorText, sizeof doorText, "%.0f us", doorUs.Median());
    std::snprintf(loopText, sizeof loopText, "%.0f us", loopUs.Median());
    bench::Goal("echo " + over + ", console present, median", doorText, loopText,
                doorUs.Median() / loopUs.Median(), kMedianGoal, bench::SpreadOf(medianRatios));
    std::snprintf(doorText, sizeof doorText, "%.0f us", doorUs.P99());
    std::snprintf(loopText, sizeof loopText, "%.0f us", loopUs.P99());
    bench::Goal("echo " + over + ", console present, 99th percentile", doorText, loopText,
                doorUs.P99() / loopUs.P99(), kP99Goal, bench::SpreadOf(p99Ratios));
  }
}

}  // namespace

int main() {
  for (bench::Transport transport : {bench::Transport::SocketPair, bench::Transport::Pty}) {
    for (bench::Console console : {bench::Console::Present, bench::Console::Absent}) {
      Report(transport, console);
    }
  }
  return 0;
}
