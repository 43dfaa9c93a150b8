// A failure that the running program does not handle itself, named by the numeric code of the
// language runtime's error table (53 file not found, 62 input past end, 6 overflow, ...). The
// door's fatal error handler reports it and ends the program.
#pragma once

#include <string>
#include <utility>

namespace err {
inline constexpr int IllegalFunctionCall = 5;
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr int InternalError = 51;
inline constexpr int BadFileNameOrNumber = 52;
inline constexpr int FileNotFound = 53;
inline constexpr int DeviceIoError = 57;
inline constexpr int DiskFull = 61;
inline constexpr int InputPastEnd = 62;
inline constexpr int BadFileName = 64;
inline constexpr int TooManyFiles = 67;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathFileAccessError = 75;
inline constexpr int PathNotFound = 76;
}  // namespace err

struct DoorError {
  explicit DoorError(int code) : Code(code) {}
  DoorError(int code, std::string detail) : Code(code), Detail(std::move(detail)) {}
  int Code;
  // What failed, for the sysop (never shown to the caller): the operation, the file's full
  // path and the system's reason ("creating /home/bbs/keepwell/VAULTUSR.DAT: Permission
  // denied"), or the file, line and value of a number that does not fit; empty where nothing
  // more is known.
  std::string Detail;
};

// Maps an operating-system error number to the runtime's error code.
int ErrorCodeFromErrno(int errnoValue);
