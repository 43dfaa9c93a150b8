// The door behind the stand-in GAP BBS host, called over telnet: a real telnet client in a
// terminal, several callers at once, and callers who hang up in the middle of a prompt.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <barrier>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <thread>

#include "e2e/hostrig.h"
#include "e2e/tmux.h"
#include "host/hostbbs.h"
#include "host/hostclock.h"

namespace {

using namespace std::chrono_literals;

using e2e::TempBbs;

// The screen row (from 1) that shows `text`; 0 when none does.
int RowOf(const std::string& screen, const std::string& text) {
  const size_t at = screen.find(text);
  if (at == std::string::npos) return 0;
  // Each line feed ahead of the match is one row passed: a match on the first line counts none and
  // gives 1, a match after two line feeds gives 3.
  return 1 +
         static_cast<int>(std::count(screen.begin(), screen.begin() + static_cast<long>(at), '\n'));
}

// Gives a pointer into `users`, so the vector must outlive the result; the tests keep it in a
// named local for that reason. The name must match exactly, capitals included, and null means that
// no record has it.
const e2e::VaultUser* FindVaultUser(const std::vector<e2e::VaultUser>& users,
                                    const std::string& name) {
  for (const auto& user : users) {
    if (user.Name == name) return &user;
  }
  return nullptr;
}

// One deposit of 10 minutes is followed through each place that records it: the host's menu, the
// node's DOOR.SYS, the vault's user file and, after the goodbye, the host's user file.
TEST(TelnetCaller, DepositsInTheTimeVaultAndComesBackToTheNewTimeLeft) {
  // A machine without these programs skips the test instead of failing it.
  if (!e2e::Have("tmux") || !e2e::Have("telnet")) GTEST_SKIP() << "tmux or telnet is missing";
  TempBbs bbs;
  // Declared after `bbs`, so it is destroyed first, while the object that holds the folder is
  // still alive.
  e2e::Host host(bbs.dir);
  // A port of 0 means that the host is not listening, as when it refuses its folder; the log then
  // tells why.
  ASSERT_NE(host.Port(), 0) << host.Log();
  e2e::TmuxSession terminal("telnet 127.0.0.1 " + std::to_string(host.Port()));
  // tmux reports its cursor: the host finds ANSI and UTF-8 without a question.
  ASSERT_EQ(e2e::LogInOnTerminal(terminal, "Tess Telnet", "Your terminal: ANSI colour, UTF-8."), "")
      << terminal.Screen();
  EXPECT_EQ(terminal.Screen().find("Do you want ANSI colour?"), std::string::npos)
      << terminal.Screen();
  // The starting figure for the sums below: 60 minutes less the 10 deposited must come back as 50.
  ASSERT_TRUE(terminal.WaitFor("Time left today  : 60 minutes")) << terminal.Screen();
  terminal.Keys("k");

  // The screen is copied only after the prompt is there, so the search for the menu's text does
  // not race with its drawing.
  ASSERT_TRUE(terminal.WaitFor("Command [?] = Help :")) << terminal.Screen();
  std::string screen = terminal.Screen();
  EXPECT_NE(screen.find("[T] Time Vault"), std::string::npos) << screen;
  // The title's blocks, translated from code page 437, start at the top of the screen.
  EXPECT_LE(RowOf(screen, "\u2588\u2588\u2588\u2588"), 3) << screen;
  // The door offers five minutes less than the caller has left: 55 of 60 here, 45 of 50 and 5 of
  // 10 in later tests.
  ASSERT_EQ(e2e::BankMinutes(terminal, 10, "Maximum Deposit Is 55 Minutes"), "")
      << terminal.Screen();
  terminal.Keys("q");
  terminal.Special("Enter");
  ASSERT_TRUE(terminal.WaitFor("Time left today  : 50 minutes")) << terminal.Screen();
  screen = terminal.Screen();
  EXPECT_NE(screen.find("Returning You To Keepwell Demo BBS."), std::string::npos) << screen;

  const auto drop = e2e::FileLines(bbs.dir + "/NODE1/DOOR.SYS");
  // Stops the test on a file of another length, since the fixed indexes below could reach past its
  // end.
  ASSERT_EQ(drop.size(), 52u);
  EXPECT_EQ(drop[0], "COM1:");
  EXPECT_EQ(drop[19], "GR");
  EXPECT_EQ(drop[41], "-10");
  const auto vaultUsers = e2e::ReadVaultUsers(bbs.dir);
  const auto* vault = FindVaultUser(vaultUsers, "Tess Telnet");
  ASSERT_NE(vault, nullptr);
  EXPECT_EQ(vault->TimeBalance, 10);

  terminal.Keys("g");
  ASSERT_TRUE(terminal.WaitFor("Goodbye.")) << terminal.Screen();
  // The user file is read only once the log shows the node free, when the visit is over.
  ASSERT_TRUE(host.WaitForLog("node 1: free")) << host.Log();
  const auto users = e2e::ReadUsers(bbs.dir);
  // A new BBS has one user record of its own, so the first caller to log in is the second record,
  // at index 1.
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].Name, "Tess Telnet");
  EXPECT_EQ(users[1].MinutesLeftToday, 50);
  EXPECT_EQ(users[1].Ansi, 'Y');
  EXPECT_EQ(users[1].Utf8, 'Y');
}

