/*
 * Fills the options from name and value pairs, writing each field as it is read, so a false result
 * can leave some fields already changed.
 */
#include "host/hostoptions.h"

#include <cstdlib>

namespace host {
namespace {

// The whole text must be the number: "80x" and an empty text are refused, and `value` then stays
// as it was.
bool Number(const std::string& text, int low, int high, int& value) {
  char* end = nullptr;
  const long parsed = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || parsed < low || parsed > high) return false;
  value = static_cast<int>(parsed);
  return true;
}

}  // namespace

bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options) {
  // Every option takes a value: they come in pairs.
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& arg = args[i];
    if (i + 1 >= args.size()) return false;
    const std::string& value = args[i + 1];
    int number = 0;
    if (arg == "--dir") {
      options.Directory = value;
    } else if (arg == "--door") {
      options.DoorProgram = value;
    } else if (arg == "--tty") {
      // Given again, this adds another line; the order sets the node numbers, from 1.
      options.SerialLines.push_back(value);
    } else if (arg == "--port" && Number(value, 0, 65535, number)) {
      options.Port = number;
    } else if (arg == "--nodes" && Number(value, 1, 250, number)) {
      options.TelnetNodes = number;
    } else if (arg == "--idle" && Number(value, 1, 86400, number)) {
      options.IdleLimitSeconds = number;
    } else if (arg == "--login" && Number(value, 1, 86400, number)) {
      options.LogInLimitSeconds = number;
    } else if (arg == "--per-address" && Number(value, 1, 250, number)) {
      options.LogInsPerAddress = number;
    } else if (arg == "--minutes" && Number(value, 1, 546, number)) {
      // 546 minutes are 32760 seconds, the most whole minutes whose seconds fit in 16 signed bits.
      options.Allowance.Minutes = static_cast<int16_t>(number);
    } else {
      return false;
    }
  }
  // Port 0 counts as a port here, since the optional is set.
  return !options.Directory.empty() && (options.Port || !options.SerialLines.empty());
}

}  // namespace host
