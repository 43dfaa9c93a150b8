// The test rig: a temporary BBS folder built from small fixtures, a machine with a fake clock,
// a scripted keyboard and caller, and the door run in-process to its end. A run gives back the
// exit code, the bytes the caller received, the caller's screen (the same ANSI model on 80x25),
// the local screen's cells and the files.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "door/door.h"
#include "pc/pc.h"

namespace rig {

// One step of the script, applied when the door next gives up the processor.
struct Step {
  std::function<void(pc::Pc&, Door&)> Apply;
};

// The local keys, the caller's bytes and the clock, all moved by the script.
class ScriptedPlatform final : public pc::Platform {
 public:
  ScriptedPlatform(pc::FakeClock& clock, Door*& door) : clock_(clock), door_(door) {}
  void Idle(pc::Pc& pc, std::span<pollfd> watched, int seconds) override;
  int Sleep(pc::Pc& pc, int ms, std::span<pollfd> watched) override;
  bool RunShell(pc::Pc& pc) override;
  bool HasLocalKeyboard() const override { return LocalKeyboard; }

  std::deque<Step> Script;
  // Run at every sleep of the door (a game's pause, the delay), with the count of sleeps so far.
  std::function<void(int64_t sleeps)> AtSleep;
  bool LocalKeyboard = true;  // false: a door run headless
  int ShellSeconds = 0;
  int ShellRuns = 0;
  // With the script done, an idle wait moves the clock on by a tenth of a second, or, when
  // set, to the door's deadline, as the real program sleeps.
  bool SleepToDeadline = false;
  int64_t Idles = 0;
  int64_t Sleeps = 0;
  // Runs at each of the door's sleeps, once the clock has moved on: another process's part
  // at a moment of the door's time.
  std::function<void()> DuringSleep;

 private:
  pc::FakeClock& clock_;
  Door*& door_;
};

struct Screen {
  pc::Video Cells;
  // The bytes of row `row` (1-based), trailing blanks kept.
  std::string Row(int row) const { return Cells.RowText(row - 1); }
  uint8_t Attr(int row, int col) const { return Cells.At(row - 1, col - 1).Attr; }
  // Every row joined by newlines, trailing blanks removed (for failure messages).
  std::string Text() const;
  // True when `text` stands somewhere on the screen.
  bool Contains(std::string_view text) const;
};

struct Result {
  int ExitCode = -1;
  std::string CallerBytes;  // everything sent to the caller, in order
  Screen CallerScreen;
  Screen LocalScreen;
  int LocalBells = 0;
};

// The caller's end of the line; installed by the serial side of the machine.
class CallerLine {
 public:
  virtual ~CallerLine() = default;
  virtual void Send(std::string_view bytes) = 0;  // bytes from the caller to the door
  virtual void HangUp() = 0;
  virtual std::string Received() = 0;  // bytes the door has sent
};

class DoorRig {
 public:
  DoorRig();
  ~DoorRig();
  DoorRig(const DoorRig&) = delete;
  DoorRig& operator=(const DoorRig&) = delete;

  std::string Root;     // the temporary folder
  std::string BbsDir;   // DOOR.SYS, GAPBBS.CNF, EVENTS.DAT, USERS.DAT, DUMMYLOK.DAT
  std::string DoorDir;  // the door's current directory: config, VAULTUSR.DAT, HELP

  std::array<std::string, 53> Drop;  // DOOR.SYS lines 1 to 52
  int DropLineCount = 52;
  std::array<std::string, 14> Config;  // configuration lines 1 to 13
  int ConfigLineCount = 13;
  pc::LocalDateTime Start{2026, 12, 21, 10, 0, 0, 0};  // a Monday
  // Instead of Start: the clock follows the time zone (TZ) from this instant (ms since 1970, UTC).
  std::optional<int64_t> StartUtcMs;
  std::string CommandTail;  // set by the constructor to the configuration file's path

  // Makes the call a remote one on COM1 (DOOR.SYS line 1), served by an in-memory line.
  DoorRig& Remote(bool ansi = true);

  // Files, by path relative to Root ("BBS/DOOR.SYS").
  void Write(std::string_view relative, std::string_view bytes) const;
  std::string Read(std::string_view relative) const;
  bool Exists(std::string_view relative) const;
  void Remove(std::string_view relative) const;

  // The script. Each step is applied the next time the door waits.
  DoorRig& Keys(std::string_view ascii);  // local keyboard keys
  DoorRig& Key(uint16_t biosKey);         // one BIOS key word (pc::ExtendedKey(...))
  DoorRig& Seconds(int seconds);          // the clock moves on
  // Bytes from the remote caller; the caller's carrier drops. A local call (no Remote()) has
  // no caller's line: either fails the test there.
  DoorRig& Caller(std::string_view bytes);
  DoorRig& HangUp();
  // The caller's carrier drops at the door's `sleep`-th sleep (counted from 1), in the middle
  // of whatever pause it is.
  DoorRig& HangUpAtSleep(int64_t sleep);
  DoorRig& Do(std::function<void(Door&)> action);

  // Writes the fixture files (DOOR.SYS and the configuration from Drop and Config), runs the
  // door to its end and gives back what it left.
  Result Run();

  // Set during Run: the machine, the door, the fake clock.
  pc::FakeClock Clock{pc::LocalDateTime{}};
  Door* CurrentDoor = nullptr;
  ScriptedPlatform Platform{Clock, CurrentDoor};
  int ShellSeconds = 0;

 private:
  std::unique_ptr<CallerLine> line_;
  bool remote_ = false;
};

// Removes a folder and everything in it.
void RemoveTree(const std::string& path);

// A DOOR.SYS of `lines` for tests that write their own (CR LF after each line).
std::string JoinLines(const std::string* first, int count);

// One VAULTUSR.DAT record as the file holds it, packed by hand: name (30, blank-filled), time
// (16), kilobytes (32), files (16), entries (16), last date (32), little-endian.
std::string VaultRecordBytes(std::string name, int16_t time, int32_t kbytes, int16_t files,
                             int16_t entries, int32_t lastDate);

}  // namespace rig

namespace rig {
// Wires an in-memory caller line into the machine (the serial side's test line).
std::unique_ptr<CallerLine> MakeCallerLine(pc::Pc& machine);
}  // namespace rig
