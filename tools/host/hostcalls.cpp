/*
 * Owns the calls through pointers in one vector, so a Call reference handed out stays good while
 * others are added, until ForgetEnded erases that call.
 */
#include "host/hostcalls.h"

#include <algorithm>

#include "host/hostbbs.h"

namespace host {

Call& CallRegistry::Add(std::unique_ptr<Call> call) {
  calls_.push_back(std::move(call));
  return *calls_.back();
}

std::optional<int> CallRegistry::OnlineAt(const Call& asking, const std::string& nameKey) const {
  for (const auto& other : calls_) {
    if (other.get() != &asking && other->LoggedIn() && NameKey(other->User.Name) == nameKey) {
      return other->Node;
    }
  }
  return std::nullopt;
}

Call* CallRegistry::WithDoor(pid_t pid) const {
  for (const auto& call : calls_) {
    // A call without a door holds -1 here, so `pid` must be a real process id.
    if (call->Door.Pid == pid) return call.get();
  }
  return nullptr;
}

bool CallRegistry::AnyDoorRunning() const {
  return std::any_of(calls_.begin(), calls_.end(), [](const auto& c) { return c->Door.Pid > 0; });
}

bool CallRegistry::AnyClosing() const {
  return std::any_of(calls_.begin(), calls_.end(),
                     [](const auto& c) { return c->At() == Stage::Closing && c->Fd; });
}

void CallRegistry::ForgetEnded() {
  std::erase_if(calls_, [](const auto& c) {
    // A closed line is not enough: while a door pid is set, the call must stay for WithDoor to
    // find.
    return c->Kind == LineKind::Telnet && !c->Fd && c->Door.Pid < 0;
  });
}

}  // namespace host
