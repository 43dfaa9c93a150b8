// The configuration file's lines 3 to 13, the per-level side files, and the two configuration
// error messages.
#include "frame/config.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "door/door.h"
#include "support/bare.h"
#include "support/rig.h"

namespace {

const std::vector<std::string> kGoodLines = {
    "C:\\BBS",         "Demo BBS",      "CONFIG = TFB",       "GAMES = HLV",  "LOGINS = 3",
    "TIMEBANK = 120",  "MAXTIME = 180", "FILEBANK = 20",      "MAXFILE = 21", "BYTEBANK = 100000",
    "MAXBYTE = 99999", "PORTIRQ = 5",   "PORTADDRESS = &H2E8"};

// Ends each line with CR LF, the last one included. FileEndingRightAfterPortAddressIsComplete
// counts on that when it cuts two bytes off the result.
std::string Join(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// What a reading of the configuration left: the exit code (-1 when it returned), the error
// line on row 11 as it stood while the door waited for the key, and its colours.
struct Outcome {
  int ExitCode = -1;
  std::string Row11;
  // Indexed by the zero-based screen column, like the characters of Row11.
  std::vector<uint8_t> Row11Attrs;
};

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    // Level 60 decides which side file lines qualify, so the expected values of the side file
    // tests depend on it. Graphics 1 gives the coloured form of the error messages.
    bare.door.State.SecurityLevel = 60;
    bare.door.State.Graphics = 1;
    bare.door.CommandLine = "KEEPWELL.CFG";
  }

  // Writes the configuration, opens it as the door start leaves it (lines 1 and 2 read) and
  // reads the rest.
  Outcome Read(const std::vector<std::string>& lines) {
    bare.Write("KEEPWELL.CFG", Join(lines));
    bare.door.ConfigFile.emplace(bare.Machine.dos.Open("KEEPWELL.CFG", pc::FileMode::Read));
    bare.door.ConfigFile->ReadLine();
    bare.door.ConfigFile->ReadLine();
    Outcome outcome;
    // Queued ahead of the key, so that the row is copied while the message still stands. The
    // callback writes through a reference to the local outcome, which therefore has to live until
    // Run is over.
    bare.Do([&outcome](Door& door) {
      // Rows count from 0 here, so index 10 is screen row 11.
      outcome.Row11 = door.Pc.video.RowText(10);
      for (int col = 0; col < pc::kScreenCols; ++col) {
        outcome.Row11Attrs.push_back(door.Pc.video.At(10, col).Attr);
      }
    });
    bare.Keys(" ");
    // A DoorError raised by ReadConfig passes through Run and out of Read. The overflow and short
    // side file tests rely on this to catch it themselves.
    outcome.ExitCode = bare.Run([](Door& door) { ReadConfig(door); });
    return outcome;
  }

  // The good configuration with line `number` replaced.
  static std::vector<std::string> With(int number, std::string line) {
    // Works on a copy, so kGoodLines stays intact for the other tests. The number counts from 1 as
    // in the error messages: With(3, ...) replaces index 2. It must lie between 1 and 13, since
    // the index is not checked.
    std::vector<std::string> lines = kGoodLines;
    lines[static_cast<size_t>(number - 1)] = std::move(line);
    return lines;
  }

  rig::BareDoor bare;
};

std::string Blanks(size_t n) {
  return std::string(n, ' ');
}

TEST_F(ConfigTest, GoodFileFillsEverySetting) {
  const Outcome outcome = Read(kGoodLines);
  EXPECT_EQ(outcome.ExitCode, -1);
  const DoorConfig& c = bare.door.Config;
  EXPECT_EQ(c.Config, "TFB");
  EXPECT_EQ(c.Games, "HLV");
  EXPECT_EQ(c.Logins, 3);
  EXPECT_EQ(c.TimeBank, 120);
  EXPECT_EQ(c.MaxTime, 180);
  EXPECT_EQ(c.FileBank, 20);
  EXPECT_EQ(c.MaxFile, 21);
  EXPECT_EQ(c.ByteBank, 100000);
  EXPECT_EQ(c.MaxByte, 99999);
  EXPECT_EQ(c.PortIrq, 5);
  // &H2E8 is hexadecimal: 2 * 256 + 14 * 16 + 8 = 744.
  EXPECT_EQ(c.PortAddress, 744);
}

