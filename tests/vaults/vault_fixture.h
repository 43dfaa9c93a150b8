// A vault run for a remote caller on a bare door: the caller's files in a temporary folder
// (DOOR.SYS, VAULTUSR.DAT with another caller's record before the caller's, USERS.DAT of three
// records with the caller's in the middle), the caller's answers typed one at a time, and the
// bytes the door sends in reply to each answer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "door/caller_uart.h"
#include "door/door.h"
#include "support/bare.h"

namespace vault_test {

inline const std::string kGreen = "\x1b[0;1;32m";
inline const std::string kYellow = "\x1b[0;1;33m";
inline const std::string kRed = "\x1b[0;1;31m";
inline const std::string kWhite = "\x1b[0;1;37m";
inline const std::string kMagenta = "\x1b[0;1;35m";
inline const std::string kPressAnyKey =
    "\x1b[1;33;40mPress [\x1b[31mAny Key\x1b[33m] To Continue\x1b[0m ";
// What follows the key that ends the pause.
inline const std::string kKeyTaken = "\x1b[28D\x1b[K\x1b[0;37m";

// A little-endian number put into a record at byte `at`.
void PutInt16(std::string& bytes, size_t at, int16_t value);
void PutInt32(std::string& bytes, size_t at, int32_t value);

// A prompt line with the time-left bracket, as an ANSI caller receives it; the choice lists
// are written out piece by piece by the caller of this function ("D", "/", "W").
std::string Prompt(int minutesLeft, const std::string& label, const std::string& question,
                   const std::vector<std::string>& first, const std::vector<std::string>& second,
                   const std::string& tail);
// The vault prompts of the three vaults.
std::string CommandPrompt(int minutesLeft, const std::string& label);
std::string AmountPrompt(int minutesLeft, const std::string& label, const std::string& question,
                         const std::string& maximum);
// A message as the vaults show it: a new line, the magenta line, a new line, the key pause.
std::string Message(const std::string& text);

// The caller's balances in VAULTUSR.DAT.
struct Balances {
  int16_t Time = 0;
  int32_t Byte = 0;
  int16_t File = 0;
};

inline constexpr int32_t kToday = 20261221;

// USERS.DAT: three records, every byte marked by its position, the caller's record (number 1)
// with its two counters.
std::string UsersFile(int16_t filesToday, int32_t bytesToday);
// VAULTUSR.DAT: another caller's record, then the caller's.
std::string VaultFile(const Balances& balances, int16_t entries);
// DOOR.SYS with line 42 as given.
std::string DropFile(const std::string& line42);

class VaultTest : public ::testing::Test {
 protected:
  VaultTest();

  // The caller types `text` when the door next waits; the bytes the door sends from then until
  // it waits again are the reply to it.
  void Answer(const std::string& text);
  // Something done to the files or the door while it waits (no reply of its own).
  void During(std::function<void(Door&)> action);
  // Writes the files, finds the caller's record and runs the vault; gives -1 when the vault
  // returned, the exit code when the call ended.
  int Run(void (*vault)(Door&));

  // Replies[0] is everything up to the first wait; Replies[n] the reply to the n-th answer.
  std::vector<std::string> Replies;
  // Screens[n]: the caller's screen after Replies[n].
  std::vector<pc::Video> Screens;
  // A row of Screens[reply], blanks at both ends removed.
  std::string ScreenRow(size_t reply, int row) const;
  // The vault's user file, and the panel's four value rows on the screen after reply `reply`.
  std::string Vault() const { return bare.Read("VAULTUSR.DAT"); }
  std::vector<std::string> Panel(size_t reply) const {
    return {ScreenRow(reply, 16), ScreenRow(reply, 17), ScreenRow(reply, 18), ScreenRow(reply, 19)};
  }
  // The four rows as the panel shows them for the unit word ("Time", "Files", "Bytes").
  static std::vector<std::string> PanelRows(const std::string& unit, int32_t onDeposit,
                                            int32_t current, int32_t deposit, int32_t withdrawal) {
    return {unit + " On Deposit : " + std::to_string(onDeposit),
            "Current " + unit + " : " + std::to_string(current),
            "Maximum Deposit : " + std::to_string(deposit),
            "Maximum WithDrawl : " + std::to_string(withdrawal)};
  }

  Balances Start;       // balances in VAULTUSR.DAT before the run
  int16_t Entries = 2;  // entries today stored before the run (the run's start adds one)
  int16_t FilesToday = 0;
  int32_t BytesToday = 0;
  std::string Line42 = "-3";

  rig::BareDoor bare;
  rig::CallerUart uart{bare.door};
  Door& door = bare.door;

 private:
  size_t mark_ = 0;
};

}  // namespace vault_test
