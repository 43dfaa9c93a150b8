// The sysop's log: KEEPWELL.LOG beside VAULTUSR.DAT, one line for each entry, vault
// transaction, staked play, user file change, sysop action and ending. Each line is written
// whole with one append, so that nodes writing at the same moment never mix their lines, and
// the file is opened afresh for every line, so that a sysop may move it away at any time. A
// line is whole or absent: one that a full disk cut short is taken back, and where it cannot be
// the next line begins on a line of its own. The environment variable KEEPWELL_LOG names
// another file, or "off". A log that cannot be written never holds the door up: the sysop is
// told once on standard error, and the door goes on; standard error itself is written without
// ever waiting (pc::NoteLine).
//
// A line: date, time, node, caller, what happened, and its fields as key=value, texts quoted:
//   2026-12-21 10:04:09 node=1 user="JOHN SMITH" deposit vault=time amount=10 balance=0->10 ...
// Every text from outside (a caller's name, a path) is escaped: a quote or backslash gets a
// backslash, a control byte is written \xHH, a code page 437 letter as its UTF-8 glyph; so no
// text can end a line or look like a field of its own. A CR or line feed that a field brings
// unquoted is written \x0D or \x0A all the same.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/noteline.h"

struct Door;
struct VaultUserRecord;

// How the door ended, for its last line.
enum class Ending {
  Unknown,
  Quit,         // Q at the main menu
  Goodbye,      // G at the main menu
  LostCarrier,  // the caller's line was lost
  HungUp,       // SIGHUP or SIGTERM: the terminal hung up, or the BBS ended the door
  TimeExpired,
  NoResponse,  // more than 4 minutes without a key
  Sysop,       // F8: the sysop sent the caller back
  Refused,     // a refusal at start-up or at the entry limit
  FatalError,
};

// What the log keeps between lines; part of the Door.
struct SysopLog {
  // Where the sysop's notes go: standard error when it is neither the caller's line nor the
  // sysop's terminal, else no line. With HoldNotes (standard error is the sysop's terminal),
  // notes that the screen does not show wait in HeldNotes for the end.
  pc::NoteLine Notes;
  bool HoldNotes = false;
  std::string HeldNotes;

  // The log's file as a DOS path, "" when the log is off: KEEPWELL_LOG, read at the first line.
  std::optional<std::string> File;
  // The last line was cut short and a part of it stayed: the next begins with a line end.
  bool LineTorn = false;

  // The configuration file's path as the command line gives it, in its own case.
  std::string GivenPath;
  bool CallerKnown = false;  // DOOR.SYS has been read: the lines name the node and the caller
  bool FailureTold = false;  // the sysop has been told that the log cannot be written

  Ending Reason = Ending::Unknown;
  std::string Refusal;        // the refusal's text as the screen shows it, without its blanks
  std::string RefusalDetail;  // what it concerns, with the path
  int FatalCode = -1;
  std::string FatalExplanation;
  std::string FatalDetail;  // what failed: the operation, the file and why
  // The warnings given so far: each is given once.
  std::vector<std::string> Warnings;

  // The start's lines that change nothing the caller sees (HoldStartLines), until they are
  // written.
  std::function<void(Door&)> StartLines;

  // The staked play that a game hands to the settlement.
  std::string PlayGame;
  std::optional<int32_t> PlayBet;  // none for a game without a bet (Lucky 13)
  std::string PlayOutcome;
};

// Fields of a line.
std::string LogNumber(std::string_view key, int64_t value);
std::string LogText(std::string_view key, std::string_view text);
std::string LogChange(std::string_view key, int64_t before, int64_t after);  // key=before->after

// Writes one line: the date and time, the node and the caller, `event` and its fields.
void LogEvent(Door& door, std::string_view event, const std::vector<std::string>& fields = {});

// Holds the start's `lines` (lines and notes that change nothing the caller sees) until the
// menu is on the caller's line, the machine's next flush, so that it goes out without waiting
// for them; they are written then, or first of all should any other line or note come before.
// The log and the notes keep their order.
void HoldStartLines(Door& door, std::function<void(Door&)> lines);
// The start's held lines, written now if they still wait.
void WriteStartLines(Door& door);

// The caller has entered: minutes, level, local or remote and the line's rate, entries today.
void LogEntry(Door& door);
// A vault transaction that has reached the files: `change` went into the vault (negative for a
// withdrawal), which now holds `balanceAfter`; `sideKey` is what took the opposite change.
void LogVaultTransaction(Door& door, std::string_view vault, int32_t change, int32_t balanceAfter,
                         std::string_view sideKey, int64_t sideBefore, int64_t sideAfter);
// A game names the play it is about to settle: its bet (none where the game has none) and outcome.
void NotePlay(Door& door, std::string_view game, std::optional<int32_t> bet,
              std::string_view outcome);
// The settlement has reached DOOR.SYS: the play won `won` minutes (lost, when negative), line
// 42 took `creditChange`, and the Time Vault went from `vaultBefore` to what it holds now.
void LogPlay(Door& door, int16_t won, int16_t creditChange, int16_t vaultBefore);
// A message that tells the caller or the sysop of a failure (a file that cannot be written),
// with what failed and why where it is known.
void LogFailure(Door& door, std::string_view text, std::string_view detail = {});
// The sysop's user file editor has added, changed (`before` is the record as it was) or
// deleted record `recordNumber`.
void LogUserFileEdit(Door& door, std::string_view what, int32_t recordNumber,
                     const VaultUserRecord& record, const VaultUserRecord* before = nullptr);

// The host path of a file and why it cannot be read ("/bbs/DOOR.SYS: No such file or
// directory"), for the sysop's note of a refusal.
std::string FileProblem(Door& door, std::string_view dosPath);

// How the door is ending; the last reason noted before the end is the one logged.
void NoteEnding(Door& door, Ending reason);
// A refusal: `text` as shown on the screen, `detail` what it concerns (a path and why). It is
// written to the log and standard error at once, before the refusal waits for a key.
void NoteRefusal(Door& door, std::string_view text, std::string_view detail);
// The fatal error report of `code`, with what failed (`detail`, when known): written to
// standard error at once, and to the log's last line.
void NoteFatalError(Door& door, int code, std::string_view explanation, std::string_view detail);
// Something the sysop should put right that the door goes on without (a value that is not a
// number, a file a vault will not be able to use): a log line and a line on standard error,
// once for each text.
void LogWarning(Door& door, std::string_view text);
// The door's last line, with its reason and exit code; a refusal or fatal error also goes to
// standard error.
void LogEnding(Door& door, int exitCode);

// "keepwell: " + `text` on standard error, for a sysop who cannot see it on the door's screen;
// held for the end of the program while standard error is the sysop's terminal.
void TellSysop(Door& door, std::string_view text);
