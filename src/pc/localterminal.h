// The platform of the real program: the sysop's terminal as the local screen and keyboard.
// The terminal is taken over at the first draw (raw mode, alternate screen) and given back as
// it was at the end, around the sysop's shell, and when it turns out to be the caller's line.
// At the end of the program the door's last screen is written on the terminal's own screen,
// so that the sysop can still read it. Without a terminal the local screen is kept in memory
// only (headless).
#pragma once

#include <signal.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "pc/keydecoder.h"
#include "pc/platform.h"
#include "pc/screenrenderer.h"
#include "pc/uniquefd.h"
#include "pc/waitset.h"

namespace pc {

class LocalTerminalPlatform final : public Platform {
 public:
  // `tty` is the sysop's terminal, closed by this platform; none for headless.
  explicit LocalTerminalPlatform(UniqueFd tty);
  ~LocalTerminalPlatform() override;
  LocalTerminalPlatform(const LocalTerminalPlatform&) = delete;
  LocalTerminalPlatform& operator=(const LocalTerminalPlatform&) = delete;

  void Idle(Pc& pc, std::span<pollfd> watched, int seconds) override;
  void Present(Pc& pc) override;
  bool HasLocalKeyboard() const override { return !Headless(); }
  bool RunShell(Pc& pc) override;
  void LineOpened(int fd) override;
  bool Finish(Pc& pc) override;

  // True while the local screen is kept in memory only.
  bool Headless() const { return !ttyFd_.Valid(); }

  // An Idle wait ends at a change of the clock's second, and a little after it, so that the
  // wait never ends a hundredth before the second has changed; the first change comes within
  // kIdleSliceMs.
  static constexpr int kIdleSliceMarginMs = 10;
  static constexpr int kIdleSliceMs = 1000 + kIdleSliceMarginMs;
  // The most descriptors of the machine's own that an Idle wait watches.
  static constexpr size_t kMostWatched = 4;
  // The local screen is drawn when the door waits and the caller and the sysop have paused:
  // kQuietBeforeDrawMs after the last key or byte that ended a wait, and at least every
  // kLongestUndrawnMs while they keep coming, so that drawing never stands between a key and
  // its echo on the caller's line.
  static constexpr int kQuietBeforeDrawMs = 10;
  static constexpr int kLongestUndrawnMs = 50;

 private:
  // Raw mode and the alternate screen; false when the terminal cannot be used now.
  bool Acquire();
  // The terminal's own modes and screen back.
  void Release();
  // Release and close: headless from now on.
  void Drop();
  // The terminal's rows and columns, for the renderer (asked again after a resize).
  void TakeSize();
  void Render(const Video& video);
  // When the idle wait draws the screen's changes: now, later, or never (nothing to draw).
  std::chrono::steady_clock::time_point NextDraw(const Video& video,
                                                 std::chrono::steady_clock::time_point now);
  // Reads what the terminal sent into the decoder; false when nothing came.
  bool ReadTerminal();
  void ReclaimForeground();
  // A change of the terminal's size ends the idle wait, which draws the screen anew.
  void WatchResizes();

  UniqueFd ttyFd_;
  bool sizeKnown_ = false;
  bool undrawn_ = false;  // the screen has changed since it was last drawn
  std::chrono::steady_clock::time_point undrawnSince_{};
  std::chrono::steady_clock::time_point lastInput_{};  // a wait last ended for a key or byte
  bool resizesWatched_ = false;
  sigset_t waitMask_{};  // the signal mask of the idle wait, the resize let in
  bool acquired_ = false;
  bool haveSaved_ = false;
  termios saved_{};
  int savedFlags_ = 0;
  std::unique_ptr<ScreenRenderer> renderer_;
  KeyDecoder decoder_;
  WaitSet waitSet_;  // the idle wait's descriptors
};

}  // namespace pc
