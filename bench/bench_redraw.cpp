// The time to put a whole screen before the caller, over a socketpair: from the caller's Enter
// after a command the menu does not know to the last byte of the redrawn main menu, and from the
// Enter of a Video Poker bet to the last byte of the five dealt cards. Each beside the sleeping C
// loop answering Enter with the same bytes, timed in exactly the same way, by turns.
//
// A deal is paced on purpose: before each card the door waits 9 timer ticks, about half a
// second. The deal is measured twice. Once with the pauses taken out: the door's code runs
// inside this benchmark (this program, started with "--door-on-fake-clock"), not the built
// program, on a clock that moves only when the door sleeps, so every pause ends at once and what
// remains is the cost of putting the deal on the line; the loop answers with the whole deal in
// one write. Once as the caller meets it, with the built program on the system clock: each card
// timed from the timer tick that ends its pause (the door's tick count, reckoned here from the
// same system clock the door reads) to the card's last byte, which shows how late after its tick
// a card comes; the loop writes the same bursts, each at the very millisecond its tick count
// moves.
#include <time.h>

#include <random>
#include <thread>

#include "benchlib.h"
#include "door/door.h"
#include "keepwell.h"
#include "pc/host.h"
#include "pc/line.h"
#include "pc/serial.h"

namespace {

constexpr int kWarmUp = 50;
constexpr int kRounds = 5;
constexpr int kRedrawsPerRound = 400;
constexpr int kDealsOnSystemClock = 8;
constexpr int kDealsOnFakeClock = 400;
// Bytes that come more than this apart belong to two bursts: a card and the next after its pause.
constexpr int64_t kBurstGapNs = 100'000'000;
// The door's tick count changes only at whole milliseconds.
constexpr int64_t kMillisecondNs = 1'000'000;

constexpr std::string_view kBetPromptEnd = "]uit : \x1b[0;1;37m";
constexpr std::string_view kTogglePromptEnd = "]raw : \x1b[0;1;37m";
constexpr std::string_view kGameOverEnd = "To Continue\x1b[0m ";

int64_t RealtimeNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The BIOS tick count the door sees at the instant `ns` (system clock, nanoseconds since 1970):
// the local time of day in milliseconds, at 1193182 / 65536 ticks a second.
int64_t TicksAt(int64_t ns) {
  const time_t second = static_cast<time_t>(ns / 1'000'000'000);
  tm local{};
  ::localtime_r(&second, &local);
  const int64_t ms =
      ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000LL +
      (ns % 1'000'000'000) / kMillisecondNs;
  return ms * 1193182 / 65536 / 1000;
}

// The last instant at or before `ns` at which the door's tick count changed.
int64_t LastTickChange(int64_t ns) {
  int64_t at = ns - ns % kMillisecondNs;
  while (TicksAt(at - kMillisecondNs) == TicksAt(at)) at -= kMillisecondNs;
  return at;
}

// One read from the line: where its bytes begin in Received, and when it came.
struct Arrival {
  size_t Offset = 0;
  int64_t Ns = 0;
};

// Reads until `marker` has come after `from`, noting the time of every read.
std::vector<Arrival> ReadTimedUntil(bench::Session& session, std::string_view marker, size_t from) {
  std::vector<Arrival> arrivals;
  const bench::Clock::time_point deadline = bench::Clock::now() + std::chrono::seconds(10);
  while (session.Received.find(marker, from) == std::string::npos) {
    if (bench::Clock::now() > deadline) bench::Fail("the deal did not end at its prompt");
    pollfd in{session.Fd, POLLIN, 0};
    if (::poll(&in, 1, 1000) <= 0) continue;
    char buffer[65536];
    const ssize_t n = ::read(session.Fd, buffer, sizeof buffer);
    const int64_t now = RealtimeNs();
    if (n <= 0) bench::Fail("the line ended during a deal");
    arrivals.push_back(Arrival{session.Received.size(), now});
    session.Received.append(buffer, static_cast<size_t>(n));
  }
  return arrivals;
}

// Sends one key and reads its echo.
void Type(bench::Session& session, char key) {
  const size_t from = session.Received.size();
  session.Send(std::string_view(&key, 1));
  session.ReadUntil(std::string_view(&key, 1), from);
}

// The time from sending Enter to the reading of the last byte of `count` bytes of answer.
double TimeReply(bench::Session& session, size_t count) {
  const size_t from = session.Received.size();
  const bench::Clock::time_point sent = bench::Clock::now();
  session.Send("\r");
  session.ReadCount(from, count);
  return bench::MicrosecondsBetween(sent, bench::Clock::now());
}

void ReportRedraw(const bench::TempDir& dir) {
  const bench::Bbs bbs = bench::MakeRemoteBbs(dir.Path() + "/redraw");
  bench::Session door = bench::SpawnDoor(bbs, bench::Transport::SocketPair);
  door.ReadUntil(bench::kMenuPromptEnd, 0);

  // One redraw, to learn its bytes: the loop answers with the same.
  Type(door, 'X');
  size_t from = door.Received.size();
  door.Send("\r");
  const size_t end = door.ReadUntil(bench::kMenuPromptEnd, from);
  const std::string screen = door.Received.substr(from, end - from);
  const std::string screenFile = dir.Path() + "/redraw.bin";
  bbs::WriteFile(screenFile, screen);
  bench::Session loop = bench::SpawnLoop(bench::Transport::SocketPair, {"reply", screenFile});
  loop.ReadUntil(bench::kLoopPrompt, 0);
  loop.Received.clear();
  // Both on one processor, this program on another (benchlib.h: Place).
  bench::Place(door);
  bench::Place(loop);

  std::mt19937 random(11);
  std::uniform_int_distribution<int> gapUs(1000, 3000);
  bench::Rounds doorUs, loopUs;
  int64_t doorCpuNs = 0, loopCpuNs = 0;
  for (int round = 0; round < kRounds; ++round) {
    doorUs.StartRound();
    loopUs.StartRound();
    for (int i = 0; i < kWarmUp + kRedrawsPerRound; ++i) {
      // The door is given a command it does not know; the loop needs none.
      Type(door, 'X');
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
      int64_t cpu = bench::ProcessorNs(door.Pid);
      const double doorTime = TimeReply(door, screen.size());
      doorCpuNs += bench::ProcessorNs(door.Pid) - cpu;
      if (door.Received.substr(door.Received.size() - screen.size()) != screen) {
        bench::Fail("a redraw of other bytes");
      }
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
      cpu = bench::ProcessorNs(loop.Pid);
      const double loopTime = TimeReply(loop, screen.size());
      loopCpuNs += bench::ProcessorNs(loop.Pid) - cpu;
      // The caller's side keeps only the latest screen.
      door.Received.clear();
      loop.Received.clear();
      if (i < kWarmUp) continue;
      doorUs.Add(doorTime);
      loopUs.Add(loopTime);
    }
  }
  door.Send("Q\r");
  const int exitCode = door.Wait();
  const double redraws = kRounds * (kWarmUp + kRedrawsPerRound);

  std::printf(
      "main-menu redraw over a socketpair (%zu bytes, Enter to the last byte): door median "
      "%.0f us, 99th percentile %.0f us | sleeping loop, the same bytes in one write: median "
      "%.0f us, 99th percentile %.0f us | median %s, 99th percentile %s | processor time a "
      "redraw: door %.0f us, loop %.0f us | spread of the %d rounds: door medians %s us, 99th "
      "percentiles %s us; loop medians %s us, 99th percentiles %s us | %d redraws each counted, "
      "after %d of warm-up a round%s\n",
      screen.size(), doorUs.Median(), doorUs.P99(), loopUs.Median(), loopUs.P99(),
      bench::Ratio(doorUs.Median(), loopUs.Median()).c_str(),
      bench::Ratio(doorUs.P99(), loopUs.P99()).c_str(),
      static_cast<double>(doorCpuNs) / 1000.0 / redraws,
      static_cast<double>(loopCpuNs) / 1000.0 / redraws, kRounds, doorUs.MedianSpread().c_str(),
      doorUs.P99Spread().c_str(), loopUs.MedianSpread().c_str(), loopUs.P99Spread().c_str(),
      kRounds * kRedrawsPerRound, kWarmUp, exitCode == 0 ? "" : "; the door did not end with Q");
  std::fflush(stdout);
}

// One deal as it reached the caller, cut into its bursts: the shuffle, then a card after each
// pause.
struct Deal {
  std::string Bytes;                // from the Enter's answer to the toggle prompt
  double ElapsedUs = 0;             // from the Enter to the last byte
  std::vector<double> CardUs;       // each card: from its tick to its last byte
  std::vector<size_t> BurstStarts;  // where each burst begins in Bytes
};

// Sends Enter and reads the deal up to the toggle prompt, timing every read.
Deal ReadDeal(bench::Session& session) {
  const size_t from = session.Received.size();
  const int64_t sent = RealtimeNs();
  session.Send("\r");
  const std::vector<Arrival> arrivals = ReadTimedUntil(session, kTogglePromptEnd, from);
  Deal deal;
  deal.Bytes = session.Received.substr(from);
  // Bursts: runs of reads less than kBurstGapNs apart.
  int64_t burstFirst = arrivals.front().Ns;
  int64_t burstLast = arrivals.front().Ns;
  deal.BurstStarts.push_back(0);
  for (size_t i = 1; i < arrivals.size(); ++i) {
    if (arrivals[i].Ns - burstLast > kBurstGapNs) {
      if (deal.BurstStarts.size() > 1) {
        deal.CardUs.push_back(static_cast<double>(burstLast - LastTickChange(burstFirst)) / 1000.0);
      }
      deal.BurstStarts.push_back(arrivals[i].Offset - from);
      burstFirst = arrivals[i].Ns;
    }
    burstLast = arrivals[i].Ns;
  }
  if (deal.BurstStarts.size() > 1) {
    deal.CardUs.push_back(static_cast<double>(burstLast - LastTickChange(burstFirst)) / 1000.0);
  }
  deal.ElapsedUs = static_cast<double>(arrivals.back().Ns - sent) / 1000.0;
  return deal;
}

// The deals of one door or loop, and the bytes of the last.
struct Deals {
  bench::Rounds Cards;     // each card, from its tick to its last byte
  bench::Rounds Elapsed;   // Enter to the last byte
  double ProcessorUs = 0;  // a deal, from its Enter to its toggle prompt
  size_t Bytes = 0;
  size_t Bursts = 0;
  bool SameShape = true;
  Deal Last;
  int ExitCode = -1;

  void Add(const Deal& deal, bool first) {
    Elapsed.Add(deal.ElapsedUs);
    for (double us : deal.CardUs) Cards.Add(us);
    Bytes = std::max(Bytes, deal.Bytes.size());
    if (!first && deal.BurstStarts.size() != Bursts) SameShape = false;
    Bursts = deal.BurstStarts.size();
    Last = deal;
  }
};

Deals PlayDeals(bench::Session door, int count) {
  door.ReadUntil(bench::kMenuPromptEnd, 0);
  bench::Place(door);
  Type(door, 'V');
  const size_t from = door.Received.size();
  door.Send("\r");
  door.ReadUntil(kBetPromptEnd, from);
  door.Received.clear();

  Deals deals;
  int64_t cpuNs = 0;
  for (int i = 0; i < count; ++i) {
    Type(door, 'F');  // funsies: a deal without a wager
    const int64_t cpuBefore = bench::ProcessorNs(door.Pid);
    deals.Add(ReadDeal(door), i == 0);
    cpuNs += bench::ProcessorNs(door.Pid) - cpuBefore;
    // Keep all cards, see the hand, and come back to the bet prompt.
    Type(door, 'D');
    size_t at = door.Received.size();
    door.Send("\r");
    door.ReadUntil(kGameOverEnd, at);
    at = door.Received.size();
    door.Send(" ");
    door.ReadUntil(kBetPromptEnd, at);
    door.Received.clear();
  }
  deals.ProcessorUs = static_cast<double>(cpuNs) / 1000.0 / count;
  door.Send("Q\r");
  door.ReadUntil(bench::kMenuPromptEnd, 0);
  door.Send("Q\r");
  deals.ExitCode = door.Wait();
  return deals;
}

// The loop answering each Enter with `deal`'s bytes: in one write, or (`paced`) burst by burst,
// each after its pause as the door's are.
Deals LoopDeals(const bench::TempDir& dir, const Deal& deal, bool paced, int count) {
  std::vector<std::string> args = {"reply"};
  const size_t bursts = paced ? deal.BurstStarts.size() : 1;
  for (size_t b = 0; b < bursts; ++b) {
    const size_t start = deal.BurstStarts[b];
    const size_t end = b + 1 < bursts ? deal.BurstStarts[b + 1] : deal.Bytes.size();
    const std::string file = dir.Path() + "/burst" + std::to_string(b) + ".bin";
    bbs::WriteFile(file, deal.Bytes.substr(start, end - start));
    args.push_back(file);
  }
  bench::Session loop = bench::SpawnLoop(bench::Transport::SocketPair, args);
  loop.ReadUntil(bench::kLoopPrompt, 0);
  loop.Received.clear();
  bench::Place(loop);
  Deals deals;
  int64_t cpuNs = 0;
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int64_t cpuBefore = bench::ProcessorNs(loop.Pid);
    deals.Add(ReadDeal(loop), i == 0);
    cpuNs += bench::ProcessorNs(loop.Pid) - cpuBefore;
    loop.Received.clear();
  }
  deals.ProcessorUs = static_cast<double>(cpuNs) / 1000.0 / count;
  return deals;
}

void ReportDeals(const bench::TempDir& dir) {
  const bench::Bbs fakeBbs = bench::MakeRemoteBbs(dir.Path() + "/poker-fake");
  const Deals fast =
      PlayDeals(bench::Spawn({bench::SelfPath(), "--door-on-fake-clock", fakeBbs.Config},
                             fakeBbs.DoorDir, bench::Transport::SocketPair),
                kDealsOnFakeClock);
  const Deals fastLoop = LoopDeals(dir, fast.Last, false, kDealsOnFakeClock);
  std::printf(
      "Video Poker deal over a socketpair, its pauses skipped (%zu bytes at most, Enter to the "
      "toggle prompt's last byte; the door's code run inside this benchmark on a clock that "
      "moves only when the door sleeps, not the built program): door median %.0f us, 99th "
      "percentile %.0f us | sleeping loop, the whole deal in one write: median %.0f us, 99th "
      "percentile %.0f us | median %s | processor time a deal: door %.0f us, loop %.0f us | %d "
      "deals each%s%s\n",
      fast.Bytes, fast.Elapsed.Median(), fast.Elapsed.P99(), fastLoop.Elapsed.Median(),
      fastLoop.Elapsed.P99(),
      bench::Ratio(fast.Elapsed.Median(), fastLoop.Elapsed.Median()).c_str(), fast.ProcessorUs,
      fastLoop.ProcessorUs, kDealsOnFakeClock,
      fast.SameShape ? "" : "; the deals came in differing bursts",
      fast.ExitCode == 0 ? "" : "; the door did not end with Q");
  std::fflush(stdout);

  const bench::Bbs bbs = bench::MakeRemoteBbs(dir.Path() + "/poker");
  const Deals paced =
      PlayDeals(bench::SpawnDoor(bbs, bench::Transport::SocketPair), kDealsOnSystemClock);
  const Deals pacedLoop = LoopDeals(dir, paced.Last, true, kDealsOnSystemClock);
  std::printf(
      "Video Poker deal over a socketpair as the caller meets it, the built program (%zu bursts: "
      "the shuffle, then a card after each 9-tick pause): a card's last byte after the tick that "
      "ends its pause: door median %.2f ms, %s %.2f ms; the whole deal %.3f s median | sleeping "
      "loop writing the same bursts at the millisecond each tick count moves: median %.2f ms, "
      "%s %.2f ms; the whole deal %.3f s median | a card's median %s, %s %s | %d deals each "
      "(%zu cards)%s%s%s\n",
      paced.Bursts, paced.Cards.Median() / 1000.0, paced.Cards.P99Name().c_str(),
      paced.Cards.P99OrWorst() / 1000.0, paced.Elapsed.Median() / 1e6,
      pacedLoop.Cards.Median() / 1000.0, pacedLoop.Cards.P99Name().c_str(),
      pacedLoop.Cards.P99OrWorst() / 1000.0, pacedLoop.Elapsed.Median() / 1e6,
      bench::Ratio(paced.Cards.Median(), pacedLoop.Cards.Median()).c_str(),
      paced.Cards.P99Name().c_str(),
      bench::Ratio(paced.Cards.P99OrWorst(), pacedLoop.Cards.P99OrWorst()).c_str(),
      kDealsOnSystemClock, paced.Cards.Count(),
      paced.SameShape ? "" : "; the deals came in differing bursts",
      pacedLoop.Bursts == paced.Bursts ? "" : "; the loop's bursts differ",
      paced.ExitCode == 0 ? "" : "; the door did not end with Q");
  std::fflush(stdout);
}

// The door itself, on a clock that stands still except while the door sleeps: the pauses of
// a deal take no time.
int RunDoorOnFakeClock(const std::string& config) {
  pc::InstallHangUpSignals();
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  pc::FakeClock clock(pc::LocalDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                        local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                                        0});
  std::unique_ptr<pc::Platform> platform = pc::MakeHostPlatform();
  pc::Pc machine(clock, *platform);
  pc::InstallSerialPorts(machine, 0, 1);
  Door door(machine);
  return RunKeepwell(door, config);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string_view(argv[1]) == "--door-on-fake-clock") {
    return RunDoorOnFakeClock(argv[2]);
  }
  bench::TempDir dir;
  ReportRedraw(dir);
  ReportDeals(dir);
  return 0;
}
