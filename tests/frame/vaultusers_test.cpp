// The door's user file VAULTUSR.DAT: finding and creating the caller's record, the entry count
// per day, the balance updates, and new callers appended by several nodes at once.
#include "frame/vaultusers.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "door/door.h"
#include "support/bare.h"

namespace {

// The expected dates are written as year * 10000 + month * 100 + day, so 21 December 2026 is
// 20261221 and a later day is a larger number.
constexpr int32_t kToday = 20261221;  // the bare door's clock: 21 December 2026
constexpr int32_t kYesterday = 20261220;

class VaultUsersTest : public ::testing::Test {
 protected:
  // The default caller's name is in mixed case. Tests that let the door create the record expect
  // this spelling in the file, and tests that store JOHN SMITH also rely on matching that ignores
  // case.
  VaultUsersTest() { bare.door.State.UserName = "John Smith"; }
  // Reads the whole file as raw bytes, so one comparison covers the caller's record, its
  // neighbours and the length of the file.
  std::string UserFile() const { return bare.Read("VAULTUSR.DAT"); }
  rig::BareDoor bare;
};

// One record is 44 bytes: 30 of name, then 2 for the time, 4 for the bytes, 2 for the files, 2 for
// the entries and 4 for the date. The record is compared with bytes built apart from the encoder,
// then decoded, so a mistake made alike in both directions still shows.
TEST_F(VaultUsersTest, RecordBytesAreLittleEndianInTheirPlaces) {
  VaultUserRecord record;
  // The name is padded to its full width by hand, 3 letters and 27 blanks, because the decoded
  // name is expected to come back with its padding.
  record.Name = "ANN" + std::string(27, ' ');
  // A negative value shows that the sign survives the two-byte field.
  record.TimeBalance = -2;
  // 100000 does not fit in 16 bits, so a byte balance cut to two bytes would be caught here.
  record.ByteBalance = 100000;
  record.FileBalance = 7;
  record.Entries = 3;
  record.LastDate = kToday;
  const auto bytes = EncodeUserRecord(record);
  const std::string expected = rig::VaultRecordBytes("ANN", -2, 100000, 7, 3, kToday);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  const VaultUserRecord back = DecodeUserRecord(bytes.data());
  EXPECT_EQ(back.Name, record.Name);
  EXPECT_EQ(back.TimeBalance, -2);
  EXPECT_EQ(back.ByteBalance, 100000);
  EXPECT_EQ(back.FileBalance, 7);
  EXPECT_EQ(back.Entries, 3);
  EXPECT_EQ(back.LastDate, kToday);
}

TEST_F(VaultUsersTest, TodayIsTheSystemDateAsYearMonthDay) {
  EXPECT_EQ(TodayStamp(bare.door), kToday);
}

// A record made by this call starts with 0 entries. Only a later call that finds the record counts
// one, which is why this test expects 0 where the tests with a stored record expect at least 1.
TEST_F(VaultUsersTest, AbsentFileGivesTheCallerRecordOneWithNothingInIt) {
  FindCallerRecord(bare.door);
  EXPECT_EQ(UserFile(), rig::VaultRecordBytes("John Smith", 0, 0, 0, 0, kToday));
  EXPECT_EQ(bare.door.Caller.RecordNumber, 1);
  EXPECT_EQ(bare.door.Caller.EntriesToday, 0);
  EXPECT_EQ(bare.door.Caller.LastDate, kToday);
}

// A file that exists but holds no bytes must lead to the same record 1 as no file at all.
TEST_F(VaultUsersTest, EmptyFileGivesTheCallerRecordOne) {
  bare.Write("VAULTUSR.DAT", "");
  FindCallerRecord(bare.door);
  EXPECT_EQ(UserFile(), rig::VaultRecordBytes("John Smith", 0, 0, 0, 0, kToday));
}

// LastDate and Entries are what the record holds before the call, and StoredEntries is the count
// expected in the file and in memory after it.
struct EntryCase {
  const char* Name;
  int32_t LastDate;
  int16_t Entries;
  int16_t StoredEntries;
};

// GoogleTest finds this overload through the type's namespace and prints the case by name in a
// failure instead of dumping its bytes.
void PrintTo(const EntryCase& c, std::ostream* os) {
  *os << c.Name;
}

class EntryCountTest : public VaultUsersTest, public ::testing::WithParamInterface<EntryCase> {};

// The count goes up by one when the stored date is today and restarts at 1 for another date. The
// other caller's record in front makes the caller number 2 and must come through unchanged.
TEST_P(EntryCountTest, EntriesCountPerDay) {
  const EntryCase& c = GetParam();
  bare.Write("VAULTUSR.DAT",
             rig::VaultRecordBytes("OTHER CALLER", 1, 2, 3, 4, kToday) +
                 rig::VaultRecordBytes("JOHN SMITH", 15, 2500, 4, c.Entries, c.LastDate));
  FindCallerRecord(bare.door);
  EXPECT_EQ(UserFile(),
            rig::VaultRecordBytes("OTHER CALLER", 1, 2, 3, 4, kToday) +
                rig::VaultRecordBytes("JOHN SMITH", 15, 2500, 4, c.StoredEntries, kToday));
  const CallerAccount& caller = bare.door.Caller;
  EXPECT_EQ(caller.RecordNumber, 2);
  EXPECT_EQ(caller.TimeBalance, 15);
  EXPECT_EQ(caller.ByteBalance, 2500);
  EXPECT_EQ(caller.FileBalance, 4);
  EXPECT_EQ(caller.EntriesToday, c.StoredEntries);
  // Memory keeps the date read from the file while the file already holds today's. A caller last
  // seen yesterday thus has 20261220 in Caller.LastDate and 20261221 in his record.
  EXPECT_EQ(caller.LastDate, c.LastDate);
}

// With today's date 2 becomes 3, and with yesterday's 7 becomes 1. The case of 32767 checks that
// the old count is replaced and not first added to, since one more would not fit in 16 bits.
INSTANTIATE_TEST_SUITE_P(Days, EntryCountTest,
                         ::testing::Values(EntryCase{"LastSeenYesterday", kYesterday, 7, 1},
                                           EntryCase{"SecondEntryToday", kToday, 2, 3},
                                           EntryCase{"LastSeenLastYear", 20251231, 0, 1},
                                           EntryCase{"MostEntriesYesterday", kYesterday, 32767, 1}),
                         [](const auto& testCase) { return std::string(testCase.param.Name); });

// StoredName is the spelling in the file and DropName the one the door was given. The two must be
// taken as the same caller.
struct MatchCase {
  const char* Name;
  const char* StoredName;
  const char* DropName;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
  *os << c.Name;
}

class NameMatchTest : public VaultUsersTest, public ::testing::WithParamInterface<MatchCase> {};

// The balance of 9 tells the stored record from a newly made one, which would hold 0. The count
// goes from 1 to 2 because the record is dated today.
TEST_P(NameMatchTest, FindsTheStoredRecord) {
  const MatchCase& c = GetParam();
  bare.door.State.UserName = c.DropName;
  const std::string before = rig::VaultRecordBytes(c.StoredName, 9, 0, 0, 1, kToday);
  bare.Write("VAULTUSR.DAT", before);
  FindCallerRecord(bare.door);
  EXPECT_EQ(bare.door.Caller.RecordNumber, 1);
  EXPECT_EQ(bare.door.Caller.TimeBalance, 9);
  // The stored name is kept as it was; only the entry count changes.
  EXPECT_EQ(UserFile(), rig::VaultRecordBytes(c.StoredName, 9, 0, 0, 2, kToday));
}

INSTANTIATE_TEST_SUITE_P(
    Names, NameMatchTest,
    ::testing::Values(MatchCase{"CapitalsMatchMixedCase", "JOHN SMITH", "John Smith"},
                      MatchCase{"MixedCaseMatchesCapitals", "John Smith", "JOHN SMITH"},
                      MatchCase{"DropNameTrailingBlanks", "JOHN SMITH", "John Smith   "}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST_F(VaultUsersTest, DropNameEndingInNulMatches) {
  // The length 11 is given so that the string keeps the NUL after the ten characters of the name.
  // Built from the literal alone it would stop before the NUL and test nothing new.
  bare.door.State.UserName = std::string("John Smith\0", 11);
  bare.Write("VAULTUSR.DAT", rig::VaultRecordBytes("JOHN SMITH", 9, 0, 0, 1, kToday));
  FindCallerRecord(bare.door);
  EXPECT_EQ(bare.door.Caller.RecordNumber, 1);
  // 44 bytes are one record, so the name with the NUL was matched and no second record was
  // appended.
  EXPECT_EQ(UserFile().size(), 44u);
}

// The whole name field has to agree. Matching only the length of the caller's name would hand him
// the balance of JOHN SMITHSON.
TEST_F(VaultUsersTest, NameThatOnlyBeginsLikeTheCallersDoesNotMatch) {
  bare.Write("VAULTUSR.DAT", rig::VaultRecordBytes("JOHN SMITHSON", 9, 0, 0, 1, kToday));
  FindCallerRecord(bare.door);
  EXPECT_EQ(bare.door.Caller.RecordNumber, 2);
  EXPECT_EQ(UserFile(), rig::VaultRecordBytes("JOHN SMITHSON", 9, 0, 0, 1, kToday) +
                            rig::VaultRecordBytes("John Smith", 0, 0, 0, 0, kToday));
}

// The caller's record wherever it is among records that begin with his letter in either case
// (or, for a name that begins with no letter, with the byte that differs from it in bit 5 only),
// in the blocks the file is read in and between them.
TEST_F(VaultUsersTest, TheCallersRecordIsFoundWhereverItIsAmongLookAlikes) {
  struct Case {
    const char* Caller;
    const char* LookAlike;
    const char* Stored;
  };
  // The stored spelling differs from the caller's in case, so a plain byte comparison would miss
  // it, while the look-alike begins like the caller's name and must be turned down on what
  // follows.
  const Case names[] = {{"John Smith", "john smithson", "jOHN sMITH"},
                        {"@lice", "`LICE", "@LICE"},
                        {" Leading Blank", "", " LEADING BLANK"}};
  // The larger positions lie around 1489 and its double 2978. 1489 records take 65,516 bytes, the
  // most whole records that fit in 65,536, so the record sought falls just before, on and just
  // after such a boundary.
  const int positions[] = {1, 2, 3, 4, 5, 7, 8, 9, 1488, 1489, 1490, 1491, 1493, 2978, 2979, 3000};
  for (const Case& c : names) {
    for (const int position : positions) {
      bare.door.State.UserName = c.Caller;
      std::string file;
      for (int n = 1; n < position; ++n) {
        // The final digit keeps the look-alikes from being all the same and, being a single
        // character, does not change the length of the name from one record to the next.
        file += rig::VaultRecordBytes(c.LookAlike + std::to_string(n % 10), 0, 0, 0, 0, kToday);
      }
      // The balance of 33 marks the right record. The look-alikes hold 0 and the later duplicate
      // 44, so the value found tells which record was taken.
      file += rig::VaultRecordBytes(c.Stored, 33, 0, 0, 4, kToday);
      file += rig::VaultRecordBytes(c.Stored, 44, 0, 0, 4, kToday);  // a later one is not it
      bare.Write("VAULTUSR.DAT", file);
      FindCallerRecord(bare.door);
      EXPECT_EQ(bare.door.Caller.RecordNumber, position) << c.Caller << " at " << position;
      EXPECT_EQ(bare.door.Caller.TimeBalance, 33) << c.Caller << " at " << position;
      // The stored 4 entries are dated today, so this call makes them 5.
      EXPECT_EQ(bare.door.Caller.EntriesToday, 5) << c.Caller << " at " << position;
      // A search that missed the caller would append a record and leave the file 44 bytes longer.
      EXPECT_EQ(UserFile().size(), file.size()) << "nothing appended";
    }
  }
}

// Among records that cannot be the caller's (another first letter), eight at a time are
// passed over: the caller's record, and a look-alike just before it, in every place of such a
// group and at the ends of the blocks.
TEST_F(VaultUsersTest, TheCallersRecordIsFoundAfterRecordsOfOtherLetters) {
  bare.door.State.UserName = "John Smith";
  std::vector<int> positions;
  // Positions 1 to 26 put the record in each place of three groups of eight and in the first two
  // places of a fourth.
  for (int p = 1; p <= 26; ++p) positions.push_back(p);
  for (int p : {1480, 1481, 1488, 1489, 1490, 1497, 1498, 2978, 2979, 2980}) positions.push_back(p);
  for (const bool lookAlikeBefore : {false, true}) {
    for (const int position : positions) {
      std::string file;
      for (int n = 1; n < position; ++n) {
        // The look-alike takes the place directly before the caller's record, so a search that
        // stops there must go on to the very next one. At position 1 there is no earlier record
        // and both passes build the same file.
        const bool lookAlike = lookAlikeBefore && n == position - 1;
        // JOHN SMITHS shares the caller's first letter and the ZOE names do not. Both carry a
        // balance of 7, so taking a wrong record shows as 7 instead of 33.
        file += rig::VaultRecordBytes(lookAlike ? "JOHN SMITHS" : "ZOE " + std::to_string(n), 7, 0,
                                      0, 1, kToday);
      }
      file += rig::VaultRecordBytes("JOHN SMITH", 33, 0, 0, 4, kToday);
      bare.Write("VAULTUSR.DAT", file);
      FindCallerRecord(bare.door);
      EXPECT_EQ(bare.door.Caller.RecordNumber, position) << position << " " << lookAlikeBefore;
      EXPECT_EQ(bare.door.Caller.TimeBalance, 33) << position << " " << lookAlikeBefore;
    }
  }
}

// The first match in file order wins, here record 2 with 5 minutes. Record 3 spells the same name
// in small letters and must keep its bytes, including its entry count.
TEST_F(VaultUsersTest, TwoRecordsOfOneNameTheLowerNumberIsUsed) {
  const std::string first = rig::VaultRecordBytes("JOHN SMITH", 5, 0, 0, 0, kToday);
  const std::string second = rig::VaultRecordBytes("john smith", 50, 0, 0, 0, kToday);
  bare.Write("VAULTUSR.DAT", rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday) + first + second);
  FindCallerRecord(bare.door);
  EXPECT_EQ(bare.door.Caller.RecordNumber, 2);
  EXPECT_EQ(bare.door.Caller.TimeBalance, 5);
  EXPECT_EQ(UserFile(), rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday) +
                            rig::VaultRecordBytes("JOHN SMITH", 5, 0, 0, 1, kToday) + second);
}

// The file is 44 + 10 = 54 bytes, which is one whole record and a remainder. The new record is
// number 2 and starts at offset 44, over the ten stray bytes, so the file ends at 88 bytes with
// its records still aligned.
TEST_F(VaultUsersTest, TrailingBytesThatAreNoRecordAreOverwrittenByTheNewRecord) {
  bare.Write("VAULTUSR.DAT", rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday) + "0123456789");
  FindCallerRecord(bare.door);
  EXPECT_EQ(bare.door.Caller.RecordNumber, 2);
  EXPECT_EQ(UserFile(), rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday) +
                            rig::VaultRecordBytes("John Smith", 0, 0, 0, 0, kToday));
}

