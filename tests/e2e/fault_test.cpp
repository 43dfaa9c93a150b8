// The built door killed (kill -9) or left by its caller (a dropped connection) at random
// moments of a vault transaction, a game and the sysop's pack of the user file, seeded and
// repeatable; a full disk at every kind of write; 64 new callers entering at the same moment.
//
// After every run the door starts once more, as the next caller's, and finishes what the run
// left; then the files must be whole: DOOR.SYS 52 lines, VAULTUSR.DAT and USERS.DAT whole
// records, every record the run was not writing byte for byte as before, and the transaction
// in flight there whole or not at all (a vault's balance with its opposite number unchanged; a
// play's time changed by its outcome or not at all, and by its outcome when the caller hung
// up, the play's log line naming it). A further series kills the door at every system call of
// each kind of transaction (strace).
//
// The suite runs a short seeded series; KEEPWELL_FAULT_RUNS=520 (see the README) runs the
// full one. A second series kills the door at the moment each vault amount is entered, in the
// few milliseconds of its writes; KEEPWELL_FAULT_TARGETED_RUNS=240 runs it in full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "e2e/doorprocess.h"

namespace e2e {
namespace {

// The patterns the series reads the door's screen, log and trace by, compiled before any of
// its threads starts: compiling a pattern fills a cache of the locale that threads share.
const std::regex kOutcome(R"((You Win|You Lose)[ :]*(\d+)|(Tie|No Time Won Or Lost))");
const std::regex kWon(" play .* won=(-?[0-9]+) ");
const std::regex kFiles("VAULTUSR\\.DAT|USERS\\.DAT|INTENT\\.|DOOR\\.SYS|KEEPWELL\\.LOG");
const std::regex kPlay(" (play .*) left=-?[0-9]+");

constexpr const char* kCallerName = "DEMO CALLER";
constexpr size_t kRecordSize = 44;  // a VAULTUSR.DAT record
constexpr int kCallerRecord = 2;    // the caller's record number in VAULTUSR.DAT
constexpr int kFirstSeed = 20261221;
constexpr int kSuiteRuns = 60;
constexpr int kSuiteTargetedRuns = 60;
// How long after the amount's Enter the targeted kill may come, one of these at random: within
// the first a File or Byte Vault has begun its writes, within the last every vault has synced
// its files (each commit syncs its new files and their folders).
constexpr int kTargetedLongestUs[] = {2000, 15000, 60000};
constexpr int32_t kLongAgo = 20200101;  // a caller last seen years ago
// The prompts of the door end in the colour of the caller's answer.
constexpr std::string_view kAnswer = " : \x1b[0;1;37m";
constexpr std::string_view kMenuPrompt = "= Help : \x1b[0;1;37m";

int RunsWanted(const char* variable, int suiteRuns) {
  const char* wanted = std::getenv(variable);
  return wanted && std::atoi(wanted) > 0 ? std::atoi(wanted) : suiteRuns;
}

bbs::HostUser HostUser(const std::string& name, int16_t files, int32_t bytes) {
  bbs::HostUser user;
  user.Name = name;
  user.FilesToday = files;
  user.BytesToday = bytes;
  user.TimesOn = 7;
  user.LastCallStamp = 20261201;
  return user;
}

// A remote caller with money in every vault, among other callers, with no BBS event near.
DoorBbs MakeCallerBbs(const std::string& root, int port = 1) {
  bbs::DropFile drop;
  drop.Port = port;
  drop.UserName = kCallerName;
  drop.UserRecordNumber = 1;
  drop.MinutesLeft = 60;
  drop.MaxDailyFiles = 10;
  drop.MaxDailyKBytes = 5000;
  drop.TimeCredit = 12;
  bbs::HostUser sysop = HostUser("THE SYSOP", 0, 0);
  sysop.SecurityLevel = 100;
  DoorBbs made = MakeDoorBbs(root,
                             {sysop, HostUser(kCallerName, 3, 1250000),
                              HostUser("ANOTHER CALLER", 5, 99000), HostUser("THIRD CALLER", 1, 7)},
                             drop);
  // Events off, so that the caller's time is never cut by the nightly event.
  WriteBytes(made.BbsDir + "/GAPBBS.CNF", bbs::GapBbsCnf(false));
  const int32_t today = TodayStamp();
  WriteBytes(made.DoorDir + "/VAULTUSR.DAT", VaultRecord("ANOTHER CALLER", 17, 400, 2, 1, today) +
                                                 VaultRecord(kCallerName, 30, 5000, 4, 1, today) +
                                                 VaultRecord("THIRD CALLER", 3, 9, 1, 2, 20200101));
  return made;
}

// What a transaction moves between two files, which a whole one leaves as it was:
// - Time: the Time Vault balance plus the time credit of DOOR.SYS line 42;
// - Files: the File Vault balance less the files downloaded today (USERS.DAT);
// - Bytes: the Byte Vault balance in bytes less the bytes downloaded today (USERS.DAT).
struct Sums {
  int64_t Time = 0;
  int64_t Files = 0;
  int64_t Bytes = 0;
};

int32_t Int32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i)
    value |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + i])) << (8 * i);
  return static_cast<int32_t>(value);
}

int16_t Int16At(const std::string& bytes, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                              (static_cast<uint8_t>(bytes[at + 1]) << 8));
}

Sums SumsOf(const std::string& drop, const std::string& users, const std::string& hostUsers,
            std::string& failure) {
  bool whole = false;
  const std::vector<std::string> lines = DropLines(drop, whole);
  const size_t record = (kCallerRecord - 1) * kRecordSize;
  const size_t host = bbs::kUserRecordSize;  // the caller is the host's record 1
  if (lines.size() < 42 || users.size() < record + kRecordSize ||
      hostUsers.size() < host + bbs::kUserRecordSize) {
    failure = "no time credit or no caller's record";
    return {};
  }
  Sums sums;
  sums.Time = Int16At(users, record + 30) + std::atoi(lines[41].c_str());
  sums.Files = Int16At(users, record + 36) - Int16At(hostUsers, host + 196);
  sums.Bytes = int64_t{Int32At(users, record + 32)} * 1000 - Int32At(hostUsers, host + 145);
  return sums;
}

// What the run must not lose: the files at the moment the door waited for the last answer.
struct Snapshot {
  std::string Drop;
  std::string Users;
  std::string HostUsers;
  Sums Moved;
};

Snapshot Take(const DoorBbs& bbs) {
  Snapshot s;
  s.Drop = ReadBytes(bbs.BbsDir + "/DOOR.SYS");
  s.Users = ReadBytes(bbs.DoorDir + "/VAULTUSR.DAT");
  s.HostUsers = ReadBytes(bbs.BbsDir + "/USERS.DAT");
  std::string ignored;
  s.Moved = SumsOf(s.Drop, s.Users, s.HostUsers, ignored);
  return s;
}

// The files after the run against the snapshot; "" when all is well.
std::string CheckFiles(const DoorBbs& bbs, const Snapshot& before, Sums& change) {
  const std::string drop = ReadBytes(bbs.BbsDir + "/DOOR.SYS");
  bool whole = false;
  const std::vector<std::string> lines = DropLines(drop, whole);
  if (!whole || lines.size() != 52) {
    return "DOOR.SYS has " + std::to_string(lines.size()) + " lines" + (whole ? "" : ", torn");
  }
  bool ignored = false;
  const std::vector<std::string> old = DropLines(before.Drop, ignored);
  for (size_t i = 0; i < 52; ++i) {
    if (i != 41 && lines[i] != old[i]) return "DOOR.SYS line " + std::to_string(i + 1) + " changed";
  }
  const std::string users = ReadBytes(bbs.DoorDir + "/VAULTUSR.DAT");
  if (users.size() != before.Users.size()) {
    return "VAULTUSR.DAT is " + std::to_string(users.size()) + " bytes, was " +
           std::to_string(before.Users.size());
  }
  for (size_t at = 0; at < users.size(); at += kRecordSize) {
    const bool callers = at == (kCallerRecord - 1) * kRecordSize;
    // The caller's record keeps its name; its balances change, and so do its entries and date
    // at the next start.
    const size_t compared = callers ? 30 : kRecordSize;
    if (users.compare(at, compared, before.Users, at, compared) != 0) {
      return "VAULTUSR.DAT record " + std::to_string(at / kRecordSize + 1) + " changed";
    }
  }
  const std::string hostUsers = ReadBytes(bbs.BbsDir + "/USERS.DAT");
  if (hostUsers.size() != before.HostUsers.size()) return "USERS.DAT changed its length";
  for (size_t at = 0; at < hostUsers.size(); at += bbs::kUserRecordSize) {
    const bool callers = at == bbs::kUserRecordSize;  // record 1
    for (size_t i = 0; i < static_cast<size_t>(bbs::kUserRecordSize); ++i) {
      const bool counter = (i >= 145 && i < 149) || (i >= 196 && i < 198);
      if ((!callers || !counter) && hostUsers[at + i] != before.HostUsers[at + i]) {
        return "USERS.DAT record " + std::to_string(at / bbs::kUserRecordSize) + " changed";
      }
    }
  }
  std::string failure;
  const Sums after = SumsOf(drop, users, hostUsers, failure);
  change.Time = after.Time - before.Moved.Time;
  change.Files = after.Files - before.Moved.Files;
  change.Bytes = after.Bytes - before.Moved.Bytes;
  return failure;
}