// Terminal emulators and telnet clients send DEL (127) for Backspace: it erases in a door's
// field as Ctrl-H does.
TEST(TelnetCaller, BackspaceErasesInADoorsField) {
  if (!e2e::Have("tmux") || !e2e::Have("telnet")) GTEST_SKIP() << "tmux or telnet is missing";
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  ASSERT_NE(host.Port(), 0) << host.Log();
  e2e::TmuxSession terminal("telnet 127.0.0.1 " + std::to_string(host.Port()));
  ASSERT_EQ(e2e::LogInOnTerminal(terminal, "Bea Backspace", "Your terminal: ANSI colour, UTF-8."),
            "")
      << terminal.Screen();
  terminal.Keys("k");
  ASSERT_TRUE(terminal.WaitFor("Command [?] = Help :")) << terminal.Screen();
  terminal.Keys("t");
  terminal.Special("Enter");
  ASSERT_TRUE(terminal.WaitFor("Deposit Or Withdraw?")) << terminal.Screen();
  terminal.Keys("d");
  terminal.Special("Enter");
  ASSERT_TRUE(terminal.WaitFor("Maximum Deposit Is 55 Minutes")) << terminal.Screen();
  // The field goes from 19 to 1 with the Backspace and to 11 with the next key. A Backspace that
  // erased nothing would leave the 9 in the amount, and 11 would never be reported.
  terminal.Keys("19");
  // Both digits must show in the field before the Backspace is sent, so that it has the 9 to
  // erase.
  ASSERT_TRUE(terminal.WaitFor("= Quit : 19")) << terminal.Screen();
  terminal.Special("BSpace");
  terminal.Keys("1");
  terminal.Special("Enter");
  ASSERT_TRUE(terminal.WaitFor("Minute(s) Deposited...")) << terminal.Screen();
  EXPECT_NE(terminal.Screen().find("11 Minute(s) Deposited..."), std::string::npos)
      << terminal.Screen();
  const auto vaultUsers = e2e::ReadVaultUsers(bbs.dir);
  const auto* vault = FindVaultUser(vaultUsers, "Bea Backspace");
  ASSERT_NE(vault, nullptr);
  EXPECT_EQ(vault->TimeBalance, 11);
}

// The door's prompts end in " : "; keys sent before the door asks are thrown away by it.
constexpr const char* kMenuPrompt = "Command [?] = Help : ";
constexpr const char* kVaultPrompt = "Deposit Or Withdraw? [D/W] [Enter] = Quit : ";
// Fits only a caller with 60 minutes left; with less time the upper limit is lower, and the tests
// then pass their own text to Deposit.
constexpr const char* kAmountPrompt = "Deposit Minutes [1-55] [Enter] = Quit : ";

// One caller's whole visit: into the door, `minutes` into the Time Vault, back to the host,
// goodbye. Gives back what went wrong, or nothing.
std::string Visit(e2e::Caller& caller, int minutes, std::barrier<>& allInDoor) {
  // Each step waits for the text that the one before it brings, and the first text that fails to
  // come ends the visit with its reason. Every path arrives at the barrier exactly once, here or
  // by dropping out.
  const std::string amount = std::to_string(minutes);
  caller.Send("k");
  if (!caller.Expect(kMenuPrompt)) {
    // Dropping out also lowers the number the barrier waits for. A plain return would leave the
    // other callers blocked in arrive_and_wait for good.
    allInDoor.arrive_and_drop();
    return "no door menu";
  }
  // Holds each caller at the door's menu until all those still taking part have reached it, so the
  // doors really run side by side during the deposits.
  allInDoor.arrive_and_wait();
  caller.Send("t\r");
  if (!caller.Expect(kVaultPrompt)) return "no vault prompt";
  caller.Send("d\r");
  if (!caller.Expect(kAmountPrompt)) return "no amount prompt";
  caller.Send(amount + "\r");
  if (!caller.Expect(amount + " Minute(s) Deposited...")) return "no deposit";
  if (!caller.Expect("To Continue ")) return "no key prompt";
  caller.Send(" ");
  if (!caller.Expect(kVaultPrompt)) return "no vault prompt after the deposit";
  caller.Send("\r");
  if (!caller.Expect(kMenuPrompt)) return "no door menu after the vault";
  caller.Send("q\r");
  // The host must show the time less the deposit: a caller who banks 3 minutes comes back to 57.
  if (!caller.Expect("Time left today  : " + std::to_string(60 - minutes) + " minutes")) {
    return "no new time left at the host";
  }
  caller.Send("g");
  if (!caller.HungUp()) return "no hang-up after goodbye";
  return "";
}