struct LongNameCase {
  const char* Name;
  std::string FirstCall;   // the drop file's name at the first call
  std::string SecondCall;  // and at the next
  std::string Stored;      // the record's name
};

void PrintTo(const LongNameCase& c, std::ostream* os) {
  *os << c.Name;
}

class LongNameTest : public VaultUsersTest, public ::testing::WithParamInterface<LongNameCase> {};

// A record holds 30 characters of a name: the name is matched as the record holds it, so a
// longer name finds at its next call the record and the minutes of the first.
TEST_P(LongNameTest, TheNextCallFindsTheRecordAndItsDeposit) {
  const LongNameCase& c = GetParam();
  bare.Write("VAULTUSR.DAT", rig::VaultRecordBytes("OTHER CALLER", 1, 2, 3, 4, kToday));
  bare.door.State.UserName = c.FirstCall;
  FindCallerRecord(bare.door);
  ASSERT_TRUE(UpdateVaultBalance(bare.door, Vault::Time, 7));
  // Clearing the account in memory makes sure that the 7 minutes seen after the second call were
  // read from the file.
  bare.door.Caller = CallerAccount{};
  bare.door.State.UserName = c.SecondCall;
  FindCallerRecord(bare.door);
  EXPECT_EQ(bare.door.Caller.RecordNumber, 2);
  EXPECT_EQ(bare.door.Caller.TimeBalance, 7);
  // The first call created the record with 0 entries and the second, on the same day, counted 1. A
  // failed match would have added a third record instead.
  EXPECT_EQ(UserFile(), rig::VaultRecordBytes("OTHER CALLER", 1, 2, 3, 4, kToday) +
                            rig::VaultRecordBytes(c.Stored, 7, 0, 0, 1, kToday));
}