// clang-format off
enum class Kind { TimeDeposit, TimeWithdraw, FileDeposit, FileWithdraw, ByteDeposit, ByteWithdraw,
                  Dice, Lucky13, Poker, Pack };
constexpr Kind kKinds[] = {Kind::TimeDeposit, Kind::TimeWithdraw, Kind::FileDeposit,
                           Kind::FileWithdraw, Kind::ByteDeposit, Kind::ByteWithdraw, Kind::Dice,
                           Kind::Lucky13,     Kind::Poker,        Kind::Pack};
// clang-format on

const char* KindName(Kind kind) {
  // clang-format off
  switch (kind) {
    case Kind::TimeDeposit: return "time deposit";
    case Kind::TimeWithdraw: return "time withdrawal";
    case Kind::FileDeposit: return "file deposit";
    case Kind::FileWithdraw: return "file withdrawal";
    case Kind::ByteDeposit: return "byte deposit";
    case Kind::ByteWithdraw: return "byte withdrawal";
    case Kind::Dice: return "High/Low Dice";
    case Kind::Lucky13: return "Lucky 13";
    case Kind::Poker: return "Video Poker";
    case Kind::Pack: return "user file pack";
  }
  // clang-format on
  return "";
}

enum class End { Kill, HangUp };

// When the end comes: anywhere in the transaction's last moments, or within a few
// milliseconds of the amount's Enter.
enum class Moment { Anywhere, AsTheAmountIsEntered };

struct RunResult {
  Kind TheKind = Kind::TimeDeposit;
  End TheEnd = End::Kill;
  std::string Failure;       // empty when the files were whole
  bool HalfWritten = false;  // the transaction in flight was caught between its two files
  bool Written = false;      // the transaction reached the files, at least in part
  bool LeftTemp = false;     // a half-written new DOOR.SYS was left beside the old one
  int Seed = 0;
};

// Sends `answer` once the prompt has come whose text is `prompt`.
std::string Answer(DoorProcess& door, size_t& mark, std::string_view prompt,
                   std::string_view answer) {
  const size_t at = door.WaitFor(prompt, mark);
  if (at == std::string::npos) return "no prompt \"" + std::string(prompt) + "\"";
  const size_t ready = door.WaitFor(kAnswer, at);
  if (ready == std::string::npos) return "prompt \"" + std::string(prompt) + "\" not ready";
  mark = ready;
  door.Send(answer);
  return "";
}

// The outcome of the play in flight as the door showed it: minutes won (positive) or lost.
bool ShownOutcome(const std::string& bytes, int& minutes) {
  const std::string text = WithoutEscapes(bytes);
  std::smatch match;
  bool found = false;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kOutcome);
       it != std::sregex_iterator(); ++it) {
    match = *it;
    found = true;
  }
  if (!found) return false;
  if (match[3].matched) {
    minutes = 0;
  } else {
    minutes = std::atoi(match[2].str().c_str()) * (match[1].str() == "You Win" ? 1 : -1);
  }
  return true;
}

// What a play with a bet of 5 can win or lose.
bool PossibleOutcome(Kind kind, int64_t minutes) {
  // clang-format off
  switch (kind) {
    case Kind::Dice: return minutes == -5 || minutes == 5 || minutes == 15;
    // The pay table's multipliers of 5, rounded as the door rounds (2.5 to 2).
    case Kind::Poker:
      for (const int64_t paid : {-5, 2, 5, 15, 25, 50, 75, 125, 250, 500}) {
        if (minutes == paid) return true;
      }
      return false;
    // The difference of two scores of 13 cards.
    case Kind::Lucky13: return minutes >= -130 && minutes <= 130;
    default: return false;
  }
  // clang-format on
}

void Pause(std::mt19937& random, int maxUs) {
  std::uniform_int_distribution<int> us(0, maxUs);
  std::this_thread::sleep_for(std::chrono::microseconds(us(random)));
}

// The door started afresh, as the next caller's: it finishes what a killed door left.
std::string StartAgain(const DoorBbs& bbs) {
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPair);
  if (door.WaitFor(kMenuPrompt) == std::string::npos) return "no menu at the next start";
  door.Send("Q\r");
  if (door.Wait() != 0) return "the next start did not end with Q";
  for (const auto& entry : std::filesystem::directory_iterator(bbs.DoorDir)) {
    if (entry.path().filename().string().rfind("INTENT.", 0) == 0) {
      return "the next start left " + entry.path().filename().string();
    }
  }
  return "";
}

