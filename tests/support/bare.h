// A door on a fresh machine without start-up, for testing procedures one at a time: a fake
// clock, a scripted keyboard, a temporary current directory.
#pragma once

#include <functional>
#include <string>

#include "support/rig.h"

namespace rig {

class BareDoor {
 public:
  explicit BareDoor(pc::LocalDateTime start = pc::LocalDateTime{2026, 12, 21, 10, 0, 0, 0});
  ~BareDoor();

  pc::FakeClock Clock;
  Door* DoorPointer = nullptr;
  ScriptedPlatform Platform{Clock, DoorPointer};
  pc::Pc Machine{Clock, Platform};
  Door door{Machine};
  std::string Dir;  // the current directory, empty at start

  void Write(std::string_view name, std::string_view bytes) const;
  std::string Read(std::string_view name) const;

  BareDoor& Keys(std::string_view ascii);
  BareDoor& Key(uint16_t biosKey);
  BareDoor& Seconds(int seconds);
  BareDoor& Do(std::function<void(Door&)> action);

  // Runs `body` until it returns (-1) or ends the program (its exit code).
  int Run(const std::function<void(Door&)>& body);

  // The local screen's row (1-based).
  std::string Row(int row) const { return Machine.video.RowText(row - 1); }
  std::string ScreenText() const;
};

}  // namespace rig
