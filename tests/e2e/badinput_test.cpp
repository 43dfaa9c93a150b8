// Bad input from the caller at every prompt of the built door: random bytes, long runs of
// escape sequences, NULs and 0xFF. The door must not crash or hang, and must still take the
// caller back to the BBS on Q.
//
// The junk carries no CR, so that it stays at the prompt it is sent to (with a CR it would
// answer the prompt and wander off through the dialogues); at the main menu a megabyte of
// random bytes with CRs, but without the menu's command letters, keeps answering the prompt.
// The suite sends 64 KiB of each kind (a megabyte of random bytes once, at the main menu);
// KEEPWELL_BADINPUT_BYTES=1048576 (see the README) sends a megabyte of each kind everywhere.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "e2e/doorprocess.h"

namespace e2e {
namespace {

constexpr std::string_view kAnswer = " : \x1b[0;1;37m";        // an answer is awaited
constexpr std::string_view kAnyKey = "] To Continue\x1b[0m ";  // a key is awaited
constexpr std::string_view kMenuPrompt = "= Help : \x1b[0;1;37m";

size_t JunkBytes() {
  const char* wanted = std::getenv("KEEPWELL_BADINPUT_BYTES");
  return wanted && std::atol(wanted) > 0 ? static_cast<size_t>(std::atol(wanted)) : 64 * 1024;
}

enum class Junk { Random, Escapes, Nuls, AllOnes };

std::string MakeJunk(Junk kind, size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string junk;
  junk.reserve(size + 16);
  while (junk.size() < size) {
    switch (kind) {
      case Junk::Random: {
        const auto byte = static_cast<char>(random() % 256);
        if (byte != '\r') junk += byte;
        break;
      }
      case Junk::Escapes: {
        // Whole and broken control sequences, lone escapes, SS3 and the terminal's replies.
        static const char* const kPieces[] = {"\x1b[", "\x1b",    "\x1bO",   "\x1b[?", ";",
                                              "[",     "~",       "A",       "H",      "m",
                                              "R",     "\x1b[6n", "\x1b[2J", "0",      "9"};
        junk += kPieces[random() % std::size(kPieces)];
        if (random() % 4 == 0) junk += std::to_string(random() % 100000);
        break;
      }
      case Junk::Nuls:
        junk += '\0';
        break;
      case Junk::AllOnes:
        junk += '\xFF';
        break;
    }
  }
  return junk;
}

const char* JunkName(Junk kind) {
  // clang-format off
  switch (kind) {
    case Junk::Random: return "random bytes";
    case Junk::Escapes: return "escape sequences";
    case Junk::Nuls: return "NULs";
    case Junk::AllOnes: return "0xFF bytes";
  }
  // clang-format on
  return "";
}

bbs::HostUser HostUser(const std::string& name) {
  bbs::HostUser user;
  user.Name = name;
  user.FilesToday = 3;
  user.BytesToday = 1250000;
  return user;
}

DoorBbs MakeCallerBbs(const std::string& root) {
  bbs::DropFile drop;
  drop.Port = 1;
  drop.UserName = "DEMO CALLER";
  drop.UserRecordNumber = 1;
  drop.MinutesLeft = 60;
  DoorBbs made = MakeDoorBbs(root, {HostUser("THE SYSOP"), HostUser("DEMO CALLER")}, drop);
  WriteBytes(made.BbsDir + "/GAPBBS.CNF", bbs::GapBbsCnf(false));
  WriteBytes(made.DoorDir + "/VAULTUSR.DAT",
             VaultRecord("DEMO CALLER", 30, 5000, 4, 1, TodayStamp()));
  return made;
}

// One step towards a prompt: the keys sent at the prompt the door awaits, and a text of the
// prompt they lead to.
struct Step {
  std::string Keys;
  std::string Next;
};

struct Prompt {
  const char* Name;
  std::vector<Step> Way;  // from the main menu; the last step's prompt is the one
};

void PrintTo(const Prompt& c, std::ostream* os) {
  *os << c.Name;
}

// Waits for `text` and then for the door to await an answer or a key; the offset past it.
size_t AwaitInput(DoorProcess& door, std::string_view text, size_t from) {
  const size_t at = door.WaitFor(text, from, 20000);
  if (at == std::string::npos) return at;
  for (int i = 0; i < 2000; ++i) {
    const std::string_view rest = std::string_view(door.Received()).substr(at);
    for (std::string_view ready : {kAnswer, kAnyKey}) {
      const size_t found = rest.find(ready);
      if (found != std::string_view::npos) return at + found + ready.size();
    }
    if (!door.Pump(10)) break;
  }
  return std::string::npos;
}

// Goes back to the BBS as a caller would, answering each prompt once the door awaits it (its
// output ends in a prompt, or has stopped for a while after one, the junk's echo in its field):
// any key at a key pause; at the menu, backspaces over what the junk left in the field and Q;
// at the poker draw D; elsewhere the backspaces with Q (which leaves a game) and Enter (which
// leaves a vault) by turns. The door's exit code, or -1 when it had not gone within a minute.
int BackToTheBbs(DoorProcess& door, size_t from) {
  constexpr std::string_view kDrawPrompt = "]raw : \x1b[0;1;37m";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  size_t answered = 0;
  while (std::chrono::steady_clock::now() < deadline && door.Running(1)) {
    door.WaitQuiet(50, 20000);
    std::string_view shown = std::string_view(door.Received()).substr(from);
    size_t anyKey = shown.rfind(kAnyKey);
    size_t answer = shown.rfind(kAnswer);
    const bool waiting =
        (anyKey != std::string_view::npos && anyKey + kAnyKey.size() == shown.size()) ||
        (answer != std::string_view::npos && answer + kAnswer.size() == shown.size());
    if (!waiting) {
      // Still drawing, or a field holds the junk's echo: wait till it has been still a while.
      const size_t before = door.Received().size();
      door.WaitQuiet(600, 20000);
      if (door.Received().size() != before) continue;
      shown = std::string_view(door.Received()).substr(from);
      anyKey = shown.rfind(kAnyKey);
      answer = shown.rfind(kAnswer);
    }
    const bool keyPause =
        anyKey != std::string_view::npos && (answer == std::string_view::npos || anyKey > answer);
    const std::string_view upToPrompt =
        answer == std::string_view::npos ? shown : shown.substr(0, answer + kAnswer.size());
    auto endsWith = [](std::string_view text, std::string_view tail) {
      return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
    };
    from = door.Received().size();
    const std::string erase(8, '\b');
    if (keyPause) {
      door.Send(" ");
    } else if (endsWith(upToPrompt, kMenuPrompt)) {
      door.Send(erase + "Q\r");
    } else if (endsWith(upToPrompt, kDrawPrompt)) {
      door.Send(erase + "D\r");
    } else {
      door.Send(erase + (answered++ % 2 == 0 ? "Q\r" : "\r"));
    }
  }
  return door.Wait(2000);
}

std::string Tail(const std::string& text) {
  return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

class BadInputTest : public testing::TestWithParam<Prompt> {};

// One door: to the prompt, the junk, and back to the BBS; what went wrong, or "".
std::string JunkAtPrompt(const Prompt& prompt, Junk kind) {
  const std::string what = std::string(prompt.Name) + ", " + JunkName(kind);
  Scratch dir;
  const DoorBbs bbs = MakeCallerBbs(dir.Path());
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPair);
  size_t mark = door.WaitFor(kMenuPrompt, 0, 20000);
  if (mark == std::string::npos) return what + ": no main menu";
  for (const Step& step : prompt.Way) {
    door.Send(step.Keys);
    mark = AwaitInput(door, step.Next, mark);
    if (mark == std::string::npos) return what + ": no \"" + step.Next + "\"";
  }
  const std::string junk = MakeJunk(kind, JunkBytes(), static_cast<unsigned>(mark));
  if (!door.Send(junk)) return what + ": the door stopped reading";
  if (!door.Running(1)) return what + ": the door ended";
  const int code = BackToTheBbs(door, mark);
  const std::string seen = WithoutEscapes(door.Received());
  if (code != 0 || seen.find("Returning You To") == std::string::npos) {
    return what + (code == 128 + SIGSEGV || code == 128 + SIGABRT ? ": crashed" : "") +
           (code == -1 ? ": no end after Q" : ": exit code " + std::to_string(code)) +
           "; the caller saw last:\n" + Tail(seen);
  }
  return "";
}

TEST_P(BadInputTest, NoCrashNoHangAndQStillEnds) {
  // The four kinds of junk, each on a door of its own, at the same time.
  std::vector<std::future<std::string>> runs;
  for (const Junk kind : {Junk::Random, Junk::Escapes, Junk::Nuls, Junk::AllOnes}) {
    runs.push_back(std::async(std::launch::async, JunkAtPrompt, GetParam(), kind));
  }
  for (auto& run : runs) EXPECT_EQ(run.get(), "");
}

const Prompt kPrompts[] = {
    {"MainMenu", {}},
    {"Help", {{"?\r", "Press ["}}},
    {"TimeVault", {{"T\r", "Deposit Or Withdraw?"}}},
    {"TimeDeposit", {{"T\r", "Deposit Or Withdraw?"}, {"D\r", "Deposit Minutes"}}},
    {"TimeWithdrawal", {{"T\r", "Deposit Or Withdraw?"}, {"W\r", "Withdraw Minutes"}}},
    {"TimeVaultMessage",
     {{"T\r", "Deposit Or Withdraw?"}, {"D\r", "Deposit Minutes"}, {"1\r", "Deposited"}}},
    {"FileVault", {{"F\r", "Deposit Or Withdraw?"}}},
    {"FileDeposit", {{"F\r", "Deposit Or Withdraw?"}, {"D\r", "Deposit Files"}}},
    {"FileWithdrawal", {{"F\r", "Deposit Or Withdraw?"}, {"W\r", "Withdraw Files"}}},
    {"ByteVault", {{"B\r", "Deposit Or Withdraw?"}}},
    {"ByteDeposit", {{"B\r", "Deposit Or Withdraw?"}, {"D\r", "Deposit KBytes"}}},
    {"ByteWithdrawal", {{"B\r", "Deposit Or Withdraw?"}, {"W\r", "Withdraw KBytes"}}},
    {"DiceBet", {{"H\r", "Enter Bet"}}},
    {"DiceCall", {{"H\r", "Enter Bet"}, {"5\r", "Betting"}}},
    {"Lucky13Deal", {{"L\r", "eal The Cards"}}},
    {"Lucky13GameOver", {{"L\r", "eal The Cards"}, {"F\r", "Game Over"}}},
    {"PokerBet", {{"V\r", "Enter Bet"}}},
    {"PokerDraw", {{"V\r", "Enter Bet"}, {"F\r", "Toggles Cards"}}},
    {"PokerGameOver", {{"V\r", "Enter Bet"}, {"F\r", "Toggles Cards"}, {"D\r", "Game Over"}}},
};

INSTANTIATE_TEST_SUITE_P(AtEveryPrompt, BadInputTest, testing::ValuesIn(kPrompts),
                         [](const testing::TestParamInfo<Prompt>& info) {
                           return std::string(info.param.Name);
                         });

// A megabyte of random bytes at the main menu, with CRs that answer the prompt again and again
// but none of the menu's command letters, so that the door stays at its menu throughout.
TEST(BadInput, AMegabyteOfRandomAnswersAtTheMainMenu) {
  Scratch dir;
  const DoorBbs bbs = MakeCallerBbs(dir.Path());
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPair);
  ASSERT_NE(door.WaitFor(kMenuPrompt, 0, 20000), std::string::npos);
  const std::string commands = "TFBHLVQG?/tfbhlvqg";
  std::mt19937 random(42);
  std::string junk;
  while (junk.size() < (1u << 20)) {
    const auto byte = static_cast<char>(random() % 256);
    if (commands.find(byte) == std::string::npos) junk += byte;
  }
  const size_t before = door.Received().size();
  EXPECT_TRUE(door.Send(junk));
  EXPECT_TRUE(door.Running(1)) << "the door ended";
  EXPECT_EQ(BackToTheBbs(door, before), 0);
  // It answered: the menu came again for the CRs.
  EXPECT_NE(door.Received().find(kMenuPrompt, before), std::string::npos);
}

}  // namespace
}  // namespace e2e