// One remote run: up to the last answer of a vault transaction or a play, the answer, and the
// end at a random moment while the door carries it out.
RunResult RunRemote(Kind kind, End end, int seed, Moment moment = Moment::Anywhere) {
  RunResult result;
  result.TheKind = kind;
  result.TheEnd = end;
  result.Seed = seed;
  std::mt19937 random(static_cast<unsigned>(seed));
  Scratch dir;
  const DoorBbs bbs = MakeCallerBbs(dir.Path());
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPair);
  size_t mark = door.WaitFor(kMenuPrompt);
  if (mark == std::string::npos) {
    result.Failure = "no main menu";
    return result;
  }
  std::string failed;
  int typed = 0;  // a vault transaction's amount, in what it moves
  Snapshot before;
  auto vault = [&](std::string_view letter, std::string_view action, std::string_view question,
                   const std::string& typed) {
    door.Send(std::string(letter) + "\r");
    failed = Answer(door, mark, "Deposit Or Withdraw?", std::string(action) + "\r");
    if (failed.empty()) {
      before = Take(bbs);
      failed = Answer(door, mark, question, typed + "\r");
    }
  };
  bool play = false;
  switch (kind) {
    case Kind::TimeDeposit:
      // A whole deposit moves minutes from one to the other; half of one is off by them.
      typed = 1 + static_cast<int>(random() % 20);
      vault("T", "D", "Deposit Minutes", std::to_string(typed));
      break;
    case Kind::TimeWithdraw:
      typed = 1 + static_cast<int>(random() % 20);
      vault("T", "W", "Withdraw Minutes", std::to_string(typed));
      break;
    case Kind::FileDeposit:
      typed = 2;
      vault("F", "D", "Deposit Files", "2");
      break;
    case Kind::FileWithdraw:
      typed = 3;
      vault("F", "W", "Withdraw Files", "3");
      break;
    case Kind::ByteDeposit:
      typed = 100 * 1000;
      vault("B", "D", "Deposit KBytes", "100");
      break;
    case Kind::ByteWithdraw:
      typed = 1000 * 1000;
      vault("B", "W", "Withdraw KBytes", "1000");
      break;
    case Kind::Dice:
      door.Send("H\r");
      failed = Answer(door, mark, "Enter Bet", "5\r");
      if (failed.empty()) {
        before = Take(bbs);
        failed = Answer(door, mark, "Betting", std::string(1, "HL7"[random() % 3]) + "\r");
      }
      play = true;
      break;
    case Kind::Lucky13:
      door.Send("L\r");
      before = Take(bbs);
      failed = Answer(door, mark, "eal The Cards", "D\r");
      play = true;
      break;
    case Kind::Poker:
      door.Send("V\r");
      failed = Answer(door, mark, "Enter Bet", "5\r");
      if (failed.empty()) {
        before = Take(bbs);
        failed = Answer(door, mark, "Toggles Cards", "D\r");
      }
      play = true;
      break;
    case Kind::Pack:
      break;
  }
  if (!failed.empty()) {
    result.Failure = failed;
    return result;
  }

  // The moment: for a vault, within the milliseconds of its writes (DOOR.SYS is written to
  // the disk before it takes the old one's place); for a play, either anywhere in it or in the
  // milliseconds after its outcome is shown, when the settlement is written.
  if (moment == Moment::AsTheAmountIsEntered) {
    Pause(random, kTargetedLongestUs[random() % std::size(kTargetedLongestUs)]);
  } else if (!play) {
    Pause(random, random() % 2 == 0 ? 2000 : 20000);
  } else if (random() % 2 == 0) {
    const int longestUs = kind == Kind::Dice ? 11000000 : kind == Kind::Lucky13 ? 8000000 : 5000;
    Pause(random, longestUs);
  } else {
    // The outcome: "You Win", "You Lose", or Lucky 13's "Tie".
    for (int i = 0; i < 2000; ++i) {
      const std::string_view shown = std::string_view(door.Received()).substr(mark);
      if (shown.find("You ") != std::string_view::npos ||
          shown.find("Tie") != std::string_view::npos) {
        break;
      }
      door.Pump(10);
    }
    Pause(random, 20000);
  }
  if (end == End::Kill) {
    door.Kill();
  } else {
    door.HangUp();
  }
  const int exitCode = door.Wait(20000);
  if (exitCode != (end == End::Kill ? 128 + SIGKILL : 0)) {
    result.Failure = "exit code " + std::to_string(exitCode);
    return result;
  }

  for (const auto& entry : std::filesystem::directory_iterator(bbs.BbsDir)) {
    if (entry.path().filename().string().rfind("DOOR.SYS.", 0) == 0) result.LeftTemp = true;
  }
  // The next caller's door finishes what this one left.
  result.Failure = StartAgain(bbs);
  if (!result.Failure.empty()) return result;
  Sums change;
  result.Failure = CheckFiles(bbs, before, change);
  if (!result.Failure.empty()) return result;
  const size_t balances = (kCallerRecord - 1) * kRecordSize + 30;
  result.Written =
      ReadBytes(bbs.DoorDir + "/VAULTUSR.DAT").compare(balances, 8, before.Users, balances, 8) !=
          0 ||
      ReadBytes(bbs.BbsDir + "/DOOR.SYS") != before.Drop;

  // A whole transaction leaves the sums as they were (a play changes the time by its
  // outcome); the one in flight may be caught half written, off by at most its amount.
  int64_t* measured = &change.Time;
  int64_t low = 0;
  int64_t high = 0;
  if (play && end == End::HangUp) {
    // A hung-up play is settled whatever the moment, its log line written: the minutes moved
    // are the ones it names.
    std::smatch won;
    const std::string log = ReadBytes(bbs.DoorDir + "/KEEPWELL.LOG");
    if (!std::regex_search(log, won, kWon)) {
      result.Failure = "the play was not settled when the caller hung up";
    } else if (std::atoi(won[1].str().c_str()) != change.Time) {
      result.Failure = "settled as " + won[1].str() + " but moved " + std::to_string(change.Time);
    }
    low = high = change.Time;
  } else if (play) {
    int shown = 0;
    if (ShownOutcome(door.Received().substr(mark), shown)) {
      // Killed: settled as shown, or not at all.
      result.HalfWritten = change.Time != 0 && change.Time != shown;
      low = high = change.Time;
    } else {
      // The outcome is written before it is shown, so it may have been settled without
      // reaching the caller. It is one the play can have.
      if (change.Time != 0 && !PossibleOutcome(kind, change.Time)) {
        result.Failure = "time changed by " + std::to_string(change.Time) + ", which no play gives";
      }
      low = high = change.Time;
    }
  } else {
    if (kind == Kind::FileDeposit || kind == Kind::FileWithdraw) measured = &change.Files;
    if (kind == Kind::ByteDeposit || kind == Kind::ByteWithdraw) measured = &change.Bytes;
    // A transaction stands whole or not at all once the next start has finished it.
    result.HalfWritten = *measured != 0;
    low = high = 0;
  }
  const std::string moved = "time " + std::to_string(change.Time) + ", files " +
                            std::to_string(change.Files) + ", bytes " +
                            std::to_string(change.Bytes);
  if (result.HalfWritten)
    result.Failure = "caught between its writes after the next start: " + moved;
  if (*measured < low || *measured > high) result.Failure = "off by more than in flight: " + moved;
  for (const int64_t* other : {&change.Time, &change.Files, &change.Bytes}) {
    if (other != measured && *other != 0) result.Failure = "moved what it does not move: " + moved;
  }
  return result;
}

// A user file of `count` records for the pack: every third one inactive for years.
std::string PackFixture(int count, int32_t today) {
  std::string users;
  for (int i = 1; i <= count; ++i) {
    const std::string name = i == 1 ? "THE SYSOP" : "CALLER NUMBER " + std::to_string(i);
    users += VaultRecord(name, static_cast<int16_t>(i % 50), i * 3, static_cast<int16_t>(i % 9), 1,
                         i % 3 == 0 ? kLongAgo : today);
  }
  return users;
}

// The records a pack of 30 days keeps: all but those last seen long ago.
std::string Packed(const std::string& users) {
  const std::string longAgo = VaultRecord("", 0, 0, 0, 0, kLongAgo).substr(40, 4);
  std::string kept;
  for (size_t at = 0; at + kRecordSize <= users.size(); at += kRecordSize) {
    if (users.compare(at + 40, 4, longAgo) != 0) kept += users.substr(at, kRecordSize);
  }
  return kept;
}

// The sysop's pack from a local login, killed at a random moment of its writes and renames.
RunResult RunPack(int seed, int records) {
  RunResult result;
  result.TheKind = Kind::Pack;
  result.TheEnd = End::Kill;
  result.Seed = seed;
  std::mt19937 random(static_cast<unsigned>(seed));
  Scratch dir;
  const DoorBbs bbs = MakeCallerBbs(dir.Path(), 0);
  const std::string users = PackFixture(records, TodayStamp());
  WriteBytes(bbs.DoorDir + "/VAULTUSR.DAT", users);
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::LocalPty);
  TerminalScreen screen;
  size_t fed = 0;
  auto waitScreen = [&](std::string_view text) {
    for (int i = 0; i < 1000; ++i) {
      door.Pump(10);
      screen.Feed(std::string_view(door.Received()).substr(fed));
      fed = door.Received().size();
      if (screen.Contains(text)) return true;
    }
    return false;
  };
  auto step = [&](std::string_view text, std::string_view keys) {
    if (!waitScreen(text)) {
      result.Failure = "no \"" + std::string(text) + "\" on the local screen:\n" + screen.Text();
      return false;
    }
    door.WaitQuiet(30);
    door.Send(keys);
    return true;
  };
  if (!step("= Help :", "*")) return result;
  // The list stops at the first More? of its many records.
  if (!step("More?", "N\r")) return result;
  if (!step("]ack File", "P\r")) return result;
  if (!step("Enter Days To Go Back", "30\r")) return result;
  if (!waitScreen("Delete Inactive Since")) {
    result.Failure = "no pack question:\n" + screen.Text();
    return result;
  }
  door.WaitQuiet(30);
  const Snapshot before = Take(bbs);
  door.Send("Y\r");
  Pause(random, 60000);
  door.Kill();
  door.Wait(10000);

  // The user file is the old one or the packed one, whole; where the renames were cut between
  // them, the old file is the backup and the packed one waits as VAULTUSR.NEW for the next
  // start.
  const std::string packed = Packed(before.Users);
  const std::string dat = ReadBytes(bbs.DoorDir + "/VAULTUSR.DAT");
  const bool haveDat = FileExists(bbs.DoorDir + "/VAULTUSR.DAT");
  result.Written = !haveDat || dat == packed;
  if (haveDat && dat != before.Users && dat != packed) {
    size_t differs = 0;
    while (differs < dat.size() && differs < packed.size() && dat[differs] == packed[differs])
      ++differs;
    result.Failure = "VAULTUSR.DAT is neither the old nor the packed file (" +
                     std::to_string(dat.size()) + " bytes, " + std::to_string(packed.size()) +
                     " packed, first difference at " + std::to_string(differs) + ")";
  } else if (!haveDat) {
    if (ReadBytes(bbs.DoorDir + "/VAULTUSR.NEW") != packed ||
        ReadBytes(bbs.DoorDir + "/VAULTUSR.BAK") != before.Users) {
      result.Failure = "VAULTUSR.DAT gone without a whole VAULTUSR.NEW and VAULTUSR.BAK";
    }
    result.HalfWritten = true;
  }
  if (ReadBytes(bbs.BbsDir + "/DOOR.SYS") != before.Drop) result.Failure += " DOOR.SYS changed";
  if (ReadBytes(bbs.BbsDir + "/USERS.DAT") != before.HostUsers)
    result.Failure += " USERS.DAT changed";
  return result;
}

