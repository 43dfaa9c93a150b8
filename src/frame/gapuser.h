// The caller's 414-byte record in the host's USERS.DAT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pc/dos.h"

struct Door;

inline constexpr int kHostRecordSize = 414;
inline constexpr int kBytesTodayOffset = 145;  // 32-bit signed, bytes downloaded today
inline constexpr int kFilesTodayOffset = 196;  // 16-bit signed, files downloaded today

int16_t ReadHostUser(Door& door);
int16_t WriteHostUser(Door& door);
// WriteHostUser in two steps, for a write that goes with another file's: USERS.DAT opened for
// the caller's record (nothing where WriteHostUser gives 1), then the record written.
std::optional<pc::DosFile> OpenHostUser(Door& door);
void WriteHostRecord(Door& door, pc::DosFile& file);
// Where the caller's record starts in USERS.DAT.
int64_t HostRecordOffset(const Door& door);
// Why the caller's record in USERS.DAT cannot be read and written, for the sysop ("" when it
// can): the open's failure with the file's path and the reason, or a file too short to hold
// the record that DOOR.SYS names.
std::string HostUserProblem(Door& door);
int32_t HostBytesToday(const Door& door);
void SetHostBytesToday(Door& door, int32_t bytes);
int16_t HostFilesToday(const Door& door);
void SetHostFilesToday(Door& door, int16_t files);
