/*
 * Lets the sysop list, add, change, delete and pack user records on a text screen. UserFileEditor
 * opens the file and counts its records, then hands both to RunCommands, which draws the list and
 * carries out commands until it has closed the file. A delete or pack may put another file in its
 * place, so the outer loop then opens and counts again. The count is passed by reference, so a
 * record just added is in the next list. Changes to a record are made in a copy and reach the file
 * only after a "Y".
 */
#include "sysop/usereditor.h"

#include <cmath>
#include <string>
#include <string_view>

#include "door/access.h"
#include "door/door.h"
#include "door/gettime.h"
#include "door/log.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/status.h"
#include "door/terminal.h"
#include "frame/config.h"
#include "frame/dates.h"
#include "frame/prompt.h"
#include "frame/vaultusers.h"
#include "sysop/userpack.h"

namespace {

// The list stops for "More?" after this many records.
constexpr int32_t kRecordsPerPage = 18;

// The editor works on the local screen only: the door is in local mode for its whole run, and
// gets its mode back on every way out.
class LocalModeScope {
 public:
  // The old mode is read in the initialiser list, before the body overwrites it. It is saved
  // rather than assumed to be 0, since the door may already be in local mode.
  explicit LocalModeScope(Door& door) : door_(door), saved_(door.State.LocalMode) {
    door_.State.LocalMode = 1;
  }
  ~LocalModeScope() { door_.State.LocalMode = saved_; }
  LocalModeScope(const LocalModeScope&) = delete;
  LocalModeScope& operator=(const LocalModeScope&) = delete;

 private:
  Door& door_;
  int16_t saved_;
};

// Keeps the sysop's editor flag set for exactly as long as the editor runs.
class EditorRunningScope {
 public:
  // The end clears the flag instead of restoring an earlier value, so these scopes must not be
  // nested: the inner one would clear the flag for the outer one too.
  explicit EditorRunningScope(Door& door) : door_(door) { door_.Console.EditorRunning = true; }
  ~EditorRunningScope() { door_.Console.EditorRunning = false; }
  EditorRunningScope(const EditorRunningScope&) = delete;
  EditorRunningScope& operator=(const EditorRunningScope&) = delete;

