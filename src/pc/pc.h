// The stand-in PC: the devices the door drives, wired together. Nothing here knows about doors,
// callers or vaults.
#pragma once

#include <poll.h>

#include <array>
#include <memory>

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
  // The UARTs and the interrupt controller, once installed; last, so that the receive thread
  // stops before the devices it uses go.
  std::unique_ptr<SerialPorts> serial;

  // Every wait of the door puts what it sent on the line first: output is never held while
  // the door waits for the caller. The idle wait watches, beside the platform's own input, the
  // caller's line, which this thread then receives itself (a key reaches the door with one
  // wake-up), and the hang-up signal, which ends the wait at once.
  void Idle() {
    FlushLine();
    std::array<pollfd, 2> watched = {pollfd{serial ? serial->TakeLineForIdle() : -1, POLLIN, 0},
                                     pollfd{HangUpSignalFd(), POLLIN, 0}};
    platform.Idle(*this, watched);
    if (watched[0].revents != 0) serial->ServiceWhileIdle(watched[0].revents);
  }
  // The other waits leave the receiving to the serial ports' own thread, as interrupts come
  // on while the door sleeps.
  void SleepMs(int ms) {
    FlushLine();
    if (serial) serial->GiveLineBack();
    platform.Sleep(*this, ms);
  }
  // The sysop's shell is a wait too, and may last minutes.
  bool RunShell() {
    FlushLine();
    if (serial) serial->GiveLineBack();
    return platform.RunShell(*this);
  }
  void FlushLine() {
    if (serial) serial->Flush();
  }
};

}  // namespace pc