// Caller 1 banks 1 minute, caller 2 banks 2, up to 8. As the amounts all differ, a record mixed up
// between nodes shows as a wrong number.
TEST(Callers, EightAtOnceEachBankTheirOwnMinutes) {
  constexpr int kCallers = 8;
  TempBbs bbs;
  e2e::Host host(bbs.dir, {"--nodes", std::to_string(kCallers)});
  ASSERT_NE(host.Port(), 0) << host.Log();
  std::barrier allInDoor(kCallers);
  // Sized before the threads start and never grown. Each thread writes only its own element, so no
  // lock is needed, and the checks are made on the test's own thread after the joins.
  std::vector<std::string> failures(kCallers);
  std::vector<std::thread> callers;
  for (int i = 0; i < kCallers; ++i) {
    // `i` is copied because the loop goes on changing it. The rest is taken by reference and stays
    // alive, since the threads are joined before the test reads the results.
    callers.emplace_back([&, i] {
      // Each from an address of its own, as callers are.
      e2e::Caller caller(host.Port(), "127.0.0." + std::to_string(i + 2));
      if (!e2e::LogIn(caller, "Caller " + std::to_string(i + 1))) {
        // This caller never gets to Visit, so it must leave the barrier here or the others would
        // wait for it.
        allInDoor.arrive_and_drop();
        failures[static_cast<size_t>(i)] = "no log-in\n" + caller.Unmatched();
        return;
      }
      const std::string failure = Visit(caller, i + 1, allInDoor);
      if (!failure.empty()) failures[static_cast<size_t>(i)] = failure + "\n" + caller.Unmatched();
    });
  }
  // The joins must come before any read of `failures` and of the files, as the threads are still
  // writing until then.
  for (auto& caller : callers) caller.join();
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_EQ(failures[static_cast<size_t>(i)], "") << "Caller " << i + 1;
  }

  const auto users = e2e::ReadUsers(bbs.dir);
  ASSERT_EQ(users.size(), 1u + kCallers);
  const auto vaultUsers = e2e::ReadVaultUsers(bbs.dir);
  EXPECT_EQ(vaultUsers.size(), static_cast<size_t>(kCallers));
  std::vector<std::string> credits;
  for (int i = 1; i <= kCallers; ++i) {
    const std::string name = "Caller " + std::to_string(i);
    // Searched by name because the callers log in at the same time and the order of their records
    // is not fixed.
    const auto user = std::find_if(users.begin(), users.end(),
                                   [&](const bbs::HostUser& u) { return u.Name == name; });
    ASSERT_NE(user, users.end()) << name;
    EXPECT_EQ(user->MinutesLeftToday, 60 - i) << name;
    EXPECT_EQ(user->TimesOn, 1) << name;
    const auto* vault = FindVaultUser(vaultUsers, name);
    ASSERT_NE(vault, nullptr) << name;
    EXPECT_EQ(vault->TimeBalance, i) << name;
    EXPECT_EQ(vault->Entries, 0) << name;
    // Each node's DOOR.SYS names its node and keeps its caller's credit.
    const auto drop = e2e::FileLines(bbs.dir + "/NODE" + std::to_string(i) + "/DOOR.SYS");
    ASSERT_EQ(drop.size(), 52u);
    EXPECT_EQ(drop[3], std::to_string(i));
    // Which caller got which node is not fixed either, so the credits are collected from all the
    // nodes and compared as a set.
    credits.push_back(drop[41]);
  }
  // This is a sort of text, not of numbers. It gives -1 to -8 in this order only while each has a
  // single digit: with ten callers "-10" would come between "-1" and "-2".
  std::sort(credits.begin(), credits.end());
  EXPECT_EQ(credits, (std::vector<std::string>{"-1", "-2", "-3", "-4", "-5", "-6", "-7", "-8"}));
}

// A caller who hangs up at a prompt. `steps` are pairs of text to wait for and keys to send
// after it; the caller hangs up after the last.
struct DropCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and made of
  // letters, digits or underscores, as GoogleTest requires.
  const char* Name;
  // Needs at least one pair, as the test looks at the last one. Empty keys mean that the caller
  // only waits for the text, which is how a case stops right at a prompt.
  std::vector<std::pair<std::string, std::string>> Steps;
  // Set when the steps lead into the door. It turns on the checks of the door's log lines, the
  // vault file and DOOR.SYS, which a call dropped at the host's own prompts does not go through.
  bool InDoor;
  int Deposited;  // minutes already in the vault when the line drops
};

// GoogleTest finds this function by the type of its argument and prints a case by its name instead
// of as raw bytes.
void PrintTo(const DropCase& c, std::ostream* os) {
  *os << c.Name;
}

class DroppedCall : public ::testing::TestWithParam<DropCase> {};

