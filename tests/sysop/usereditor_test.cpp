// The sysop's user file editor as the sysop sees it on the local screen, and what it leaves in
// VAULTUSR.DAT: the list and its pages, the command prompt, adding and editing records.
#include "sysop/usereditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/door.h"
#include "frame/prompt.h"
#include "sysop/editor_rig.h"

namespace {

using editortest::EditorRig;
using editortest::kToday;
using editortest::NumberedRecords;
using editortest::RecordOf;
using editortest::RowOf;

// Columns are 3, 30, 5, 5, 6 and 8 wide with two blanks between them. The 9 characters up to
// "Name" and 26 blanks fill the 35 columns of number and name, so "Time" ends at column 42, above
// the last digit of the balances.
const std::string kHeader = " #   Name" + std::string(26, ' ') + "   Time  Files  KBytes   Last In";
const std::string kDashes = "---  " + std::string(30, '-') + "  -----  -----  ------  --------";
const std::string kCommandPrompt =
    "[60 mins] Enter Number [#], [A]dd, [D]elete, [P]ack File, [Q]uit :";
const std::string kMorePrompt = "[60 mins] More? [Y/N] [Enter] = Yes :";
const std::string kEditPrompt = "EDIT USER : Enter Field Letter [N/T/F/K/L] [Enter] = Quit :";

// A list line as the sysop reads it.
std::string Line(const std::string& number, std::string name, const std::string& time,
                 const std::string& files, const std::string& kbytes, const std::string& date) {
  name.resize(30, ' ');
  return number + "  " + name + "  " + time + "  " + files + "  " + kbytes + "  " + date;
}

// The line of record n of NumberedRecords (time balance n, today's date).
std::string NumberedLine(int n) {
  // The padding below is worked out as 3 - size() in an unsigned type, so n may have at most three
  // digits; 1000 would wrap to a huge length and throw.
  std::string number = std::to_string(n);
  std::string time = std::to_string(n);
  return Line(std::string(3 - number.size(), ' ') + number, "USER " + number,
              std::string(5 - time.size(), ' ') + time, "    0", "     0", "12/21/26");
}

// Each test gets a fresh rig. Tests that loop over cases build their own EditorRig for each case,
// so that queued answers, files and screen can't reach the next one.
class UserEditorTest : public ::testing::Test {
 protected:
  EditorRig editor;
};

// Calls on the rig before RunEditor only queue steps. Snap runs at the editor's wait for a
// command, before the Q behind it is typed, so screen holds the finished list; the other tests
// here are built the same way.
TEST_F(UserEditorTest, EighteenRecordsListWithoutMore) {
  editor.WriteUsers(NumberedRecords(18));
  std::string screen;
  editor.Snap(screen).Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(RowOf(screen, 1), kHeader);
  EXPECT_EQ(RowOf(screen, 2), kDashes);
  // Header and dashes take rows 1 and 2, so record n stands in row n + 2, the eighteenth in row
  // 20.
  for (int n = 1; n <= 18; ++n) EXPECT_EQ(RowOf(screen, n + 2), NumberedLine(n)) << n;
  EXPECT_EQ(RowOf(screen, 23), kCommandPrompt);
  EXPECT_EQ(screen.find("More?"), std::string::npos) << screen;
}

TEST_F(UserEditorTest, NineteenRecordsAskMoreAfterTheEighteenth) {
  editor.WriteUsers(NumberedRecords(19));
  std::string atMore, afterNo, afterYes;
  // The add is there only to get the list drawn again: its first empty answer aborts at the name
  // question, "More?" comes up once more, and the second empty answer takes the default, yes.
  editor.Snap(atMore).Answer("N").Snap(afterNo).Answer("A").Answer("").Answer("").Snap(afterYes);
  editor.Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  // "More?" at row 23 under record 18.
  EXPECT_EQ(RowOf(atMore, 20), NumberedLine(18));
  EXPECT_EQ(RowOf(atMore, 23), kMorePrompt);
  EXPECT_EQ(atMore.find("USER 19"), std::string::npos);
  // "N" goes straight to the command prompt; the answered line has moved up one row.
  EXPECT_EQ(RowOf(afterNo, 22), kMorePrompt + " N");
  EXPECT_EQ(RowOf(afterNo, 23), kCommandPrompt);
  EXPECT_EQ(afterNo.find("USER 19"), std::string::npos);
  // Enter at "More?" (after an aborted add has listed again) shows record 19 on a new page.
  EXPECT_EQ(RowOf(afterYes, 1), kHeader);
  EXPECT_EQ(RowOf(afterYes, 3), NumberedLine(19));
  EXPECT_EQ(RowOf(afterYes, 23), kCommandPrompt);
}

// The command field takes as many characters as the record count has digits. With 9 records the 2
// of "12" is dropped and record 1 opens; with 100 records "1000" becomes 100; with 10 records "1"
// and "10" both fit.
TEST_F(UserEditorTest, CommandAnswerIsAsLongAsTheRecordCount) {
  struct Case {
    int count;
    const char* typed;
    int edited;
  } cases[] = {{9, "12", 1}, {10, "10", 10}, {10, "1", 1}, {100, "1000", 100}};
  for (const Case& c : cases) {
    EditorRig rig;
    rig.WriteUsers(NumberedRecords(c.count));
    const bool more = c.count > 18;
    std::string line, prompt;
    if (more) rig.Answer("N");
    rig.Answer(c.typed).SnapRow(11, line).SnapRow(13, prompt).Answer("");
    // Leaving the record draws the list again, so a long list asks "More?" a second time.
    if (more) rig.Answer("N");
    rig.Answer("Q");
    ASSERT_EQ(rig.RunEditor(), -1) << c.typed;
    EXPECT_EQ(line, NumberedLine(c.edited)) << c.count << " records, typed " << c.typed;
    EXPECT_EQ(prompt, kEditPrompt);
  }
}

TEST_F(UserEditorTest, ZeroOrANumberAboveTheCountListsAgain) {
  editor.WriteUsers(NumberedRecords(10));
  std::string first, afterZero, afterEleven, afterLetter;
  editor.Snap(first).Answer("0").Snap(afterZero).Answer("11").Snap(afterEleven);
  editor.Answer("X").Snap(afterLetter).Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(RowOf(first, 12), NumberedLine(10));
  EXPECT_EQ(afterZero, first);
  EXPECT_EQ(afterEleven, first);
  EXPECT_EQ(afterLetter, first);
  // Only the first 10 * 44 = 440 bytes are compared, because the editor's leaving appends a record
  // for JOHN SMITH.
  EXPECT_EQ(editor.Users().substr(0, 440), NumberedRecords(10));
}

TEST_F(UserEditorTest, LowerCaseCommandsAndFieldLettersWork) {
  editor.WriteUsers(NumberedRecords(2));
  editor.Answer("a").Answer("new caller").Answer("y");
  editor.Answer("1").Answer("t").Answer("77").Answer("").Answer("y");
  editor.Answer("q");
  ASSERT_EQ(editor.RunEditor(), -1);
  const std::string users = editor.Users();
  EXPECT_EQ(RecordOf(users, 1), rig::VaultRecordBytes("USER 1", 77, 0, 0, 0, kToday));
  EXPECT_EQ(RecordOf(users, 3), rig::VaultRecordBytes("NEW CALLER", 0, 0, 0, 0, kToday));
}

TEST_F(UserEditorTest, TimeVaultCapacityIsTheUpperLimitAndTheAnswerLength) {
  // The limit of 120 comes from the rig's default configuration. A refused number leaves the
  // balance at 1 and returns to the field prompt, so T is typed again for the second try.
  editor.WriteUsers(NumberedRecords(1));
  std::string afterRefused, atQuestion, afterAccepted;
  // 1215 is typed into a field of three: 121 is above 120 and refused.
  editor.Answer("1").Answer("T").Answer("1215").SnapRow(11, afterRefused);
  // 1204 leaves 120, which is accepted.
  editor.Answer("T").Snap(atQuestion).Answer("1204").SnapRow(11, afterAccepted);
  editor.Answer("").Answer("Y").Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(afterRefused, NumberedLine(1));
  EXPECT_NE(atQuestion.find("Enter Time In Vault [Max=120] [Enter] = Abort :"), std::string::npos)
      << atQuestion;
  EXPECT_EQ(afterAccepted, Line("  1", "USER 1", "  120", "    0", "     0", "12/21/26"));
  EXPECT_EQ(RecordOf(editor.Users(), 1), rig::VaultRecordBytes("USER 1", 120, 0, 0, 0, kToday));
}

TEST_F(UserEditorTest, FilesAndKilobytesHaveTheirOwnCapacities) {
  editor.WriteUsers(NumberedRecords(1));
  std::string filesQuestion, kbytesQuestion;
  // The limits have two and six digits, so "21" and "100001" are taken whole and refused for their
  // size. "99999X" also fits in six characters; the digits before the X count, giving 99999.
  editor.Answer("1").Answer("F").Snap(filesQuestion).Answer("21").Answer("F").Answer("20");
  editor.Answer("K").Snap(kbytesQuestion).Answer("100001").Answer("K").Answer("99999X");
  editor.Answer("").Answer("Y").Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_NE(filesQuestion.find("Enter Files In Vault [Max=20] [Enter] = Abort :"),
            std::string::npos);
  EXPECT_NE(kbytesQuestion.find("Enter KBytes In Vault [Max=100000] [Enter] = Abort :"),
            std::string::npos);
  // VaultRecordBytes takes kilobytes before files, the reverse of the list's columns: 99999 is the
  // KBytes value and 20 the Files value.
  EXPECT_EQ(RecordOf(editor.Users(), 1), rig::VaultRecordBytes("USER 1", 1, 99999, 20, 0, kToday));
}

TEST_F(UserEditorTest, CapacitiesFollowTheCallersLevelNotTheRecords) {
  struct Case {
    int16_t level;
    const char* shown;
  } cases[] = {{60, "[Max=120]"}, {100, "[Max=240]"}, {5, "[Max=0]"}};
  for (const Case& c : cases) {
    EditorRig rig;
    // With "file" the limit comes from TIMEBANK.TXT, whose lines pair a security level with a
    // capacity. The highest level not above the caller's counts: 60 uses the line for 50 and gets
    // 120, 100 gets 240, and 5 is below the first line and gets 0.
    rig.WriteConfig("TIMEBANK = file", "FILEBANK = 20", "BYTEBANK = 100000");
    rig.bare.Write("TIMEBANK.TXT", "3\r\n10 = 60\r\n50 = 120\r\n100 = 240\r\n");
    rig.door().State.SecurityLevel = c.level;
    rig.WriteUsers(NumberedRecords(1));
    std::string question;
    rig.Answer("1").Answer("T").Snap(question).Answer("").Answer("").Answer("Q");
    ASSERT_EQ(rig.RunEditor(), -1);
    EXPECT_NE(question.find(std::string("Enter Time In Vault ") + c.shown), std::string::npos)
        << "level " << c.level << "\n"
        << question;
  }
}

TEST_F(UserEditorTest, ABadConfigurationEndsTheDoor) {
  {
    EditorRig rig;
    rig.WriteConfig("TIMEBANK = 120", "FILEBNK = 20", "BYTEBANK = 100000");
    rig.WriteUsers(NumberedRecords(1));
    rig.AnyKey();
    EXPECT_EQ(rig.RunEditor(), 0);
    EXPECT_NE(rig.bare.ScreenText().find(std::string(17, ' ') +
                                         "Configuration Error On Line #8 Of " + rig.bare.Dir),
              std::string::npos)
        << rig.bare.ScreenText();
    // The file keeps its single record: on this way out no record is appended for the caller, as a
    // normal leaving would do.
    EXPECT_EQ(rig.Users(), NumberedRecords(1));
  }
  {
    EditorRig rig;
    // Twelve lines leave out PORTADDRESS, so reading runs off the end of the file. That error
    // comes out of the run as a DoorError, not as an exit code; code stays 0 if nothing is thrown.
    rig.WriteConfig("TIMEBANK = 120", "FILEBANK = 20", "BYTEBANK = 100000", 12);
    rig.WriteUsers(NumberedRecords(1));
    int code = 0;
    try {
      rig.RunEditor();
    } catch (const DoorError& error) {
      code = error.Code;
    }
    EXPECT_EQ(code, 62);  // input past end of file
  }
}

// The accepted flag decides whether the test answers a save question; stored is the date expected
// on disk in either case, so a refused answer repeats the starting date.
struct DateCase {
  const char* name;
  const char* answer;
  bool accepted;
  int32_t stored;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DateCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DateCase& c, std::ostream* os) {
  *os << c.name;
}

class DateAnswerTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateAnswerTest, CenturyFollowsTheYear) {
  const DateCase& c = GetParam();
  EditorRig editor;
  editor.WriteUsers(rig::VaultRecordBytes("ANN", 5, 6, 7, 8, 19931221));
  editor.Answer("1").Answer("L").Answer(c.answer).Answer("");
  // A refused date leaves the record unchanged, so no save question follows and a Y would land at
  // the command prompt.
  if (c.accepted) editor.Answer("Y");
  editor.Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(RecordOf(editor.Users(), 1), rig::VaultRecordBytes("ANN", 5, 6, 7, 8, c.stored));
}

