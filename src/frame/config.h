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

void ReadConfig(Door& door);

// One setting of lines 3 to 13, for the user file editor which reads some of them again.
// Returns false (after reporting the configuration error, which ends the door) on a bad line.
enum class SettingKind { Text, Int16, Int32 };
struct SettingValue {
  std::string Text;
  int32_t Number = 0;
};
SettingValue ReadSetting(Door& door, pc::LineReader& file, int16_t lineNumber, std::string_view key,
                         SettingKind kind, bool perLevelAllowed);