 private:
  Door& door_;
};

// With either value the user file is already closed when RunCommands returns.
enum class EditorStep { Quit, Reopen };

// No line end is written, so calls in a row build up one line in several colours.
void Piece(Door& door, std::string_view colour, std::string_view text) {
  WriteAnsi(door, colour);
  PrintLine(door, text, Bell::No, LineEnd::No);
}

// Blanks before the number, then only the rightmost `width` characters: a wider number loses
// its leading digits.
std::string RightAlignedCutLeft(const std::string& number, size_t width) {
  // Padding by the full width makes the text at least `width` long, so the subtraction below
  // cannot wrap. With width 3, "7" becomes "  7" and "1234" becomes "234".
  const std::string padded = std::string(width, ' ') + number;
  return padded.substr(padded.size() - width);
}

// Lines 1 to 13 of the configuration file, of which lines 6, 8 and 10 give the capacities
// with the per-level rule for the caller in the door. A file that ends early is a read past
// its end.
EditorLimits ReadEditorLimits(Door& door) {
  pc::LineReader file(door.Pc.dos.Open(door.CommandLine, pc::FileMode::Read));
  file.ExpectLines(13);
  const auto skipLine = [&file] { file.ReadLine(); };
  const auto capacity = [&door, &file](int16_t lineNumber, std::string_view key, SettingKind kind) {
    if (file.AtEnd()) throw file.PastEndError();
    return ReadSetting(door, file, lineNumber, key, kind, PerLevel::Allowed).Number;
  };
  EditorLimits limits;
  for (int16_t lineNumber = 1; lineNumber <= 5; ++lineNumber) skipLine();
  limits.TimeBank = static_cast<int16_t>(capacity(6, "TIMEBANK", SettingKind::Int16));
  skipLine();
  limits.FileBank = static_cast<int16_t>(capacity(8, "FILEBANK", SettingKind::Int16));
  skipLine();
  limits.ByteBank = capacity(10, "BYTEBANK", SettingKind::Int32);
  for (int16_t lineNumber = 11; lineNumber <= 13; ++lineNumber) skipLine();
  file.Close();
  return limits;
}

void ListUserFile(Door& door, const pc::DosFile& userFile, int32_t recordCount) {
  ClearScreen(door);
  ShowUserListHeader(door);
  for (int32_t n = 1; n <= recordCount; ++n) {
    ShowUserLine(door, n, ReadUserRecord(userFile, n));
    // No stop after the last record: 36 records stop once, after 18, and 37 stop twice.
    if (n % kRecordsPerPage == 0 && n < recordCount) {
      // Two header lines and 18 records fill 20 rows, which leaves this row free.
      PositionCursor(door, 23, 1);
      ShowPrompt(door, "More?", "", "Y/N", "Enter", " = Yes", 1);
      // "N" ends only the list, and the command prompt follows; any other answer shows the next
      // page.
      if (InputText(door, 1) == "N") return;
      ClearScreen(door);
      ShowUserListHeader(door);
    }
  }
}

void ShowCommandPrompt(Door& door) {
  PositionCursor(door, 23, 1);
  ShowTimeLeft(door);
  Piece(door, palette::kBrightGreen, "Enter Number ");
  Piece(door, palette::kBrightYellow, "[");
  Piece(door, palette::kBrightRed, "#");
  Piece(door, palette::kBrightYellow, "], [");
  Piece(door, palette::kBrightRed, "A");
  Piece(door, palette::kBrightYellow, "]dd, [");
  Piece(door, palette::kBrightRed, "D");
  Piece(door, palette::kBrightYellow, "]elete, [");
  Piece(door, palette::kBrightRed, "P");
  Piece(door, palette::kBrightYellow, "]ack File, [");
  Piece(door, palette::kBrightRed, "Q");
  Piece(door, palette::kBrightYellow, "]uit : ");
}

// The list and the command prompt until the sysop quits (Quit) or a delete or pack has closed
// the file (Reopen).
EditorStep RunCommands(Door& door, pc::DosFile& userFile, int32_t& recordCount,
                       const EditorLimits& limits) {
  for (;;) {
    // Drawn again from the file after each command, so a saved change or a new record shows at
    // once.
    ListUserFile(door, userFile, recordCount);
    ShowCommandPrompt(door);
    // The answer may be as long as the count written out, 3 characters for 120 records. The count
    // is at least 1 here, so a command letter fits.
    const std::string answer = InputText(door, RecordNumberLength(recordCount));
    if (answer == "Q") {
      userFile.Close();
      return EditorStep::Quit;
    }
    if (answer == "A") {
      AddUser(door, userFile, recordCount);
    } else if (answer == "D" || answer == "P") {
      // Stays 0 when the sysop backs out; the file is then closed and opened again unchanged.
      int16_t rewritten = 0;
      if (answer == "D") {
        DeleteUser(door, userFile, recordCount, rewritten);
      } else {
        PackUserFile(door, userFile, recordCount, rewritten);
      }
      // Closed first, because the replacement renames this file.
      userFile.Close();
      ReplaceUserFile(door, rewritten);
      return EditorStep::Reopen;
    } else {
      // Rounded before the range test, so the cast below gets a whole number from 1 to
      // `recordCount`. An answer outside that range just brings the list back.
      const double number = std::nearbyint(ReadNumber(answer));
      if (number >= 1 && number <= recordCount) {
        EditUser(door, userFile, static_cast<int32_t>(number), limits);
      }
    }
  }
}

// A field's question on a new line, with an empty label and "[Enter] = Abort"; the answer.
std::string AskField(Door& door, std::string_view question, std::string_view firstChoices,
                     size_t answerLength) {
  NewLines(door, 1);
  ShowPrompt(door, "", question, firstChoices, "Enter", " = Abort", 0);
  // Enter alone gives an empty answer, which the callers take as no change to the field.
  return InputText(door, static_cast<int16_t>(answerLength));
}

// The last date from an answer mm/dd/yy: years below 90 are in the 2000s, the others in the
// 1900s.
int32_t DateFromAnswer(const std::string& answer) {
  // Needs all 8 characters, which the caller checks. "03/15/89" becomes 03/15/2089 and "03/15/95"
  // becomes 03/15/1995.
  const std::string yy = answer.substr(6, 2);
  const std::string century = ReadNumber(yy) < 90 ? "20" : "19";
  return DateToStamp(answer.substr(0, 6) + century + yy);
}

}  // namespace

