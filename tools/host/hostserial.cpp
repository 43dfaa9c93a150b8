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
  mode.c_cflag |= CLOCAL | CREAD;
  ::cfsetispeed(&mode, B38400);
  ::cfsetospeed(&mode, B38400);
  return ::tcsetattr(fd, TCSANOW, &mode) == 0;
}

}  // namespace

void OpenSerial(Call& call) {
  call.ReopenAt.reset();
  pc::UniqueFd fd(::open(call.SerialPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd || !RawTty(fd.Get())) {
    call.ReopenAt = Clock::now() + kSerialRetry;
    return;
  }
  // Whatever came before the line was ours is no call.
  ::tcflush(fd.Get(), TCIOFLUSH);
  call.Fd = std::move(fd);
  Log("node %d: waiting for a call on %s", call.Node, call.SerialPath.c_str());
}

void SerialTimers(Call& call, Clock::time_point now, bool stopping) {
  if (call.RaiseDtrAt && now >= *call.RaiseDtrAt) {
    call.RaiseDtrAt.reset();
    int dtr = TIOCM_DTR;
    if (call.Fd) ::ioctl(call.Fd.Get(), TIOCMBIS, &dtr);
  }
  if (call.ReopenAt && now >= *call.ReopenAt && !stopping) OpenSerial(call);
}

void HangUpSerial(Call& call, bool stopping) {
  call.At = Stage::WaitingForCall;
  if (call.Fd) {
    int dtr = TIOCM_DTR;
    if (::ioctl(call.Fd.Get(), TIOCMBIC, &dtr) == 0) call.RaiseDtrAt = Clock::now() + kDtrDrop;
    ::tcflush(call.Fd.Get(), TCIFLUSH);
  } else if (!stopping) {
    call.ReopenAt = Clock::now() + kSerialRetry;
  }
  if (stopping) call.Fd.Reset();
}

void LendSerialToDoor(Call& call) {
  SetNonBlocking(call.Fd.Get(), false);
}

void TakeSerialBack(Call& call) {
  if (!call.Fd) return;
  SetNonBlocking(call.Fd.Get(), true);
  RawTty(call.Fd.Get());
}

}  // namespace host
