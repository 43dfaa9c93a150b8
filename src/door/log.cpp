#include "door/log.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "door/door.h"
#include "door/initdoor.h"
#include "pc/cp437.h"
#include "pc/dos.h"

namespace {

constexpr std::string_view kLogName = "KEEPWELL.LOG";
// A text longer than this (a name of thousands of characters in DOOR.SYS) is cut, so that
// every line stays short enough to read and to append whole.
constexpr size_t kMostTextBytes = 512;

void AppendHex(std::string& out, uint8_t byte) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 0x0F];
}

// One byte of a text from outside, as the sysop reads it: printable ASCII as it is, control
// bytes, DEL and 255 (a blank that does not look like one) as \xHH, and the other code page
// 437 bytes as their glyphs in UTF-8.
void AppendPrintable(std::string& out, uint8_t byte) {
  if (byte < 0x20 || byte == 0x7F || byte == 0xFF) {
    AppendHex(out, byte);
  } else if (byte < 0x80) {
    out += static_cast<char>(byte);
  } else {
    pc::AppendUtf8(out, pc::Cp437ToUnicode(byte));
  }
}

// A text for standard error.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) AppendPrintable(out, static_cast<uint8_t>(c));
  return out;
}

// A text as a quoted field of the log: printable, with a backslash before a quote or a
// backslash, and cut when it is long.
std::string Escaped(std::string_view text) {
  std::string out;
  const std::string_view shown = text.substr(0, kMostTextBytes);
  for (const char c : shown) {
    if (c == '"' || c == '\\') out += '\\';
    AppendPrintable(out, static_cast<uint8_t>(c));
  }
  if (text.size() > shown.size()) out += "...";
  return out;
}

// The log's file as a DOS path, or "" when the log is off: KEEPWELL_LOG, read once.
const std::string& LogFile(Door& door) {
  if (!door.Log.File) {
    const char* setting = std::getenv("KEEPWELL_LOG");
    if (setting == nullptr || *setting == '\0') {
      door.Log.File = std::string(kLogName);
    } else if (::strcasecmp(setting, "off") == 0) {
      door.Log.File = "";
    } else {
      door.Log.File = setting;
    }
  }
  return *door.Log.File;
}

void TellLogFailure(Door& door, std::string_view file, int error) {
  if (door.Log.FailureTold) return;
  door.Log.FailureTold = true;
  TellSysop(door, "cannot write the log " + door.Pc.dos.Resolve(file) + ": " +
                      std::strerror(error) + " (the door goes on without it)");
}

void AppendLine(Door& door, std::string line) {
  WriteStartLines(door);
  const std::string& file = LogFile(door);
  if (file.empty()) return;
  int error = 0;
  // Opened for appending, which never waits: a log that is a pipe nobody reads cannot hold the
  // door up.
  std::optional<pc::DosFile> log = door.Pc.dos.TryOpen(file, pc::FileMode::Append, &error);
  if (!log) {
    TellLogFailure(door, file, error);
    return;
  }
  // The rest of a line cut short before stays on a line of its own.
  if (door.Log.LineTorn) line.insert(0, "\n");
  // One write of the whole line: appended in one piece beside other nodes' lines.
  const pc::Appended appended = log->Append(line, error);
  if (appended == pc::Appended::Torn) {
    door.Log.LineTorn = true;
  } else if (appended == pc::Appended::Whole) {
    door.Log.LineTorn = false;
  }
  if (appended != pc::Appended::Whole) TellLogFailure(door, file, error);
}

std::string TwoDigits(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", value % 100);
  return text;
}

// The log's names of the reasons, in the order of Ending.
constexpr std::string_view kEndingNames[] = {
    "unknown",      "quit",        "goodbye", "lost-carrier", "hung-up",
    "time-expired", "no-response", "sysop",   "refused",      "fatal-error",
};
static_assert(std::size(kEndingNames) == static_cast<size_t>(Ending::FatalError) + 1);

std::string_view EndingName(Ending reason) {
  return kEndingNames[static_cast<size_t>(reason)];
}

// A note for a sysop who does not see the door's screen: only where standard error is
// neither the caller's line nor the sysop's terminal.
void TellSysopAway(Door& door, std::string_view text) {
  WriteStartLines(door);
  door.Log.Notes.Write("keepwell: " + Printable(text) + "\n");
}

// A CR or line feed that a field brings unquoted, as the quoted texts write it: no field can
// end a line.
void EscapeLineEnds(std::string& line) {
  for (size_t at = line.find_first_of("\r\n"); at != std::string::npos;
       at = line.find_first_of("\r\n", at)) {
    const char* escaped = line[at] == '\r' ? "\\x0D" : "\\x0A";
    line.replace(at, 1, escaped);
    at += 4;
  }
}

