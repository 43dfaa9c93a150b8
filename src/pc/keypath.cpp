#include "pc/keypath.h"

// The linker gives a section whose name is a C identifier these two bounds.
extern "C" const char __start_keepwell_key_path[];
extern "C" const char __stop_keepwell_key_path[];

namespace pc {

void WarmKeyPath() {
  constexpr int kCacheLine = 64;
  for (const char* line = __start_keepwell_key_path; line < __stop_keepwell_key_path;
       line += kCacheLine) {
    __builtin_prefetch(line, 0, 3);
  }
}

}  // namespace pc