void RunUserEditorHotKey(Door& door) {
  NewLines(door, 2);
  WriteAnsi(door, palette::kBrightWhite);
  PrintLine(door, "Performing SysOp Functions, Please Wait...", Bell::No, LineEnd::Yes);
  // Held until the editor has returned, so that CreditSysopTime can reckon from before it began.
  const int32_t outerStart = StartSysopTime(door);
  {
    // Inside the editor "*" is an ordinary character: its user file is open.
    EditorRunningScope running(door);
    UserFileEditor(door);
  }
  // The running flag is already down here, so the closing messages and the key wait are outside
  // the editor.
  Status(door, 0);
  SetCursorShape(door, 1);
  // Set to the present, so the clock does not still hold a time from before the editor.
  door.State.ActivityClock = GetTime(door);
  CreditSysopTime(door, outerStart);
  WriteAnsi(door, palette::kBrightWhite);
  PrintLine(door, "SysOp Has Returned...", Bell::No, LineEnd::Yes);
  NewLines(door, 1);
  PressAnyKey(door);
}

void UserFileEditor(Door& door) {
  const LocalModeScope localMode(door);
  // Read once, before the loop: the limits stay the same when a delete or pack makes the file open
  // again.
  const EditorLimits limits = ReadEditorLimits(door);
  for (;;) {
    // Tested on each pass, since a replacement that moved the old file away but could not rename
    // the new one leaves nothing under this name.
    if (Access(door, door.UserFileName) == kFileMissing) break;
    pc::DosFile userFile =
        door.Pc.dos.Open(door.UserFileName, pc::FileMode::ReadWrite, pc::Sharing::DenyNone);
    int32_t recordCount = UserRecordCount(userFile);
    // RunCommands relies on at least one record; deleting the last one therefore ends the editor
    // here.
    if (recordCount < 1) {
      userFile.Close();
      break;
    }
    if (RunCommands(door, userFile, recordCount, limits) == EditorStep::Quit) break;
  }
  // Leaving: the caller's working balances come again from the edited file.
  FindCallerRecord(door);
  NewLines(door, 1);
}

void ShowUserListHeader(Door& door) {
  Piece(door, palette::kWhite, " #   ");
  Piece(door, palette::kBrightRed, "N");
  Piece(door, palette::kWhite, "ame" + std::string(26, ' '));
  Piece(door, palette::kBrightRed, "   T");
  Piece(door, palette::kWhite, "ime  ");
  Piece(door, palette::kBrightRed, "F");
  Piece(door, palette::kWhite, "iles  ");
  Piece(door, palette::kBrightRed, "K");
  Piece(door, palette::kWhite, "Bytes   ");
  Piece(door, palette::kBrightRed, "L");
  Piece(door, palette::kWhite, "ast In");
  NewLines(door, 1);
  // The dashes set the column widths, and ShowUserLine cuts its numbers to the same 3, 5, 5 and 6
  // characters; change them together.
  Piece(door, palette::kBlue,
        "---  " + std::string(kNameWidth, '-') + "  " + std::string(5, '-') + "  " +
            std::string(5, '-') + "  " + std::string(6, '-') + "  " + std::string(8, '-'));
  NewLines(door, 1);
}

void ShowUserLine(Door& door, int32_t recordNumber, const VaultUserRecord& record) {
  // Only the display is cut: record 1234 is listed as 234 but is still chosen by its full number.
  Piece(door, palette::kBrightYellow, RightAlignedCutLeft(LongToText(recordNumber), 3) + "  ");
  Piece(door, palette::kBrightCyan, RecordName(record.Name) + "  ");
  Piece(door, palette::kBrightGreen,
        RightAlignedCutLeft(IntToText(record.TimeBalance), 5) + "  " +
            RightAlignedCutLeft(IntToText(record.FileBalance), 5) + "  " +
            RightAlignedCutLeft(LongToText(record.ByteBalance), 6) + "  " +
            StampToDate(record.LastDate));
  NewLines(door, 1);
}

