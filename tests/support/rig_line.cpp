#include "support/rig.h"

namespace rig {

// Until the serial side is wired, a remote call has no line.
std::unique_ptr<CallerLine> MakeCallerLine(pc::Pc&) { return nullptr; }

}  // namespace rig
