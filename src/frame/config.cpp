#include "frame/config.h"

#include <cmath>
#include <optional>

#include "door/access.h"
#include "door/door.h"
#include "door/leave.h"
#include "door/log.h"
#include "door/number.h"
#include "door/palette.h"
#include "door/terminal.h"
#include "pc/text.h"

namespace {

// The configuration messages are centred by 17 blanks.
constexpr std::string_view kCentring = "                 ";

// The cursor at row 22 for the key wait, then back to the BBS.
[[noreturn]] void WaitAndLeave(Door& door) {
  PositionCursor(door, 22, 1);
  PressAnyKey(door);
  Leave(door);
}

// `detail` says what is wrong with the line, for the sysop's note.
[[noreturn]] void ReportLineError(Door& door, int16_t lineNumber, std::string_view detail) {
  NoteRefusal(door,
              "Configuration Error On Line #" + IntToText(lineNumber) + " Of " + door.CommandLine,
              detail);
  PositionCursor(door, 11, 1);
  WriteAnsi(door, palette::kBrightMagenta);
  PrintLine(door, std::string(kCentring) + "Configuration Error On Line #", Bell::No, LineEnd::No);
  WriteAnsi(door, palette::kBrightWhite);
  PrintLine(door, IntToText(lineNumber), Bell::No, LineEnd::No);
  WriteAnsi(door, palette::kBrightMagenta);
  PrintLine(door, " Of " + door.CommandLine, Bell::No, LineEnd::Yes);
  WaitAndLeave(door);
}

[[noreturn]] void ReportTooShort(Door& door, int16_t lineNumber, std::string_view key) {
  NoteRefusal(door, "Configuration Error.  " + door.CommandLine + " Is Too Short...",
              door.Pc.dos.Resolve(door.CommandLine) + " ends before line " + IntToText(lineNumber) +
                  ", which should be " + std::string(key) + " = a value");
  PositionCursor(door, 11, 1);
  WriteAnsi(door, palette::kBrightMagenta);
  PrintLine(
      door,
      std::string(kCentring) + "Configuration Error.  " + door.CommandLine + " Is Too Short...",
      Bell::No, LineEnd::Yes);
  WaitAndLeave(door);
}

// A number of a text, taken to the nearest integer (halves to even) but not yet fitted to a
// width, so that a level or value that is never taken cannot overflow.
double WholeNumber(std::string_view text) {
  return std::nearbyint(ReadNumber(text));
}

SettingValue StoreNumber(SettingKind kind, double number) {
  SettingValue value;
  value.Number = kind == SettingKind::Int16 ? ToInt16(number) : ToInt32(number);
  return value;
}

// The text after a line's first "=", as written, without the blanks around it.
std::string_view WrittenValue(std::string_view line) {
  const size_t equals = line.find('=');
  return equals == std::string_view::npos ? std::string_view()
                                          : pc::TrimBlanks(line.substr(equals + 1));
}

// The text before it (none without an "=").
std::string_view WrittenKey(std::string_view line) {
  const size_t equals = line.find('=');
  return equals == std::string_view::npos ? std::string_view()
                                          : pc::TrimBlanks(line.substr(0, equals));
}

// A number of a file's line, read as the door reads every number; a text that is not one is
// told to the sysop, with `what` it is on the line.
double ReadWholeNumber(Door& door, const pc::LineReader& file, int32_t lineNumber,
                       std::string_view what, std::string_view text) {
  if (!IsNumberText(text)) {
    LogWarning(door, file.Where(lineNumber) + std::string(what) + NotANumber(text));
  }
  return WholeNumber(text);
}

// A number stored in a setting's width: one too large for it is the overflow error, with the
// file, the line and the value.
SettingValue StoreLineNumber(const pc::LineReader& file, int32_t lineNumber, std::string_view what,
                             double number, SettingKind kind) {
  try {
    return StoreNumber(kind, number);
  } catch (const DoorError& error) {
    if (error.Code != err::Overflow) throw;
    throw DoorError(err::Overflow, file.Where(lineNumber) + std::string(what) + error.Detail);
  }
}

// The per-level side file KEY.TXT: a count, then that many lines level=value. The last line
// whose level is not 0, whose value is not empty (not 0 for a number) and whose level the
// caller's security level reaches gives the setting; with none the setting keeps its initial
// value.
SettingValue ReadPerLevelFile(Door& door, int16_t lineNumber, std::string_view key,
                              SettingKind kind) {
  const std::string fileName = std::string(key) + ".TXT";
  if (Access(door, fileName) == kFileMissing) {
    ReportLineError(door, lineNumber, FileProblem(door, fileName));
  }
  pc::LineReader sideFile(door.Pc.dos.Open(fileName, pc::FileMode::Read));
  const double countRead = ReadWholeNumber(door, sideFile, 1, "the count ", sideFile.ReadLine());
  const auto count =
      static_cast<int16_t>(StoreLineNumber(sideFile, 1, "", countRead, SettingKind::Int16).Number);
  sideFile.ExpectLines(count + 1);
  SettingValue setting;
  // Counted wider than the count itself, so that a count of 32767 ends after its last line.
  for (int32_t i = 1; i <= count; ++i) {
    const std::string text = sideFile.ReadLine();
    const ConfigLine line = SplitConfigLine(text);
    const std::string level(WrittenKey(text));
    const double levelRead = ReadWholeNumber(door, sideFile, i + 1, "the level ", level);
    if (levelRead == 0 || door.State.SecurityLevel < levelRead) continue;
    if (kind == SettingKind::Text) {
      if (!line.Value.empty()) setting.Text = line.Value;
    } else {
      const std::string what = level + " = ";
      const double number = ReadWholeNumber(door, sideFile, i + 1, what, WrittenValue(text));
      if (number != 0) setting = StoreLineNumber(sideFile, i + 1, what, number, kind);
    }
  }
  sideFile.Close();
  return setting;
}

}  // namespace

