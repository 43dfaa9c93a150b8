// The File Vault for a remote ANSI caller: the limits from the host's files-downloaded-today
// counter, the bytes of each exchange, USERS.DAT and VAULTUSR.DAT afterwards, and the failures.
#include "vaults/filevault.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/fileevents.h"
#include "vaults/bytevault.h"
#include "vaults/vault_fixture.h"

namespace {

using namespace vault_test;

// The host counter and the balance both count whole files, so nothing is divided or rounded here
// as it is in the Byte Vault.
class FileVaultTest : public VaultTest {
 protected:
  int RunVault() { return Run(RunFileVault); }
  std::string Users() const { return bare.Read("USERS.DAT"); }
  static std::vector<std::string> PanelOf(int onDeposit, int current, int deposit, int withdrawal) {
    return PanelRows("Files", onDeposit, current, deposit, withdrawal);
  }
};

struct LimitCase {
  const char* Name;
  int16_t MaxDailyFiles;
  int16_t FilesToday;
  int16_t FileBank;
  int16_t Balance;
  int Current;
  int Deposit;
  int Withdrawal;
};

void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.Name;
}

// Current is MaxDailyFiles - FilesToday. Deposit is the smaller of that and the room left in the
// vault, but not below 0; Withdrawal is the smaller of Balance and FilesToday. In the first row 10
// - 4 leaves 6, but 20 - 18 leaves room for only 2, so the bank and not the allowance sets the
// deposit, and min(18, 4) gives 4. After 12 of 10 files Current is -2, yet the 3 on deposit can
// still be withdrawn.
const LimitCase kLimits[] = {
    {"FilesLeftCapTheDeposit", 10, 4, 20, 18, 6, 2, 4},
    {"NothingDownloadedNothingToWithdraw", 10, 0, 20, 5, 10, 10, 0},
    {"AllowanceUsedUp", 10, 10, 20, 0, 0, 0, 0},
    {"AllowanceExceeded", 10, 12, 20, 3, -2, 0, 3},
    {"NoDailyFilesAfterADownload", 0, 1, 20, 0, -1, 0, 0},
    {"NegativeBalanceIsNotRaised", 10, 4, 20, -2, 6, 6, -2},
};

// WithParamInterface adds only the parameter, as the fixture already brings in testing::Test;
// TestWithParam would bring it in a second time.
class FileVaultLimitTest : public FileVaultTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(FileVaultLimitTest, PanelShowsTheLimitsAndEnterLeaves) {
  const LimitCase& c = GetParam();
  door.State.MaxDailyFiles = c.MaxDailyFiles;
  door.Config.FileBank = c.FileBank;
  FilesToday = c.FilesToday;
  Start.File = c.Balance;
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Panel(0), PanelOf(c.Balance, c.Current, c.Deposit, c.Withdrawal));
  const std::string prompt = "\x1b[22;1H" + CommandPrompt(60, "FileVault ") + kWhite;
  ASSERT_GE(Replies[0].size(), prompt.size());
  EXPECT_EQ(Replies[0].substr(Replies[0].size() - prompt.size()), prompt);
  EXPECT_EQ(Replies[1], "\r\n");
  EXPECT_EQ(Users(), UsersFile(c.FilesToday, 0));
}

// GoogleTest builds the test names from these strings, so each Name must be unique in its table
// and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Limits, FileVaultLimitTest, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.Name); });