// The century turns between 89 and 90: 89 is stored as 2089 and 90 as 1990.
INSTANTIATE_TEST_SUITE_P(
    Answers, DateAnswerTest,
    ::testing::Values(DateCase{"TwoThousandFive", "01/02/05", true, 20050102},
                      DateCase{"EightyNineIsThisCentury", "12/31/89", true, 20891231},
                      DateCase{"NinetyIsTheLastCentury", "12/31/90", true, 19901231},
                      DateCase{"SixCharactersAreRefused", "1/2/93", false, 19931221}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserEditorTest, AnythingButYesAtSaveLeavesTheDiskUnchanged) {
  const std::string before =
      rig::VaultRecordBytes("ANN", 5, 6, 7, 8, 20261201) + NumberedRecords(1);
  editor.WriteUsers(before);
  std::string shown, saveQuestion;
  editor.Answer("1").Answer("N").Answer("Bob").Answer("L").Answer("03/04/25");
  // Row 11 already shows the new name and date before the save question, so the edits stay in
  // memory until Y; N drops them.
  editor.SnapRow(11, shown).Answer("").Snap(saveQuestion).Answer("N").Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(shown, Line("  1", "BOB", "    5", "    7", "     6", "03/04/25"));
  EXPECT_NE(saveQuestion.find("Save New Data? [Y/N] [Enter] = No :"), std::string::npos);
  EXPECT_EQ(editor.Users().substr(0, 88), before);
}

TEST_F(UserEditorTest, EnterAloneEndsTheRecordWithoutASaveQuestion) {
  editor.WriteUsers(NumberedRecords(2));
  std::string after;
  editor.Answer("2").Answer("").Snap(after).Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(after.find("Save New Data?"), std::string::npos);
  EXPECT_EQ(RowOf(after, 23), kCommandPrompt);
}

TEST_F(UserEditorTest, NewUserIsAppendedBesideOneOfTheSameName) {
  editor.WriteUsers(rig::VaultRecordBytes("JOHN SMITH", 3, 0, 0, 0, kToday) +
                    rig::VaultRecordBytes("ANN", 9, 9, 9, 9, 20200101));
  std::string list, question;
  editor.Answer("A").Snap(question).Answer("ann").Answer("Y").Snap(list);
  editor.Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_NE(question.find("ADD USER : Enter User Name [Enter] = Abort :"), std::string::npos);
  EXPECT_EQ(RowOf(list, 5), Line("  3", "ANN", "    0", "    0", "     0", "12/21/26"));
  const std::string users = editor.Users();
  // JOHN SMITH already owns record 1, so the editor's leaving appends nothing and the size is
  // exactly 132 bytes.
  EXPECT_EQ(users.size(), 3u * 44);
  EXPECT_EQ(RecordOf(users, 2), rig::VaultRecordBytes("ANN", 9, 9, 9, 9, 20200101));
  EXPECT_EQ(RecordOf(users, 3), rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday));
}

