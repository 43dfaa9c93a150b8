// The door's global records, held together in one object: the per-call state from DOOR.SYS,
// the configuration, the 52 drop-file lines, the caller's vault account, the host files, the
// random generator and the serial driver. Every procedure of the door takes it first.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/comport.h"
#include "door/log.h"
#include "pc/errors.h"
#include "pc/pc.h"

// Every end of the program: caught by main, which returns the exit code.
struct ProgramEnd {
  int ExitCode;
};

struct DoorState {
  std::string BbsDirectory;
  std::string BbsName;
  int16_t PortNumber = 0;
  int32_t BaudRate = 0;
  int16_t NodeNumber = 0;
  int32_t DteRate = 0;
  std::string UserName;
  std::string FirstName;
  std::string LastName;
  std::string CallingFrom;
  std::string HomePhone;
  std::string WorkPhone;
  std::string Password;
  int16_t SecurityLevel = 0;
  int32_t TimesOn = 0;
  std::string LastDateCalled;
  int16_t MinutesAtEntry = 0;
  int16_t Graphics = 0;
  int16_t ScreenLength = 0;
  std::string ExpirationDate;
  int32_t UserRecordNumber = 0;
  std::string MainDirectory;
  std::string GenDirectory;
  std::string SysopName;
  int32_t MaxDailyKBytes = 0;
  int16_t MaxDailyFiles = 0;
  int16_t LocalMode = 1;
  int32_t StartClock = 0;
  int32_t LastClock = 0;
  int32_t ActivityClock = 0;
  int16_t MinutesLeft = 0;
  int16_t MinutesCredited = 0;
  int16_t WarningState = 0;
  int16_t LinesSincePause = 0;
  int16_t MorePaging = 0;
  int16_t ChatActive = 0;
  int16_t ContinuousMode = 0;
  int16_t StopDisplay = 0;
  int16_t RedisplayRequested = 0;
  int16_t PageStyle = 0;
  int16_t StatusPage0Shown = 0;
  std::string LogonTime;
};

// Configuration lines 3 to 13.
struct DoorConfig {
  std::string Config;  // CONFIG: vault switches
  std::string Games;   // GAMES: game switches
  int16_t Logins = 0;
  int16_t TimeBank = 0;
  int16_t MaxTime = 0;
  int16_t FileBank = 0;
  int16_t MaxFile = 0;
  int32_t ByteBank = 0;
  int32_t MaxByte = 0;
  int16_t PortIrq = 0;
  int16_t PortAddress = 0;
};

// One 44-byte record of VAULTUSR.DAT (its bytes: frame/vaultusers).
struct VaultUserRecord {
  static constexpr size_t kSize = 44;
  std::string Name = std::string(30, ' ');  // always 30 bytes
  int16_t TimeBalance = 0;
  int32_t ByteBalance = 0;
  int16_t FileBalance = 0;
  int16_t Entries = 0;
  int32_t LastDate = 0;
};

// The caller's record in VAULTUSR.DAT and the working values the vaults and games use.
struct CallerAccount {
  VaultUserRecord Record;
  int16_t RecordNumber = 0;  // 0 while the caller has none
  int16_t TimeBalance = 0;
  int32_t ByteBalance = 0;
  int16_t FileBalance = 0;
  int16_t EntriesToday = 0;
  int32_t LastDate = 0;
};

struct EventRecord {
  std::string Day;        // ALL, or SUN to SAT
  std::string StartTime;  // HH:MM
  std::string Active;     // Y when in force
};

struct RandomState {
  std::array<int32_t, 98> Table{};  // entries 1 to 97
  int32_t IndexA = 55;
  int32_t IndexB = 24;
  int32_t Last = 77;
};

struct Door;

struct SysopConsoleState {
  bool ClockTimerStarted = false;
  int32_t ClockTimer = 0;
  int16_t ChatColumn = 0;
  int16_t ChatLastKey = 0;
  int32_t TimCredStart = 0;
  // "*" at a field input: the user file editor, which lies above the door interface, so the
  // program's start hands it in. Without it "*" is an ordinary key.
  std::function<void(Door&)> UserEditorHotKey;
  bool EditorRunning = false;  // inside the editor "*" is an ordinary key
};

// DOOR.SYS as its first reading found it: the lines read (at most 52) and the file's host path.
struct DropFileReading {
  std::string Path;
  std::vector<std::string> Lines;
};

struct Door {
  explicit Door(pc::Pc& machine) : Pc(machine) {}
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  pc::Pc& Pc;

  std::string CommandLine;  // the configuration file's path, as the command tail gives it
  std::optional<pc::LineReader>
      ConfigFile;  // open from ReadConfigHead until lines 3 to 13 are read
  DoorState State;
  DoorConfig Config;
  std::array<std::string, 53> DropFileLines;  // entries 1 to 52
  DropFileReading DropFileRead;  // from ReadDropFile until LoadDropFileLines takes its lines
  // The node's folder takes no new file: DOOR.SYS is rewritten in place (the sysop is told once).
  bool DropFileInPlace = false;
  std::string UserFileName = "VAULTUSR.DAT";
  CallerAccount Caller;
  std::string EventsActive;
  std::vector<EventRecord> EventTable;
  std::array<uint8_t, 414> HostUserRecord{};
  RandomState Random;
  ComPort Com;
  SysopConsoleState Console;
  SysopLog Log;
};

// CR LF and the other fixed texts of the door.
inline constexpr std::string_view kCrLf = "\r\n";
