// The time to put a whole screen before the caller, over a socketpair: from the caller's Enter
// after a command the menu does not know to the last byte of the redrawn main menu, and from the
// Enter of a Video Poker bet to the last byte of the five dealt cards.
//
// A deal is paced on purpose: before each card the door waits 9 timer ticks, about half a
// second. The deal is measured twice. Once with the pauses taken out: the door runs on a clock
// that moves only when the door sleeps (this program, started with "--door-on-fake-clock"), so
// every pause ends at once and what remains is the cost of putting the deal on the line. Once as
// the caller meets it, on the system clock: each card timed from the timer tick that ends its
// pause (the door's tick count, reckoned here from the same system clock the door reads) to the
// card's last byte, which shows how late after its tick a card comes. The reference answers
// each byte with the same bytes in one write: the redraw, or the whole deal without its pauses.
#include <time.h>

#include <random>
#include <thread>

#include "benchlib.h"
#include "door/door.h"
#include "frame/main.h"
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
// The door's tick count changes only at whole hundredths of a second.
constexpr int64_t kHundredthNs = 10'000'000;

constexpr std::string_view kBetPromptEnd = "]uit : \x1b[0;1;37m";
constexpr std::string_view kTogglePromptEnd = "]raw : \x1b[0;1;37m";
constexpr std::string_view kGameOverEnd = "To Continue\x1b[0m ";

