// A caller who hangs up in the middle of a staked play gains nothing by it: the play is
// settled as it would have ended, whatever the moment. Each game is played once to its end on
// a seeded deal, then again on the same deal with the line dropped at every pause of the door
// (each tick of the waits between two dice or two cards) and, past the last, at the next
// prompt; every run must leave DOOR.SYS, the Time Vault and the log's play line as the whole
// play left them.
// MAXTIME 62 sends a win partly into the vault, so that the play moves both files.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "door/door.h"
#include "door/random.h"
#include "support/rig.h"

namespace {

struct Settled {
  std::string Credit;              // DOOR.SYS line 42
  int VaultBalance = 0;            // the caller's Time Vault in VAULTUSR.DAT
  std::vector<std::string> Plays;  // the log's play lines, without the minutes left
  bool Finished = false;           // the play had ended before the line dropped
  int64_t Sleeps = 0;              // how often the door slept in all
  bool operator==(const Settled& other) const {
    return Credit == other.Credit && VaultBalance == other.VaultBalance && Plays == other.Plays &&
           Finished == other.Finished;
  }
};

void PrintTo(const Settled& s, std::ostream* os) {
  *os << "credit " << s.Credit << ", vault " << s.VaultBalance;
  for (const std::string& play : s.Plays) *os << "\n  " << play;
}

// The play: the caller's answers up to the last one that stakes or draws, the answers that
// take the door from the end of the play back to the BBS, and what the screen shows once the
// play has ended.
struct Play {
  std::string Seed;
  std::vector<std::string> Answers;
  std::vector<std::string> ToTheEnd;
  std::string EndedMark;
  size_t EndedMarks = 1;  // how many times it stands in the caller's bytes then
};

// The play to its end, or with the line dropped at the door's `dropAtSleep`-th sleep or, when
// it sleeps no more before its next prompt, there.
Settled PlayOnce(const Play& play, std::optional<int> dropAtSleep) {
  rig::DoorRig rig;
  rig.Remote();
  rig.Config[7] = "MAXTIME = 62";
  rig.Do([&](Door& d) { RandomSeed(d, play.Seed); });
  for (const std::string& answer : play.Answers) rig.Caller(answer);
  if (dropAtSleep) {
    rig.HangUpAtSleep(*dropAtSleep);
    rig.HangUp();
  } else {
    for (const std::string& answer : play.ToTheEnd) rig.Caller(answer);
  }
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  Settled settled;
  const std::string drop = rig.Read("BBS/DOOR.SYS");
  size_t at = 0;
  for (int line = 1; line < 42; ++line) at = drop.find("\r\n", at) + 2;
  settled.Credit = drop.substr(at, drop.find("\r\n", at) - at);
  const std::string vault = rig.Read("DOOR/VAULTUSR.DAT");
  settled.VaultBalance = static_cast<int16_t>(static_cast<uint8_t>(vault.at(30)) |
                                              static_cast<uint8_t>(vault.at(31)) << 8);
  static const std::regex kLeft(" left=-?[0-9]+");
  const std::string log = rig.Read("DOOR/KEEPWELL.LOG");
  for (size_t line = 0; line < log.size();) {
    const size_t end = log.find('\n', line);
    const std::string text = log.substr(line, end - line);
    if (text.find(" play ") != std::string::npos) {
      settled.Plays.push_back(std::regex_replace(text.substr(text.find(" play ")), kLeft, ""));
    }
    line = end == std::string::npos ? log.size() : end + 1;
  }
  size_t marks = 0;
  for (size_t at = result.CallerBytes.find(play.EndedMark); at != std::string::npos;
       at = result.CallerBytes.find(play.EndedMark, at + 1)) {
    ++marks;
  }
  settled.Finished = marks >= play.EndedMarks;
  settled.Sleeps = rig.Platform.Sleeps;
  return settled;
}

// The play settled as it ends, then the same play with the line dropped from the sleep
// `firstSleep` on, at every third (each pause of 9 ticks three times, so every frame of the
// play), until the play has ended before the drop.
void ExpectEveryDropSettlesAsTheWholePlay(const Play& play, int firstSleep = 1) {
  Settled whole = PlayOnce(play, std::nullopt);
  ASSERT_EQ(whole.Plays.size(), 1u) << "one play line";
  whole.Finished = false;
  int drops = 0;
  for (int sleep = firstSleep; sleep < 3000; sleep += 3) {
    Settled cut = PlayOnce(play, sleep);
    if (cut.Finished) break;
    ++drops;
    EXPECT_EQ(cut, whole) << "the line dropped at sleep " << sleep;
    if (cut != whole) break;
  }
  EXPECT_GT(drops, 5) << "the play lasts many sleeps";
}

TEST(HangUpTest, ADicePlaySettlesByItsTenthRoll) {
  ExpectEveryDropSettlesAsTheWholePlay(
      {"hang up dice", {"H\r", "5\r", "H\r"}, {"Q\r", "Q\r"}, "Enter Bet [", 2});
}

TEST(HangUpTest, ALucky13HandSettlesByAllThirteenPairs) {
  ExpectEveryDropSettlesAsTheWholePlay(
      {"hang up cards", {"L\r", "D\r"}, {" ", "Q\r", "Q\r"}, "Game Over : "});
}

// Before the draw the hand stands as dealt, whatever the caller turned down; after it, the
// cards he chose are drawn.
TEST(HangUpTest, AVideoPokerHandStandsBeforeTheDrawAndDrawsAfterIt) {
  const std::string seed = "hang up poker";
  const Play standing{seed, {"V\r", "5\r"}, {"D\r", " ", "Q\r", "Q\r"}, "Game Over : "};
  {
    SCOPED_TRACE("before the draw");
    ExpectEveryDropSettlesAsTheWholePlay(standing);
  }
  const Play drawing{
      seed, {"V\r", "5\r", "1\r", "2\r", "3\r", "D\r"}, {" ", "Q\r", "Q\r"}, "Game Over : "};
  const Settled turnedDown =
      PlayOnce({seed, {"V\r", "5\r", "1\r", "2\r", "3\r"}, {}, "Game Over : "}, 100000);
  Settled stood = PlayOnce(standing, std::nullopt);
  stood.Finished = false;
  EXPECT_EQ(turnedDown, stood)
      << "three cards turned down, then the line dropped at the prompt: the hand stands";
  EXPECT_NE(turnedDown.Plays, PlayOnce(drawing, std::nullopt).Plays) << "the draw changes the hand";
  SCOPED_TRACE("after the draw");
  ExpectEveryDropSettlesAsTheWholePlay(drawing, static_cast<int>(turnedDown.Sleeps) + 1);
}

}  // namespace
