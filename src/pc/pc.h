// The stand-in PC: the devices the door drives, wired together. Nothing here knows about doors,
// callers or vaults.
#pragma once

#include <poll.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>

#include "pc/ansiconsole.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/iobus.h"
#include "pc/keyboard.h"
#include "pc/line.h"
#include "pc/platform.h"
#include "pc/serial.h"
#include "pc/video.h"

namespace pc {

class Pc {
 public:
  Pc(Clock& theClock, Platform& thePlatform) : clock(theClock), platform(thePlatform) {}
  Pc(const Pc&) = delete;
  Pc& operator=(const Pc&) = delete;

  Video video;
  AnsiConsole console{video};
  Keyboard keyboard;
  Clock& clock;
  Platform& platform;
  Dos dos;
  IoBus io;
  InterruptVectors vectors;
  // The UARTs and the interrupt controller, once installed.
  std::unique_ptr<SerialPorts> serial;
  // Work that changes nothing the caller sees, held until what the door has sent is next put
  // on the line (FlushLine), and run once then.
  std::function<void()> afterFlush;

  // Every wait of the door is a point of contact with the caller's line (serial.h): it puts
  // what the door sent on the line first (output is never held while the door waits for the
  // caller), watches the line beside what it waits for, and receives what came.
  // The idle wait lasts until the clock's second has changed `seconds` times, when the door has
  // something to check, unless a key, the line or the hang-up signal (which ends it at once)
  // comes first.
  void Idle(int seconds = 1) {
    FlushLine();
    std::array<pollfd, 2> watched = {LineWatch(), pollfd{HangUpSignalFd(), POLLIN, 0}};
    platform.Idle(*this, watched, seconds);
    LineSeen(watched[0].revents);
  }
  // A sleep receives as it sleeps, and sleeps on to its end.
  void SleepMs(int ms) {
    FlushLine();
    while (ms > 0) {
      pollfd line = LineWatch();
      const int slept = platform.Sleep(*this, ms, std::span<pollfd>(&line, 1));
      LineSeen(line.revents);
      if (slept <= 0 && line.revents == 0) break;
      ms -= slept;
    }
  }
  // The sysop's shell is a wait too, and may last minutes; the platform watches the line
  // beside the shell.
  bool RunShell() {
    FlushLine();
    const bool ran = platform.RunShell(*this);
    LineSeen(0);
    return ran;
  }
  // Puts what the door sent on the line; then the work held for that moment.
  void FlushLine() {
    if (serial) serial->Flush();
    if (afterFlush) {
      const std::function<void()> held = std::move(afterFlush);
      afterFlush = nullptr;
      held();
    }
  }

  // The caller's line as a wait watches it (fd -1: nothing to watch), and what the wait saw on
  // it: what came is received, and the receive interrupt delivered, here.
  pollfd LineWatch() const { return serial ? serial->InputWatch() : pollfd{-1, 0, 0}; }
  void LineSeen(short events) {
    if (serial) serial->InputSeen(events);
  }
};

}  // namespace pc
