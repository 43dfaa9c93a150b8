// The Byte Vault for a remote ANSI caller: kilobytes of 1000 bytes from the host's
// bytes-downloaded-today counter, the bytes of each exchange, USERS.DAT and VAULTUSR.DAT
// afterwards, and the failures.
#include "vaults/bytevault.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "vaults/vault_fixture.h"

namespace {

using namespace vault_test;

// Tests set BytesToday, Start and the door's limits first and queue the answers; RunVault then
// plays them, leaving the replies and files to compare.
class ByteVaultTest : public VaultTest {
 protected:
  int RunVault() { return Run(RunByteVault); }
  std::string Users() const { return bare.Read("USERS.DAT"); }
  static std::vector<std::string> PanelOf(int32_t onDeposit, int32_t current, int32_t deposit,
                                          int32_t withdrawal) {
    return PanelRows("Bytes", onDeposit, current, deposit, withdrawal);
  }
};

struct LimitCase {
  const char* Name;
  int32_t MaxDailyKBytes;
  int32_t BytesToday;
  int32_t ByteBank;
  int32_t Balance;
  int32_t Current;
  int32_t Deposit;
  int32_t Withdrawal;
};

// GoogleTest finds this by argument-dependent lookup and reports a failing case by its name, not
// as a dump of the struct's bytes.
void PrintTo(const LimitCase& c, std::ostream* os) {
  *os << c.Name;
}

// Current is MaxDailyKBytes less BytesToday / 1000 rounded down: 2500999 bytes count as 2500, so
// 3000 - 2500 leaves 500. Deposit is the smaller of Current and ByteBank less Balance, but not
// below 0: with 99999 of 100000 held, only 1 fits. Withdrawal is the smaller of Balance and the
// kilobytes downloaded today: min(10, 7) is 7. A negative balance passes through that minimum, so
// -5 stays -5.
const LimitCase kLimits[] = {
    {"RemainderOfAKilobyteDropped", 3000, 2500999, 100000, 0, 500, 500, 0},
    {"SevenAndAHalfKilobytes", 3000, 7500, 100000, 10, 2993, 2993, 7},
    {"BelowOneKilobyteNothingToWithdraw", 3000, 999, 100000, 50, 3000, 3000, 0},
    {"ByteBankAlmostFull", 1000000, 0, 100000, 99999, 1000000, 1, 0},
    {"OverTheDailyLimit", 3000, 3500000, 100000, 0, -500, 0, 0},
    {"NegativeBalanceIsNotRaised", 3000, 7500, 100000, -5, 2993, 2993, -5},
};

class ByteVaultLimitTest : public ByteVaultTest, public ::testing::WithParamInterface<LimitCase> {};

TEST_P(ByteVaultLimitTest, PanelShowsTheLimitsAndEnterLeaves) {
  const LimitCase& c = GetParam();
  door.State.MaxDailyKBytes = c.MaxDailyKBytes;
  door.Config.ByteBank = c.ByteBank;
  BytesToday = c.BytesToday;
  Start.Byte = c.Balance;
  // Replies[0] is what the vault sent before the first answer and Replies[n] what it sent after
  // the nth, so the response to this Enter is Replies[1].
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Panel(0), PanelOf(c.Balance, c.Current, c.Deposit, c.Withdrawal));
  const std::string prompt = "\x1b[22;1H" + CommandPrompt(60, "ByteVault ") + kWhite;
  // Has to stop the test here: with a shorter reply the unsigned subtraction below wraps and
  // substr throws std::out_of_range.
  ASSERT_GE(Replies[0].size(), prompt.size());
  EXPECT_EQ(Replies[0].substr(Replies[0].size() - prompt.size()), prompt);
  EXPECT_EQ(Replies[1], "\r\n");
  EXPECT_EQ(Users(), UsersFile(0, c.BytesToday));
}

