// The host side of the machine: what the local terminal, the sleeping idle and the sysop's
// shell are on this system. The real program runs on the controlling terminal (or headless);
// tests run on a scripted platform that feeds keys, line bytes and clock moves.
#pragma once

#include <poll.h>

#include <span>

namespace pc {

class Pc;

// Every call comes from the main thread, except Wake.
class Platform {
 public:
  virtual ~Platform() = default;
  // Gives up the processor for one short slice: draws the local screen, then waits until the
  // keyboard has input, one of `watched` (the machine's own descriptors: the caller's line and
  // the hang-up signal, -1 where not watched) has an event, Wake is called or the clock's
  // second has changed. Keys that arrive are pushed into the machine's keyboard; the events of
  // `watched` are left in their `revents` for the machine.
  virtual void Idle(Pc& pc, std::span<pollfd> watched) = 0;
  // Draws the local screen now (before a sleep that polls nothing).
  virtual void Present(Pc& pc) { (void)pc; }
  // True while the sysop has a keyboard here (a local terminal); false when headless.
  virtual bool HasLocalKeyboard() const { return true; }
  // Runs the sysop's command shell on the local terminal until it exits; the local screen is
  // the shell's while it runs. Returns false when no shell could be started.
  virtual bool RunShell(Pc& pc) = 0;
  // Sleeps `ms` milliseconds polling nothing (the door's Wait), after drawing the screen.
  virtual void Sleep(Pc& pc, int ms);
  // The caller's line is opened on this descriptor: a platform whose local terminal is that
  // same device stops using it as the local screen and keyboard.
  virtual void LineOpened(int fd) { (void)fd; }
  // Ends an Idle wait at once. Called from any thread (the line's receive thread calls it after
  // delivering bytes).
  virtual void Wake() {}
  // The program ends: the local terminal is given back with the door's last screen left on it
  // as text. False when there is no terminal to leave it on (headless).
  virtual bool Finish(Pc& pc) {
    (void)pc;
    return false;
  }
};

}  // namespace pc
