// Processor time of doors waiting for their callers at the main menu prompt: one door over
// 10 seconds, and 200 doors at once. The reference is the plain loop that polls its line
// without ever sleeping: what a door that never gives up the processor would take.
#include "benchlib.h"

namespace {

constexpr int kMeasureSeconds = 10;
constexpr int kReferenceMs = 1000;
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

int64_t TotalProcessorNs(const std::vector<bench::Session>& sessions) {
  int64_t total = 0;
  for (const bench::Session& s : sessions) total += bench::ProcessorNs(s.Pid);
  return total;
}

// Processor time of the sessions over `ms`, as nanoseconds per 10 seconds.
double MeasurePer10s(std::vector<bench::Session>& sessions, int ms) {
  const int64_t before = TotalProcessorNs(sessions);
  const bench::Clock::time_point start = bench::Clock::now();
  DrainFor(sessions, ms);
  const int64_t after = TotalProcessorNs(sessions);
  const double seconds =
      std::chrono::duration<double>(bench::Clock::now() - start).count();
  return static_cast<double>(after - before) / seconds * 10.0;
}

// Processor time per 10 s as a share of one core, in percent.
double PercentOfCore(double nsPer10s) { return nsPer10s / 1e10 * 100.0; }

// Starts `count` doors, each with its own BBS, and reads each up to its menu prompt.
std::vector<bench::Session> StartDoors(const bench::TempDir& dir, int count) {
  std::vector<bench::Session> doors;
  for (int i = 0; i < count; ++i) {
    const bench::Bbs bbs =
        bench::MakeRemoteBbs(dir.Path() + "/node" + std::to_string(i + 1));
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

std::vector<bench::Session> StartReferences(int count) {
  std::vector<bench::Session> loops;
  for (int i = 0; i < count; ++i) {
    loops.push_back(bench::SpawnReference(bench::Transport::SocketPair, "echo"));
  }
  // Let them all get going before measuring.
  DrainFor(loops, 200);
  return loops;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::IsReference(argc, argv)) return bench::RunReference(argc, argv);
  bench::TempDir dir;

  {
    std::vector<bench::Session> doors = StartDoors(dir, 1);
    DrainFor(doors, 1000);  // settled at the prompt
    const double door = MeasurePer10s(doors, kMeasureSeconds * 1000);
    const int answered = QuitAll(doors);
    std::vector<bench::Session> loops = StartReferences(1);
    const double loop = MeasurePer10s(loops, kReferenceMs);
    const double percent = PercentOfCore(door);
    std::printf(
        "idle, one door at the menu prompt: %.2f ms processor time per 10 s = %.4f%% of one core "
        "(target < 0.05%%: %s%s) | reference polling loop: %.0f ms per 10 s = %.1f%%\n",
        door / 1e6, percent, bench::Verdict(percent < 0.05),
        answered == 1 ? "" : ", the door did not answer Q", loop / 1e6, PercentOfCore(loop));
    std::fflush(stdout);
  }

  {
    std::vector<bench::Session> doors = StartDoors(dir, kManyDoors);
    DrainFor(doors, 2000);
    const double many = MeasurePer10s(doors, kMeasureSeconds * 1000);
    const int answered = QuitAll(doors);
    std::vector<bench::Session> loops = StartReferences(kManyDoors);
    const double loop = MeasurePer10s(loops, kReferenceMs);
    loops.clear();
    const double percent = PercentOfCore(many);
    std::printf(
        "idle, %d doors at the menu prompt together: %.1f ms processor time per 10 s = %.2f%% of "
        "one core (target < 5%%: %s; %d of %d answered Q) | reference, %d polling loops: %.1f%% "
        "(all %ld cores)\n",
        kManyDoors, many / 1e6, percent, bench::Verdict(percent < 5.0), answered, kManyDoors,
        kManyDoors, PercentOfCore(loop), ::sysconf(_SC_NPROCESSORS_ONLN));
  }
  return 0;
}
