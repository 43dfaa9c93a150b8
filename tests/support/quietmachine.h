// A door on a machine that never waits and has no shell, for the procedures that only compute:
// the random generator, the deck. Its clock stands at 21 December 1990, 14:05:09.25 unless
// told otherwise.
#pragma once

#include "door/door.h"
#include "pc/pc.h"

namespace rig {

class QuietPlatform final : public pc::Platform {
 public:
  void Idle(pc::Pc&, std::span<pollfd>, int) override {}
  bool RunShell(pc::Pc&) override { return false; }
};

struct QuietMachine {
  explicit QuietMachine(pc::LocalDateTime start = {1990, 12, 21, 14, 5, 9, 25}) : clock(start) {}
  pc::FakeClock clock;
  QuietPlatform platform;
  pc::Pc machine{clock, platform};
  Door door{machine};
};

}  // namespace rig