void AddUser(Door& door, pc::DosFile& userFile, int32_t& recordCount) {
  VaultUserRecord record;
  // Dated today, so that a pack going back some days does not take the new record for an idle one.
  record.LastDate = DateToStamp(door.Pc.clock.DateText());
  NewLines(door, 1);
  ShowPrompt(door, "ADD USER : ", "Enter User Name", "", "Enter", " = Abort", 0);
  const std::string name = InputText(door, static_cast<int16_t>(kNameWidth));
  if (name.empty()) return;
  record.Name = RecordName(name);
  NewLines(door, 1);
  ShowPrompt(door, "", "Save New User?", "Y/N", "Enter", " = No", 0);
  if (InputText(door, 1) != "Y") return;
  // Raised only after both questions, and before the write, since records count from 1: with 12
  // records the new one is written as 13.
  ++recordCount;
  WriteUserRecord(userFile, recordCount, record);
  LogUserFileEdit(door, "add", recordCount, record);
}

void EditUser(Door& door, pc::DosFile& userFile, int32_t recordNumber, const EditorLimits& limits) {
  VaultUserRecord working = ReadUserRecord(userFile, recordNumber);
  // Kept unchanged so that the log can be given the old values beside the new.
  const VaultUserRecord original = working;
  // Set by an accepted answer, even one equal to the old value.
  bool changed = false;
  for (;;) {
    ClearScreen(door);
    PositionCursor(door, 9, 1);
    ShowUserListHeader(door);
    // Shows the working copy, so accepted changes are seen here before they are saved.
    ShowUserLine(door, recordNumber, working);
    NewLines(door, 1);
    ShowPrompt(door, "EDIT USER : ", "Enter Field Letter", "N/T/F/K/L", "Enter", " = Quit", 0);
    const std::string letter = InputText(door, 1);
    if (letter == "N") {
      const std::string answer = AskField(door, "Enter User Name", "", kNameWidth);
      if (!answer.empty()) {
        working.Name = RecordName(answer);
        changed = true;
      }
    } else if (letter == "T") {
      // This text also sets the answer's length: a limit of 1200 allows 4 characters, so 9999 can
      // be typed and the comparison below has to refuse it.
      const std::string capacity = IntToText(limits.TimeBank);
      const std::string answer =
          AskField(door, "Enter Time In Vault", "Max=" + capacity, capacity.size());
      // An empty answer or one above the limit leaves the field alone, and the screen is drawn
      // again without a message.
      if (!answer.empty() && ReadNumber(answer) <= limits.TimeBank) {
        working.TimeBalance = ToInt16(ReadNumber(answer));
        changed = true;
      }
    } else if (letter == "F") {
      const std::string capacity = IntToText(limits.FileBank);
      const std::string answer =
          AskField(door, "Enter Files In Vault", "Max=" + capacity, capacity.size());
      if (!answer.empty() && ReadNumber(answer) <= limits.FileBank) {
        working.FileBalance = ToInt16(ReadNumber(answer));
        changed = true;
      }
    } else if (letter == "K") {
      const std::string capacity = LongToText(limits.ByteBank);
      const std::string answer =
          AskField(door, "Enter KBytes In Vault", "Max=" + capacity, capacity.size());
      // The limit is compared as a number before the conversion, so nothing above a 32-bit limit
      // reaches ToInt32.
      if (!answer.empty() && ReadNumber(answer) <= limits.ByteBank) {
        working.ByteBalance = ToInt32(ReadNumber(answer));
        changed = true;
      }
    } else if (letter == "L") {
      const std::string answer = AskField(door, "Enter Date", "mm/dd/yy", 8);
      // DateFromAnswer cuts at fixed places, so a shorter answer, Enter included, changes nothing.
      if (answer.size() == 8) {
        working.LastDate = DateFromAnswer(answer);
        changed = true;
      }
    } else {
      // Any other letter leaves the field loop too, not just Enter.
      break;
    }
  }
  if (!changed) return;
  NewLines(door, 1);
  ShowPrompt(door, "", "Save New Data?", "Y/N", "Enter", " = No", 0);
  // Any answer but "Y" drops the working copy, with the file and the log untouched.
  if (InputText(door, 1) != "Y") return;
  WriteUserRecord(userFile, recordNumber, working);
  LogUserFileEdit(door, "change", recordNumber, working, &original);
}