RunResult RunOne(int index) {
  const int seed = kFirstSeed + index;
  const Kind kind = kKinds[static_cast<size_t>(index) % std::size(kKinds)];
  if (kind == Kind::Pack) return RunPack(seed, 3000);
  const End end = (index / static_cast<int>(std::size(kKinds))) % 2 == 0 ? End::Kill : End::HangUp;
  return RunRemote(kind, end, seed);
}

// What shows that a kind's runs came to its writes: that some of them reached the files, or
// (killed within the writes' first milliseconds) that some reached the files or left a new
// DOOR.SYS beside the old one.
enum class Reached { Files, FilesOrNewDropFile };

// Runs `one` for the indexes 0 to `runs` - 1 on a pool of workers, expects whole files after
// every run, and prints and records how many runs caught a transaction between its writes.
void RunSeries(const std::string& name, int runs, const std::function<RunResult(int)>& one,
               Reached reached = Reached::Files) {
  std::vector<RunResult> results(static_cast<size_t>(runs));
  std::atomic<int> next{0};
  const unsigned workers = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (int i = next++; i < runs; i = next++) results[static_cast<size_t>(i)] = one(i);
    });
  }
  for (std::thread& t : pool) t.join();

  std::map<Kind, std::pair<int, int>> perKind;  // runs, caught half written
  std::map<Kind, int> written;
  std::map<Kind, int> came;  // runs that came to the kind's writes
  int leftTemp = 0;
  for (const RunResult& r : results) {
    EXPECT_EQ(r.Failure, "") << KindName(r.TheKind)
                             << (r.TheEnd == End::Kill ? ", killed" : ", hung up") << ", seed "
                             << r.Seed;
    perKind[r.TheKind].first += 1;
    perKind[r.TheKind].second += r.HalfWritten ? 1 : 0;
    written[r.TheKind] += r.Written ? 1 : 0;
    came[r.TheKind] += r.Written || (reached == Reached::FilesOrNewDropFile && r.LeftTemp) ? 1 : 0;
    leftTemp += r.LeftTemp ? 1 : 0;
  }
  // Each kind of transaction did come to its writes in some runs: the runs test them.
  for (const auto& [kind, counts] : perKind) {
    if (counts.first >= 4) {
      EXPECT_GT(came[kind], 0) << KindName(kind);
    }
  }
  std::string summary = std::to_string(runs) + " runs;";
  int half = 0;
  for (const auto& [kind, counts] : perKind) {
    summary += std::string(" ") + KindName(kind) + " " + std::to_string(counts.first) + " (" +
               std::to_string(written[kind]) + " written, " + std::to_string(counts.second) +
               " in flight)";
    half += counts.second;
  }
  summary += "; the transaction in flight was caught between its writes in " +
             std::to_string(half) +
             " runs; a killed rewrite of DOOR.SYS left its new file beside " + "the old one in " +
             std::to_string(leftTemp) + " runs";
  std::printf("%s: %s\n", name.c_str(), summary.c_str());
  ::testing::Test::RecordProperty("summary", summary);
}

TEST(FaultInjection, KilledAndDroppedCallsLeaveWholeFiles) {
  RunSeries("fault injection", RunsWanted("KEEPWELL_FAULT_RUNS", kSuiteRuns), RunOne);
}

// The six vault transactions in turn, each killed within a few milliseconds of its amount's
// Enter, when its two files are written.
TEST(FaultInjection, KilledAsTheAmountIsEnteredLeavesWholeFiles) {
  constexpr Kind kVaults[] = {Kind::TimeDeposit,  Kind::TimeWithdraw, Kind::FileDeposit,
                              Kind::FileWithdraw, Kind::ByteDeposit,  Kind::ByteWithdraw};
  RunSeries(
      "fault injection as the amount is entered",
      RunsWanted("KEEPWELL_FAULT_TARGETED_RUNS", kSuiteTargetedRuns),
      [&](int index) {
        return RunRemote(kVaults[static_cast<size_t>(index) % std::size(kVaults)], End::Kill,
                         kFirstSeed + 100000 + index, Moment::AsTheAmountIsEntered);
      },
      Reached::FilesOrNewDropFile);
}

// --- Killed at every system call of a transaction ---
//
// The door is driven to the moment before a transaction (a vault amount's Enter, a play's last
// pause before its settlement), strace is attached to it, and the door is killed at its Nth
// system call from there (strace -f -e inject=SYSCALL:signal=SIGKILL:when=K, that call being
// the Kth of its kind), for every N up to the last call of the transaction in a run that is not
// killed, whose calls are counted; then the door starts once more,
// which finishes what the killed one left. The caller's units (line 42 and the three vaults,
// the files and bytes downloaded today) must then be as before the transaction or as the whole
// transaction left them, in every run. The deal of a play is fixed (strace pokes the bytes of the
// kernel's random source at the door's start), so that every run of a kind plays one hand.
//
// The suite kills a few seeded calls of each kind; KEEPWELL_KILL_SERIES=full kills every one.

// The caller's units as the files hold them.
struct Units {
  std::string Credit;  // DOOR.SYS line 42
  int16_t Time = 0, File = 0;
  int32_t Byte = 0;
  int16_t FilesToday = 0;
  int32_t BytesToday = 0;
  bool operator==(const Units&) const = default;
};

std::string Describe(const Units& u) {
  return "credit " + u.Credit + ", vaults " + std::to_string(u.Time) + "/" +
         std::to_string(u.File) + "/" + std::to_string(u.Byte) + ", today " +
         std::to_string(u.FilesToday) + " files " + std::to_string(u.BytesToday) + " bytes";
}

Units UnitsOf(const DoorBbs& bbs) {
  Units u;
  bool whole = false;
  const std::vector<std::string> lines = DropLines(ReadBytes(bbs.BbsDir + "/DOOR.SYS"), whole);
  if (lines.size() >= 42) u.Credit = lines[41];
  const std::string users = ReadBytes(bbs.DoorDir + "/VAULTUSR.DAT");
  const size_t record = (kCallerRecord - 1) * kRecordSize;
  if (users.size() >= record + kRecordSize) {
    u.Time = Int16At(users, record + 30);
    u.Byte = Int32At(users, record + 32);
    u.File = Int16At(users, record + 36);
  }
  const std::string host = ReadBytes(bbs.BbsDir + "/USERS.DAT");
  if (host.size() >= 2 * bbs::kUserRecordSize) {
    u.FilesToday = Int16At(host, bbs::kUserRecordSize + 196);
    u.BytesToday = Int32At(host, bbs::kUserRecordSize + 145);
  }
  return u;
}

// strace attached to a running process with `options` (beside -p), writing what it sees to
// `out`; it follows the process through an exec and into its threads (-f).
class Strace {
 public:
  Strace(pid_t pid, const std::vector<std::string>& options, const std::string& out) {
    int errors[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) return;
    std::vector<std::string> words = {"strace", "-f", "-o", out, "-p", std::to_string(pid)};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(errors[1], 2);
      ::execvp("strace", argv.data());
      ::_exit(127);
    }
    ::close(errors[1]);
    // Attached once it says so (for each thread).
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (said.find("attached") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd in{errors[0], POLLIN, 0};
      if (::poll(&in, 1, 100) <= 0) continue;
      char chunk[256];
      const ssize_t got = ::read(errors[0], chunk, sizeof chunk);
      if (got <= 0) break;
      said.append(chunk, static_cast<size_t>(got));
    }
    attached_ = said.find("attached") != std::string::npos;
    ::close(errors[0]);
  }
  ~Strace() { Detach(); }
  Strace(const Strace&) = delete;
  Strace& operator=(const Strace&) = delete;
  bool Attached() const { return attached_; }
  // strace lets its tracee go at SIGTERM; one that cannot let a killed door's last thread go
  // is killed after a while, which lets it go too.
  void Detach() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int waited = 0; ::waitpid(pid_, nullptr, WNOHANG) == 0; waited += 10) {
      if (waited == 2000) ::kill(pid_, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool attached_ = false;
};

// One of the door's system calls from the moment strace attaches: the `Nth` call of `Name`.
// (strace counts the calls of each system call apart: "inject=all:when=N" would kill at the
// first system call made for the Nth time.)
struct SystemCall {
  std::string Name;
  int Nth = 0;
};

// The door killed at that system call.
std::vector<std::string> KillAt(const SystemCall& call) {
  return {"-y", "-e", "inject=" + call.Name + ":signal=SIGKILL:when=" + std::to_string(call.Nth)};
}

// The door's deal fixed: the 82 bytes of the kernel's random source that seed it, from `seed`.
std::vector<std::string> FixedDeal(int seed) {
  std::mt19937 bytes(static_cast<unsigned>(seed));
  std::string hex;
  for (int i = 0; i < 82; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>(bytes() & 0xFF));
    hex += two;
  }
  return {"-e", "trace=getrandom", "-e", "inject=getrandom:poke_exit=@arg1=" + hex};
}