const std::string kThirty = "Maximilian Alexander Montgomer";  // 30 characters
// Built from kThirty, so it has to stay below it: within one source file such strings are
// initialised in the order they are defined. The second half adds another 30 characters.
const std::string kSixty = kThirty + "y-Smythe Of Kensington Gardens";

// In the last case the first 29 characters end in Montgome and the 30th is the blank before
// Smythe. The blank cannot be told from padding in the record, yet the name must still match at
// the next call.
INSTANTIATE_TEST_SUITE_P(
    Names, LongNameTest,
    ::testing::Values(LongNameCase{"Thirty", kThirty, kThirty, kThirty},
                      LongNameCase{"ThirtyOne", kThirty + "y", kThirty + "y", kThirty},
                      LongNameCase{"Sixty", kSixty, kSixty, kThirty},
                      LongNameCase{"SixtyInCapitalsNextTime", kSixty,
                                   "MAXIMILIAN ALEXANDER MONTGOMERY-SMYTHE OF KENSINGTON GARDENS",
                                   kThirty},
                      // The cut falls on a blank: the record's name ends in a blank.
                      LongNameCase{"CutAtABlank", "Maximilian Alexander Montgome Smythe",
                                   "Maximilian Alexander Montgome Smythe",
                                   "Maximilian Alexander Montgome"}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

// The 30 minutes are saved between the two calls, so the second must read them back and not write
// zeros over them. The count goes from 0 at creation to 1.
TEST_F(VaultUsersTest, FindingAgainCountsAnotherEntryAndKeepsTheBalances) {
  FindCallerRecord(bare.door);
  ASSERT_TRUE(UpdateVaultBalance(bare.door, Vault::Time, 30));
  FindCallerRecord(bare.door);
  EXPECT_EQ(UserFile(), rig::VaultRecordBytes("John Smith", 30, 0, 0, 1, kToday));
  EXPECT_EQ(bare.door.Caller.EntriesToday, 1);
}

// A full file of 32,767 records, the caller's the last one.
std::string FullFile(const std::string& lastName) {
  std::string file;
  file.reserve(32767 * 44);
  // The loop stops at 32766 to leave the last place for the named caller, which gives 32,767
  // records or 1,441,748 bytes.
  for (int n = 1; n < 32767; ++n) {
    file += rig::VaultRecordBytes("CALLER " + std::to_string(n), 0, 0, 0, 0, kYesterday);
  }
  return file + rig::VaultRecordBytes(lastName, 77, 0, 0, 0, kYesterday);
}

TEST_F(VaultUsersTest, CallerInTheLastOf32767RecordsIsFound) {
  const std::string file = FullFile("JOHN SMITH");
  bare.Write("VAULTUSR.DAT", file);
  FindCallerRecord(bare.door);
  EXPECT_EQ(bare.door.Caller.RecordNumber, 32767);
  EXPECT_EQ(bare.door.Caller.TimeBalance, 77);
  // Only the last record may change: its date becomes today's and its count 1, while the 32,766
  // records before it stay as they were.
  EXPECT_EQ(UserFile(),
            file.substr(0, 32766 * 44) + rig::VaultRecordBytes("JOHN SMITH", 77, 0, 0, 1, kToday));
}

TEST_F(VaultUsersTest, NewCallerInAFullFileIsTheOverflowErrorAndTheFileStaysAsItWas) {
  const std::string file = FullFile("SOMEBODY ELSE");
  bare.Write("VAULTUSR.DAT", file);
  // The exception is caught by hand because its code is checked too. Returning normally is
  // reported as a failure, and the file is compared afterwards to show that nothing was appended
  // before the error.
  try {
    FindCallerRecord(bare.door);
    ADD_FAILURE() << "a 32,768th record was numbered";
  } catch (const DoorError& error) {
    EXPECT_EQ(error.Code, 6);
  }
  EXPECT_EQ(UserFile(), file);
}

TEST_F(VaultUsersTest, SaveWritesTheWorkingValuesWithTodaysDate) {
  bare.Write("VAULTUSR.DAT", rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday) +
                                 rig::VaultRecordBytes("JOHN SMITH", 1, 1, 1, 1, kYesterday));
  FindCallerRecord(bare.door);
  // The values are set straight in the account, without UpdateVaultBalance, so only
  // SaveCallerRecord can bring them into the file.
  bare.door.Caller.TimeBalance = 42;
  bare.door.Caller.ByteBalance = -3;
  bare.door.Caller.FileBalance = 6;
  SaveCallerRecord(bare.door);
  // The entry count of 1 comes from the call that found the record, which was dated yesterday.
  // Saving does not count another entry, and the negative byte balance is written as it is.
  EXPECT_EQ(UserFile(), rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday) +
                            rig::VaultRecordBytes("JOHN SMITH", 42, -3, 6, 1, kToday));
}