// Traced with the fixture's limits of 10 files a day and 20 in the bank: depositing 2 counts as
// downloading 2, so the counter goes from 4 to 6 and the balance from 18 to 20, which closes the
// deposit. Withdrawing 5 gives that allowance back: counter 1, balance 15, and 9 files left today.
TEST_F(FileVaultTest, DepositAndWithdrawalMoveTheHostCounterAndTheBalance) {
  FilesToday = 4;
  Start.File = 18;
  std::string usersAfterDeposit;
  std::string vaultAfterDeposit;
  Answer("D\r");
  Answer("2\r");
  During([&](Door&) {
    usersAfterDeposit = Users();
    vaultAfterDeposit = Vault();
  });
  Answer(" ");
  Answer("W\r");
  Answer("5\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);

  EXPECT_EQ(Replies[1], "D\r\n\r\n" + kMagenta + "Maximum Deposit Is 2 File(s)\r\n\r\n" +
                            AmountPrompt(60, "FileVault ", "Deposit Files", "2") + kWhite);
  EXPECT_EQ(Replies[2], "2\r\n" + Message("2 File(s) Deposited..."));
  EXPECT_EQ(usersAfterDeposit, UsersFile(6, 0));
  EXPECT_EQ(vaultAfterDeposit, VaultFile({0, 0, 20}, 3));
  EXPECT_EQ(Panel(3), PanelOf(20, 4, 0, 6));
  EXPECT_EQ(Replies[4], "W\r\n\r\n" + kMagenta +
                            "You May Withdraw A Maximum Of 6 File(s).\r\n\r\n" +
                            AmountPrompt(60, "FileVault ", "Withdraw Files", "6") + kWhite);
  EXPECT_EQ(Replies[5], "5\r\n" + Message("5 File(s) Withdrawn..."));
  // The bank has room for 5 again, which holds the deposit below the 9 files left; the counter of
  // 1 holds the withdrawal below the 15 on deposit.
  EXPECT_EQ(Panel(6), PanelOf(15, 9, 5, 1));
  EXPECT_EQ(Users(), UsersFile(1, 0));
  EXPECT_EQ(Vault(), VaultFile({0, 0, 15}, 3));
}

struct RefusalCase {
  const char* Name;
  int16_t FilesToday;
  int16_t Balance;
  const char* Command;
  const char* Text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.Name;
}

// Each row closes one side by one of its two limits: 10 of 10 files used or 20 of 20 held for the
// deposit, a zero counter or a zero balance for the withdrawal.
const RefusalCase kRefusals[] = {
    {"AllowanceUsedUpCannotDeposit", 10, 0, "D", "You Cannot Deposit Files At This Time..."},
    {"FullVaultCannotDeposit", 4, 20, "D", "You Cannot Deposit Files At This Time..."},
    {"NothingDownloadedCannotWithdraw", 0, 5, "W", "You Cannot Withdraw Files At This Time..."},
    {"EmptyVaultCannotWithdraw", 4, 0, "W", "You Cannot Withdraw Files At This Time..."},
};

class FileVaultRefusalTest : public FileVaultTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FileVaultRefusalTest, MessageThenThePanelAgainWithNothingWritten) {
  const RefusalCase& c = GetParam();
  FilesToday = c.FilesToday;
  Start.File = c.Balance;
  Answer(std::string(c.Command) + "\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[1], std::string(c.Command) + "\r\n" + Message(c.Text));
  const std::string prompt = CommandPrompt(60, "FileVault ") + kWhite;
  EXPECT_EQ(Replies[2].substr(Replies[2].size() - prompt.size()), prompt);
  EXPECT_EQ(Users(), UsersFile(c.FilesToday, 0));
  EXPECT_EQ(Vault(), VaultFile(Start, 3));
}

INSTANTIATE_TEST_SUITE_P(Refusals, FileVaultRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.Name); });

// Unlike in the Byte Vault, an unknown letter leaves just as Enter does. One answer and two
// replies show that no message or second panel followed.
TEST_F(FileVaultTest, AnyOtherCommandLeavesWithoutAMessage) {
  for (const char* command : {"X", ""}) {
    SCOPED_TRACE(command);
    Answer(std::string(command) + "\r");
    EXPECT_EQ(RunVault(), -1);
    ASSERT_EQ(Replies.size(), 2u);
    EXPECT_EQ(Replies[1], std::string(command) + "\r\n");
  }
}

TEST_F(FileVaultTest, EnterLeavesAtTheDepositAmountButIsInvalidAtTheWithdrawal) {
  FilesToday = 4;
  Start.File = 10;
  // The withdrawal has to come first: its empty amount returns to the panel, while the deposit's
  // ends the run.
  Answer("W\r");
  Answer("\r");
  Answer(" ");
  Answer("D\r");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[2], "\r\n" + Message("Invalid Amount..."));
  EXPECT_EQ(Panel(3), PanelOf(10, 6, 6, 4));
  ASSERT_EQ(Replies.size(), 6u);
  EXPECT_EQ(Replies[5], "\r\n");
  EXPECT_EQ(Users(), UsersFile(4, 0));
  EXPECT_EQ(Vault(), VaultFile(Start, 3));
}

