/*
 * Builds the exact bytes that the vault tests expect and plays scripted callers against a vault.
 * The text builders compose coloured prompts and messages, and the file builders make user, vault
 * and drop files in which a stray write shows. A test sets the starting values and queues its
 * answers, then Run writes the files, finds the caller's record and starts the vault. Each answer
 * first stores the output and screen since the previous one, so replies line up with answers.
 */
#include "vaults/vault_fixture.h"

#include "frame/vaultusers.h"

namespace vault_test {
namespace {

// Separators take the bracket colour and the choices red. An empty list gives no brackets at all,
// which lets a prompt go without its second list.
std::string ChoiceList(const std::vector<std::string>& pieces) {
  if (pieces.empty()) return "";
  std::string bytes = kYellow + " [";
  for (const std::string& piece : pieces) {
    const bool separator = piece == "/" || piece == "-";
    bytes += (separator ? kYellow : kRed) + piece;
  }
  return bytes + kYellow + "]";
}

std::string Trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  return text.substr(start);
}

std::string Encoded(const VaultUserRecord& record) {
  const auto bytes = EncodeUserRecord(record);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// Overwrites two bytes, low byte first, so the string must already reach past them. -3 becomes FD
// FF.
void PutInt16(std::string& bytes, size_t at, int16_t value) {
  const auto bits = static_cast<uint16_t>(value);
  bytes[at] = static_cast<char>(bits & 0xFF);
  bytes[at + 1] = static_cast<char>(bits >> 8);
}

void PutInt32(std::string& bytes, size_t at, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
}

// Without its colours a finished prompt reads "[100 mins] TimeVault Deposit Minutes [1-10] [Enter]
// = Quit : ".
std::string Prompt(int minutesLeft, const std::string& label, const std::string& question,
                   const std::vector<std::string>& first, const std::vector<std::string>& second,
                   const std::string& tail) {
  return kYellow + "[" + kRed + std::to_string(minutesLeft) + " mins" + kYellow + "] " + kGreen +
         label + kYellow + question + ChoiceList(first) + ChoiceList(second) + tail + " : ";
}

std::string CommandPrompt(int minutesLeft, const std::string& label) {
  return Prompt(minutesLeft, label, "Deposit Or Withdraw?", {"D", "/", "W"}, {"Enter"}, " = Quit");
}

std::string AmountPrompt(int minutesLeft, const std::string& label, const std::string& question,
                         const std::string& maximum) {
  return Prompt(minutesLeft, label, question, {"1", "-", maximum}, {"Enter"}, " = Quit");
}

std::string Message(const std::string& text) {
  return "\r\n" + kMagenta + text + "\r\n\r\n" + kPressAnyKey;
}

// Three records of 414 bytes; the caller's is number 1 counted from 0. The position pattern makes
// a write to a wrong place visible.
std::string UsersFile(int16_t filesToday, int32_t bytesToday) {
  std::string bytes(3 * 414, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  PutInt32(bytes, 414 + 145, bytesToday);
  PutInt16(bytes, 414 + 196, filesToday);
  return bytes;
}

// The caller comes second, behind another user, so a vault that touches the first record is
// caught.
std::string VaultFile(const Balances& balances, int16_t entries) {
  VaultUserRecord other;
  other.Name = "MARY JONES";
  other.TimeBalance = 11;
  other.ByteBalance = 2222;
  other.FileBalance = 33;
  other.Entries = 1;
  other.LastDate = 20261220;
  VaultUserRecord caller;
  caller.Name = "JOHN SMITH";
  caller.TimeBalance = balances.Time;
  caller.ByteBalance = balances.Byte;
  caller.FileBalance = balances.File;
  caller.Entries = entries;
  caller.LastDate = kToday;
  return Encoded(other) + Encoded(caller);
}

std::string DropFile(const std::string& line42) {
  std::string bytes;
  for (int n = 1; n <= 52; ++n) bytes += (n == 42 ? line42 : "line " + std::to_string(n)) + "\r\n";
  return bytes;
}

VaultTest::VaultTest() {
  DoorState& s = door.State;
  s.UserName = "JOHN SMITH";
  s.BbsDirectory = bare.Dir;
  s.MainDirectory = bare.Dir;
  s.Graphics = 1;
  s.ScreenLength = 24;
  s.NodeNumber = 1;
  s.UserRecordNumber = 1;
  s.MaxDailyFiles = 10;
  s.MaxDailyKBytes = 3000;
  door.Config.TimeBank = 60;
  door.Config.MaxTime = 120;
  door.Config.FileBank = 20;
  door.Config.ByteBank = 100000;
  door.EventsActive = "N";
}

// The capture happens when the step runs, not when it is queued.
void VaultTest::Answer(const std::string& text) {
  bare.Do([this, text](Door&) {
    Replies.push_back(uart.Sent.substr(mark_));
    mark_ = uart.Sent.size();
    Screens.push_back(uart.Screen());
    uart.Type(text);
  });
}

void VaultTest::During(std::function<void(Door&)> action) {
  bare.Do(std::move(action));
}

int VaultTest::Run(void (*vault)(Door&)) {
  bare.Write("DOOR.SYS", DropFile(Line42));
  // The door's copy of the lines must match the file, since rewrites of DOOR.SYS start from it.
  for (int n = 1; n <= 52; ++n)
    door.DropFileLines[n] = n == 42 ? Line42 : "line " + std::to_string(n);
  bare.Write("VAULTUSR.DAT", VaultFile(Start, Entries));
  bare.Write("USERS.DAT", UsersFile(FilesToday, BytesToday));
  // Has to follow the writing of VAULTUSR.DAT, where the record is looked up.
  FindCallerRecord(door);
  Replies.clear();
  Screens.clear();
  // Starting from the present end of the output lets one test run the vault several times.
  mark_ = uart.Sent.size();
  const int result = bare.Run([vault](Door& d) { vault(d); });
  Replies.push_back(uart.Sent.substr(mark_));
  Screens.push_back(uart.Screen());
  return result;
}

// Rows count from 1. A missing reply gives a text that fails the comparison instead of reading
// past the end.
std::string VaultTest::ScreenRow(size_t reply, int row) const {
  if (reply >= Screens.size()) return "<no such reply>";
  return Trimmed(Screens[reply].RowText(row - 1));
}

}  // namespace vault_test
