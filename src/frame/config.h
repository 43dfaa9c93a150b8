// The configuration file: lines 3 to 13 into DoorConfig, with per-level side files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos.h"

struct Door;

struct ConfigLine {
  std::string Key;
  std::string Value;
};
// Strips the line, splits it at its first "=", upper-cases and strips both sides.
ConfigLine SplitConfigLine(std::string_view line);

// Reads lines 3 to 13 from the configuration file that ReadConfigHead left open. Returns only
// on success: a bad line or a short file is reported and the door ends.
void ReadConfig(Door& door);

// One setting of lines 3 to 13, for the user file editor which reads some of them again: the
// next line of `file` must carry `key` with a value; FILE takes the value from the per-level
// side file KEY.TXT where `perLevel` allows it. A bad line (or the end of the file) is
// reported as the configuration error and ends the door, so this returns only a good value.
enum class SettingKind { Text, Int16, Int32 };
enum class PerLevel { NotAllowed, Allowed };
struct SettingValue {
  std::string Text;
  int32_t Number = 0;
};
SettingValue ReadSetting(Door& door, pc::LineReader& file, int16_t lineNumber, std::string_view key,
                         SettingKind kind, PerLevel perLevel);