// A whole line: the date and time, the node and the caller, the event and its fields.
std::string Line(Door& door, std::string_view event, const std::vector<std::string>& fields) {
  const pc::LocalDateTime now = door.Pc.clock.Now();
  std::string line = std::to_string(now.Year) + "-" + TwoDigits(now.Month) + "-" +
                     TwoDigits(now.Day) + " " + TwoDigits(now.Hour) + ":" + TwoDigits(now.Minute) +
                     ":" + TwoDigits(now.Second);
  if (door.Log.CallerKnown) {
    line += ' ';
    line += LogNumber("node", door.State.NodeNumber);
    line += ' ';
    line += LogText("user", door.State.UserName);
  } else {
    line += " node=- user=-";
  }
  line += " ";
  line += event;
  for (const std::string& field : fields) {
    line += " ";
    line += field;
  }
  EscapeLineEnds(line);
  line += "\n";
  return line;
}

// A refusal as the sysop reads it: its text, and what it concerns.
std::string RefusalNote(const SysopLog& log) {
  if (log.RefusalDetail.empty()) return log.Refusal;
  return log.Refusal + " (" + log.RefusalDetail + ")";
}

// The fatal error report as the sysop reads it: the code as the screen shows it, with the
// runtime's blank before a number, and what failed; where that is not known, the explanation
// and which node's door it was, by its configuration.
std::string FatalNote(const SysopLog& log) {
  std::string fatal = "Fatal Program Error.  Error # =  " + std::to_string(log.FatalCode);
  if (!log.FatalDetail.empty()) return fatal + " (" + log.FatalDetail + ")";
  if (!log.FatalExplanation.empty()) fatal += ": " + log.FatalExplanation;
  if (!log.GivenPath.empty()) fatal += " (run with " + log.GivenPath + ")";
  return fatal;
}

// The last line, with the refusal or fatal error the call ended with.
void WriteEnding(Door& door, int exitCode) {
  const SysopLog& log = door.Log;
  std::vector<std::string> fields{"reason=" + std::string(EndingName(log.Reason))};
  if (!log.Refusal.empty()) fields.push_back(LogText("refusal", RefusalNote(log)));
  if (log.FatalCode >= 0) fields.push_back(LogText("error", FatalNote(log)));
  fields.push_back(LogNumber("exit", exitCode));
  LogEvent(door, "end", fields);
}

}  // namespace

std::string LogNumber(std::string_view key, int64_t value) {
  return std::string(key) + "=" + std::to_string(value);
}

std::string LogText(std::string_view key, std::string_view text) {
  return std::string(key) + "=\"" + Escaped(text) + "\"";
}

std::string LogChange(std::string_view key, int64_t before, int64_t after) {
  return std::string(key) + "=" + std::to_string(before) + "->" + std::to_string(after);
}

void LogEvent(Door& door, std::string_view event, const std::vector<std::string>& fields) {
  try {
    AppendLine(door, Line(door, event, fields));
  } catch (...) {
    // The log never stops the door, not even short of memory.
  }
}

void HoldStartLines(Door& door, std::function<void(Door&)> lines) {
  door.Log.StartLines = std::move(lines);
  door.Pc.afterFlush = [&door] { WriteStartLines(door); };
}

void WriteStartLines(Door& door) {
  if (!door.Log.StartLines) return;
  const std::function<void(Door&)> lines = std::move(door.Log.StartLines);
  door.Log.StartLines = nullptr;
  door.Pc.afterFlush = nullptr;
  lines(door);
}

void LogEntry(Door& door) {
  const DoorState& s = door.State;
  if (s.LocalMode == 1) {
    LogEvent(door, "enter",
             {LogNumber("minutes", s.MinutesAtEntry), LogNumber("level", s.SecurityLevel),
              "line=local", LogNumber("entries", door.Caller.EntriesToday)});
  } else {
    LogEvent(
        door, "enter",
        {LogNumber("minutes", s.MinutesAtEntry), LogNumber("level", s.SecurityLevel), "line=remote",
         LogNumber("rate", s.BaudRate), LogNumber("entries", door.Caller.EntriesToday)});
  }
}

void LogVaultTransaction(Door& door, std::string_view vault, int32_t change, int32_t balanceAfter,
                         std::string_view sideKey, int64_t sideBefore, int64_t sideAfter) {
  const int64_t amount = change < 0 ? -static_cast<int64_t>(change) : change;
  LogEvent(door, change < 0 ? "withdraw" : "deposit",
           {"vault=" + std::string(vault), LogNumber("amount", amount),
            LogChange("balance", static_cast<int64_t>(balanceAfter) - change, balanceAfter),
            LogChange(sideKey, sideBefore, sideAfter), LogNumber("left", door.State.MinutesLeft)});
}

