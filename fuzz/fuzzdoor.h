// What the fuzz targets share: a door on a fresh machine with a fake clock and a platform that
// only moves that clock, and one folder per process for the files a parser reads (the BBS
// directory and the door's current directory at once). The door's own ends are expected
// outcomes of bad input: ProgramEnd (a refusal, a configuration error) and DoorError (the fatal
// error report). Anything else escaping, or a sanitizer report, is a fault.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "door/door.h"
#include "pc/pc.h"

namespace fuzz {

class ClockPlatform final : public pc::Platform {
 public:
  explicit ClockPlatform(pc::FakeClock& clock) : clock_(clock) {}
  void Idle(pc::Pc&, std::span<pollfd>, int) override {
    clock_.AdvanceMs(IdleStepMs);
    if (OnIdle) OnIdle();
  }
  int Sleep(pc::Pc&, int ms, std::span<pollfd>) override {
    clock_.AdvanceMs(ms);
    return ms;
  }
  bool RunShell(pc::Pc&) override { return false; }

  int IdleStepMs = 1000;
  std::function<void()> OnIdle;

 private:
  pc::FakeClock& clock_;
};

// The process's folder, made at the first use and removed when the process ends.
inline const std::string& Folder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/kwfuzzXXXXXX";
    if (::mkdtemp(pattern) == nullptr) std::abort();
    static std::string made = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return made;
  }();
  return folder;
}

// Empties the folder, so that every input starts from the same files.
inline void ClearFolder() {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(Folder(), ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

inline void WriteFile(const std::string& name, std::string_view bytes) {
  std::ofstream out(Folder() + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const std::string& name) {
  std::ifstream in(Folder() + "/" + name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Machine {
  Machine() {
    Pc.dos.ChangeDirectory(Folder());
    TheDoor.State.BbsDirectory = Folder();
    TheDoor.State.MainDirectory = Folder();
    TheDoor.State.GenDirectory = Folder();
  }

  pc::FakeClock Clock{pc::LocalDateTime{2026, 12, 21, 10, 0, 0, 0}};
  ClockPlatform Platform{Clock};
  pc::Pc Pc{Clock, Platform};
  Door TheDoor{Pc};
};

// Runs `body`, taking the door's own ends as the outcomes they are.
template <class Body>
void Guarded(Body&& body) {
  try {
    body();
  } catch (const DoorError&) {
  } catch (const ProgramEnd&) {
  }
}

}  // namespace fuzz