bool StraceCanAttach() {
  static const bool can = [] {
    if (std::system("strace -V >/dev/null 2>&1") != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
      ::sleep(5);
      ::_exit(0);
    }
    bool attached = false;
    {
      Scratch dir;
      Strace strace(child, {}, dir.Path() + "/probe");
      attached = strace.Attached();
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return attached;
  }();
  return can;
}

struct KillKind {
  Kind TheKind;
  int Seed;              // the deal of a play
  const char* DiceCall;  // the call that the deal's tenth roll wins
};
// Deals that win, so that the settlement puts part of the winnings into the Time Vault: the
// dice's tenth roll is high, Lucky 13 is won by 32, the poker hand stands on three of a kind.
// clang-format off
constexpr KillKind kKillKinds[] = {
    {Kind::TimeDeposit, 1, ""}, {Kind::TimeWithdraw, 1, ""}, {Kind::FileDeposit, 1, ""},
    {Kind::FileWithdraw, 1, ""}, {Kind::ByteDeposit, 1, ""}, {Kind::ByteWithdraw, 1, ""},
    {Kind::Dice, 1, "H"},        {Kind::Lucky13, 1, ""},     {Kind::Poker, 16, ""}};
// clang-format on

// The caller of the kill series: 60 minutes left, MAXTIME 62, so that a play won puts part of
// its winnings into the Time Vault (both files take it).
DoorBbs MakeKillSeriesBbs(const std::string& root) {
  DoorBbs made = MakeCallerBbs(root);
  std::string config = ReadBytes(made.Config);
  const size_t at = config.find("MAXTIME = 240");
  if (at != std::string::npos) config.replace(at, 13, "MAXTIME = 62");
  WriteBytes(made.Config, config);
  return made;
}

// The cursor moved to (row, column), as the door writes it.
std::string At(int row, int column) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

// Takes the door to the moment before the transaction; what the caller sends then ("" for a
// play that goes on by itself), or nothing when the door did not come there.
std::optional<std::string> UpToTheTransaction(Kind kind, DoorProcess& door, size_t& mark,
                                              std::string_view diceCall) {
  const auto vault = [&](std::string_view letter, std::string_view action,
                         std::string_view question) {
    door.Send(std::string(letter) + "\r");
    if (!Answer(door, mark, "Deposit Or Withdraw?", std::string(action) + "\r").empty()) {
      return false;
    }
    mark = door.WaitFor(question, mark);
    if (mark != std::string::npos) mark = door.WaitFor(kAnswer, mark);
    return mark != std::string::npos;
  };
  // Waits until `text` has been sent `times` times from `mark` on.
  const auto sent = [&](const std::string& text, int times) {
    for (int n = 0; n < times && mark != std::string::npos; ++n) {
      mark = door.WaitFor(text, mark, 20000);
    }
    return mark != std::string::npos;
  };
  // clang-format off
  switch (kind) {
    case Kind::TimeDeposit: if (vault("T", "D", "Deposit Minutes")) return "10\r"; break;
    case Kind::TimeWithdraw: if (vault("T", "W", "Withdraw Minutes")) return "10\r"; break;
    case Kind::FileDeposit: if (vault("F", "D", "Deposit Files")) return "2\r"; break;
    case Kind::FileWithdraw: if (vault("F", "W", "Withdraw Files")) return "3\r"; break;
    case Kind::ByteDeposit: if (vault("B", "D", "Deposit KBytes")) return "100\r"; break;
    case Kind::ByteWithdraw: if (vault("B", "W", "Withdraw KBytes")) return "1000\r"; break;
    // clang-format on
    case Kind::Dice:
      door.Send("H\r");
      if (!Answer(door, mark, "Enter Bet", "5\r").empty() ||
          !Answer(door, mark, "Betting", std::string(diceCall) + "\r").empty()) {
        break;
      }
      // The tenth roll's second die drawn: its last pause before the settlement.
      if (sent(At(10, 42), 10)) return "";
      break;
    case Kind::Lucky13:
      door.Send("L\r");
      if (!Answer(door, mark, "eal The Cards", "D\r").empty()) break;
      // The caller's 13th card drawn: the pause before the dealer's last.
      if (sent(At(10, 74), 1)) return "";
      break;
    case Kind::Poker:
      door.Send("V\r");
      if (!Answer(door, mark, "Enter Bet", "5\r").empty()) break;
      mark = door.WaitFor("Toggles Cards", mark, 20000);
      if (mark != std::string::npos) mark = door.WaitFor(kAnswer, mark);
      if (mark != std::string::npos) return "D\r";
      break;
    default:
      break;
  }
  return std::nullopt;
}

// What the door shows once the transaction is over.
std::string_view DoneMark(Kind kind) {
  // clang-format off
  switch (kind) {
    case Kind::TimeDeposit: case Kind::FileDeposit: case Kind::ByteDeposit: return "Deposited...";
    case Kind::TimeWithdraw: case Kind::FileWithdraw: case Kind::ByteWithdraw:
      return "Withdrawn...";
    case Kind::Dice: return "Enter Bet";
    default: return "Game Over : ";
  }
  // clang-format on
}

struct KillRun {
  std::string Failure;
  bool Killed = false;
  bool Changed = false;  // the transaction stood
  Units Before, After;
  // Of a run not killed: the door's system calls from the moment strace attached up to the
  // transaction's last (the last that touches one of its files).
  std::vector<SystemCall> Calls;
};

// The door started with its deal fixed by `seed`, at its main menu; npos when it did not come.
size_t StartWithTheDeal(DoorProcess*& door, std::unique_ptr<DoorProcess>& owner, const DoorBbs& bbs,
                        int seed, const std::string& traced) {
  int start[2];
  if (::pipe2(start, O_CLOEXEC) != 0) return std::string::npos;
  owner = std::make_unique<DoorProcess>(bbs.Config, bbs.DoorDir, DoorLine::SocketPair, start[0]);
  door = owner.get();
  ::close(start[0]);
  Strace fixed(door->Pid(), FixedDeal(seed), traced);
  ::close(start[1]);  // the door is executed, traced
  if (!fixed.Attached()) return std::string::npos;
  return door->WaitFor(kMenuPrompt);
}

// One run of a kind, killed at the system call `killAt` (none: not killed, the calls counted).
KillRun RunKilledAt(const KillKind& kind, const std::optional<SystemCall>& killAt) {
  KillRun run;
  Scratch dir;
  const DoorBbs bbs = MakeKillSeriesBbs(dir.Path());
  std::unique_ptr<DoorProcess> owner;
  DoorProcess* started = nullptr;
  size_t mark = StartWithTheDeal(started, owner, bbs, kind.Seed, dir.Path() + "/deal.out");
  if (mark == std::string::npos) {
    run.Failure = "no main menu";
    return run;
  }
  DoorProcess& door = *started;
  const std::optional<std::string> last =
      UpToTheTransaction(kind.TheKind, door, mark, kind.DiceCall);
  if (!last) {
    run.Failure = "not up to the transaction: " + WithoutEscapes(door.Received().substr(0, 2000));
    return run;
  }
  run.Before = UnitsOf(bbs);
  const std::string traced = dir.Path() + "/strace.out";
  {
    Strace strace(door.Pid(), killAt ? KillAt(*killAt) : std::vector<std::string>{"-y"}, traced);
    if (!strace.Attached()) {
      run.Failure = "strace did not attach";
      return run;
    }
    if (!last->empty()) door.Send(*last);
    const size_t done = door.WaitFor(DoneMark(kind.TheKind), mark, 20000);
    run.Killed = done == std::string::npos;
    strace.Detach();
  }
  door.Kill();
  const int exitCode = door.Wait(10000);
  if (run.Killed && exitCode != 128 + SIGKILL) {
    run.Failure = "neither done nor killed: exit code " + std::to_string(exitCode);
    return run;
  }
  if (!killAt) {
    // The calls of the door's own thread, up to the last that touches a file of the
    // transaction.
    const std::string lines = ReadBytes(traced);
    const std::string own = std::to_string(door.Pid()) + " ";
    std::map<std::string, int> made;
    size_t last = 0;
    for (size_t at = 0; at < lines.size();) {
      const size_t end = lines.find('\n', at);
      const std::string line = lines.substr(at, end - at);
      at = end == std::string::npos ? lines.size() : end + 1;
      if (line.rfind(own, 0) != 0 || line.find("resumed>") != std::string::npos) continue;
      const size_t name = line.find_first_not_of(' ', own.size());
      const size_t open = line.find('(', name);
      if (name == std::string::npos || open == std::string::npos) continue;
      const std::string call = line.substr(name, open - name);
      run.Calls.push_back({call, ++made[call]});
      if (std::regex_search(line, kFiles)) last = run.Calls.size();
    }
    run.Calls.resize(last);
  }
  run.Failure = StartAgain(bbs);
  run.After = UnitsOf(bbs);
  run.Changed = !(run.After == run.Before);
  return run;
}

// Runs `one` for the indexes 0 to `count` - 1 on a pool of workers.
void OnWorkers(size_t count, const std::function<void(size_t)>& one) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  const unsigned workers = std::max(2u, std::min(16u, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&] {
      for (size_t i = next++; i < count; i = next++) one(i);
    });
  }
  for (std::thread& t : pool) t.join();
}