void NotePlay(Door& door, std::string_view game, std::optional<int32_t> bet,
              std::string_view outcome) {
  door.Log.PlayGame = std::string(game);
  door.Log.PlayBet = bet;
  door.Log.PlayOutcome = std::string(outcome);
}

void LogPlay(Door& door, int16_t won, int16_t creditChange, int16_t vaultBefore) {
  SysopLog& log = door.Log;
  std::vector<std::string> fields{"game=" +
                                  (log.PlayGame.empty() ? std::string("-") : log.PlayGame)};
  if (log.PlayBet) fields.push_back(LogNumber("bet", *log.PlayBet));
  fields.insert(fields.end(), {LogText("outcome", log.PlayOutcome), LogNumber("won", won),
                               LogNumber("credit-change", creditChange),
                               LogChange("vault", vaultBefore, door.Caller.TimeBalance),
                               LogNumber("left", door.State.MinutesLeft)});
  LogEvent(door, "play", fields);
  NotePlay(door, "", std::nullopt, "");
}

void LogFailure(Door& door, std::string_view text, std::string_view detail) {
  if (detail.empty()) {
    LogEvent(door, "failure", {LogText("text", text)});
  } else {
    LogEvent(door, "failure", {LogText("text", text), LogText("detail", detail)});
  }
}

void LogUserFileEdit(Door& door, std::string_view what, int32_t recordNumber,
                     const VaultUserRecord& record, const VaultUserRecord* before) {
  const auto value = [before](std::string_view key, int64_t old, int64_t now) {
    return before != nullptr ? LogChange(key, old, now) : LogNumber(key, now);
  };
  const VaultUserRecord& was = before != nullptr ? *before : record;
  std::vector<std::string> fields{LogNumber("record", recordNumber),
                                  LogText("name", TrimField(record.Name))};
  if (before != nullptr && was.Name != record.Name) {
    fields.push_back(LogText("old-name", TrimField(was.Name)));
  }
  fields.push_back(value("time", was.TimeBalance, record.TimeBalance));
  fields.push_back(value("files", was.FileBalance, record.FileBalance));
  fields.push_back(value("kbytes", was.ByteBalance, record.ByteBalance));
  fields.push_back(value("last-date", was.LastDate, record.LastDate));
  LogEvent(door, "editor-" + std::string(what), fields);
}

std::string FileProblem(Door& door, std::string_view dosPath) {
  const std::string path = door.Pc.dos.Resolve(dosPath);
  const int problem = door.Pc.dos.ReadProblem(dosPath);
  if (problem == 0) return path;
  std::string note = path + ": " + std::strerror(problem);
  // A link whose file is not there looks like the file in a listing of its folder.
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
  if (problem == ENOENT && length > 0) {
    note += " (a symbolic link to " + std::string(target, static_cast<size_t>(length)) +
            ", which is not there)";
  }
  return note;
}

void NoteEnding(Door& door, Ending reason) {
  door.Log.Reason = reason;
}

void NoteRefusal(Door& door, std::string_view text, std::string_view detail) {
  door.Log.Reason = Ending::Refused;
  door.Log.Refusal = std::string(text);
  door.Log.RefusalDetail = std::string(detail);
  try {
    const std::string note = RefusalNote(door.Log);
    LogEvent(door, "refusal", {LogText("text", note)});
    TellSysopAway(door, note);
  } catch (...) {
    // The refusal goes on all the same.
  }
}

void NoteFatalError(Door& door, int code, std::string_view explanation, std::string_view detail) {
  door.Log.Reason = Ending::FatalError;
  door.Log.FatalCode = code;
  door.Log.FatalExplanation = std::string(explanation);
  door.Log.FatalDetail = std::string(detail);
  try {
    TellSysopAway(door, FatalNote(door.Log));
  } catch (...) {
    // The report goes on all the same.
  }
}

void LogWarning(Door& door, std::string_view text) {
  try {
    std::vector<std::string>& given = door.Log.Warnings;
    if (std::find(given.begin(), given.end(), text) != given.end()) return;
    given.emplace_back(text);
    LogEvent(door, "warning", {LogText("text", text)});
    TellSysop(door, "warning: " + std::string(text));
  } catch (...) {
    // A warning never stops the door.
  }
}

void LogEnding(Door& door, int exitCode) {
  try {
    WriteEnding(door, exitCode);
  } catch (...) {
    // The program ends all the same.
  }
}

void TellSysop(Door& door, std::string_view text) {
  if (door.Log.Notes.IsOpen()) {
    TellSysopAway(door, text);
  } else if (door.Log.HoldNotes) {
    WriteStartLines(door);
    door.Log.HeldNotes += "keepwell: " + Printable(text) + "\n";
  }
}