// Blanks around the line and around the equals sign are dropped, and both key and value are raised
// to capitals before they are compared or stored.
TEST_F(ConfigTest, LowerCaseKeysAndValuesAreAccepted) {
  std::vector<std::string> lines = With(3, "  config=tfb  ");
  lines[3] = "games =  hv";
  Read(lines);
  EXPECT_EQ(bare.door.Config.Config, "TFB");
  EXPECT_EQ(bare.door.Config.Games, "HV");
}

// Text after the number is ignored, text without a number counts as 0, and fractions are rounded
// rather than cut. 2.5 becomes 2 while 3.5 becomes 4, so plain rounding up of halves would fail on
// LOGINS.
TEST_F(ConfigTest, NumbersAreReadLeniently) {
  std::vector<std::string> lines = With(5, "LOGINS = 2.5 times");
  lines[5] = "TIMEBANK = 3.5";
  lines[6] = "MAXTIME = lots";
  // The address may also be given in decimal; this is the same value as &H2E8 in the good file.
  lines[12] = "PORTADDRESS = 744";
  Read(lines);
  EXPECT_EQ(bare.door.Config.Logins, 2);  // halves go to the even neighbour
  EXPECT_EQ(bare.door.Config.TimeBank, 4);
  EXPECT_EQ(bare.door.Config.MaxTime, 0);
  EXPECT_EQ(bare.door.Config.PortAddress, 744);
}

TEST_F(ConfigTest, FileForGamesIsTakenLiterally) {
  Read(With(4, "GAMES = FILE"));
  EXPECT_EQ(bare.door.Config.Games, "FILE");
}

// PORTIRQ has no side file either. FILE is read as a number without digits, which gives 0 just as
// "lots" does for MAXTIME.
TEST_F(ConfigTest, FileForPortIrqGivesZero) {
  Read(With(12, "PORTIRQ = FILE"));
  EXPECT_EQ(bare.door.Config.PortIrq, 0);
}

TEST_F(ConfigTest, FileEndingRightAfterPortAddressIsComplete) {
  // The last line needs no line end.
  std::string bytes = Join(kGoodLines);
  // Drops the final CR LF that Join added, so the file ends on the last character of &H2E8.
  bytes.resize(bytes.size() - 2);
  bare.Write("KEEPWELL.CFG", bytes);
  bare.door.ConfigFile.emplace(bare.Machine.dos.Open("KEEPWELL.CFG", pc::FileMode::Read));
  bare.door.ConfigFile->ReadLine();
  bare.door.ConfigFile->ReadLine();
  EXPECT_EQ(bare.Run([](Door& door) { ReadConfig(door); }), -1);
  EXPECT_EQ(bare.door.Config.PortAddress, 744);
}

TEST_F(ConfigTest, LinesAfterPortAddressAreNeverRead) {
  std::vector<std::string> lines = kGoodLines;
  lines.push_back("NONSENSE");
  EXPECT_EQ(Read(lines).ExitCode, -1);
  EXPECT_EQ(bare.door.ConfigFile->ReadLine(), "NONSENSE");
}

// One faulty line: Number is its place in the file, counted from 1, and Line is the text put
// there.
struct LineErrorCase {
  const char* Name;
  int Number;
  const char* Line;
};

void PrintTo(const LineErrorCase& c, std::ostream* os) {
  *os << c.Name;
}

class ConfigLineErrorTest : public ConfigTest,
                            public ::testing::WithParamInterface<LineErrorCase> {};

// An error in a line ends the door with exit code 0 instead of returning to the caller, so the
// exit code alone does not tell it from a normal end. The message on row 11 does.
TEST_P(ConfigLineErrorTest, IsReportedOnItsLineAndLeaves) {
  const LineErrorCase& c = GetParam();
  const Outcome outcome = Read(With(c.Number, c.Line));
  EXPECT_EQ(outcome.ExitCode, 0);
  const std::string number = std::to_string(c.Number);
  const std::string text =
      Blanks(17) + "Configuration Error On Line #" + number + " Of KEEPWELL.CFG";
  EXPECT_EQ(outcome.Row11, text + Blanks(80 - text.size()));
  // Magenta text, the number in bright white, magenta again for " Of ".
  ASSERT_EQ(outcome.Row11Attrs.size(), 80u);
  EXPECT_EQ(outcome.Row11Attrs[17], 0x0D);
  // 17 blanks plus the 29 characters of "Configuration Error On Line #" put the first digit at
  // column 46.
  EXPECT_EQ(outcome.Row11Attrs[46], 0x0F);
  EXPECT_EQ(outcome.Row11Attrs[46 + number.size() + 1], 0x0D);
}