struct AmountCase {
  const char* Name;
  const char* Typed;
  const char* Echoed;
  const char* Text;
  // Expected in both files, since the counter and the balance start at 0 and a deposit adds the
  // same amount to each.
  int16_t FilesAfter;
};

void PrintTo(const AmountCase& c, std::ostream* os) {
  *os << c.Name;
}

// The maximum of 32767 makes the field five characters wide, so a sixth digit is dropped before
// the number is read: 123456 becomes 12345 and is accepted, 999999 becomes 99999 and is over the
// maximum. Zero is refused like text.
const AmountCase kAmounts[] = {
    {"FiveDigitMaximum", "123456", "12345", "12345 File(s) Deposited...", 12345},
    {"BeyondSixteenBits", "999999", "99999", "Invalid Amount...", 0},
    {"NotANumber", "X", "X", "Invalid Amount...", 0},
    {"Zero", "0", "0", "Invalid Amount...", 0},
};

class FileVaultAmountTest : public FileVaultTest,
                            public ::testing::WithParamInterface<AmountCase> {};

TEST_P(FileVaultAmountTest, AmountReadIntoAFieldAsLongAsTheMaximum) {
  const AmountCase& c = GetParam();
  door.State.MaxDailyFiles = 32767;
  door.Config.FileBank = 32767;
  Answer("D\r");
  Answer(std::string(c.Typed) + "\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[1], "D\r\n\r\n" + kMagenta + "Maximum Deposit Is 32767 File(s)\r\n\r\n" +
                            AmountPrompt(60, "FileVault ", "Deposit Files", "32767") + kWhite);
  EXPECT_EQ(Replies[2], std::string(c.Echoed) + "\r\n" + Message(c.Text));
  EXPECT_EQ(Users(), UsersFile(c.FilesAfter, 0));
  EXPECT_EQ(Vault(), VaultFile({0, 0, c.FilesAfter}, 3));
}

INSTANTIATE_TEST_SUITE_P(Amounts, FileVaultAmountTest, ::testing::ValuesIn(kAmounts),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(FileVaultTest, UnreadableHostRecordLeavesTheVault) {
  // USERS.DAT missing, the caller's record beyond its end or cut short, a negative number.
  struct Case {
    const char* Name;
    int32_t RecordNumber;
    const char* MainDirectory;
  };
  // 40000 does not fit a signed 16-bit number and must fail just like a record right past the end.
  for (const Case& c : {Case{"Missing", 1, "/NOWHERE"}, Case{"AtTheEnd", 3, ""},
                        Case{"FarBeyond", 40000, ""}, Case{"Negative", -1, ""}}) {
    SCOPED_TRACE(c.Name);
    door.State.UserRecordNumber = c.RecordNumber;
    door.State.MainDirectory = bare.Dir + c.MainDirectory;
    Answer(" ");
    EXPECT_EQ(RunVault(), -1);
    EXPECT_EQ(Replies[0], Message("Error : Cannot Read USERS.DAT File..."));
    EXPECT_EQ(Replies[1], kKeyTaken);
    EXPECT_EQ(Users(), UsersFile(0, 0));
    EXPECT_EQ(Vault(), VaultFile(Start, 3));
  }
}

TEST_F(FileVaultTest, MissingUserFileLeavesTheVault) {
  FilesToday = 4;
  Start.File = 10;
  for (const char* command : {"D", "W"}) {
    SCOPED_TRACE(command);
    During([this](Door&) { unlink((bare.Dir + "/VAULTUSR.DAT").c_str()); });
    Answer(std::string(command) + "\r");
    Answer(" ");
    EXPECT_EQ(RunVault(), -1);
    EXPECT_EQ(Replies[1],
              std::string(command) + "\r\n" + Message("Error : Cannot Find Keepwell User File..."));
    EXPECT_EQ(Replies[2], kKeyTaken);
    EXPECT_EQ(Users(), UsersFile(4, 0));
  }
}

TEST_F(FileVaultTest, CallerWithoutAValidRecordGetsTheHostRecordBack) {
  FilesToday = 4;
  Start.File = 10;
  for (const char* command : {"D", "W"}) {
    SCOPED_TRACE(command);
    Answer(std::string(command) + "\r");
    During([this](Door&) { truncate((bare.Dir + "/VAULTUSR.DAT").c_str(), 44); });
    Answer("2\r");
    Answer(" ");
    Answer("\r");
    EXPECT_EQ(RunVault(), -1);
    EXPECT_EQ(Replies[2], "2\r\n" + Message("Error : Cannot Write To Keepwell User File..."));
    EXPECT_EQ(Users(), UsersFile(4, 0));
    EXPECT_EQ(Vault(), VaultFile(Start, 3).substr(0, 44));
    // The 2 must be gone from the numbers shown too, not only from USERS.DAT: still 10 held, 6
    // left today and 4 to withdraw.
    EXPECT_EQ(Panel(3), PanelOf(10, 6, 6, 4));
  }
}

TEST_F(FileVaultTest, HostFileGoneBeforeTheWriteChangesNeitherFile) {
  FilesToday = 4;
  Start.File = 10;
  Answer("D\r");
  During([this](Door&) { unlink((bare.Dir + "/USERS.DAT").c_str()); });
  Answer("2\r");
  Answer(" ");
  Answer(" ");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[2], "2\r\n" + Message("Error : Cannot Write To USERS.DAT File..."));
  EXPECT_EQ(Replies[3], kKeyTaken + Message("Error : Cannot Read USERS.DAT File..."));
  // The failed write must not leave a newly created USERS.DAT in place of the removed one.
  EXPECT_EQ(access((bare.Dir + "/USERS.DAT").c_str(), F_OK), -1);
  EXPECT_EQ(Vault(), VaultFile(Start, 3));
}