int64_t RealtimeNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The BIOS tick count the door sees at the instant `ns` (system clock, nanoseconds since 1970):
// the local time of day in hundredths, at 1193182 / 65536 ticks a second.
int64_t TicksAt(int64_t ns) {
  const time_t second = static_cast<time_t>(ns / 1'000'000'000);
  tm local{};
  ::localtime_r(&second, &local);
  const int64_t hundredths = (ns % 1'000'000'000) / kHundredthNs;
  const int64_t ms =
      ((local.tm_hour * 60 + local.tm_min) * 60 + std::min(local.tm_sec, 59)) * 1000LL +
      hundredths * 10;
  return ms * 1193182 / 65536 / 1000;
}

// The last instant at or before `ns` at which the door's tick count changed.
int64_t LastTickChange(int64_t ns) {
  int64_t at = ns - ns % kHundredthNs;
  while (TicksAt(at - kHundredthNs) == TicksAt(at)) at -= kHundredthNs;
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

struct Sample {
  std::vector<double> Us;
  double Median() const { return bench::Percentile(Us, 0.5); }
  double P99() const { return bench::Percentile(Us, 0.99); }
};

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

  // One redraw, to learn its bytes: the reference sends the same.
  Type(door, 'X');
  size_t from = door.Received.size();
  door.Send("\r");
  const size_t end = door.ReadUntil(bench::kMenuPromptEnd, from);
  const std::string screen = door.Received.substr(from, end - from);
  const std::string screenFile = dir.Path() + "/redraw.bin";
  bbs::WriteFile(screenFile, screen);
  bench::Session loop = bench::SpawnReference(bench::Transport::SocketPair, "reply", screenFile);
  // The reference answers the X as well: read it away.
  loop.Send("X");
  loop.ReadCount(0, screen.size());

  std::mt19937 random(11);
  std::uniform_int_distribution<int> gapUs(1000, 3000);
  Sample best, bestLoop;
  int64_t cpuNs = 0;
  int redraws = 0;
  for (int round = 0; round < kRounds; ++round) {
    Sample doorTimes, loopTimes;
    for (int i = 0; i < kWarmUp + kRedrawsPerRound; ++i) {
      Type(door, 'X');
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
      from = door.Received.size();
      const int64_t cpuBefore = bench::ProcessorNs(door.Pid);
      const bench::Clock::time_point sent = bench::Clock::now();
      door.Send("\r");
      door.ReadUntil(bench::kMenuPromptEnd, from);
      const double doorUs = bench::MicrosecondsBetween(sent, bench::Clock::now());
      cpuNs += bench::ProcessorNs(door.Pid) - cpuBefore;
      ++redraws;
      if (door.Received.size() - from != screen.size()) bench::Fail("a redraw of another size");
      std::this_thread::sleep_for(std::chrono::microseconds(gapUs(random)));
      const double loopUs = TimeReply(loop, screen.size());
      // The caller's side keeps only the latest screen.
      door.Received.clear();
      loop.Received.clear();
      if (i < kWarmUp) continue;
      doorTimes.Us.push_back(doorUs);
      loopTimes.Us.push_back(loopUs);
    }
    if (round == 0 || doorTimes.P99() < best.P99()) {
      best = doorTimes;
      bestLoop = loopTimes;
    }
  }
  door.Send("Q\r");
  const int exitCode = door.Wait();

  std::printf(
      "main-menu redraw over a socketpair (%zu bytes, Enter to the prompt's last byte): median "
      "%.0f us, 99th percentile %.0f us (median %.1fx the reference's; door processor time "
      "%.0f us a redraw%s) | reference polling loop, the same bytes in one write: median %.0f us, "
      "99th "
      "percentile %.0f us | quietest of %d rounds of %d redraws\n",
      screen.size(), best.Median(), best.P99(), best.Median() / bestLoop.Median(),
      static_cast<double>(cpuNs) / 1000.0 / redraws,
      exitCode == 0 ? "" : "; the door did not end with Q", bestLoop.Median(), bestLoop.P99(),
      kRounds, kRedrawsPerRound);
  std::fflush(stdout);
}

// One deal, cut into its bursts: the shuffle, then a card after each pause.
struct Deal {
  std::string Bytes;           // from the Enter's answer to the toggle prompt
  double ElapsedUs = 0;        // from the Enter to the last byte
  std::vector<double> CardUs;  // each card: from its tick to its last byte
  int Bursts = 0;
  double ProcessorUs = 0;  // the door's, from the Enter to the toggle prompt
};

Deal TimeDeal(bench::Session& door) {
  Type(door, 'F');  // funsies: a deal without a wager
  const size_t from = door.Received.size();
  const int64_t cpuBefore = bench::ProcessorNs(door.Pid);
  const int64_t sent = RealtimeNs();
  door.Send("\r");
  const std::vector<Arrival> arrivals = ReadTimedUntil(door, kTogglePromptEnd, from);
  Deal deal;
  deal.ProcessorUs = static_cast<double>(bench::ProcessorNs(door.Pid) - cpuBefore) / 1000.0;
  deal.Bytes = door.Received.substr(from);
  // Bursts: runs of reads less than kBurstGapNs apart.
  int64_t burstFirst = arrivals.front().Ns;
  int64_t burstLast = arrivals.front().Ns;
  auto closeBurst = [&](bool first) {
    if (!first) {
      deal.CardUs.push_back(static_cast<double>(burstLast - LastTickChange(burstFirst)) / 1000.0);
    }
    ++deal.Bursts;
  };
  bool first = true;
  for (size_t i = 1; i < arrivals.size(); ++i) {
    if (arrivals[i].Ns - burstLast > kBurstGapNs) {
      closeBurst(first);
      first = false;
      burstFirst = arrivals[i].Ns;
    }
    burstLast = arrivals[i].Ns;
  }
  closeBurst(first);
  deal.ElapsedUs = static_cast<double>(arrivals.back().Ns - sent) / 1000.0;

  // Keep all cards, see the hand, and come back to the bet prompt.
  Type(door, 'D');
  size_t at = door.Received.size();
  door.Send("\r");
  door.ReadUntil(kGameOverEnd, at);
  at = door.Received.size();
  door.Send(" ");
  door.ReadUntil(kBetPromptEnd, at);
  door.Received.clear();
  return deal;
}

// The deals of one door, and the bytes of the last.
struct Deals {
  Sample Cards;    // each card, from its tick to its last byte
  Sample Elapsed;  // Enter to the last byte
  Sample ProcessorUs;
  size_t Bytes = 0;
  int Bursts = 0;
  bool SameShape = true;
  std::string LastDeal;
  int ExitCode = -1;
};

Deals PlayDeals(bench::Session door, int count) {
  door.ReadUntil(bench::kMenuPromptEnd, 0);
  Type(door, 'V');
  const size_t from = door.Received.size();
  door.Send("\r");
  door.ReadUntil(kBetPromptEnd, from);
  door.Received.clear();

  Deals deals;
  for (int i = 0; i < count; ++i) {
    const Deal deal = TimeDeal(door);
    deals.ProcessorUs.Us.push_back(deal.ProcessorUs);
    deals.Elapsed.Us.push_back(deal.ElapsedUs);
    deals.Cards.Us.insert(deals.Cards.Us.end(), deal.CardUs.begin(), deal.CardUs.end());
    deals.Bytes = std::max(deals.Bytes, deal.Bytes.size());
    if (i > 0 && deal.Bursts != deals.Bursts) deals.SameShape = false;
    deals.Bursts = deal.Bursts;
    deals.LastDeal = deal.Bytes;
  }
  door.Send("Q\r");
  door.ReadUntil(bench::kMenuPromptEnd, 0);
  door.Send("Q\r");
  deals.ExitCode = door.Wait();
  return deals;
}

// The reference: `bytes` in one write after each Enter.
Sample TimeReference(const bench::TempDir& dir, const std::string& bytes) {
  const std::string file = dir.Path() + "/deal.bin";
  bbs::WriteFile(file, bytes);
  bench::Session loop = bench::SpawnReference(bench::Transport::SocketPair, "reply", file);
  Sample times;
  for (int i = 0; i < kWarmUp + kRedrawsPerRound; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double us = TimeReply(loop, bytes.size());
    loop.Received.clear();
    if (i >= kWarmUp) times.Us.push_back(us);
  }
  return times;
}

void ReportDeals(const bench::TempDir& dir) {
  const bench::Bbs fakeBbs = bench::MakeRemoteBbs(dir.Path() + "/poker-fake");
  const Deals fast =
      PlayDeals(bench::Spawn({bench::SelfPath(), "--door-on-fake-clock", fakeBbs.Config},
                             fakeBbs.DoorDir, bench::Transport::SocketPair),
                kDealsOnFakeClock);
  const Sample fastLoop = TimeReference(dir, fast.LastDeal);
  std::printf(
      "Video Poker deal over a socketpair, its pauses skipped (%zu bytes at most, Enter to the "
      "toggle prompt's last byte, the door on a clock that moves only when it sleeps): median "
      "%.0f us, 99th percentile %.0f us (median %.1fx the reference's; door processor time "
      "%.0f us a deal%s%s) | reference polling loop, the whole deal in one write: median %.0f us, "
      "99th "
      "percentile %.0f us | %d deals\n",
      fast.Bytes, fast.Elapsed.Median(), fast.Elapsed.P99(),
      fast.Elapsed.Median() / fastLoop.Median(), fast.ProcessorUs.Median(),
      fast.SameShape ? "" : "; the deals came in differing bursts",
      fast.ExitCode == 0 ? "" : "; the door did not end with Q", fastLoop.Median(), fastLoop.P99(),
      kDealsOnFakeClock);
  std::fflush(stdout);

  const bench::Bbs bbs = bench::MakeRemoteBbs(dir.Path() + "/poker");
  const Deals paced =
      PlayDeals(bench::SpawnDoor(bbs, bench::Transport::SocketPair), kDealsOnSystemClock);
  const Sample loop = TimeReference(dir, paced.LastDeal);
  std::printf(
      "Video Poker deal over a socketpair as the caller meets it (%d bursts: the shuffle, then "
      "a card after each 9-tick pause): a card's last byte after the tick that ends its pause: "
      "median %.0f us, 99th percentile %.0f us; the whole deal %.3f s median (5 x 9 ticks = "
      "2.471 s, the first tick of each pause a part tick)%s%s | reference polling loop, the "
      "whole deal in one write: median %.0f us, 99th percentile %.0f us | %d deals\n",
      paced.Bursts, paced.Cards.Median(), paced.Cards.P99(), paced.Elapsed.Median() / 1e6,
      paced.SameShape ? "" : "; the deals came in differing bursts",
      paced.ExitCode == 0 ? "" : "; the door did not end with Q", loop.Median(), loop.P99(),
      kDealsOnSystemClock);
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
  if (bench::IsReference(argc, argv)) return bench::RunReference(argc, argv);
  if (argc > 2 && std::string_view(argv[1]) == "--door-on-fake-clock") {
    return RunDoorOnFakeClock(argv[2]);
  }
  bench::TempDir dir;
  ReportRedraw(dir);
  ReportDeals(dir);
  return 0;
}
