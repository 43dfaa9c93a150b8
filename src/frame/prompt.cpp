/*
 * Draws the coloured prompt line and reads the caller's answer key by key. ShowPrompt writes its
 * parts without a line end, so the input that follows is typed right after the " : ". InputText
 * makes a field of blanks and passes it to EditField, which takes the field's size as the limit on
 * typing. A colour holds until the next WriteAnsi, so the order of those calls matters.
 */
#include "frame/prompt.h"

#include "door/comport.h"
#include "door/door.h"
#include "door/gettime.h"
#include "door/initdoor.h"
#include "door/keys.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/terminal.h"
#include "pc/keypath.h"
#include "pc/text.h"

namespace {

void Piece(Door& door, std::string_view text) {
  PrintLine(door, text, Bell::No, LineEnd::No);
}

// Splits off every piece before `separator`: red choice, yellow separator.
std::string SplitAt(Door& door, std::string copy, char separator) {
  // "A/B/C" split at '/' prints A, /, B and /, and returns "C" unprinted for the caller to split
  // further or print.
  for (size_t p = copy.find(separator); p != std::string::npos; p = copy.find(separator)) {
    WriteAnsi(door, palette::kBrightRed);
    Piece(door, copy.substr(0, p));
    WriteAnsi(door, palette::kBrightYellow);
    Piece(door, std::string(1, separator));
    copy = copy.substr(p + 1);
  }
  return copy;
}

void DrawChoiceList(Door& door, std::string_view list) {
  WriteAnsi(door, palette::kBrightYellow);
  Piece(door, " [");
  std::string copy = SplitAt(door, std::string(list), '/');
  // Dashes are split only in what follows the last slash: "A/1-9" colours its dash yellow, while
  // in "1-5/Q" the piece "1-5" is already printed whole in red.
  copy = SplitAt(door, copy, '-');
  WriteAnsi(door, palette::kBrightRed);
  Piece(door, copy);
  WriteAnsi(door, palette::kBrightYellow);
  Piece(door, "]");
}

}  // namespace

void ShowPrompt(Door& door, std::string_view label, std::string_view question,
                std::string_view firstChoices, std::string_view secondChoices,
                std::string_view tail, int16_t timeFlag) {
  if (timeFlag != 0) ShowTimeLeft(door);
  WriteAnsi(door, palette::kBrightGreen);
  Piece(door, label);
  WriteAnsi(door, palette::kBrightYellow);
  Piece(door, question);
  if (!firstChoices.empty()) DrawChoiceList(door, firstChoices);
  if (!secondChoices.empty()) DrawChoiceList(door, secondChoices);
  Piece(door, std::string(tail) + " : ");
}

void ShowTimeLeft(Door& door) {
  CheckTime(door);
  WriteAnsi(door, palette::kBrightYellow);
  Piece(door, "[");
  WriteAnsi(door, palette::kBrightRed);
  Piece(door, IntToText(door.State.MinutesLeft));
  Piece(door, " mins");
  WriteAnsi(door, palette::kBrightYellow);
  Piece(door, "] ");
}

void ShowMessage(Door& door, std::string_view text) {
  WriteAnsi(door, palette::kBrightMagenta);
  PrintLine(door, text, Bell::No, LineEnd::Yes);
}

std::string InputText(Door& door, int16_t length) {
  ComFlush(door);
  // A length of 0 or less becomes 1; a negative one would turn into a huge size in the cast.
  std::string field(static_cast<size_t>(length < 1 ? 1 : length), ' ');
  EditField(door, field);
  return field;
}

KEEPWELL_KEY_PATH void EditField(Door& door, std::string& field) {
  WriteAnsi(door, palette::kBrightWhite);
  // Typing starts at the first position, and whatever the field holds beyond the typed characters
  // stays in it, so it should come in blank.
  const size_t maximum = field.size();
  size_t count = 0;
  for (;;) {
    // The echo of the last key is on the line before anything else is done: the caller sees it
    // at once, whatever the key leads to.
    door.Pc.FlushLine();
    // Set once for each key waited for, not on each poll, so the idle time can add up in the loop
    // below.
    door.State.ActivityClock = GetTime(door);
    int16_t key = GetInputKey(door);
    while (key == kNoKey) {
      CheckInactivity(door);
      key = GetInputKey(door);
    }
    if (key == kStatusPageChanged) {
      WriteAnsi(door, palette::kBrightWhite);
      continue;
    }
    if (key == kEnter) break;
    // Backspace erases: 8, and DEL (127), which most terminals and telnet clients send for it.
    if (key == 8 || key == 127) {
      if (count > 0) {
        EraseChars(door, 1);
        --count;
        // Blanked again so that the erased character is not left in the result.
        field[count] = ' ';
      }
      continue;
    }
    // Once the field is full, further characters are dropped without an echo; Backspace and Enter
    // still work.
    if (key >= 32 && key <= 126 && count < maximum) {
      key = static_cast<int16_t>(pc::UpperLetter(key));
      field[count] = static_cast<char>(key);
      WriteText(door, std::string(1, static_cast<char>(key)));
      ++count;
    }
  }
  field = TrimField(field);
  NewLines(door, 1);
  door.Pc.FlushLine();
}