// Plays the steps, drops the line, and then checks in turn that the door ended by itself, that the
// node answers again and that the records on disk are complete and agree on the minutes.
TEST_P(DroppedCall, EndsTheDoorAndFreesTheNodeWithEveryFileWhole) {
  const DropCase& drop = GetParam();
  TempBbs bbs;
  // With a single node, the next call can be greeted only if the dropped one gave its node back.
  e2e::Host host(bbs.dir, {"--nodes", "1"});
  ASSERT_NE(host.Port(), 0) << host.Log();
  {
    e2e::Caller caller(host.Port());
    for (const auto& [wait, keys] : drop.Steps) {
      ASSERT_TRUE(caller.Expect(wait)) << wait << "\n" << caller.Unmatched();
      caller.Send(keys);
    }
    if (drop.InDoor) {
      ASSERT_TRUE(host.WaitForLog("enters the door")) << host.Log();
    }
    // The last keys have reached the host or the door when they come back as an echo.
    const std::string& lastKeys = drop.Steps.back().second;
    // Without last keys there is no echo to wait for; the prompt matched in the loop already shows
    // where the caller stands.
    if (!lastKeys.empty()) {
      ASSERT_TRUE(caller.Expect(lastKeys)) << caller.Unmatched();
    }
    // Taken before the hang-up, so the waits and the search below look only at what the host logs
    // from then on.
    const size_t mark = host.Log().size();
    caller.HangUp();
    if (drop.InDoor) {
      ASSERT_TRUE(host.WaitForLog("door ended", 30s, mark)) << host.Log();
      std::smatch ended;
      // Kept in a named string because `ended` holds positions inside it, not copies; a temporary
      // would be gone before the matches are read.
      const std::string log = host.Log().substr(mark);
      ASSERT_TRUE(std::regex_search(
          log, ended,
          std::regex("exit code (\\d+), time credit (-?\\d+), [0-9.]+ s after the caller hung up")))
          << log;
      EXPECT_EQ(ended[1], "0");
      // The credit is the deposit with its sign turned: 7 minutes in the vault give -7, and no
      // deposit gives 0.
      EXPECT_EQ(std::stoi(ended[2]), -drop.Deposited);
      // The door saw the line end and ended by itself, before the host would have ended it.
      EXPECT_EQ(log.find("the door still runs after the caller hung up"), std::string::npos) << log;
    }
    ASSERT_TRUE(host.WaitForLog("node 1: free", 30s, mark)) << host.Log();
  }
  // The node takes the next call.
  e2e::Caller next(host.Port());
  EXPECT_TRUE(next.Expect("A GAP BBS for the Keepwell door, node 1.")) << next.Unmatched();

  const std::string users = bbs::ReadFile(bbs.dir + "/BBS/USERS.DAT");
  // A remainder would mean that a record was written only in part.
  EXPECT_EQ(users.size() % bbs::kUserRecordSize, 0u);
  const auto records = e2e::ReadUsers(bbs.dir);
  // The case with a single step stops in the middle of the name, with no Enter sent, so there is
  // no caller's record to look for.
  if (drop.Steps.size() > 1) {
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].Name, "Drop Caller");
    EXPECT_EQ(records[1].MinutesLeftToday, 60 - drop.Deposited);
  }
  if (drop.InDoor) {
    const std::string vault = bbs::ReadFile(bbs.dir + "/DOOR/VAULTUSR.DAT");
    // An exact size, so a write cut short and one made twice both fail here.
    EXPECT_EQ(vault.size(), 44u);
    const auto vaultUsers = e2e::ReadVaultUsers(bbs.dir);
    const auto* user = FindVaultUser(vaultUsers, "Drop Caller");
    // The record is expected even in the cases without a deposit, then with a balance of 0:
    // entering the door is enough to make it.
    ASSERT_NE(user, nullptr);
    EXPECT_EQ(user->TimeBalance, drop.Deposited);
    const auto lines = e2e::FileLines(bbs.dir + "/NODE1/DOOR.SYS");
    ASSERT_EQ(lines.size(), 52u);
    EXPECT_EQ(lines[41], std::to_string(-drop.Deposited));
  }
}

// The four steps from the greeting into the door. Unlike the tmux terminal, this caller is asked
// about ANSI and UTF-8, so both questions need an answer before the menu comes.
const std::pair<std::string, std::string> kName{"What is your name? ", "Drop Caller\r"};
const std::pair<std::string, std::string> kAnsi{"Do you want ANSI colour?", "n"};
const std::pair<std::string, std::string> kUtf8{"Does your terminal want UTF-8?", "n"};
// This text belongs to the host's menu alone. The door's prompt reads "Command [?] = Help : ",
// with no colon right after the word, so waiting for one cannot match the other.
const std::pair<std::string, std::string> kDoor{"Command: ", "k"};

