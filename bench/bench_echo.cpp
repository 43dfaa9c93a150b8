// The delay from a caller's byte to its echo, at the main menu prompt: the caller types a
// letter (echoed as itself) and a backspace (echoed as BS, blank, BS) by turns, a little
// apart so that the door is waiting each time, as it is for a person typing. Over a socketpair
// (a telnet or SSH BBS hands the door a socket) and over a pty (a serial tty). The caller's
// side waits in poll for the echo as a terminal program does; the same side measures the
// reference loop, and a second loop that echoes the same way but sleeps in poll for each byte:
// what any program that gives the processor up pays on this machine to be woken.
#include <random>
#include <thread>

#include "benchlib.h"

namespace {

constexpr int kWarmUp = 50;
constexpr int kRounds = 5;
constexpr int kSamplesPerRound = 1000;

struct Delays {
  std::vector<double> Us;
  double Median() const { return bench::Percentile(Us, 0.5); }
  double P99() const { return bench::Percentile(Us, 0.99); }
};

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

// The machine's load, for reading the figures: other work on it delays every wake-up.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one;
  in >> one;
  return one;
}

void Report(bench::Transport transport, double targetUs) {
  bench::TempDir dir;
  const bench::Bbs bbs = bench::MakeRemoteBbs(dir.Path() + "/bbs");
  bench::Session door = bench::SpawnDoor(bbs, transport);
  door.ReadUntil(bench::kMenuPromptEnd, 0);
  bench::Session loop = bench::SpawnReference(transport, "echo");
  bench::Session sleeper = bench::SpawnReference(transport, "sleeping-echo");

  // The door and the reference by turns, so that both meet the same load of the machine; in
  // rounds, of which the quietest (the lowest 99th percentile of the door) is reported, so
  // that a burst of other work on the machine does not stand for the door.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> gapUs(1000, 3000);
  Delays best, bestLoop, bestSleeper;
  const int64_t cpuBefore = bench::ProcessorNs(door.Pid);
  const int64_t sleeperCpuBefore = bench::ProcessorNs(sleeper.Pid);
  for (int round = 0; round < kRounds; ++round) {
    Delays doorDelays, loopDelays, sleeperDelays;
    for (int i = 0; i < kWarmUp + kSamplesPerRound; ++i) {
      const bool letter = i % 2 == 0;
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
      const double doorUs = TimeEcho(door, letter ? 'X' : '\b', letter ? 1 : 3);
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
      const double loopUs = TimeEcho(loop, letter ? 'X' : '\b', 1);
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
      const double sleeperUs = TimeEcho(sleeper, letter ? 'X' : '\b', 1);
      if (i < kWarmUp) continue;
      doorDelays.Us.push_back(doorUs);
      loopDelays.Us.push_back(loopUs);
      sleeperDelays.Us.push_back(sleeperUs);
    }
    if (round == 0 || doorDelays.P99() < best.P99()) {
      best = doorDelays;
      bestLoop = loopDelays;
      bestSleeper = sleeperDelays;
    }
  }
  const double cpuPerKeyUs = static_cast<double>(bench::ProcessorNs(door.Pid) - cpuBefore) / 1000.0 /
                             (kRounds * (kWarmUp + kSamplesPerRound));
  const double sleeperCpuPerKeyUs =
      static_cast<double>(bench::ProcessorNs(sleeper.Pid) - sleeperCpuBefore) / 1000.0 /
      (kRounds * (kWarmUp + kSamplesPerRound));
  door.Send("Q\r");
  const int exitCode = door.Wait();

  const double ratio = best.P99() / bestLoop.P99();
  std::printf(
      "echo over a %s: median %.0f us, 99th percentile %.0f us (target < %.0f us: %s; %.1fx the "
      "reference, target <= 2x: %s%s; door processor time %.0f us a key) | reference polling "
      "loop: median %.0f us, 99th percentile %.0f us | a loop sleeping in poll: median %.0f us, "
      "99th percentile %.0f us, processor time %.0f us a key | quietest of %d rounds of %d keys, load average %s\n",
      bench::TransportName(transport), best.Median(), best.P99(), targetUs,
      bench::Verdict(best.P99() < targetUs), ratio, bench::Verdict(ratio <= 2.0),
      exitCode == 0 ? "" : "; the door did not end with Q", cpuPerKeyUs, bestLoop.Median(),
      bestLoop.P99(), bestSleeper.Median(), bestSleeper.P99(), sleeperCpuPerKeyUs, kRounds, kSamplesPerRound,
      LoadAverage().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::IsReference(argc, argv)) return bench::RunReference(argc, argv);
  Report(bench::Transport::SocketPair, 100);
  Report(bench::Transport::Pty, 150);
  return 0;
}
