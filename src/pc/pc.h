// The stand-in PC: the devices the door drives, wired together. Nothing here knows about doors,
// callers or vaults.
#pragma once

#include <memory>

#include "pc/ansiconsole.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/iobus.h"
#include "pc/keyboard.h"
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
  // the door waits for the caller.
  void Idle() {
    FlushLine();
    platform.Idle(*this);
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