INSTANTIATE_TEST_SUITE_P(Limits, ByteVaultLimitTest, ::testing::ValuesIn(kLimits),
                         [](const auto& info) { return std::string(info.param.Name); });

// A round trip with 500 odd bytes in the counter. The withdrawal takes it from 7500 to 500 and the
// balance from 10 to 3; the deposit brings both back. Rounding the counter to whole kilobytes at
// either step would lose the 500.
TEST_F(ByteVaultTest, SevenKilobytesMoveExactlySevenThousandBytes) {
  BytesToday = 7500;
  Start.Byte = 10;
  std::string usersAfterWithdrawal;
  std::string vaultAfterWithdrawal;
  Answer("W\r");
  Answer("7\r");
  // Runs after the vault has dealt with the 7 and before the next key. The files must be copied
  // here, because the later deposit restores their starting contents.
  During([&](Door&) {
    usersAfterWithdrawal = Users();
    vaultAfterWithdrawal = Vault();
  });
  Answer(" ");
  Answer("D\r");
  Answer("7\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);

  EXPECT_EQ(Replies[1], "W\r\n\r\n" + kMagenta + "You May Withdraw A Maximum Of 7 KBytes.\r\n\r\n" +
                            AmountPrompt(60, "ByteVault ", "Withdraw KBytes", "7") + kWhite);
  EXPECT_EQ(Replies[2], "7\r\n" + Message("7 KByte(s) Withdrawn..."));
  EXPECT_EQ(usersAfterWithdrawal, UsersFile(0, 500));
  EXPECT_EQ(vaultAfterWithdrawal, VaultFile({0, 3, 0}, 3));
  // The 500 bytes left make no whole kilobyte, so nothing can be withdrawn although 3 are still on
  // deposit.
  EXPECT_EQ(Panel(3), PanelOf(3, 3000, 3000, 0));
  EXPECT_EQ(Replies[4], "D\r\n\r\n" + kMagenta + "Maximum Deposit Is 3000 KByte(s)\r\n\r\n" +
                            AmountPrompt(60, "ByteVault ", "Deposit KBytes", "3000") + kWhite);
  EXPECT_EQ(Replies[5], "7\r\n" + Message("7 KByte(s) Deposited..."));
  EXPECT_EQ(Panel(6), PanelOf(10, 2993, 2993, 7));
  EXPECT_EQ(Users(), UsersFile(0, 7500));
  EXPECT_EQ(Vault(), VaultFile({0, 10, 0}, 3));
}

struct RefusalCase {
  const char* Name;
  int32_t BytesToday;
  int32_t Balance;
  const char* Command;
  const char* Text;
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.Name;
}

// The fixture's daily limit is 3000 KBytes, so 3500 downloaded leaves no allowance; 100000 held
// leaves no room; 999 bytes are no whole kilobyte; an empty vault has nothing to give. An unknown
// letter gets a message here, whereas the File Vault just leaves.
const RefusalCase kRefusals[] = {
    {"OverTheDailyLimitCannotDeposit", 3500000, 0, "D", "You Cannot Deposit At This Time..."},
    {"FullVaultCannotDeposit", 0, 100000, "D", "You Cannot Deposit At This Time..."},
    {"BelowOneKilobyteCannotWithdraw", 999, 50, "W", "You Cannot Withdraw Bytes At This Time..."},
    {"EmptyVaultCannotWithdraw", 7500, 0, "W", "You Cannot Withdraw Bytes At This Time..."},
    {"OtherCommand", 7500, 10, "X", "Invalid Command..."},
};

class ByteVaultRefusalTest : public ByteVaultTest,
                             public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ByteVaultRefusalTest, MessageThenThePanelAgainWithNothingWritten) {
  const RefusalCase& c = GetParam();
  BytesToday = c.BytesToday;
  Start.Byte = c.Balance;
  Answer(std::string(c.Command) + "\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[1], std::string(c.Command) + "\r\n" + Message(c.Text));
  const std::string prompt = CommandPrompt(60, "ByteVault ") + kWhite;
  EXPECT_EQ(Replies[2].substr(Replies[2].size() - prompt.size()), prompt);
  EXPECT_EQ(Users(), UsersFile(0, c.BytesToday));
  EXPECT_EQ(Vault(), VaultFile(Start, 3));
}

INSTANTIATE_TEST_SUITE_P(Refusals, ByteVaultRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.Name); });