// Change is what is added to the vault named by Which. Time, KBytes and Files are the balances
// expected afterwards, two of them the same as at the start.
struct UpdateCase {
  const char* Name;
  Vault Which;
  int32_t Change;
  int16_t Time;
  int32_t KBytes;
  int16_t Files;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
  *os << c.Name;
}

class UpdateVaultBalanceTest : public VaultUsersTest,
                               public ::testing::WithParamInterface<UpdateCase> {};

// The record starts at 10 minutes, 1000 and 5, and each change must reach both the file and the
// account in memory. The record of ANN behind it shows that the write stays within its 44 bytes.
TEST_P(UpdateVaultBalanceTest, ChangesOnlyThatVault) {
  const UpdateCase& c = GetParam();
  bare.Write("VAULTUSR.DAT", rig::VaultRecordBytes("JOHN SMITH", 10, 1000, 5, 0, kToday) +
                                 rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday));
  FindCallerRecord(bare.door);
  EXPECT_TRUE(UpdateVaultBalance(bare.door, c.Which, c.Change));
  EXPECT_EQ(UserFile(), rig::VaultRecordBytes("JOHN SMITH", c.Time, c.KBytes, c.Files, 1, kToday) +
                            rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday));
  EXPECT_EQ(bare.door.Caller.TimeBalance, c.Time);
  EXPECT_EQ(bare.door.Caller.ByteBalance, c.KBytes);
  EXPECT_EQ(bare.door.Caller.FileBalance, c.Files);
}