ConfigLine SplitConfigLine(std::string_view line) {
  line = pc::TrimBlanks(line);
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return {};
  return {pc::UpperCase(pc::TrimBlanks(line.substr(0, equals))),
          pc::UpperCase(pc::TrimBlanks(line.substr(equals + 1)))};
}

SettingValue ReadSetting(Door& door, pc::LineReader& file, int16_t lineNumber, std::string_view key,
                         SettingKind kind, PerLevel perLevel) {
  if (file.AtEnd()) ReportTooShort(door, lineNumber, key);
  const std::string text = file.ReadLine();
  const ConfigLine line = SplitConfigLine(text);
  if (line.Key != key || line.Value.empty()) {
    ReportLineError(door, lineNumber,
                    door.Pc.dos.Resolve(door.CommandLine) + " line " + IntToText(lineNumber) +
                        " should be " + std::string(key) + " = a value, not \"" + text + "\"");
  }
  if (perLevel == PerLevel::Allowed && line.Value == "FILE") {
    return ReadPerLevelFile(door, lineNumber, key, kind);
  }
  if (kind == SettingKind::Text) {
    SettingValue value;
    value.Text = line.Value;
    return value;
  }
  const std::string what = std::string(key) + " = ";
  return StoreLineNumber(file, lineNumber, what,
                         ReadWholeNumber(door, file, lineNumber, what, WrittenValue(text)), kind);
}

void ReadConfig(Door& door) {
  if (!door.ConfigFile || !door.ConfigFile->IsOpen()) throw DoorError{err::BadFileNameOrNumber};
  pc::LineReader& file = *door.ConfigFile;
  DoorConfig& config = door.Config;
  const auto text = [&](int16_t lineNumber, std::string_view key, PerLevel perLevel) {
    return ReadSetting(door, file, lineNumber, key, SettingKind::Text, perLevel).Text;
  };
  const auto int16 = [&](int16_t lineNumber, std::string_view key, PerLevel perLevel) {
    return static_cast<int16_t>(
        ReadSetting(door, file, lineNumber, key, SettingKind::Int16, perLevel).Number);
  };
  const auto int32 = [&](int16_t lineNumber, std::string_view key, PerLevel perLevel) {
    return ReadSetting(door, file, lineNumber, key, SettingKind::Int32, perLevel).Number;
  };
  config.Config = text(3, "CONFIG", PerLevel::Allowed);
  config.Games = text(4, "GAMES", PerLevel::NotAllowed);
  config.Logins = int16(5, "LOGINS", PerLevel::Allowed);
  config.TimeBank = int16(6, "TIMEBANK", PerLevel::Allowed);
  config.MaxTime = int16(7, "MAXTIME", PerLevel::Allowed);
  config.FileBank = int16(8, "FILEBANK", PerLevel::Allowed);
  config.MaxFile = int16(9, "MAXFILE", PerLevel::Allowed);
  config.ByteBank = int32(10, "BYTEBANK", PerLevel::Allowed);
  config.MaxByte = int32(11, "MAXBYTE", PerLevel::Allowed);
  config.PortIrq = int16(12, "PORTIRQ", PerLevel::NotAllowed);
  config.PortAddress = int16(13, "PORTADDRESS", PerLevel::NotAllowed);
}
