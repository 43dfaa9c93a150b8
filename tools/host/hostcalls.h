// The host's calls, one a serial line and one a telnet call while it lasts: the registry that
// owns them and that every part asks about the others.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/hostcall.h"

namespace host {

class CallRegistry {
 public:
  using Calls = std::vector<std::unique_ptr<Call>>;

  Call& Add(std::unique_ptr<Call> call);
  const Calls& All() const { return calls_; }

  // The node on which a caller of that name key (NameKey) is online, other than `asking`.
  std::optional<int> OnlineAt(const Call& asking, const std::string& nameKey) const;
  // The call whose door is the process `pid`.
  Call* WithDoor(pid_t pid) const;
  bool AnyDoorRunning() const;
  bool AnyClosing() const;
  // Lets go of the telnet calls that have ended for good.
  void ForgetEnded();

 private:
  Calls calls_;
};

}  // namespace host