TEST_F(UserEditorTest, AddingIsDroppedOnEmptyNameOrNo) {
  editor.WriteUsers(NumberedRecords(1));
  editor.Answer("A").Answer("").Answer("A").Answer("ZED").Answer("N").Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  // The editor's leaving appends the caller's own record, nothing else.
  const std::string users = editor.Users();
  EXPECT_EQ(users.size(), 2u * 44);
  EXPECT_EQ(RecordOf(users, 2), rig::VaultRecordBytes("JOHN SMITH", 0, 0, 0, 0, kToday));
}

TEST_F(UserEditorTest, WideNumbersShowOnlyTheirLastDigits) {
  std::string users = NumberedRecords(999);
  users += rig::VaultRecordBytes("WIDE", -12345, 1234567, 32767, 0, 19991231);
  editor.WriteUsers(users);
  std::string line;
  // With 1000 records a four-digit answer is taken whole. -12345 loses its sign in the five
  // columns of Time, 1234567 its first digit in the six of KBytes, and record 1000 shows as 000.
  editor.Answer("N").Answer("1000").SnapRow(11, line).Answer("").Answer("N").Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(line, Line("000", "WIDE", "12345", "32767", "234567", "12/31/99"));
}

TEST_F(UserEditorTest, ColoursOfTheListLines) {
  editor.door().State.Graphics = 1;
  editor.WriteUsers(NumberedRecords(1));
  std::vector<uint8_t> header, dashes, line;
  // Attributes are read while the list is on the screen, before Q is typed. The columns here count
  // from 1 and At counts from 0, hence col - 1; header columns 6, 39, 45, 52 and 61 hold the
  // letters N, T, F, K and L.
  editor.bare.Do([&](Door& d) {
    for (int col : {2, 6, 7, 39, 40, 45, 52, 61, 62})
      header.push_back(d.Pc.video.At(0, col - 1).Attr);
    dashes.push_back(d.Pc.video.At(1, 0).Attr);
    for (int col : {3, 6, 42, 49, 57, 60}) line.push_back(d.Pc.video.At(2, col - 1).Attr);
  });
  editor.Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  // Grey, bright red field letters, blue dashes, yellow number, cyan name, green numbers.
  EXPECT_EQ(header, (std::vector<uint8_t>{0x07, 0x0C, 0x07, 0x0C, 0x07, 0x0C, 0x0C, 0x0C, 0x07}));
  EXPECT_EQ(dashes, (std::vector<uint8_t>{0x01}));
  EXPECT_EQ(line, (std::vector<uint8_t>{0x0E, 0x0B, 0x0A, 0x0A, 0x0A, 0x0A}));
}