// An empty withdrawal amount is an error followed by a key and the panel; an empty deposit amount
// ends the vault at once. The five answers therefore give six replies, and one more would mean
// that it went on.
TEST_F(ByteVaultTest, EnterLeavesAtTheDepositAmountButIsInvalidAtTheWithdrawal) {
  BytesToday = 7500;
  Start.Byte = 10;
  Answer("W\r");
  Answer("\r");
  Answer(" ");
  Answer("D\r");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[2], "\r\n" + Message("Invalid Amount..."));
  EXPECT_EQ(Panel(3), PanelOf(10, 2993, 2993, 7));
  ASSERT_EQ(Replies.size(), 6u);
  EXPECT_EQ(Replies[5], "\r\n");
  EXPECT_EQ(Users(), UsersFile(0, 7500));
  EXPECT_EQ(Vault(), VaultFile(Start, 3));
}

struct AmountCase {
  const char* Name;
  int32_t BytesToday;
  const char* Typed;
  // The field takes as many characters as the maximum has digits, ten here, so eleven typed nines
  // are echoed as ten.
  const char* Echoed;
  const char* Text;
  int32_t Kilobytes;
};

void PrintTo(const AmountCase& c, std::ostream* os) {
  *os << c.Name;
}

// The host counter is a signed 32-bit number of bytes, at most 2147483647. 2147483 KBytes are
// 2147483000 bytes and fit; 2147484 do not. With 700 bytes already counted the sum would be
// 2147483700, 53 too many. Refused rows carry 0 Kilobytes, so both files are expected unchanged.
const AmountCase kAmounts[] = {
    {"LargestTheHostCounterHolds", 0, "2147483", "2147483", "2147483 KByte(s) Deposited...",
     2147483},
    {"MoreThanTheHostCounterHolds", 0, "2147484", "2147484", "Invalid Amount...", 0},
    {"MoreThanTheCounterHoldsBesideWhatItHas", 700, "2147483", "2147483", "Invalid Amount...", 0},
    {"BeyondThirtyTwoBits", 0, "99999999999", "9999999999", "Invalid Amount...", 0},
    {"JustBeyondThirtyTwoBits", 0, "2147483648", "2147483648", "Invalid Amount...", 0},
    {"NotANumber", 0, "X", "X", "Invalid Amount...", 0},
};

class ByteVaultAmountTest : public ByteVaultTest,
                            public ::testing::WithParamInterface<AmountCase> {};

TEST_P(ByteVaultAmountTest, AmountReadIntoAFieldAsLongAsTheMaximum) {
  const AmountCase& c = GetParam();
  // With both limits at the 32-bit maximum, neither refuses an amount before the counter's own
  // range does.
  door.State.MaxDailyKBytes = 2147483647;
  door.Config.ByteBank = 2147483647;
  BytesToday = c.BytesToday;
  Answer("D\r");
  Answer(std::string(c.Typed) + "\r");
  Answer(" ");
  Answer("\r");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[1], "D\r\n\r\n" + kMagenta + "Maximum Deposit Is 2147483647 KByte(s)\r\n\r\n" +
                            AmountPrompt(60, "ByteVault ", "Deposit KBytes", "2147483647") +
                            kWhite);
  EXPECT_EQ(Replies[2], std::string(c.Echoed) + "\r\n" + Message(c.Text));
  EXPECT_EQ(Users(), UsersFile(0, c.BytesToday + c.Kilobytes * 1000));
  EXPECT_EQ(Vault(), VaultFile({0, c.Kilobytes, 0}, 3));
}

