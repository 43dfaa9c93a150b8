// The host side of the machine: what the local terminal, the sleeping idle and the sysop's
// shell are on this system. The real program runs on the controlling terminal (or headless);
// tests run on a scripted platform that feeds keys, line bytes and clock moves.
//
// Every wait here watches, beside its own input, the machine's descriptors it is given (the
// caller's line, the hang-up signal; -1 where not watched) and returns when one has an event,
// leaving the events in their `revents` for the machine to handle (pc.h).
#pragma once

#include <poll.h>

#include <span>

namespace pc {

class Pc;

class Platform {
 public:
  virtual ~Platform() = default;
  // Gives up the processor until there is something to do: draws the local screen, then waits
  // until the keyboard has input, one of `watched` has an event or the clock's second has
  // changed `seconds` times (the door's next deadline). Keys that arrive are pushed into the
  // machine's keyboard.
  virtual void Idle(Pc& pc, std::span<pollfd> watched, int seconds) = 0;
  // Draws the local screen now (before a sleep that polls nothing).
  virtual void Present(Pc& pc) { (void)pc; }
  // True while the sysop has a keyboard here (a local terminal); false when headless.
  virtual bool HasLocalKeyboard() const { return true; }
  // Runs the sysop's command shell on the local terminal until it exits; the local screen is
  // the shell's while it runs, and the caller's line is received meanwhile (Pc::LineWatch).
  // Returns false when no shell could be started.
  virtual bool RunShell(Pc& pc) = 0;
  // Sleeps `ms` milliseconds after drawing the screen, polling nothing but `watched` (the
  // door's Wait), or less when one of them has an event; gives back the milliseconds slept.
  virtual int Sleep(Pc& pc, int ms, std::span<pollfd> watched);
  // The caller's line is opened on this descriptor: a platform whose local terminal is that
  // same device stops using it as the local screen and keyboard.
  virtual void LineOpened(int fd) { (void)fd; }
  // The program ends: the local terminal is given back with the door's last screen left on it
  // as text. False when there is no terminal to leave it on (headless).
  virtual bool Finish(Pc& pc) {
    (void)pc;
    return false;
  }
};

}  // namespace pc