// The withdrawal of 10 takes the time balance to exactly 0, which is allowed. The large deposit
// makes 1000 + 99000 = 100000, more than 16 bits can hold.
INSTANTIATE_TEST_SUITE_P(
    Vaults, UpdateVaultBalanceTest,
    ::testing::Values(UpdateCase{"TimeDeposit", Vault::Time, 20, 30, 1000, 5},
                      UpdateCase{"TimeWithdrawal", Vault::Time, -10, 0, 1000, 5},
                      UpdateCase{"FileDeposit", Vault::File, 3, 10, 1000, 8},
                      UpdateCase{"ByteWithdrawal", Vault::Byte, -999, 10, 1, 5},
                      UpdateCase{"ByteDepositBeyond16Bits", Vault::Byte, 99000, 10, 100000, 5}),
    [](const auto& testCase) { return std::string(testCase.param.Name); });

TEST_F(VaultUsersTest, UpdateWithoutAFileFailsAndCreatesNone) {
  FindCallerRecord(bare.door);
  ASSERT_EQ(::unlink((bare.Dir + "/VAULTUSR.DAT").c_str()), 0);
  // A failed update must leave the balance in memory alone as well, or the caller would have
  // minutes that no file holds. Nor may opening the file for the update bring it back into being.
  EXPECT_FALSE(UpdateVaultBalance(bare.door, Vault::Time, 5));
  EXPECT_EQ(bare.door.Caller.TimeBalance, 0);
  EXPECT_NE(::access((bare.Dir + "/VAULTUSR.DAT").c_str(), F_OK), 0);
}