// The cases go from the host's name prompt ever deeper into the door. AmountHalfTyped sends "1"
// without Enter and expects nothing banked, while PressAnyKeyAfterADeposit drops after the door
// took 7 and expects all 7 to count. DiceBet waits for two texts in a row to get past the question
// to the end of its prompt.
INSTANTIATE_TEST_SUITE_P(
    AtEveryKindOfPrompt, DroppedCall,
    ::testing::Values(
        DropCase{"HostNamePrompt", {{"What is your name? ", "Dro"}}, false, 0},
        DropCase{"HostMenu", {kName, kAnsi, kUtf8, {"Command: ", ""}}, false, 0},
        DropCase{"DoorMenu", {kName, kAnsi, kUtf8, kDoor, {kMenuPrompt, ""}}, true, 0},
        DropCase{"VaultCommand",
                 {kName, kAnsi, kUtf8, kDoor, {kMenuPrompt, "t\r"}, {kVaultPrompt, ""}},
                 true,
                 0},
        DropCase{"AmountHalfTyped",
                 {kName,
                  kAnsi,
                  kUtf8,
                  kDoor,
                  {kMenuPrompt, "t\r"},
                  {kVaultPrompt, "d\r"},
                  {kAmountPrompt, "1"}},
                 true,
                 0},
        DropCase{"PressAnyKeyAfterADeposit",
                 {kName,
                  kAnsi,
                  kUtf8,
                  kDoor,
                  {kMenuPrompt, "t\r"},
                  {kVaultPrompt, "d\r"},
                  {kAmountPrompt, "7\r"},
                  {"To Continue ", ""}},
                 true,
                 7},
        DropCase{
            "DiceBet",
            {kName, kAnsi, kUtf8, kDoor, {kMenuPrompt, "h\r"}, {"Place Your Bet", ""}, {" : ", ""}},
            true,
            0}),
    [](const auto& info) { return std::string(info.param.Name); });

// Leaving the door with "g" ends the whole call, where "q" goes back to the host's menu. The door
// tells the host by its exit code, 62 here against 0 in the dropped calls above.
TEST(Host, HangsUpAfterTheDoorsGoodbye) {
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(e2e::LogIn(caller, "Gina Goodbye"));
  caller.Send("k");
  ASSERT_TRUE(caller.Expect(kMenuPrompt)) << caller.Unmatched();
  caller.Send("g\r");
  EXPECT_TRUE(caller.Expect("Thanks For Calling Keepwell Demo BBS, ")) << caller.Unmatched();
  // Waiting for the end of the line first means that nothing more can arrive when the text is
  // searched for the host's menu below.
  EXPECT_TRUE(caller.HungUp());
  EXPECT_TRUE(host.WaitForLog("node 1: door ended with exit code 62")) << host.Log();
  EXPECT_TRUE(host.WaitForLog("node 1: free")) << host.Log();
  // Nothing of the host's menu came after the door's goodbye.
  EXPECT_EQ(caller.Unmatched().find("Command: "), std::string::npos) << caller.Unmatched();
}

// The demo BBS is for trying the door: a caller enters it as often as they like in a day.
TEST(Host, ACallerEntersTheDoorAsOftenAsTheyLike) {
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(e2e::LogIn(caller, "Ottilie Often"));
  constexpr int kEntries = 7;  // more than a limit of 5 entries a day lets in
  for (int entry = 1; entry <= kEntries; ++entry) {
    caller.Send("k");
    ASSERT_TRUE(caller.Expect(kMenuPrompt)) << "entry " << entry << "\n" << caller.Unmatched();
    caller.Send("q\r");
    // Waits for the host's own menu, so that the next "k" goes to the host and not to a door that
    // is still ending.
    ASSERT_TRUE(caller.Expect("Command: ")) << "entry " << entry << "\n" << caller.Unmatched();
  }
  // Searches all that came during the call, since a refusal could have been shown at any of the
  // entries.
  EXPECT_EQ(caller.Received().find("You Cannot Enter Keepwell More Than"), std::string::npos);
  const auto config = e2e::FileLines(bbs.dir + "/DOOR/KEEPWELL.CFG");
  ASSERT_GE(config.size(), 5u);
  EXPECT_EQ(config[4], "LOGINS = 0");
}

// Into the Time Vault from the door's menu, `minutes` deposited, and back to the door's menu.
bool Deposit(e2e::Caller& caller, int minutes, const std::string& amountPrompt) {
  // Starts with the door's menu prompt already matched and ends by matching it again, so calls can
  // follow each other. `amountPrompt` is a parameter because its upper limit moves with the
  // caller's time left.
  caller.Send("t\r");
  if (!caller.Expect(kVaultPrompt)) return false;
  caller.Send("d\r");
  if (!caller.Expect(amountPrompt)) return false;
  caller.Send(std::to_string(minutes) + "\r");
  if (!caller.Expect(std::to_string(minutes) + " Minute(s) Deposited...")) return false;
  if (!caller.Expect("To Continue ")) return false;
  caller.Send(" ");
  if (!caller.Expect(kVaultPrompt)) return false;
  caller.Send("\r");
  return caller.Expect(kMenuPrompt);
}

