// Processor time of doors waiting for their callers at the main menu prompt: one door over
// 10 seconds, and 200 doors at once. The reference is the sleeping C loop at its prompt, measured
// the same way (it sleeps until a key comes, so it takes next to nothing); beside it the same
// loop made to poll its line without ever sleeping: what a door that never gives up the
// processor would take. Each process's processor time is read at its own start and end of the
// window, and divided by its own interval between the two readings.
#include "benchlib.h"

namespace {

constexpr int kMeasureSeconds = 10;
constexpr int kWakeUpSeconds = 20;
constexpr int kWakeUpGoal = 3;
constexpr int kSpinMs = 1000;
constexpr int kManyDoors = 200;

// Keeps reading every session's line for `ms` milliseconds (nothing should come).
void DrainFor(std::vector<bench::Session>& sessions, int ms) {
  const bench::Clock::time_point end = bench::Clock::now() + std::chrono::milliseconds(ms);
  std::vector<pollfd> fds;
  for (const bench::Session& s : sessions) fds.push_back(pollfd{s.Fd, POLLIN, 0});
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - bench::Clock::now()).count();
    if (left <= 0) return;
    if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) continue;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents & POLLIN) {
        if (!sessions[i].Drain(0)) fds[i].fd = -1;
      } else if (fds[i].revents & (POLLHUP | POLLERR)) {
        fds[i].fd = -1;
      }
    }
  }
}

// Processor time of the sessions over `ms`, as nanoseconds per 10 seconds: the sum of each
// process's rate over its own interval (reading 200 processes one after another takes a while).
double MeasurePer10s(std::vector<bench::Session>& sessions, int ms) {
  struct Reading {
    int64_t Ns;
    bench::Clock::time_point At;
  };
  std::vector<Reading> before;
  for (const bench::Session& s : sessions) {
    before.push_back(Reading{bench::ProcessorNs(s.Pid), bench::Clock::now()});
  }
  DrainFor(sessions, ms);
  double nsPerSecond = 0;
  for (size_t i = 0; i < sessions.size(); ++i) {
    const int64_t ns = bench::ProcessorNs(sessions[i].Pid);
    const double seconds =
        std::chrono::duration<double>(bench::Clock::now() - before[i].At).count();
    nsPerSecond += static_cast<double>(ns - before[i].Ns) / seconds;
  }
  return nsPerSecond * 10.0;
}

// Processor time per 10 s as a share of one core, in percent.
double PercentOfCore(double nsPer10s) {
  return nsPer10s / 1e10 * 100.0;
}

// Starts `count` doors, each with its own BBS, and reads each up to its menu prompt.
std::vector<bench::Session> StartDoors(const bench::TempDir& dir, int count) {
  std::vector<bench::Session> doors;
  for (int i = 0; i < count; ++i) {
    const bench::Bbs bbs = bench::MakeRemoteBbs(dir.Path() + "/node" + std::to_string(i + 1));
    doors.push_back(bench::SpawnDoor(bbs, bench::Transport::SocketPair));
  }
  // All of them come up together; read all lines until every prompt has come.
  const bench::Clock::time_point deadline = bench::Clock::now() + std::chrono::seconds(60);
  for (;;) {
    size_t ready = 0;
    for (bench::Session& s : doors) {
      if (s.Received.find(bench::kMenuPromptEnd) != std::string::npos) ++ready;
    }
    if (ready == doors.size()) break;
    if (bench::Clock::now() > deadline) bench::Fail("the doors did not all reach the menu");
    DrainFor(doors, 20);
  }
  return doors;
}

// Every door still answers Q with exit code 0.
int QuitAll(std::vector<bench::Session>& doors) {
  for (bench::Session& s : doors) s.Send("Q\r");
  int answered = 0;
  for (bench::Session& s : doors) {
    if (s.Wait() == 0) ++answered;
  }
  return answered;
}

// Starts `count` loops and reads each up to its prompt.
std::vector<bench::Session> StartLoops(int count, const char* mode) {
  std::vector<bench::Session> loops;
  for (int i = 0; i < count; ++i) {
    loops.push_back(bench::SpawnLoop(bench::Transport::SocketPair, {mode}));
  }
  for (bench::Session& s : loops) s.ReadUntil(bench::kLoopPrompt, 0);
  return loops;
}

}  // namespace

