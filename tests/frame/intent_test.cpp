// The intent record of a two-file commit: its text, and what the next start does with one
// that a dead door left, for each way the door can have died.
#include "frame/intent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/bare.h"

namespace {

// Two little-endian fields in one file: a 16-bit one at 2 and a 32-bit one at 4.
std::string TwoFields(int16_t first, int32_t second) {
  std::string bytes(8, '.');
  const auto a = static_cast<uint16_t>(first);
  bytes[2] = static_cast<char>(a & 0xFF);
  bytes[3] = static_cast<char>(a >> 8);
  const auto b = static_cast<uint32_t>(second);
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>((b >> (8 * i)) & 0xFF);
  return bytes;
}

class IntentTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return bare.Dir + "/" + name; }
  // A 16-bit field 30 -> 40 and a 32-bit one 3000 -> 2000, both in RECORDS.
  intent::Intent TwoFieldChange() const {
    intent::Intent change;
    change.Fields = {{Path("RECORDS"), 2, 2, 30, 40}, {Path("RECORDS"), 4, 4, 3000, 2000}};
    return change;
  }
  void Leave(const intent::Intent& change) const {
    bare.Write("INTENT.1", intent::Encode(change, 4242));
  }
  std::vector<intent::Finished> Finish() const { return intent::FinishLeftRecords(bare.Dir); }
  bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }

  rig::BareDoor bare;
};

TEST_F(IntentTest, TheRecordReadsBackAsWrittenAndACutOneNotAtAll) {
  intent::Intent change = TwoFieldChange();
  change.Drop = intent::DropFile{"/bbs/node 1/DOOR.SYS", "/bbs/node 1/DOOR.SYS.kw77", 0, 0};
  const std::string text = intent::Encode(change, 77);
  EXPECT_EQ(text,
            "keepwell intent\nwriter 77\ndrop /bbs/node 1/DOOR.SYS\n"
            "beside /bbs/node 1/DOOR.SYS.kw77\nfield 2 2 30 40 " +
                Path("RECORDS") + "\nfield 4 4 3000 2000 " + Path("RECORDS") + "\nend\n");
  const std::optional<intent::Intent> back = intent::Decode(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Drop->NewFile, "/bbs/node 1/DOOR.SYS.kw77");
  ASSERT_EQ(back->Fields.size(), 2u);
  EXPECT_EQ(back->Fields[1].After, 2000);
  for (size_t cut = 0; cut < text.size(); ++cut) {
    EXPECT_FALSE(intent::Decode(text.substr(0, cut)).has_value()) << cut << " bytes";
  }
  change.Drop = intent::DropFile{"/bbs/DOOR.SYS", "", 1234, 987654321};
  EXPECT_EQ(intent::Decode(intent::Encode(change, 1))->Drop->Hash, 987654321u);
}

// clang-format off
struct LeftCase {
  const char* Name;
  bool WithDrop, BesideLeft;  // a drop file renamed in place; its new file still there
  int16_t First;              // the 16-bit field as found (30 before, 40 after, 35 since)
  const char* Outcome;
  int16_t FirstAfter;
  int32_t SecondAfter;
};
// clang-format on

void PrintTo(const LeftCase& c, std::ostream* os) {
  *os << c.Name;
}

class LeftRecordTest : public IntentTest, public ::testing::WithParamInterface<LeftCase> {};

TEST_P(LeftRecordTest, IsFinishedByTheNextStart) {
  const LeftCase& c = GetParam();
  bare.Write("RECORDS", TwoFields(c.First, 2000));
  intent::Intent change = TwoFieldChange();
  if (c.WithDrop) {
    bare.Write("DOOR.SYS", "the old drop file");
    if (c.BesideLeft) bare.Write("DOOR.SYS.kw4242", "the new drop file");
    change.Drop = intent::DropFile{Path("DOOR.SYS"), Path("DOOR.SYS.kw4242"), 0, 0};
  }
  Leave(change);
  const std::vector<intent::Finished> finished = Finish();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].Outcome, c.Outcome);
  EXPECT_EQ(bare.Read("RECORDS"), TwoFields(c.FirstAfter, c.SecondAfter));
  EXPECT_FALSE(Exists("INTENT.1"));
  EXPECT_FALSE(Exists("DOOR.SYS.kw4242"));
  if (c.WithDrop) {
    EXPECT_EQ(bare.Read("DOOR.SYS"), "the old drop file");
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Records, LeftRecordTest, ::testing::Values(
    // Killed before DOOR.SYS took its new file's name: the BBS never saw the change.
    LeftCase{"NewDropFileStillBesidePutsTheFieldsBack", true, true, 40, "put-back", 30, 3000},
    LeftCase{"NewDropFileStillBesideBeforeAnyFieldWasWritten", true, true, 30, "put-back", 30,
             3000},
    // Killed after the rename: the change stands whole.
    LeftCase{"DropFileInPlaceStands", true, false, 40, "stands", 40, 2000},
    // A File or Byte Vault change stands only once its record is gone.
    LeftCase{"WithoutADropFileTheFieldsGoBack", false, false, 40, "put-back", 30, 3000},
    // A field someone wrote since keeps what it holds; the other goes back.
    LeftCase{"AFieldWrittenSinceIsLeftAsItIs", false, false, 35, "put-back", 35, 3000}),
    [](const auto& info) { return std::string(info.param.Name); });