// The minutes a deposit took stay taken at the caller's next visit of the door.
TEST(Host, ASecondVisitAfterADepositStartsFromTheTimeLeft) {
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(e2e::LogIn(caller, "Vera Visits"));
  caller.Send("k");
  // The door's prompt carries the minutes left, which shows what time it was given: 60 on this
  // visit and 50 on the next.
  ASSERT_TRUE(caller.Expect("[60 mins] Keepwell Command [?] = Help : ")) << caller.Unmatched();
  ASSERT_TRUE(Deposit(caller, 10, kAmountPrompt)) << caller.Unmatched();
  caller.Send("q\r");
  ASSERT_TRUE(caller.Expect("Time left today  : 50 minutes")) << caller.Unmatched();
  ASSERT_TRUE(caller.Expect("Command: ")) << caller.Unmatched();
  caller.Send("k");
  ASSERT_TRUE(caller.Expect("[50 mins] Keepwell Command [?] = Help : ")) << caller.Unmatched();
  // Read while the second visit is under way, so the file must already be the new one, without the
  // credit of -10 from the first.
  const auto drop = e2e::FileLines(bbs.dir + "/NODE1/DOOR.SYS");
  ASSERT_EQ(drop.size(), 52u);
  EXPECT_EQ(drop[18], "50");  // the minutes the door starts with
  EXPECT_EQ(drop[41], "0");   // and no credit yet
  // With 50 minutes left the limit is 45, and these 5 bring the host's figure to 45.
  ASSERT_TRUE(Deposit(caller, 5, "Deposit Minutes [1-45] [Enter] = Quit : ")) << caller.Unmatched();
  caller.Send("q\r");
  ASSERT_TRUE(caller.Expect("Time left today  : 45 minutes")) << caller.Unmatched();
  const auto vaultUsers = e2e::ReadVaultUsers(bbs.dir);
  const auto* vault = FindVaultUser(vaultUsers, "Vera Visits");
  ASSERT_NE(vault, nullptr);
  // The deposits of both visits add up: 10 and 5.
  EXPECT_EQ(vault->TimeBalance, 15);
}

// The host hangs up when the caller's time is used up, with what the door took counted: on a
// clock the test moves on.
TEST(Host, TheTimeUpHangUpCountsTheDoorsTimeCredit) {
  TempBbs bbs;
  {
    e2e::Host first(bbs.dir);  // makes the BBS
    // The first host must have ended before the user file is changed, so that only one side works
    // on it.
    ASSERT_TRUE(first.Stop());
  }
  bbs::HostUser user;
  user.Name = "Tim Timeup";
  user.MinutesLeftToday = 10;
  // The same day as the test's clock below. With an earlier day the host would take this for the
  // first call of a new day and give the full 60 minutes instead of these 10.
  user.LastCallStamp = 20260314;
  user.TimesOn = 2;
  e2e::AddUser(bbs.dir, user);
  std::tm noon{};
  // tm_year counts from 1900 and tm_mon from 0, so 2 is March.
  noon.tm_year = 2026 - 1900;
  noon.tm_mon = 2;
  noon.tm_mday = 14;
  noon.tm_hour = 12;
  e2e::SteeredClock clock(::timegm(&noon));
  // The long idle limit keeps the clock's jumps from counting as a caller who gives no key. TZ=UTC
  // matches timegm, so host and test agree on the date.
  e2e::Host host(bbs.dir, {"--idle", "3600"}, clock, {"TZ=UTC"});
  ASSERT_NE(host.Port(), 0) << host.Log();
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(e2e::LogIn(caller, "Tim Timeup")) << caller.Unmatched();
  caller.Send("k");
  ASSERT_TRUE(caller.Expect(kMenuPrompt)) << caller.Unmatched();
  // Of the 10 minutes at most 5 can be banked; the 4 taken leave 6.
  ASSERT_TRUE(Deposit(caller, 4, "Deposit Minutes [1-5] [Enter] = Quit : ")) << caller.Unmatched();
  caller.Send("q\r");
  ASSERT_TRUE(caller.Expect("Time left today  : 6 minutes")) << caller.Unmatched();
  ASSERT_TRUE(caller.Expect("Command: ")) << caller.Unmatched();

  // Five minutes on, a minute is left.
  clock.Advance(std::chrono::minutes(5));
  // Enter makes the host show its menu again with the time worked out anew: 6 less 5 is 1.
  caller.Send("\r");
  EXPECT_TRUE(caller.Expect("Time left today  : 1 minutes")) << caller.Unmatched();
  ASSERT_TRUE(caller.Expect("Command: ")) << caller.Unmatched();
  // Another half minute, and it is used up.
  clock.Advance(31s);
  // No key is sent after the clock moves, so the host must notice by itself. If the credit of -4
  // were lost, the caller would still have more than 4 of the 10 minutes here and would not be cut
  // off.
  EXPECT_TRUE(caller.Expect("Your time for today is used up. Please call again tomorrow."))
      << caller.Unmatched() << host.Log();
  EXPECT_TRUE(caller.HungUp());
  ASSERT_TRUE(host.WaitForLog("node 1: free")) << host.Log();
  const auto users = e2e::ReadUsers(bbs.dir);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[1].MinutesLeftToday, 0);
}

TEST(Host, TurnsAwayACallWhenEveryNodeIsBusy) {
  TempBbs bbs;
  e2e::Host host(bbs.dir, {"--nodes", "1"});
  e2e::Caller first(host.Port());
  // The greeting shows that the first call holds the only node before the second one is made.
  ASSERT_TRUE(first.Expect("node 1."));
  // A caller who has logged in keeps the node.
  ASSERT_TRUE(e2e::LogIn(first, "First Caller")) << first.Unmatched();
  e2e::Caller second(host.Port());
  EXPECT_TRUE(second.Expect("Every node of Keepwell Demo BBS is busy. Please call again later."))
      << second.Unmatched();
  EXPECT_TRUE(second.HungUp());
}