TEST(FaultInjection, KilledAtEverySystemCallOfATransactionNoUnitIsMadeOrLost) {
  if (!StraceCanAttach()) GTEST_SKIP() << "strace is missing or may not attach to a process";
  const char* wanted = std::getenv("KEEPWELL_KILL_SERIES");
  const bool full = wanted != nullptr && std::string(wanted) == "full";
  constexpr size_t kKinds = std::size(kKillKinds);
  // Each kind once whole, its calls counted.
  std::array<KillRun, kKinds> whole;
  OnWorkers(kKinds, [&](size_t k) { whole[k] = RunKilledAt(kKillKinds[k], std::nullopt); });
  // Then killed at every call, or at a seeded few and the last.
  struct Planned {
    size_t Kind;
    int Call;  // from 1
  };
  std::vector<Planned> planned;
  for (size_t k = 0; k < kKinds; ++k) {
    const KillKind& kind = kKillKinds[k];
    ASSERT_EQ(whole[k].Failure, "") << KindName(kind.TheKind);
    ASSERT_FALSE(whole[k].Killed) << KindName(kind.TheKind);
    ASSERT_TRUE(whole[k].Changed) << KindName(kind.TheKind) << ": the transaction moved nothing";
    if (kind.TheKind == Kind::Dice || kind.TheKind == Kind::Lucky13 ||
        kind.TheKind == Kind::Poker) {
      ASSERT_NE(whole[k].After.Time, whole[k].Before.Time)
          << KindName(kind.TheKind)
          << ": the deal no longer moves the Time Vault: " << Describe(whole[k].After)
          << "; choose another seed";
    }
    ASSERT_FALSE(whole[k].Calls.empty()) << KindName(kind.TheKind);
    const int lastCall = static_cast<int>(whole[k].Calls.size());
    if (full) {
      for (int n = 1; n <= lastCall; ++n) planned.push_back({k, n});
      continue;
    }
    std::mt19937 random(static_cast<unsigned>(kFirstSeed + static_cast<int>(k)));
    std::uniform_int_distribution<int> any(1, lastCall);
    const int some = kind.TheKind == Kind::Dice || kind.TheKind == Kind::Lucky13 ? 1 : 4;
    for (int n = 0; n < some; ++n) planned.push_back({k, any(random)});
    planned.push_back({k, lastCall});
  }
  std::vector<KillRun> runs(planned.size());
  OnWorkers(planned.size(), [&](size_t i) {
    const size_t k = planned[i].Kind;
    runs[i] = RunKilledAt(kKillKinds[k], whole[k].Calls[static_cast<size_t>(planned[i].Call - 1)]);
  });

  std::array<int, kKinds> count{}, killed{}, stood{};
  for (size_t i = 0; i < runs.size(); ++i) {
    const size_t k = planned[i].Kind;
    const KillRun& run = runs[i];
    const SystemCall& call = whole[k].Calls[static_cast<size_t>(planned[i].Call - 1)];
    const std::string where = std::string(KindName(kKillKinds[k].TheKind)) + ", killed at call " +
                              std::to_string(planned[i].Call) + " (" + call.Name + " #" +
                              std::to_string(call.Nth) + ")";
    EXPECT_EQ(run.Failure, "") << where;
    EXPECT_EQ(run.Before, whole[k].Before) << where;
    const bool asBefore = run.After == whole[k].Before;
    const bool asWhole = run.After == whole[k].After;
    EXPECT_TRUE(asBefore || asWhole)
        << where << ": " << Describe(run.After) << "; before " << Describe(whole[k].Before)
        << ", whole " << Describe(whole[k].After);
    ++count[k];
    killed[k] += run.Killed ? 1 : 0;
    stood[k] += asWhole ? 1 : 0;
  }
  std::string summary;
  for (size_t k = 0; k < kKinds; ++k) {
    summary += std::string(summary.empty() ? "" : "; ") + KindName(kKillKinds[k].TheKind) + ": " +
               std::to_string(whole[k].Calls.size()) + " calls, " + std::to_string(count[k]) +
               " runs, " + std::to_string(killed[k]) + " killed, " + std::to_string(stood[k]) +
               " whole, " + std::to_string(count[k] - stood[k]) + " as before";
  }
  std::printf("kill series: %s\n", summary.c_str());
  ::testing::Test::RecordProperty("summary", summary);
}

// --- Hung up at every frame of a play ---
//
// The built door on a fixed deal, the caller hanging up after each frame of a staked play (each
// pair of dice rolled, each card turned up, the poker prompt before the draw and each card of
// the draw): the play is settled as the whole play settles it (DOOR.SYS line 42, the Time
// Vault and the log's play line alike), and a poker hand cut off before the draw stands as dealt.
// (A caller who hangs up as he sends the answer that stakes the play may be gone before the
// door reads it: then nothing was staked, and nothing is settled.)

// What the files and the log keep of a play.
struct PlayKept {
  Units Files;
  std::string Play;  // the log's play line from "play", without the minutes left
  std::string Failure;
};

enum class PokerDraw { Stand, ThreeCards };