// clang-format on

// DOOR.SYS rewritten in place: it stands when it holds the new contents (what a door stopped
// before the cut left after them is cut off now), and goes back otherwise.
TEST_F(IntentTest, ADropFileRewrittenInPlaceStandsWhenItHoldsTheNewContents) {
  const std::string written = "line 42 is -10\r\n";
  for (const auto& [found, stands, after] :
       {std::tuple{written, true, written}, std::tuple{written + "\r\n", true, written},
        std::tuple{std::string("line 42 is -3\r\n"), false, std::string("line 42 is -3\r\n")}}) {
    SCOPED_TRACE(found);
    bare.Write("RECORDS", TwoFields(40, 2000));
    bare.Write("DOOR.SYS", found);
    intent::Intent change = TwoFieldChange();
    change.Drop = intent::DropFile{Path("DOOR.SYS"), "", static_cast<int64_t>(written.size()),
                                   intent::ContentHash(written)};
    Leave(change);
    const std::vector<intent::Finished> finished = Finish();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].Outcome, stands ? "stands" : "put-back");
    EXPECT_EQ(bare.Read("RECORDS"), stands ? TwoFields(40, 2000) : TwoFields(30, 3000));
    EXPECT_EQ(bare.Read("DOOR.SYS"), after);
  }
}

// A door that died writing its record had changed nothing yet; a record that a running door
// holds locked is its commit under way, and is left alone.
TEST_F(IntentTest, ARecordNotWholeGoesAndOneHeldLockedStays) {
  bare.Write("RECORDS", TwoFields(40, 2000));
  const std::string text = intent::Encode(TwoFieldChange(), 4242);
  bare.Write("INTENT.1", text.substr(0, text.size() - 3));
  std::vector<intent::Finished> finished = Finish();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].Outcome, "not-whole");
  EXPECT_FALSE(Exists("INTENT.1"));
  EXPECT_EQ(bare.Read("RECORDS"), TwoFields(40, 2000));

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    intent::Record record = intent::Record::Begin(Path("INTENT.2"), TwoFieldChange());
    [[maybe_unused]] const ssize_t put = write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_TRUE(Finish().empty());
  EXPECT_TRUE(Exists("INTENT.2"));
  EXPECT_EQ(bare.Read("RECORDS"), TwoFields(40, 2000));
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  // Its writer gone, the record is finished: no drop file, so the fields go back.
  finished = Finish();
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].Outcome, "put-back");
  EXPECT_EQ(bare.Read("RECORDS"), TwoFields(30, 3000));
  close(ready[0]);
  close(ready[1]);
}

// A door that begins its commit finds a dead door's record of its node first, and finishes it.
TEST_F(IntentTest, ACommitFinishesADeadDoorsRecordOfItsNodeFirst) {
  bare.Write("RECORDS", TwoFields(40, 2000));
  Leave(TwoFieldChange());
  std::vector<intent::Finished> finished;
  intent::Intent mine;
  mine.Fields = {{Path("RECORDS"), 2, 2, 30, 31}};
  intent::Record record = intent::Record::Begin(Path("INTENT.1"), mine, &finished);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0].Outcome, "put-back");
  EXPECT_EQ(bare.Read("RECORDS"), TwoFields(30, 3000));
  EXPECT_EQ(bare.Read("INTENT.1"), intent::Encode(mine, getpid()));
  record.Done(intent::Record::Sync::Folder);
  EXPECT_FALSE(Exists("INTENT.1"));
}

}  // namespace