// A wrong key, a missing equals sign and an empty value all lead to the same message. Keys must
// match in full, so MAXFILES is refused for MAXFILE. In MissingConfigTxt the line itself is well
// formed, but no CONFIG.TXT has been written for it to name.
INSTANTIATE_TEST_SUITE_P(Lines, ConfigLineErrorTest,
                         ::testing::Values(LineErrorCase{"EmptyValueOnLine3", 3, "CONFIG ="},
                                           LineErrorCase{"MisspeltKeyOnLine3", 3, "CONFG = TFB"},
                                           LineErrorCase{"NoEqualsOnLine3", 3, "CONFIG TFB"},
                                           LineErrorCase{"MissingConfigTxt", 3, "CONFIG = FILE"},
                                           LineErrorCase{"WrongKeyOnLine9", 9, "MAXFILES = 20"},
                                           LineErrorCase{"EmptyPortAddress", 13, "PORTADDRESS="}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST_F(ConfigTest, PlainCallerGetsTheErrorWithoutColours) {
  // Overrides the fixture's setting. The wording and position stay the same, but text and number
  // both keep the plain attribute 0x07.
  bare.door.State.Graphics = 0;
  const Outcome outcome = Read(With(3, "CONFIG ="));
  const std::string text = Blanks(17) + "Configuration Error On Line #3 Of KEEPWELL.CFG";
  EXPECT_EQ(outcome.Row11, text + Blanks(80 - text.size()));
  EXPECT_EQ(outcome.Row11Attrs[17], 0x07);
  EXPECT_EQ(outcome.Row11Attrs[46], 0x07);
}

TEST_F(ConfigTest, FileEndingAfterMaxByteIsTooShort) {
  std::vector<std::string> lines(kGoodLines.begin(), kGoodLines.begin() + 11);
  const Outcome outcome = Read(lines);
  EXPECT_EQ(outcome.ExitCode, 0);
  const std::string text = Blanks(17) + "Configuration Error.  KEEPWELL.CFG Is Too Short...";
  EXPECT_EQ(outcome.Row11, text + Blanks(80 - text.size()));
  EXPECT_EQ(outcome.Row11Attrs[17], 0x0D);
}

// 32768 is one more than a signed 16-bit setting can hold. It is neither wrapped to a negative
// value nor reported as a configuration error: a DoorError with code 6 is thrown.
TEST_F(ConfigTest, SixteenBitOverflowIsTheOverflowError) {
  try {
    Read(With(6, "TIMEBANK = 32768"));
    ADD_FAILURE() << "32768 was stored in a 16-bit setting";
  } catch (const DoorError& error) {
    EXPECT_EQ(error.Code, 6);
  }
}

TEST_F(ConfigTest, ThirtyTwoBitSettingsHoldLargeNumbers) {
  Read(With(10, "BYTEBANK = 2000000"));
  EXPECT_EQ(bare.door.Config.ByteBank, 2000000);
}

// Per-level side files, for a caller of level 60.
struct SideFileCase {
  const char* Name;
  int Number;
  const char* Line;
  const char* FileName;
  const char* Contents;
  int32_t Expected;
};

void PrintTo(const SideFileCase& c, std::ostream* os) {
  *os << c.Name;
}

class SideFileTest : public ConfigTest, public ::testing::WithParamInterface<SideFileCase> {};

// Gives the setting that a configuration line fills, widened to 32 bits so that one Expected field
// serves both sizes. Any other line number gives -12345, which no case expects, so a wrong number
// in the table fails.
int32_t SettingOfLine(const DoorConfig& c, int number) {
  switch (number) {
    case 5:
      return c.Logins;
    case 6:
      return c.TimeBank;
    case 7:
      return c.MaxTime;
    case 8:
      return c.FileBank;
    case 9:
      return c.MaxFile;
    case 10:
      return c.ByteBank;
    case 11:
      return c.MaxByte;
    default:
      return -12345;
  }
}

// The side file has to exist before Read, because ReadConfig opens it when it meets the word FILE.
// A line qualifies when its level is not above the caller's, and each later one that qualifies
// replaces the value before it.
TEST_P(SideFileTest, TakesTheLastLineTheCallerQualifiesFor) {
  const SideFileCase& c = GetParam();
  bare.Write(c.FileName, c.Contents);
  EXPECT_EQ(Read(With(c.Number, c.Line)).ExitCode, -1);
  EXPECT_EQ(SettingOfLine(bare.door.Config, c.Number), c.Expected);
}

// The first line is the count, the rest are level=value. For level 60 the lines for 10 and 50
// qualify and 100 does not, which leaves 120.
const char* const kTimeBankLevels = "3\r\n10=60\r\n50 = 120\r\n100=240\r\n";

// File order decides, not the highest level: with 50=120 before 10=60, level 60 gets 60. A level
// or value of 0 is passed over, so 5=4 followed by 10=0 keeps 4, and a setting with no usable line
// ends as 0. 99999 does no harm in a 16-bit setting while its level of 200 is out of reach,
// because only a value that is taken gets stored.
INSTANTIATE_TEST_SUITE_P(
    Levels, SideFileTest,
    ::testing::Values(
        SideFileCase{"LevelBetweenTwoLines", 6, "TIMEBANK = FILE", "TIMEBANK.TXT", kTimeBankLevels,
                     120},
        SideFileCase{"LowerCaseFileWord", 6, "timebank = file", "TIMEBANK.TXT", kTimeBankLevels,
                     120},
        SideFileCase{"LaterLowerLevelStillWins", 6, "TIMEBANK = FILE", "TIMEBANK.TXT",
                     "2\r\n50=120\r\n10=60\r\n", 60},
        SideFileCase{"ValueZeroNeverTaken", 5, "LOGINS = FILE", "LOGINS.TXT",
                     "2\r\n5=4\r\n10=0\r\n", 4},
        SideFileCase{"LevelZeroNeverTaken", 5, "LOGINS = FILE", "LOGINS.TXT", "1\r\n0=4\r\n", 0},
        SideFileCase{"LinesBeyondTheCountIgnored", 8, "FILEBANK = FILE", "FILEBANK.TXT",
                     "1\r\n10=5\r\n20=9\r\n", 5},
        SideFileCase{"CountZeroKeepsZero", 7, "MAXTIME = FILE", "MAXTIME.TXT", "0\r\n10=5\r\n", 0},
        SideFileCase{"NegativeCountReadsNoLine", 7, "MAXTIME = FILE", "MAXTIME.TXT",
                     "-3\r\n10=5\r\n", 0},
        SideFileCase{"ThirtyTwoBitValue", 10, "BYTEBANK = FILE", "BYTEBANK.TXT",
                     "1\r\n1=500000\r\n", 500000},
        SideFileCase{"TooLargeValueOfAHigherLevelNeverTaken", 9, "MAXFILE = FILE", "MAXFILE.TXT",
                     "2\r\n10=7\r\n200=99999\r\n", 7},
        SideFileCase{"NameFoundWithoutRegardToCase", 11, "MAXBYTE = FILE", "maxbyte.txt",
                     "1\r\n60=12\r\n", 12}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST_F(ConfigTest, ConfigSideFileLevelZeroAndEmptyValuesNeverTaken) {
  // For level 60 only 10=t counts: level 0 is passed over, the value for 20 is empty and 70 is too
  // high. The letter is raised to capitals like a value in the main file.
  bare.Write("CONFIG.TXT", "4\r\n0=TFB\r\n10=t\r\n20=\r\n70=B\r\n");
  EXPECT_EQ(Read(With(3, "CONFIG = FILE")).ExitCode, -1);
  EXPECT_EQ(bare.door.Config.Config, "T");
}

// 32767 is the largest 16-bit count. The loop writes 32766 lines and 60=7 is the 32767th, so the
// result is 7 only if reading reaches that line and stops there; one line fewer gives 5, one more
// gives 9. It also shows that a level equal to the caller's qualifies.
TEST_F(ConfigTest, LargestCountEndsAfterItsLastLine) {
  std::string contents = "32767\r\n";
  for (int i = 1; i < 32767; ++i) contents += "1=5\r\n";
  contents += "60=7\r\n";
  contents += "1=9\r\n";  // beyond the count
  bare.Write("TIMEBANK.TXT", contents);
  EXPECT_EQ(Read(With(6, "TIMEBANK = FILE")).ExitCode, -1);
  EXPECT_EQ(bare.door.Config.TimeBank, 7);
}

// The count promises three lines and one is there. The value already found does not rescue the
// reading: the missing second line raises error 62.
TEST_F(ConfigTest, SideFileShorterThanItsCountIsInputPastEnd) {
  bare.Write("TIMEBANK.TXT", "3\r\n10=60\r\n");
  try {
    Read(With(6, "TIMEBANK = FILE"));
    ADD_FAILURE() << "a short side file was read";
  } catch (const DoorError& error) {
    EXPECT_EQ(error.Code, 62);
  }
}

// Level 10 qualifies here, so 40000 really has to go into the 16-bit setting, unlike the 99999
// that the level 200 line of the side file cases holds back.
TEST_F(ConfigTest, TakenSideFileValueTooLargeIsTheOverflowError) {
  bare.Write("TIMEBANK.TXT", "1\r\n10=40000\r\n");
  try {
    Read(With(6, "TIMEBANK = FILE"));
    ADD_FAILURE() << "40000 was stored in a 16-bit setting";
  } catch (const DoorError& error) {
    EXPECT_EQ(error.Code, 6);
  }
}

// Only the first equals sign separates, so further ones stay in the value. A line without one
// gives an empty key as well as an empty value, and so cannot match any setting.
TEST(SplitConfigLineTest, SplitsAtTheFirstEquals) {
  struct Case {
    const char* Line;
    const char* Key;
    const char* Value;
  };
  const Case cases[] = {{"  key = value  ", "KEY", "VALUE"},
                        {"a=b=c", "A", "B=C"},
                        {"no equals here", "", ""},
                        {"=value", "", "VALUE"},
                        {"key=", "KEY", ""},
                        {"", "", ""}};
  for (const Case& c : cases) {
    const ConfigLine line = SplitConfigLine(c.Line);
    EXPECT_EQ(line.Key, c.Key) << c.Line;
    EXPECT_EQ(line.Value, c.Value) << c.Line;
  }
}

// Through the whole door start.
TEST(ConfigStartTest, SixteenBitOverflowEndsInTheFatalErrorHandlerWithCode6) {
  rig::DoorRig door;
  // Config is indexed by the line number itself here, not by number less one as in kGoodLines.
  door.Config[6] = "TIMEBANK = 99999";
  const rig::Result result = door.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(result.LocalScreen.Contains("Fatal Program Error.  Error # =  6"))
      << result.LocalScreen.Text();
}

TEST(ConfigStartTest, ErrorNamesTheConfigurationPathAsTheCommandLineGaveIt) {
  rig::DoorRig door;
  door.Config[3] = "CONFIG =";
  door.Keys(" ");
  const rig::Result result = door.Run();
  EXPECT_EQ(result.ExitCode, 0);
  std::string upperRoot = door.Root;
  // The message shows the path in capitals, so the directory is raised to capitals before the
  // search. The cast to unsigned char matters because toupper is undefined for negative values.
  for (char& c : upperRoot) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(result.LocalScreen.Contains("Configuration Error On Line #3 Of " + upperRoot))
      << result.LocalScreen.Text();
}

TEST(ConfigStartTest, MissingConfigTxtIsReportedOnLine3) {
  rig::DoorRig door;
  door.Config[3] = "CONFIG = FILE";
  // The error message waits for a key, so one is supplied before the run.
  door.Keys(" ");
  const rig::Result result = door.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(result.LocalScreen.Contains("Configuration Error On Line #3 Of "))
      << result.LocalScreen.Text();
}

}  // namespace