TEST_F(VaultUsersTest, UpdateOfARecordNoLongerInTheFileFailsAndChangesNothing) {
  bare.Write("VAULTUSR.DAT", rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday));
  FindCallerRecord(bare.door);
  ASSERT_EQ(bare.door.Caller.RecordNumber, 2);
  const std::string shortened = rig::VaultRecordBytes("ANN", 0, 0, 0, 0, kToday);
  // The file is cut back to one record while the account still says record 2. Writing there would
  // make the file longer again, so the update has to refuse and leave both the file and the
  // balance as they are.
  bare.Write("VAULTUSR.DAT", shortened);
  EXPECT_FALSE(UpdateVaultBalance(bare.door, Vault::File, 5));
  EXPECT_EQ(bare.door.Caller.FileBalance, 0);
  EXPECT_EQ(UserFile(), shortened);
}

// Several nodes take in a new caller at the same moment: each process gets its own record.
TEST(VaultUsersConcurrencyTest, NewCallersOnSeveralNodesAtOnceEachGetTheirOwnRecord) {
  constexpr int kNodes = 8;
  constexpr int kRounds = 4;
  // This door supplies the folder that all the nodes share, and the finished file is read from it
  // at the end.
  rig::BareDoor folder;
  for (int round = 0; round < kRounds; ++round) {
    // The pipe is a starting gate and carries no data. Each child blocks in read until the last
    // writing end is closed and then sees end of file, so the nodes begin their search together.
    int startPipe[2];
    ASSERT_EQ(::pipe(startPipe), 0);
    std::vector<pid_t> children;
    for (int node = 0; node < kNodes; ++node) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      // The child first closes its own copy of the writing end. While that copy stayed open its
      // read could not reach end of file, and the node would wait for itself.
      if (pid == 0) {
        ::close(startPipe[1]);
        // The status stays 1 if the read does not report end of file, becomes 0 after a successful
        // call and 2 after an exception, so the exit code tells where a node failed.
        int status = 1;
        {
          // The inner block destroys this door before _exit, which ends the child without running
          // destructors or the test framework's own closing work.
          rig::BareDoor nodeDoor;
          nodeDoor.Machine.dos.ChangeDirectory(folder.Dir);
          // The nodes are real processes: one waiting for another's lock waits real time too.
          nodeDoor.Platform.DuringSleep = [] {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          };
          // The name is unique over all nodes and rounds, so no two calls may share a record.
          nodeDoor.door.State.UserName =
              "NODE " + std::to_string(node) + " ROUND " + std::to_string(round);
          char go;
          if (::read(startPipe[0], &go, 1) == 0) {
            try {
              FindCallerRecord(nodeDoor.door);
              status = 0;
            } catch (...) {
              status = 2;
            }
          }
        }
        ::_exit(status);
      }
      children.push_back(pid);
    }
    ::close(startPipe[0]);
    ::close(startPipe[1]);  // every node starts now
    // All children of a round are collected before the next round starts, so each later round
    // meets a file that already has records in it.
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  const std::string file = folder.Read("VAULTUSR.DAT");
  // 8 nodes in 4 rounds make 32 records, 1408 bytes. If two nodes had taken the same record
  // number, one would have overwritten the other and the file would be shorter.
  ASSERT_EQ(file.size(), static_cast<size_t>(kNodes * kRounds * 44));
  std::set<std::string> names;
  for (size_t at = 0; at < file.size(); at += 44) {
    std::string name = file.substr(at, 30);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    names.insert(name);
    // The 14 bytes after the name hold the balances, the entry count and the date. They do not
    // depend on the name, so the tail of a record with an empty name serves for all of them.
    EXPECT_EQ(file.substr(at + 30, 14), rig::VaultRecordBytes("", 0, 0, 0, 0, kToday).substr(30));
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kNodes * kRounds));
}

}  // namespace