// The host's own records across calls: minutes left and downloads today, reset on the first
// call of a later day.
TEST(Host, KeepsTimeAndDownloadsPerDay) {
  TempBbs bbs;
  {
    e2e::Host first(bbs.dir);  // makes the BBS
    ASSERT_TRUE(first.Stop());
  }
  // The host below runs on the real clock, so the records need the real date to count as today's.
  const int32_t today = host::TodayStamp(host::SystemClock{});
  struct Record {
    const char* Name;
    int32_t LastCall;
    int16_t Minutes;
    int16_t Files;
    int32_t Bytes;
  };
  // One record for each way a call can begin: a last call on an earlier day, which resets the
  // counts; one earlier today, which keeps them; and one today with no minutes left, which is
  // turned away.
  const std::vector<Record> records = {
      {"Yesterday Caller", 20000101, 3, 4, 900000},
      {"Today Caller", today, 17, 2, 300000},
      {"Spent Caller", today, 0, 0, 0},
  };
  // The new records go after the one already in the file, so they are found at indexes 1 to 3 at
  // the end.
  std::string file = bbs::ReadFile(bbs.dir + "/BBS/USERS.DAT");
  for (const Record& r : records) {
    bbs::HostUser user;
    user.Name = r.Name;
    user.LastCallStamp = r.LastCall;
    user.MinutesLeftToday = r.Minutes;
    user.FilesToday = r.Files;
    user.BytesToday = r.Bytes;
    user.TimesOn = 7;
    const auto bytes = user.Encode();
    file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  bbs::WriteFile(bbs.dir + "/BBS/USERS.DAT", file);

  e2e::Host host(bbs.dir);  // opens the one there
  {
    e2e::Caller caller(host.Port());
    // Typed in small letters on purpose: the name must still find the record of "Yesterday
    // Caller".
    ASSERT_TRUE(e2e::LogIn(caller, "yesterday caller")) << caller.Unmatched() << host.Log();
    // LogIn has already read past this text, so it is looked for in everything received.
    EXPECT_NE(caller.Received().find(
                  "Time left today  : 60 minutes\r\n"
                  "  Downloads today  : 0 files, 0 KB  (daily limit 10 files, 5000 KB)"),
              std::string::npos)
        << caller.Received();
  }
  {
    e2e::Caller caller(host.Port());
    ASSERT_TRUE(e2e::LogIn(caller, "Today Caller"));
    EXPECT_NE(caller.Received().find("Time left today  : 17 minutes\r\n"
                                     "  Downloads today  : 2 files, 300 KB"),
              std::string::npos)
        << caller.Received();
    // One download on top of the record: 2 files become 3, and 300 KB become 400. A KB is 1000
    // bytes here, as 300000 bytes show as 300 KB.
    caller.Send("d");
    EXPECT_TRUE(caller.Expect("KEEPWELL.ZIP sent: 1 file, 100 KB.")) << caller.Unmatched();
    EXPECT_TRUE(caller.Expect("Downloads today  : 3 files, 400 KB")) << caller.Unmatched();
  }
  {
    e2e::Caller caller(host.Port());
    // LogIn is not used because this caller is sent away after the name and never sees the menu.
    ASSERT_TRUE(caller.Expect("What is your name? "));
    caller.Send("Spent Caller\r");
    EXPECT_TRUE(caller.Expect("You have no time left today. Please call again tomorrow."))
        << caller.Unmatched();
    EXPECT_TRUE(caller.HungUp());
  }
  // The host is stopped before its file is read, so the records are those it left behind.
  ASSERT_TRUE(host.Stop());
  const auto users = e2e::ReadUsers(bbs.dir);
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[1].LastCallStamp, today);
  EXPECT_EQ(users[1].TimesOn, 8);
  EXPECT_EQ(users[1].MinutesLeftToday, 60);
  EXPECT_EQ(users[1].FilesToday, 0);
  EXPECT_EQ(users[2].MinutesLeftToday, 17);
  EXPECT_EQ(users[2].FilesToday, 3);
  EXPECT_EQ(users[2].BytesToday, 400000);
  EXPECT_EQ(users[3].MinutesLeftToday, 0);
}