TEST_F(UserEditorTest, MissingOrEmptyUserFileEndsTheEditorAtOnce) {
  for (const bool empty : {false, true}) {
    EditorRig rig;
    if (empty) rig.WriteUsers("");
    EXPECT_EQ(rig.RunEditor(), -1);
    EXPECT_EQ(rig.bare.ScreenText().find("Enter Number"), std::string::npos);
    // Leaving gives the caller a record of his own.
    EXPECT_EQ(rig.Users(), rig::VaultRecordBytes("JOHN SMITH", 0, 0, 0, 0, kToday));
  }
}

TEST_F(UserEditorTest, LeavingReloadsTheCallersBalancesAndTheLineMode) {
  // The caller's record is found although its letters differ in case from JOHN SMITH, and its name
  // keeps the spelling on disk.
  editor.WriteUsers(rig::VaultRecordBytes("OTHER", 1, 1, 1, 1, kToday) +
                    rig::VaultRecordBytes("John Smith", 10, 200, 3, 1, kToday));
  editor.door().State.LocalMode = 0;
  int16_t modeInside = -1;
  editor.bare.Do([&](Door& d) { modeInside = d.State.LocalMode; });
  editor.Answer("2").Answer("T").Answer("50").Answer("").Answer("Y").Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(modeInside, 1);
  EXPECT_EQ(editor.door().State.LocalMode, 0);
  const CallerAccount& caller = editor.door().Caller;
  EXPECT_EQ(caller.RecordNumber, 2);
  // The saved 50 must also reach the door's own copy of the account, or the door would go on with
  // the old 10 minutes.
  EXPECT_EQ(caller.TimeBalance, 50);
  EXPECT_EQ(caller.ByteBalance, 200);
  // The editor's leaving counts one more entry today.
  EXPECT_EQ(RecordOf(editor.Users(), 2),
            rig::VaultRecordBytes("John Smith", 50, 200, 3, 2, kToday));
}

TEST_F(UserEditorTest, AsteriskTypedInTheEditorIsAnOrdinaryCharacter) {
  editor.WriteUsers(NumberedRecords(1));
  // "*" at a field of the door runs the editor through the sysop's hot key.
  editor.bare.Keys("*");
  editor.Answer("A").Answer("A*B").Answer("Y").Answer("Q").AnyKey();
  // No Enter is queued for the field itself: the last key only answers the message after the
  // editor. InputText still comes back, with an empty text; "unset" would show that it never
  // returned.
  std::string typed = "unset";
  ASSERT_EQ(editor.bare.Run([&typed](Door& d) { typed = InputText(d, 5); }), -1);
  EXPECT_EQ(typed, "");
  EXPECT_EQ(RecordOf(editor.Users(), 2), rig::VaultRecordBytes("A*B", 0, 0, 0, 0, kToday));
  EXPECT_FALSE(editor.door().Console.EditorRunning);
}

}  // namespace