int main() {
  bench::TempDir dir;
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);

  {
    std::vector<bench::Session> doors = StartDoors(dir, 1);
    DrainFor(doors, 1000);  // settled at the prompt
    const double door = MeasurePer10s(doors, kMeasureSeconds * 1000);
    const int answered = QuitAll(doors);
    std::vector<bench::Session> loops = StartLoops(1, "echo");
    DrainFor(loops, 1000);
    const double loop = MeasurePer10s(loops, kMeasureSeconds * 1000);
    loops.clear();
    std::vector<bench::Session> spinners = StartLoops(1, "spin");
    const double spinner = MeasurePer10s(spinners, kSpinMs);
    spinners.clear();
    const double percent = PercentOfCore(door);
    char doorText[64], loopText[64];
    std::snprintf(doorText, sizeof doorText, "%.4f %% of a core", percent);
    std::snprintf(loopText, sizeof loopText, "%.4f %% of a core", PercentOfCore(loop));
    bench::Goal("one door waiting at the menu prompt", doorText, loopText, percent, 0.05,
                "one window of 10 s", "%");
    std::printf(
        "idle, one door at the menu prompt: door %.2f ms processor time per 10 s = %.4f%% of one "
        "core (goal < 0.05%%: %s%s) | sleeping loop at its prompt %.2f ms per 10 s = %.4f%% | a "
        "loop that never sleeps: %.1f%%\n",
        door / 1e6, percent, bench::Verdict(percent < 0.05),
        answered == 1 ? "" : ", the door did not answer Q", loop / 1e6, PercentOfCore(loop),
        PercentOfCore(spinner));
    std::fflush(stdout);
  }

  {
    // The door and the loop at their prompts together, their wake-ups counted over the same
    // window.
    std::vector<bench::Session> both = StartDoors(dir, 1);
    both.push_back(bench::SpawnLoop(bench::Transport::SocketPair));
    both.back().ReadUntil(bench::kLoopPrompt, 0);
    DrainFor(both, 1000);
    const int64_t doorBefore = bench::Sleeps(both[0].Pid);
    const int64_t loopBefore = bench::Sleeps(both[1].Pid);
    DrainFor(both, kWakeUpSeconds * 1000);
    const int64_t doorWakeUps = bench::Sleeps(both[0].Pid) - doorBefore;
    const int64_t loopWakeUps = bench::Sleeps(both[1].Pid) - loopBefore;
    both[0].Send("Q\r");
    const bool answered = both[0].Wait() == 0;
    bench::Goal("wake-ups in 20 s waiting at the menu prompt", std::to_string(doorWakeUps),
                std::to_string(loopWakeUps), static_cast<double>(doorWakeUps), kWakeUpGoal,
                "one window of 20 s", "");
    std::printf(
        "wake-ups waiting at the menu prompt for %d s: door %lld (goal <= %d: %s%s) | sleeping "
        "loop %lld\n",
        kWakeUpSeconds, static_cast<long long>(doorWakeUps), kWakeUpGoal,
        bench::Verdict(doorWakeUps <= kWakeUpGoal), answered ? "" : ", the door did not answer Q",
        static_cast<long long>(loopWakeUps));
    std::fflush(stdout);
  }

  {
    std::vector<bench::Session> doors = StartDoors(dir, kManyDoors);
    DrainFor(doors, 2000);
    const double many = MeasurePer10s(doors, kMeasureSeconds * 1000);
    const int answered = QuitAll(doors);
    std::vector<bench::Session> loops = StartLoops(kManyDoors, "echo");
    DrainFor(loops, 2000);
    const double loop = MeasurePer10s(loops, kMeasureSeconds * 1000);
    loops.clear();
    std::vector<bench::Session> spinners = StartLoops(kManyDoors, "spin");
    const double spinning = MeasurePer10s(spinners, kSpinMs);
    spinners.clear();
    const double percent = PercentOfCore(many);
    char doorText[64], loopText[64];
    std::snprintf(doorText, sizeof doorText, "%.2f %% of a core", percent);
    std::snprintf(loopText, sizeof loopText, "%.3f %% of a core", PercentOfCore(loop));
    bench::Goal("200 doors waiting at once", doorText, loopText, percent, 5.0, "one window of 10 s",
                "%");
    std::printf(
        "idle, %d doors at the menu prompt together: doors %.1f ms processor time per 10 s = "
        "%.2f%% of one core (goal < 5%%: %s; %d of %d answered Q) | %d sleeping loops: %.1f ms "
        "per 10 s = %.3f%% | %d loops that never sleep: %.0f%% (the machine has %ld cores)\n",
        kManyDoors, many / 1e6, percent, bench::Verdict(percent < 5.0), answered, kManyDoors,
        kManyDoors, loop / 1e6, PercentOfCore(loop), kManyDoors, PercentOfCore(spinning), cores);
  }
  return 0;
}