// Runs keepwell-host with `arguments`, standard output and error to files.
int RunHostAlone(const std::string& arguments, std::string& out, std::string& errors) {
  // Used only for its temporary folder, which takes the two output files; no BBS is made in it.
  TempBbs scratch;
  // The command goes through the shell, which splits `arguments` at spaces. Standard input is
  // /dev/null, so the program cannot sit waiting for keys.
  const std::string command = e2e::HostProgram() + " " + arguments + " >" + scratch.root +
                              "/out 2>" + scratch.root + "/err </dev/null";
  const int status = std::system(command.c_str());
  out = bbs::ReadFile(scratch.root + "/out");
  errors = bbs::ReadFile(scratch.root + "/err");
  // std::system gives a wait status, not the exit code itself, so the code has to be taken out of
  // it. A run ended by a signal gives -1, which matches none of the codes the tests expect.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Host, HelpAndVersionAnswerOnStandardOutput) {
  std::string out, errors;
  EXPECT_EQ(RunHostAlone("--help", out, errors), 0);
  // With a start position of 0, rfind can match only at the very beginning, so this checks how the
  // text starts.
  EXPECT_EQ(out.rfind("Usage: keepwell-host --dir DIR", 0), 0u) << out;
  for (const char* option :
       {"  --dir DIR", "  --port PORT", "  --nodes N", "  --tty PATH", "  --door PROGRAM",
        "  --minutes M", "  --idle SECONDS", "  --login SECONDS", "  --per-address N",
        "  keepwell-host --help", "  keepwell-host --version"}) {
    EXPECT_NE(out.find(option), std::string::npos) << option << "\n" << out;
  }
  for (const std::string& line : bbs::TextLines(out)) EXPECT_LE(line.size(), 80u) << line;
  EXPECT_EQ(errors, "");
  EXPECT_EQ(RunHostAlone("--version", out, errors), 0);
  // regex_match needs the whole output to fit, so an extra line before or after the version fails.
  EXPECT_TRUE(std::regex_match(out, std::regex("keepwell-host \\d+\\.\\d+\\.\\d+\n"))) << out;
  EXPECT_EQ(errors, "");
  // An option it does not take: the usage on standard error, exit code 2.
  EXPECT_EQ(RunHostAlone("--nodes", out, errors), 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(errors.rfind("Usage: keepwell-host --dir DIR", 0), 0u) << errors;
}

TEST(Host, RefusesAFolderThatHoldsSomethingElse) {
  TempBbs bbs;
  // The folder gets its file before the host starts, so the host finds something it did not make.
  e2e::Shell("mkdir -p " + bbs.dir + " && touch " + bbs.dir + "/letter.txt");
  e2e::Host host(bbs.dir);
  EXPECT_TRUE(host.WaitForLog("is neither empty nor a BBS made by keepwell-host")) << host.Log();
  EXPECT_EQ(host.Port(), 0);
}

TEST(Host, HangsUpACallThatGivesNoKey) {
  TempBbs bbs;
  // The limit is also the number in the message, which must then say "second" and not "seconds".
  e2e::Host host(bbs.dir, {"--idle", "1"});
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(caller.Expect("What is your name? "));
  EXPECT_TRUE(caller.Expect("No key for 1 second: the BBS hangs up.")) << caller.Unmatched();
  EXPECT_TRUE(caller.HungUp());
  EXPECT_TRUE(host.WaitForLog("node 1: free")) << host.Log();
}

TEST(Host, TakesACallerOnOneNodeAtATime) {
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  e2e::Caller first(host.Port());
  ASSERT_TRUE(e2e::LogIn(first, "Olga Once"));
  e2e::Caller second(host.Port());
  ASSERT_TRUE(second.Expect("What is your name? "));
  // The same name in capitals: the host must see that it is the caller already online, answer with
  // the name as typed and ask again without hanging up.
  second.Send("OLGA ONCE\r");
  EXPECT_TRUE(second.Expect("OLGA ONCE is already online on node 1.\r\n\r\nWhat is your name? "))
      << second.Unmatched();
}

TEST(Host, TheSysopsAccountCannotBeOpenedFromTheLine) {
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(caller.Expect("What is your name? "));
  // Small letters must not get round the check. The call goes on afterwards with a new question
  // for the name.
  caller.Send("the sysop\r");
  EXPECT_TRUE(
      caller.Expect("That name is the sysop's; the sysop logs in at the console.\r\n"
                    "\r\nWhat is your name? "))
      << caller.Unmatched();
}

// The sysop stops the host while a caller is in the door: the door ends as on a hang-up and
// its time credit still counts.
TEST(Host, StoppingEndsTheDoorsAndKeepsTheirCredit) {
  TempBbs bbs;
  e2e::Host host(bbs.dir);
  e2e::Caller caller(host.Port());
  ASSERT_TRUE(e2e::LogIn(caller, "Stella Stop"));
  caller.Send("k");
  ASSERT_TRUE(caller.Expect(kMenuPrompt)) << caller.Unmatched();
  caller.Send("t\r");
  ASSERT_TRUE(caller.Expect(kVaultPrompt)) << caller.Unmatched();
  caller.Send("d\r");
  ASSERT_TRUE(caller.Expect(kAmountPrompt)) << caller.Unmatched();
  caller.Send("4\r");
  // The deposit must be done before the host is stopped, or there would be no credit to keep.
  ASSERT_TRUE(caller.Expect("4 Minute(s) Deposited...")) << caller.Unmatched();
  EXPECT_TRUE(host.Stop());
  EXPECT_NE(host.Log().find("node 1: door ended with exit code 0, time credit -4"),
            std::string::npos)
      << host.Log();
  EXPECT_TRUE(caller.HungUp());
  const auto users = e2e::ReadUsers(bbs.dir);
  ASSERT_EQ(users.size(), 2u);
  // The 60 minutes less the 4 banked, though the caller never got back to the host's menu.
  EXPECT_EQ(users[1].MinutesLeftToday, 56);
}

}  // namespace
