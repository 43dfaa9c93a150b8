/*
 * Keeps the host's loop from waiting on a serial line: a reopening or the return of DTR is noted
 * in the call as a time, and SerialTimers acts once it has passed.
 */
#include "host/hostserial.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>

namespace host {
namespace {

using namespace std::chrono_literals;

constexpr auto kSerialRetry = 1s;  // between attempts to open a serial line
constexpr auto kDtrDrop = 1s;      // DTR off when the host hangs up a serial line

bool RawTty(int fd) {
  termios mode{};
  if (::tcgetattr(fd, &mode) != 0) return false;
  ::cfmakeraw(&mode);
  // CLOCAL lets the line work without a carrier signal; CREAD lets it receive.
  mode.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&mode, B38400);
  ::cfsetospeed(&mode, B38400);
  return ::tcsetattr(fd, TCSANOW, &mode) == 0;
}

}  // namespace

void OpenSerial(Call& call, Clock::time_point now, HostLog& log) {
  call.ReopenAt.reset();
  // O_NONBLOCK keeps the open from waiting for a carrier.
  pc::UniqueFd fd(::open(call.SerialPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd || !RawTty(fd.Get())) {
    call.ReopenAt = now + kSerialRetry;
    return;
  }
  // Whatever came before the line was ours is no call.
  ::tcflush(fd.Get(), TCIOFLUSH);
  call.Fd = std::move(fd);
  log.Line("node %d: waiting for a call on %s", call.Node, call.SerialPath.c_str());
}

void SerialTimers(Call& call, Clock::time_point now, bool stopping, HostLog& log) {
  if (call.RaiseDtrAt && now >= *call.RaiseDtrAt) {
    call.RaiseDtrAt.reset();
    int dtr = TIOCM_DTR;
    if (call.Fd) ::ioctl(call.Fd.Get(), TIOCMBIS, &dtr);
  }
  if (call.ReopenAt && now >= *call.ReopenAt && !stopping) OpenSerial(call, now, log);
}

void HangUpSerial(Call& call, bool stopping, Clock::time_point now, HostLog& log) {
  call.MoveTo(Stage::WaitingForCall, log);
  if (call.Fd) {
    int dtr = TIOCM_DTR;
    // DTR is raised later only when it could be dropped here.
    if (::ioctl(call.Fd.Get(), TIOCMBIC, &dtr) == 0) call.RaiseDtrAt = now + kDtrDrop;
    ::tcflush(call.Fd.Get(), TCIFLUSH);
  } else if (!stopping) {
    call.ReopenAt = now + kSerialRetry;
  }
  if (stopping) call.Fd.Reset();
}

void LendSerialToDoor(Call& call) {
  // The flag belongs to the open file, which a forked door shares, so it is cleared before the
  // fork.
  SetNonBlocking(call.Fd.Get(), false);
}

void TakeSerialBack(Call& call) {
  // A caller who hung up while in the door has left no descriptor; HangUpSerial then sets the time
  // to reopen.
  if (!call.Fd) return;
  SetNonBlocking(call.Fd.Get(), true);
  RawTty(call.Fd.Get());
}

}  // namespace host