// A File or Byte Vault transaction writes the caller's USERS.DAT record and then his
// VAULTUSR.DAT record, the one write right after the other: both files are open before the
// first is written, so that a door killed between them is caught only in that moment.
struct PairCase {
  const char* Name;
  // The entry point is a field so that one test body covers both vaults and both directions.
  void (*RunVault)(Door&);
  const char* Command;
  const char* Amount;
};

void PrintTo(const PairCase& c, std::ostream* os) {
  *os << c.Name;
}

// Derives from VaultTest itself, because the vault to run comes from the parameter and not from
// the fixture.
class HostAndVaultRecordTest : public VaultTest, public ::testing::WithParamInterface<PairCase> {};

// The intent record first, then USERS.DAT and VAULTUSR.DAT, and the record removed: the
// transaction stands once it is gone.
TEST_P(HostAndVaultRecordTest, AreWrittenBetweenTheIntentRecordAndItsRemoval) {
  const PairCase& c = GetParam();
  FilesToday = 4;
  BytesToday = 7500;
  // With these balances each row gets as far as the write: at most 4 files or 7 KBytes can be
  // withdrawn, and the rows ask for 3 and 7.
  Start.File = 10;
  Start.Byte = 50;
  std::unique_ptr<rig::FileEvents> events;
  std::vector<std::string> writes;
  Answer(std::string(c.Command) + "\r");
  // Watching starts once the amount prompt is up and the events are taken before the next key, so
  // the list holds the one transaction and neither the setup before it nor the panel after it.
  During([&](Door&) { events = std::make_unique<rig::FileEvents>(bare.Dir); });
  Answer(std::string(c.Amount) + "\r");
  During([&](Door&) { writes = events->TakeWrites(); });
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(Run(c.RunVault), -1);
  // Each data file is modified once and closed only after INTENT.1 is deleted. A CLOSE_WRITE
  // between the two data files' MODIFY entries would mean that the first was closed before the
  // second was written. The host record comes before the vault record for withdrawals as well as
  // for deposits.
  const std::vector<std::string> expected = {
      "MODIFY INTENT.1",      "MODIFY USERS.DAT",         "MODIFY VAULTUSR.DAT",  "DELETE INTENT.1",
      "CLOSE_WRITE INTENT.1", "CLOSE_WRITE VAULTUSR.DAT", "CLOSE_WRITE USERS.DAT"};
  EXPECT_EQ(writes, expected);
}

INSTANTIATE_TEST_SUITE_P(Vaults, HostAndVaultRecordTest,
                         ::testing::Values(PairCase{"FileDeposit", RunFileVault, "D", "2"},
                                           PairCase{"FileWithdrawal", RunFileVault, "W", "3"},
                                           PairCase{"ByteDeposit", RunByteVault, "D", "100"},
                                           PairCase{"ByteWithdrawal", RunByteVault, "W", "7"}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