INSTANTIATE_TEST_SUITE_P(Amounts, ByteVaultAmountTest, ::testing::ValuesIn(kAmounts),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(ByteVaultTest, UnreadableHostRecordLeavesTheVault) {
  struct Case {
    const char* Name;
    int32_t RecordNumber;
    const char* MainDirectory;
  };
  // A wrong directory, a record past the end and a negative number must all end alike: message,
  // one key, out. Users() reads from bare.Dir, so it still finds the file when MainDirectory
  // points elsewhere.
  for (const Case& c :
       {Case{"Missing", 1, "/NOWHERE"}, Case{"AtTheEnd", 3, ""}, Case{"Negative", -1, ""}}) {
    SCOPED_TRACE(c.Name);
    door.State.UserRecordNumber = c.RecordNumber;
    door.State.MainDirectory = bare.Dir + c.MainDirectory;
    Answer(" ");
    EXPECT_EQ(RunVault(), -1);
    EXPECT_EQ(Replies[0], Message("Error Reading USERS.DAT File..."));
    EXPECT_EQ(Replies[1], kKeyTaken);
    EXPECT_EQ(Users(), UsersFile(0, 0));
  }
}

TEST_F(ByteVaultTest, MissingUserFileLeavesTheVault) {
  BytesToday = 7500;
  Start.Byte = 10;
  for (const char* command : {"D", "W"}) {
    SCOPED_TRACE(command);
    // Removed before the command is taken: the vault misses the file at once and leaves without
    // asking for an amount.
    During([this](Door&) { unlink((bare.Dir + "/VAULTUSR.DAT").c_str()); });
    Answer(std::string(command) + "\r");
    Answer(" ");
    EXPECT_EQ(RunVault(), -1);
    EXPECT_EQ(Replies[1],
              std::string(command) + "\r\n" + Message("Error : Cannot Find Keepwell User File..."));
    EXPECT_EQ(Replies[2], kKeyTaken);
    EXPECT_EQ(Users(), UsersFile(0, 7500));
  }
}

TEST_F(ByteVaultTest, CallerWithoutAValidRecordGetsTheHostRecordBack) {
  BytesToday = 7500;
  Start.Byte = 10;
  for (const char* command : {"D", "W"}) {
    SCOPED_TRACE(command);
    Answer(std::string(command) + "\r");
    // Cut after the amount prompt, so the command still finds the file and the write itself fails.
    // USERS.DAT is written first, so its old counter has to be put back, and the cut file must
    // stay at 44 bytes. The caller then returns to the panel.
    During([this](Door&) { truncate((bare.Dir + "/VAULTUSR.DAT").c_str(), 44); });
    Answer("2\r");
    Answer(" ");
    Answer("\r");
    EXPECT_EQ(RunVault(), -1);
    EXPECT_EQ(Replies[2], "2\r\n" + Message("Error : Cannot Write To Keepwell User File..."));
    EXPECT_EQ(Users(), UsersFile(0, 7500));
    EXPECT_EQ(Vault(), VaultFile(Start, 3).substr(0, 44));
  }
}

TEST_F(ByteVaultTest, HostFileGoneBeforeTheWriteChangesNeitherFile) {
  BytesToday = 7500;
  Start.Byte = 10;
  Answer("W\r");
  During([this](Door&) { unlink((bare.Dir + "/USERS.DAT").c_str()); });
  Answer("2\r");
  // This key dismisses the write error; the vault then reads USERS.DAT again for the panel, fails,
  // and needs the second key to leave.
  Answer(" ");
  Answer(" ");
  EXPECT_EQ(RunVault(), -1);
  EXPECT_EQ(Replies[2], "2\r\n" + Message("Error : Cannot Write To USERS.DAT File..."));
  EXPECT_EQ(Replies[3], kKeyTaken + Message("Error Reading USERS.DAT File..."));
  EXPECT_EQ(Vault(), VaultFile(Start, 3));
}

}  // namespace
