#include "pc/host.h"

#include "pc/pc.h"

namespace pc {
namespace {

// A screen kept in memory only.
class HeadlessPlatform final : public Platform {
 public:
  void Idle(Pc& pc) override { pc.clock.SleepMs(100); }
  bool RunShell(Pc&) override { return false; }
};

}  // namespace

std::unique_ptr<Platform> MakeHostPlatform() { return std::make_unique<HeadlessPlatform>(); }

}  // namespace pc