// The deal of `seed` played from the main menu: up to the stake, then `frames` frames of the
// play shown and the line dropped (none: the play to its end, and back to the BBS).
PlayKept PlayAndHangUp(Kind game, int seed, PokerDraw draw, std::optional<int> frames) {
  PlayKept kept;
  Scratch dir;
  const DoorBbs bbs = MakeKillSeriesBbs(dir.Path());
  std::unique_ptr<DoorProcess> owner;
  DoorProcess* door = nullptr;
  size_t mark = StartWithTheDeal(door, owner, bbs, seed, dir.Path() + "/deal.out");
  if (mark == std::string::npos) {
    kept.Failure = "no main menu";
    return kept;
  }
  // Waits for the frames of the play that `shown` counts from `mark` on.
  const auto after = [&](int count, const std::function<std::string(int)>& shown) {
    for (int frame = 1; frame <= count && mark != std::string::npos; ++frame) {
      mark = door->WaitFor(shown(frame), mark, 20000);
    }
    return mark != std::string::npos;
  };
  std::string failed;
  std::string_view ended = "Game Over : ";  // what follows the play's settlement
  // What shows that the door took the answer that stakes the play (a drop before it may come
  // before the answer, which then never stakes it).
  std::string_view staked = "Shuffling";
  std::function<std::string(int)> frame;
  int lastFrame = 0;
  switch (game) {
    case Kind::Dice:
      door->Send("H\r");
      failed = Answer(*door, mark, "Enter Bet", "5\r");
      if (failed.empty()) failed = Answer(*door, mark, "Betting", "H\r");
      // Each roll ends with the second die's last row of pips.
      frame = [](int) { return At(10, 42); };
      lastFrame = 10;
      ended = "Enter Bet";
      staked = "The Dice Are Rolling";
      break;
    case Kind::Lucky13:
      door->Send("L\r");
      failed = Answer(*door, mark, "eal The Cards", "D\r");
      // Each card turned up is followed by the two scores.
      frame = [](int) { return At(17, 43); };
      lastFrame = 26;
      break;
    default:
      door->Send("V\r");
      failed = Answer(*door, mark, "Enter Bet", "5\r");
      if (draw == PokerDraw::Stand) {
        // Each card of the deal: its last row.
        frame = [](int card) { return At(10, 15 * card - 8); };
        lastFrame = 5;
      } else {
        for (const char* card : {"1\r", "2\r", "3\r", "D\r"}) {
          if (failed.empty()) failed = Answer(*door, mark, "Toggles Cards", card);
        }
        frame = [](int card) { return At(10, 15 * card - 8); };
        lastFrame = 3;
        staked = "";  // the first card drawn shows it
      }
      break;
  }
  if (!failed.empty()) {
    kept.Failure = failed;
    return kept;
  }
  if (frames) {
    if (!staked.empty()) mark = door->WaitFor(staked, mark, 20000);
    if (mark == std::string::npos || !after(std::min(*frames, lastFrame), frame)) {
      kept.Failure = "no frame " + std::to_string(*frames);
      return kept;
    }
    // Past the deal the poker hand waits at the prompt before the draw: a card turned down there.
    if (game == Kind::Poker && draw == PokerDraw::Stand && *frames > lastFrame) {
      failed = Answer(*door, mark, "Toggles Cards", "1\r");
      if (failed.empty()) mark = door->WaitFor("Toggles Cards", mark);
    }
    door->HangUp();
    if (door->Wait(30000) != 0) kept.Failure = "no end after the hang-up";
  } else {
    if (game == Kind::Poker && draw == PokerDraw::Stand) {
      failed = Answer(*door, mark, "Toggles Cards", "D\r");
    }
    mark = door->WaitFor(ended, mark, 30000);
    if (!failed.empty() || mark == std::string::npos) {
      kept.Failure = "the play did not end: " + failed;
      return kept;
    }
    if (game == Kind::Dice) {
      mark = door->WaitFor(kAnswer, mark);
      door->Send("Q\r");
    } else {
      door->Send(" ");
      failed = Answer(*door, mark, game == Kind::Lucky13 ? "eal The Cards" : "Enter Bet", "Q\r");
    }
    if (failed.empty()) mark = door->WaitFor(kMenuPrompt, mark);
    door->Send("Q\r");
    if (door->Wait() != 0) kept.Failure = "no end after Q";
  }
  kept.Files = UnitsOf(bbs);
  std::smatch play;
  const std::string log = ReadBytes(bbs.DoorDir + "/KEEPWELL.LOG");
  if (std::regex_search(log, play, kPlay)) kept.Play = play[1].str();
  return kept;
}

TEST(HangUp, AtEveryFrameOfAPlayTheBuiltDoorSettlesItAsPlayedOn) {
  if (!StraceCanAttach()) GTEST_SKIP() << "strace is missing or may not attach to a process";
  struct Series {
    const char* Name;
    Kind Game;
    int Seed;
    PokerDraw Draw;
    int FirstFrames, Frames;  // the drops: after this many frames to that many
  };
  const Series series[] = {
      {"High/Low Dice", Kind::Dice, 1, PokerDraw::Stand, 0, 10},
      {"Lucky 13", Kind::Lucky13, 1, PokerDraw::Stand, 0, 26},
      // The five cards dealt, then the prompt before the draw with a card turned down: the
      // hand stands (three of a kind); drawn, the three cards make it two pair.
      {"Video Poker before the draw", Kind::Poker, 16, PokerDraw::Stand, 0, 6},
      {"Video Poker, three cards drawn", Kind::Poker, 16, PokerDraw::ThreeCards, 1, 3},
  };
  struct Run {
    size_t Series;
    std::optional<int> Frames;
  };
  std::vector<Run> runs;
  for (size_t s = 0; s < std::size(series); ++s) {
    runs.push_back({s, std::nullopt});
    for (int frames = series[s].FirstFrames; frames <= series[s].Frames; ++frames) {
      runs.push_back({s, frames});
    }
  }
  std::vector<PlayKept> kept(runs.size());
  OnWorkers(runs.size(), [&](size_t i) {
    const Series& one = series[runs[i].Series];
    kept[i] = PlayAndHangUp(one.Game, one.Seed, one.Draw, runs[i].Frames);
  });
  const PlayKept* whole = nullptr;
  for (size_t i = 0; i < runs.size(); ++i) {
    const Series& one = series[runs[i].Series];
    if (!runs[i].Frames) {
      whole = &kept[i];
      ASSERT_EQ(whole->Failure, "") << one.Name;
      ASSERT_NE(whole->Play, "") << one.Name << ": no play line";
      continue;
    }
    const std::string where =
        std::string(one.Name) + ", hung up after " + std::to_string(*runs[i].Frames) + " frames";
    EXPECT_EQ(kept[i].Failure, "") << where;
    EXPECT_EQ(kept[i].Play, whole->Play) << where;
    EXPECT_EQ(kept[i].Files, whole->Files)
        << where << ": " << Describe(kept[i].Files) << ", whole " << Describe(whole->Files);
  }
}

// --- A full disk ---

// In a child process with a mount namespace of its own: a small tmpfs at a new folder, and
// `body` run on it. The body's report ("" when all was well), or "skip: ..." where this
// machine gives no namespace.
std::string OnSmallDisk(const std::function<std::string(const std::string&)>& body) {
  return InPrivateMounts([&body]() -> std::string {
    Scratch point;
    if (::mount("kwfull", point.Path().c_str(), "tmpfs", 0, "size=1m") != 0) {
      return "skip: cannot mount a tmpfs";
    }
    std::string out = body(point.Path());
    ::umount2(point.Path().c_str(), MNT_DETACH);
    return out;
  });
}

// Takes every free page of the disk.
void FillDisk(const std::string& folder) {
  const int fd = ::open((folder + "/FILLER").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string page(4096, '\0');
  while (::write(fd, page.data(), page.size()) > 0) {
  }
  ::close(fd);
}

std::string Listing(const std::string& folder) {
  std::string names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names += entry.path().filename().string() + " ";
  }
  return names;
}

// The fatal error report for a full disk, as the caller reads it.
bool DiskFullReported(const std::string& text) {
  return text.find("Fatal Program Error.") != std::string::npos &&
         text.find("This is a 'disk full' error.") != std::string::npos;
}

// The door on a full disk: the write in `action` must end in the fatal error report for a
// full disk with exit code 0, and leave DOOR.SYS, VAULTUSR.DAT and USERS.DAT as they were.
std::string FullAtTheWrite(const std::string& disk, const std::string& users,
                           const std::function<std::string(DoorProcess&, size_t&)>& upToTheWrite,
                           std::string_view last, bool expectReport = true) {
  const DoorBbs bbs = MakeCallerBbs(disk + "/bbs");
  if (!users.empty()) WriteBytes(bbs.DoorDir + "/VAULTUSR.DAT", users);
  DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPair);
  size_t mark = 0;
  std::string failed = upToTheWrite(door, mark);
  if (!failed.empty()) return failed;
  const Snapshot before = Take(bbs);
  const std::string bbsFiles = Listing(bbs.BbsDir);
  const std::string doorFiles = Listing(bbs.DoorDir);
  FillDisk(disk);
  door.Send(last);
  const int exitCode = door.Wait(20000);
  const std::string shown = WithoutEscapes(door.Received().substr(mark));
  if (expectReport && !DiskFullReported(shown)) {
    return "no disk-full report, exit code " + std::to_string(exitCode) + ": " +
           shown.substr(0, 300);
  }
  if (exitCode != 0) return "exit code " + std::to_string(exitCode);
  if (ReadBytes(bbs.BbsDir + "/DOOR.SYS") != before.Drop) return "DOOR.SYS changed";
  if (ReadBytes(bbs.DoorDir + "/VAULTUSR.DAT").size() % kRecordSize != 0)
    return "VAULTUSR.DAT torn";
  if (ReadBytes(bbs.BbsDir + "/USERS.DAT").size() != before.HostUsers.size())
    return "USERS.DAT torn";
  if (Listing(bbs.BbsDir) != bbsFiles) return "files left beside DOOR.SYS: " + Listing(bbs.BbsDir);
  if (Listing(bbs.DoorDir) != doorFiles)
    return "files left in the door's folder: " + Listing(bbs.DoorDir);
  return "";
}

std::string ToMenu(DoorProcess& door, size_t& mark) {
  mark = door.WaitFor(kMenuPrompt);
  return mark == std::string::npos ? "no main menu" : "";
}

