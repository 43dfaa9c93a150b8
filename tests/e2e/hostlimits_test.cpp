// The stand-in host under abuse: callers who send and never read, connections that never log
// in, and callers who try the sysop's name. The host stays small, keeps a node for a caller
// who is ready, and keeps the sysop's account for the sysop.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "e2e/hostrig.h"
#include "e2e/tmux.h"

namespace {

using namespace std::chrono_literals;

using e2e::TempBbs;

constexpr int64_t kHostMemoryLimitKiB = 16 * 1024;
// Under the address and thread sanitizers every allocation costs more and freed memory is held
// back for a while, so the host's size says nothing there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryMeasured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kMemoryMeasured = false;
#else
constexpr bool kMemoryMeasured = true;
#endif
#else
constexpr bool kMemoryMeasured = true;
#endif
constexpr size_t kFloodBytes = 4 * 1024 * 1024;

// Brings a caller to one of the host's prompts.
struct FloodCase {
  const char* Prompt;
  std::vector<std::pair<std::string, std::string>> Steps;  // text to wait for, keys after it
};

TEST(Host, CallersWhoSendEnterAndNeverReadKeepTheHostSmallAndOthersServed) {
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  ASSERT_NE(host.Port(), 0) << host.Log();
  const std::vector<FloodCase> cases = {
      {"name", {{"What is your name? ", ""}}},
      {"ANSI", {{"What is your name? ", "Flood Ansi\r"}, {"Do you want ANSI colour?", ""}}},
      {"UTF-8",
       {{"What is your name? ", "Flood Utf\r"},
        {"Do you want ANSI colour?", "n"},
        {"Does your terminal want UTF-8?", ""}}},
      {"menu",
       {{"What is your name? ", "Flood Menu\r"},
        {"Do you want ANSI colour?", "y"},
        {"Does your terminal want UTF-8?", "y"},
        {"Command: ", ""}}},
  };
  std::vector<std::unique_ptr<e2e::Caller>> flooders;
  for (const FloodCase& flood : cases) {
    auto caller = std::make_unique<e2e::Caller>(host.Port(),
                                                "127.0.0." + std::to_string(flooders.size() + 2));
    for (const auto& [text, keys] : flood.Steps) {
      ASSERT_TRUE(caller->Expect(text)) << flood.Prompt << "\n" << caller->Unmatched();
      caller->Send(keys);
    }
    flooders.push_back(std::move(caller));
  }
  // 4 MB of Enter at each prompt, all at once; a host that keeps making screens for them
  // grows past the limit on the way, and the flood stops there.
  std::atomic<bool> tooBig = false;
  std::vector<std::thread> floods;
  std::vector<size_t> sent(cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    floods.emplace_back([&, i] {
      sent[i] = flooders[i]->Flood(std::string(64 * 1024, '\r'), kFloodBytes, 3s, [&] {
        if (kMemoryMeasured && host.PeakMemoryKiB() > kHostMemoryLimitKiB) tooBig = true;
        return !tooBig;
      });
    });
  }
  for (auto& flood : floods) flood.join();

  // Meanwhile another caller is served: the host's menu, the door and back.
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(e2e::LogIn(caller, "Patient Caller")) << caller.Unmatched() << host.Log();
  caller.Send("k");
  ASSERT_TRUE(caller.Expect("Command [?] = Help : ")) << caller.Unmatched();
  caller.Send("q\r");
  ASSERT_TRUE(caller.Expect("Time left today  : 60 minutes")) << caller.Unmatched();
  EXPECT_TRUE(caller.Expect("Command: ")) << caller.Unmatched();

  const int64_t peak = kMemoryMeasured ? host.PeakMemoryKiB() : 0;
  EXPECT_LE(peak, kHostMemoryLimitKiB)
      << "sent " << sent[0] << ", " << sent[1] << ", " << sent[2] << ", " << sent[3] << " bytes";
  EXPECT_FALSE(tooBig);
  const size_t mark = host.Log().size();
  for (auto& flooder : flooders) flooder->HangUp();
  for (int node = 1; node <= 4; ++node) {
    EXPECT_TRUE(host.WaitForLog("node " + std::to_string(node) + ": free", 10s, mark))
        << host.Log().substr(mark);
  }
}

// The door's process on a node, from the node's record of the caller in the door.
pid_t DoorOf(const std::string& dir, int node) {
  for (const std::string& line :
       e2e::FileLines(dir + "/NODE" + std::to_string(node) + "/INDOOR.TXT")) {
    if (line.rfind("door ", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return -1;
}

TEST(Host, ACallerWhoFloodsADoorThatHasStoppedReadingKeepsTheHostSmall) {
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  ASSERT_NE(host.Port(), 0) << host.Log();
  e2e::Caller caller(host.Port(), "127.0.0.2");
  ASSERT_TRUE(e2e::LogIn(caller, "Flora Flood")) << caller.Unmatched();
  caller.Send("k");
  ASSERT_TRUE(caller.Expect("Command [?] = Help : ")) << caller.Unmatched();
  const pid_t door = DoorOf(bbs.dir, 1);
  ASSERT_GT(door, 0);
  ASSERT_EQ(::kill(door, SIGSTOP), 0);
  // The door reads nothing: the host holds what it has for it and reads no more from the
  // caller, so that the flood stops at what the sockets hold.
  constexpr size_t kDoorFlood = 64 * 1024 * 1024;
  std::atomic<bool> tooBig = false;
  const size_t sent = caller.Flood(std::string(64 * 1024, 'x'), kDoorFlood, 3s, [&] {
    if (kMemoryMeasured && host.PeakMemoryKiB() > kHostMemoryLimitKiB) tooBig = true;
    return !tooBig;
  });
  ::kill(door, SIGCONT);
  EXPECT_LT(sent, kDoorFlood / 2);
  EXPECT_FALSE(tooBig) << "peak " << host.PeakMemoryKiB() << " KiB";
  // Another caller is served all the while.
  e2e::Caller other(host.Port(), "127.0.0.3");
  EXPECT_TRUE(e2e::LogIn(other, "Otto Other")) << other.Unmatched() << host.Log();
}

// Sends a key to each of its callers every tenth of a second until it goes: connections that
// hold the log-in open for ever with a byte now and then.
class Trickle {
 public:
  explicit Trickle(std::vector<std::unique_ptr<e2e::Caller>>& callers)
      : thread_([this, &callers] {
          while (!stop_) {
            for (auto& caller : callers) caller->Send("x");
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~Trickle() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// An address of the machine itself other than 127.0.0.1, the `n`th.
std::string Address(int n) {
  return "127.0.0." + std::to_string(n + 1);
}

TEST(Host, IdleAndTricklingConnectionsLeaveANodeForACallerWhoLogsIn) {
  TempBbs bbs;
  e2e::Host host(bbs.dir, {"--nodes", "8", "--login", "3"});
  ASSERT_NE(host.Port(), 0) << host.Log();
  std::vector<std::unique_ptr<e2e::Caller>> idle;
  for (int i = 1; i <= 8; ++i) {
    idle.push_back(std::make_unique<e2e::Caller>(host.Port(), Address(i)));
    ASSERT_TRUE(idle.back()->Expect("What is your name? ")) << idle.back()->Unmatched();
  }
  std::vector<std::unique_ptr<e2e::Caller>> trickling;
  for (int i = 9; i <= 16; ++i) {
    trickling.push_back(std::make_unique<e2e::Caller>(host.Port(), Address(i)));
    ASSERT_TRUE(trickling.back()->Expect("What is your name? ")) << trickling.back()->Unmatched();
  }
  {
    const Trickle trickle(trickling);
    e2e::Caller caller(host.Port());
    ASSERT_TRUE(e2e::LogIn(caller, "Ready Caller")) << caller.Unmatched() << host.Log();

    // Every connection that did not log in is hung up: those that give their node to a new
    // call at once, the others at the log-in limit however many keys they send.
    for (auto& connection : idle) EXPECT_TRUE(connection->HungUp()) << connection->Received();
    for (auto& connection : trickling) {
      EXPECT_TRUE(connection->HungUp()) << connection->Received();
    }
    int givenUp = 0;
    int timedOut = 0;
    for (auto* group : {&idle, &trickling}) {
      for (auto& connection : *group) {
        const std::string& got = connection->Received();
        givenUp +=
            got.find("Every node is busy, and a new call needs this one. Please call again.") !=
            std::string::npos;
        timedOut += got.find("No log-in within 3 seconds: the BBS hangs up.") != std::string::npos;
      }
    }
    EXPECT_EQ(givenUp, 9);  // the 8 idle to the trickling, and one more to the caller
    EXPECT_EQ(timedOut, 7);

    // The caller who logged in is still there, past the log-in limit.
    caller.Send("d");
    EXPECT_TRUE(caller.Expect("KEEPWELL.ZIP sent: 1 file, 100 KB.")) << caller.Unmatched();
    EXPECT_TRUE(caller.Expect("Command: ")) << caller.Unmatched();
    EXPECT_FALSE(caller.HungUp(0ms));
  }
}

// A caller who types as a person does: a key every `pause`.
bool LogInSlowly(e2e::Caller& caller, const std::string& name, std::chrono::milliseconds pause) {
  if (!caller.Expect("What is your name? ")) return false;
  for (char key : name + "\r") {
    std::this_thread::sleep_for(pause);
    caller.Send(std::string(1, key));
  }
  if (!caller.Expect("Do you want ANSI colour?")) return false;
  caller.Send("n");
  if (!caller.Expect("Does your terminal want UTF-8?")) return false;
  caller.Send("n");
  return caller.Expect("Command: ");
}

// A script that calls from one address 20 times a second and never logs in, keeping its last
// ten calls open, until it goes.
class Redialler {
 public:
  Redialler(int port, const std::string& from)
      : thread_([this, port, from] {
          std::vector<std::unique_ptr<e2e::Caller>> open;
          while (!stop_) {
            open.push_back(std::make_unique<e2e::Caller>(port, from));
            if (open.size() > 10) open.erase(open.begin());
            ++calls_;
            std::this_thread::sleep_for(50ms);
          }
        }) {}
  ~Redialler() {
    stop_ = true;
    thread_.join();
  }
  int Calls() const { return calls_; }

 private:
  std::atomic<bool> stop_ = false;
  std::atomic<int> calls_ = 0;
  std::thread thread_;
};

TEST(Host, ACallerLogsInPastAScriptThatRediallsAndEightSilentCalls) {
  TempBbs bbs;
  e2e::Host host(bbs.dir, {"--nodes", "8"});
  ASSERT_NE(host.Port(), 0) << host.Log();
  std::vector<std::unique_ptr<e2e::Caller>> silent;
  for (int i = 1; i <= 8; ++i) {
    silent.push_back(std::make_unique<e2e::Caller>(host.Port(), Address(i)));
    ASSERT_TRUE(silent.back()->Expect("What is your name? ")) << silent.back()->Unmatched();
  }
  const Redialler script(host.Port(), Address(20));
  std::this_thread::sleep_for(500ms);
  // Three calls of a caller who takes about two seconds to type his name, each past the
  // script's calls, which come all the while.
  for (int call = 1; call <= 3; ++call) {
    e2e::Caller caller(host.Port());
    ASSERT_TRUE(LogInSlowly(caller, "Rita Realcaller", 120ms)) << "call " << call << "\n"
                                                               << caller.Unmatched() << host.Log();
    caller.Send("g");
    EXPECT_TRUE(caller.HungUp()) << caller.Unmatched();
  }
  EXPECT_GE(script.Calls(), 80);
  // The script's calls went at its own cost: its first took a silent call's node, and from
  // then on each took only the script's own.
  int stillThere = 0;
  for (auto& connection : silent) stillThere += !connection->HungUp(200ms);
  EXPECT_EQ(stillThere, 7) << host.Log();
}

TEST(Host, AnAddressHasAFewCallsAtTheLogInAtOnce) {
  TempBbs bbs;
  e2e::Host host(bbs.dir, {"--nodes", "8", "--per-address", "2"});
  ASSERT_NE(host.Port(), 0) << host.Log();
  e2e::Caller first(host.Port(), Address(1));
  e2e::Caller second(host.Port(), Address(1));
  ASSERT_TRUE(first.Expect("What is your name? "));
  ASSERT_TRUE(second.Expect("What is your name? "));
  e2e::Caller third(host.Port(), Address(1));
  EXPECT_TRUE(
      third.Expect("Too many calls from 127.0.0.2 are logging in at once. Please call "
                   "again later."))
      << third.Unmatched();
  EXPECT_TRUE(third.HungUp());
  // Another address is not held up by it, and a call that has logged in no longer counts.
  e2e::Caller other(host.Port(), Address(2));
  EXPECT_TRUE(e2e::LogIn(other, "Otto Other")) << other.Unmatched();
  first.Send("Fred First\r");
  ASSERT_TRUE(first.Expect("Do you want ANSI colour?")) << first.Unmatched();
  first.Send("n");
  ASSERT_TRUE(first.Expect("Does your terminal want UTF-8?")) << first.Unmatched();
  first.Send("n");
  ASSERT_TRUE(first.Expect("Command: ")) << first.Unmatched();
  e2e::Caller fourth(host.Port(), Address(1));
  EXPECT_TRUE(fourth.Expect("What is your name? ")) << fourth.Unmatched();
}

TEST(Host, NoCallerLogsInUnderTheSysopsNameInAnySpelling) {
  if (!e2e::Have("tmux")) GTEST_SKIP() << "tmux is missing";
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  ASSERT_NE(host.Port(), 0) << host.Log();
  // The sysop's local login, the sysop's record and the name that every node's DOOR.SYS gives
  // for the sysop are one name.
  const auto local = e2e::FileLines(bbs.dir + "/BBS/DOOR.SYS");
  ASSERT_EQ(local.size(), 52u);
  const auto users = e2e::ReadUsers(bbs.dir);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(local[9], "THE SYSOP");
  EXPECT_EQ(local[34], "THE SYSOP");
  EXPECT_EQ(users[0].Name, "THE SYSOP");
  EXPECT_EQ(users[0].SecurityLevel, 100);

  // The sysop deposits 15 minutes from the console.
  {
    e2e::TmuxSession console("cd " + bbs.dir + "/DOOR && " + e2e::DoorProgram() + " KEEPWELL.CFG");
    ASSERT_TRUE(console.WaitFor("Command [?] = Help :")) << console.Screen();
    ASSERT_EQ(e2e::BankMinutes(console, 15, "Maximum Deposit Is"), "") << console.Screen();
  }
  auto vault = e2e::ReadVaultUsers(bbs.dir);
  ASSERT_EQ(vault.size(), 1u);
  EXPECT_EQ(vault[0].Name, "THE SYSOP");
  EXPECT_EQ(vault[0].TimeBalance, 15);

  // Neither that name nor the name the door takes for the sysop opens the account from the
  // line, whatever the case or the blanks.
  for (const std::string name :
       {"sysop", "SYSOP", "Sysop", "the sysop", "THE SYSOP", "The  Sysop", "tHe SySoP   "}) {
    e2e::Caller caller(host.Port());
    ASSERT_TRUE(caller.Expect("What is your name? "));
    caller.Send(name + "\r");
    EXPECT_TRUE(
        caller.Expect("That name is the sysop's; the sysop logs in at the console.\r\n"
                      "\r\nWhat is your name? "))
        << name << "\n"
        << caller.Unmatched();
  }
  EXPECT_EQ(e2e::ReadUsers(bbs.dir).size(), 1u);
  vault = e2e::ReadVaultUsers(bbs.dir);
  ASSERT_EQ(vault.size(), 1u);
  EXPECT_EQ(vault[0].TimeBalance, 15);
}

}  // namespace