TEST(FullDisk, DropFileRewriteOfATimeVaultDeposit) {
  const std::string report = OnSmallDisk([](const std::string& disk) {
    return FullAtTheWrite(
        disk, "",
        [](DoorProcess& door, size_t& mark) {
          std::string failed = ToMenu(door, mark);
          if (failed.empty()) {
            door.Send("T\r");
            failed = Answer(door, mark, "Deposit Or Withdraw?", "D\r");
          }
          if (failed.empty()) {
            mark = door.WaitFor("Deposit Minutes", mark);
            mark = door.WaitFor(kAnswer, mark);
          }
          return mark == std::string::npos ? "no deposit prompt" : failed;
        },
        "5\r");
  });
  if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

TEST(FullDisk, DropFileRewriteOfAVideoPokerSettlement) {
  const std::string report = OnSmallDisk([](const std::string& disk) {
    return FullAtTheWrite(
        disk, "",
        [](DoorProcess& door, size_t& mark) {
          std::string failed = ToMenu(door, mark);
          if (failed.empty()) {
            door.Send("V\r");
            failed = Answer(door, mark, "Enter Bet", "5\r");
          }
          if (failed.empty()) {
            mark = door.WaitFor("Toggles Cards", mark, 20000);
            if (mark != std::string::npos) mark = door.WaitFor(kAnswer, mark);
          }
          return mark == std::string::npos ? "no draw prompt" : failed;
        },
        "D\r");
  });
  if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// A new caller's record appended at start-up: to a user file whose last page has room for
// part of a record only, and to one that ends at a page's end.
TEST(FullDisk, ANewCallersRecordIsNeverTorn) {
  for (const int records : {93, 1024}) {
    const std::string report = OnSmallDisk([records](const std::string& disk) {
      const DoorBbs bbs = MakeCallerBbs(disk + "/bbs");
      std::string users;
      for (int i = 1; i <= records; ++i) {
        users += VaultRecord("OLD CALLER " + std::to_string(i), 1, 2, 3, 1, kLongAgo);
      }
      WriteBytes(bbs.DoorDir + "/VAULTUSR.DAT", users);
      FillDisk(disk);
      DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::SocketPair);
      const int exitCode = door.Wait(20000);
      const std::string shown = WithoutEscapes(door.Received());
      if (!DiskFullReported(shown)) {
        return "no disk-full report, exit code " + std::to_string(exitCode) + ": " +
               shown.substr(0, 300);
      }
      if (exitCode != 0) return "exit code " + std::to_string(exitCode);
      const std::string after = ReadBytes(bbs.DoorDir + "/VAULTUSR.DAT");
      if (after != users) {
        return "VAULTUSR.DAT changed: " + std::to_string(after.size()) + " bytes, was " +
               std::to_string(users.size());
      }
      return std::string();
    });
    if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << report;
    EXPECT_EQ(report, "") << records << " records";
  }
}

// USERS.DAT and VAULTUSR.DAT are written in place, but the intent record that goes with the
// two needs a page of the disk: on a full disk a File Vault deposit ends in the disk-full
// report with neither file changed and nothing left in the door's folder.
TEST(FullDisk, TheIntentRecordOfAFileVaultDeposit) {
  const std::string report = OnSmallDisk([](const std::string& disk) {
    return FullAtTheWrite(
        disk, "",
        [](DoorProcess& door, size_t& mark) {
          std::string failed = ToMenu(door, mark);
          if (failed.empty()) {
            door.Send("F\r");
            failed = Answer(door, mark, "Deposit Or Withdraw?", "D\r");
          }
          if (failed.empty()) {
            mark = door.WaitFor("Deposit Files", mark);
            if (mark != std::string::npos) mark = door.WaitFor(kAnswer, mark);
          }
          return mark == std::string::npos ? "no deposit prompt" : failed;
        },
        "2\r");
  });
  if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// The sysop's pack writes VAULTUSR.NEW: on a full disk it ends in the fatal error report on
// the local screen, and VAULTUSR.DAT stays as it was, with no backup made.
TEST(FullDisk, ThePackOfTheUserFile) {
  const std::string report = OnSmallDisk([](const std::string& disk) {
    const DoorBbs bbs = MakeCallerBbs(disk + "/bbs", 0);
    WriteBytes(bbs.DoorDir + "/VAULTUSR.DAT", PackFixture(300, TodayStamp()));
    DoorProcess door(bbs.Config, bbs.DoorDir, DoorLine::LocalPty);
    TerminalScreen screen;
    auto until = [&](std::string_view text) {
      for (int i = 0; i < 1000 && !screen.Contains(text); ++i) {
        const size_t before = door.Received().size();
        door.Pump(10);
        screen.Feed(std::string_view(door.Received()).substr(before));
      }
      door.WaitQuiet(30);
      screen.Feed(std::string_view(door.Received()).substr(0, 0));
      return screen.Contains(text);
    };
    for (const auto& [text, keys] :
         std::vector<std::pair<std::string, std::string>>{{"= Help :", "*"},
                                                          {"More?", "N\r"},
                                                          {"]ack File", "P\r"},
                                                          {"Enter Days To Go Back", "30\r"}}) {
      if (!until(text)) return "no \"" + text + "\":\n" + screen.Text();
      door.Send(keys);
    }
    if (!until("Delete Inactive Since")) return "no pack question:\n" + screen.Text();
    const std::string users = ReadBytes(bbs.DoorDir + "/VAULTUSR.DAT");
    FillDisk(disk);
    door.Send("Y\r");
    const int exitCode = door.Wait(20000);
    TerminalScreen last;
    last.Feed(door.Received());
    if (!DiskFullReported(last.Text())) {
      return "no disk-full report, exit code " + std::to_string(exitCode) + ":\n" + last.Text();
    }
    if (exitCode != 0) return "exit code " + std::to_string(exitCode);
    if (ReadBytes(bbs.DoorDir + "/VAULTUSR.DAT") != users)
      return std::string("VAULTUSR.DAT changed");
    if (FileExists(bbs.DoorDir + "/VAULTUSR.BAK")) return std::string("a backup was made");
    return std::string();
  });
  if (report.rfind("skip:", 0) == 0) GTEST_SKIP() << report;
  EXPECT_EQ(report, "");
}

// --- Many nodes ---

// 64 nodes whose callers enter the door for the first time at the same moment: each caller
// gets a record of his own, and the records that were there stay as they were.
TEST(ManyNodes, SixtyFourFirstTimeCallersEachGetTheirOwnRecord) {
  constexpr int kNodes = 64;
  Scratch dir;
  // The door's folder, shared by every node; each node has its own BBS folder and DOOR.SYS.
  const DoorBbs shared = MakeCallerBbs(dir.Path() + "/shared");
  const std::string existing = ReadBytes(shared.DoorDir + "/VAULTUSR.DAT");
  std::vector<std::string> configs;
  for (int node = 1; node <= kNodes; ++node) {
    bbs::DropFile drop;
    drop.Port = 1;
    drop.Node = node;
    drop.UserName = "FIRST TIMER " + std::to_string(node);
    drop.UserRecordNumber = 1;
    const DoorBbs bbs =
        MakeDoorBbs(dir.Path() + "/node" + std::to_string(node),
                    {HostUser("THE SYSOP", 0, 0), HostUser(drop.UserName, 0, 0)}, drop);
    configs.push_back(bbs.Config);
  }
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<std::unique_ptr<DoorProcess>> doors;
  for (const std::string& config : configs) {
    doors.push_back(
        std::make_unique<DoorProcess>(config, shared.DoorDir, DoorLine::SocketPair, start[0]));
  }
  ::close(start[0]);
  ::close(start[1]);  // all of them go
  for (auto& door : doors) ASSERT_NE(door->WaitFor(kMenuPrompt, 0, 30000), std::string::npos);

  const std::string users = ReadBytes(shared.DoorDir + "/VAULTUSR.DAT");
  ASSERT_EQ(users.size(), existing.size() + kNodes * kRecordSize);
  EXPECT_EQ(users.substr(0, existing.size()), existing);
  std::set<std::string> names;
  for (size_t at = existing.size(); at < users.size(); at += kRecordSize) {
    std::string name = users.substr(at, 30);
    name.erase(name.find_last_not_of(' ') + 1);
    names.insert(name);
    // A first entry ever counts 0 entries; the date is today's.
    EXPECT_EQ(users.substr(at + 30, 14), VaultRecord("", 0, 0, 0, 0, TodayStamp()).substr(30, 14))
        << name;
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kNodes));
  for (int node = 1; node <= kNodes; ++node) {
    EXPECT_EQ(names.count("FIRST TIMER " + std::to_string(node)), 1u) << node;
  }
  for (auto& door : doors) door->Send("Q\r");
  for (auto& door : doors) EXPECT_EQ(door->Wait(), 0);
}
}  // namespace
}  // namespace e2e
