#include "pc/line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "pc/keypath.h"
#include "pc/uniquefd.h"

namespace pc {
namespace {

// The most written to a pipe or tty at once (a pipe that polls writable takes a page, a tty its
// wake-up room).
constexpr size_t kUnblockedWrite = 256;

// Written by the signal handler; the descriptor is set before the handler is installed.
volatile std::sig_atomic_t gHangUpSignalled = 0;
int gHangUpSignalFd = -1;
// Moves whenever what FdLine::Modem gives may have changed: a line lost, the hang-up signal.
volatile std::sig_atomic_t gModemChanges = 0;

void NoteModemChange() {
  gModemChanges = static_cast<std::sig_atomic_t>(gModemChanges + 1);
}

void OnHangUpSignal(int) {
  const int savedErrno = errno;
  gHangUpSignalled = 1;
  NoteModemChange();
  const int fd = gHangUpSignalFd;
  const uint64_t one = 1;
  if (fd >= 0 && ::write(fd, &one, sizeof one) < 0) {
  }
  errno = savedErrno;
}

void OnBrokenPipe(int) {}

bool IsSocket(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// The termios speed nearest to a bit rate.
speed_t NearestSpeed(int32_t bitsPerSecond) {
  struct Entry {
    int32_t Rate;
    speed_t Speed;
  };
  static constexpr Entry kSpeeds[] = {
      {50, B50},       {75, B75},        {110, B110},   {134, B134},     {150, B150},
      {200, B200},     {300, B300},      {600, B600},   {1200, B1200},   {1800, B1800},
      {2400, B2400},   {4800, B4800},    {9600, B9600}, {19200, B19200}, {38400, B38400},
      {57600, B57600}, {115200, B115200}};
  const Entry* best = &kSpeeds[0];
  for (const Entry& entry : kSpeeds) {
    if (std::abs(entry.Rate - bitsPerSecond) < std::abs(best->Rate - bitsPerSecond)) best = &entry;
  }
  return best->Speed;
}

// tcsetattr from a background process group would stop the program.
int SetAttributes(int fd, const termios& modes) {
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, &old);
  const int result = ::tcsetattr(fd, TCSANOW, &modes);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  return result;
}

}  // namespace

void InstallHangUpSignals() {
  if (gHangUpSignalFd >= 0) return;
  gHangUpSignalFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  struct sigaction action {};
  action.sa_handler = OnHangUpSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGHUP, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  // A handler rather than SIG_IGN, so that the sysop's shell starts with the default.
  action.sa_handler = OnBrokenPipe;
  ::sigaction(SIGPIPE, &action, nullptr);
}

KEEPWELL_KEY_PATH bool HangUpSignalled() {
  return gHangUpSignalled != 0;
}

int HangUpSignalFd() {
  return gHangUpSignalFd;
}

// --- FdLine ---

FdLine::FdLine(int inFd, int outFd, std::chrono::milliseconds stallLimit)
    : inFd_(inFd), outFd_(outFd), stallLimit_(stallLimit), socket_(IsSocket(outFd)) {}

bool FdLine::Lost() const {
  return lost_ || HangUpSignalled();
}

KEEPWELL_KEY_PATH LineRead FdLine::Read(uint8_t* buffer, size_t capacity) {
  const ssize_t n =
      socket_ ? ::recv(inFd_, buffer, capacity, MSG_DONTWAIT) : ::read(inFd_, buffer, capacity);
  if (n > 0) return LineRead{static_cast<size_t>(n), false};
  if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return LineRead{};
  MarkLost();  // end of file, or the connection failed
  return LineRead{0, true};
}

KEEPWELL_KEY_PATH void FdLine::Transmit(uint8_t byte) {
  pending_[pendingCount_++] = static_cast<char>(byte);
  if (pendingCount_ >= kTransmitChunk) Flush();
}

KEEPWELL_KEY_PATH void FdLine::Flush() {
  size_t done = 0;
  auto lastProgress = std::chrono::steady_clock::now();
  while (done < pendingCount_ && !Lost()) {
    const char* at = pending_.data() + done;
    const size_t left = pendingCount_ - done;
    ssize_t n = -1;
    if (socket_) {
      n = ::send(outFd_, at, left, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
      // A pipe or tty is written only when it has room, and no more than it surely takes, so
      // that the write never blocks.
      pollfd out{outFd_, POLLOUT, 0};
      if (::poll(&out, 1, 0) == 1 && (out.revents & POLLOUT)) {
        n = ::write(outFd_, at, std::min(left, kUnblockedWrite));
      } else if (out.revents & (POLLERR | POLLHUP | POLLNVAL)) {
        MarkLost();
        break;
      } else {
        errno = EAGAIN;
      }
    }
    if (n > 0) {
      done += static_cast<size_t>(n);
      lastProgress = std::chrono::steady_clock::now();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      MarkLost();
      break;
    }
    // The line takes nothing now: wait for room, or for a hang-up signal, receiving what the
    // caller sends meanwhile.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - lastProgress);
    if (waited >= stallLimit_) {
      MarkLost();
      break;
    }
    pollfd fds[3] = {{outFd_, POLLOUT, 0},
                     {HangUpSignalFd(), POLLIN, 0},
                     receiver_ != nullptr ? receiver_->InputWatch() : pollfd{-1, 0, 0}};
    if (::poll(fds, 3, static_cast<int>((stallLimit_ - waited).count())) > 0 &&
        receiver_ != nullptr && fds[2].revents != 0) {
      receiver_->InputSeen(fds[2].revents);
    }
  }
  pendingCount_ = 0;
}

void FdLine::MarkLost() {
  lost_ = true;
  NoteModemChange();
}

const volatile std::sig_atomic_t* FdLine::ModemChanges() const {
  return &gModemChanges;
}

ModemLines FdLine::Modem() {
  return ModemLines{!Lost(), true, true, false};
}

void FdLine::SetModemControl(bool dtr, bool rts) {
  (void)rts;
  if (dtr_ && !dtr) {
    Flush();
    HangUp();
  }
  dtr_ = dtr;
}

void FdLine::HangUp() {
  if (socket_) {
    ::shutdown(outFd_, SHUT_RDWR);
    if (inFd_ != outFd_ && IsSocket(inFd_)) ::shutdown(inFd_, SHUT_RDWR);
  } else {
    // The door's ends of the pipes are let go (the descriptors stay taken, on /dev/null), so
    // that the other side sees the end of the line.
    const UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (null) {
      ::dup2(null.Get(), outFd_);
      ::dup2(null.Get(), inFd_);
    }
  }
  MarkLost();
}

// --- TtyLine ---

struct TtyLine::Saved {
  termios Modes{};
  bool Valid = false;
  bool Opened = false;
};

TtyLine::TtyLine(int inFd, int outFd, std::chrono::milliseconds stallLimit)
    : FdLine(inFd, outFd, stallLimit), saved_(std::make_unique<Saved>()) {
  int bits = 0;
  modemLines_ = ::ioctl(inFd_, TIOCMGET, &bits) == 0;
  if (modemLines_) {
    dtrOn_ = (bits & TIOCM_DTR) != 0;
    rtsOn_ = (bits & TIOCM_RTS) != 0;
  }
  termios modes{};
  if (::tcgetattr(inFd_, &modes) == 0) {
    ignoreCarrier_ = (modes.c_cflag & CLOCAL) != 0;
    flowControl_ = (modes.c_cflag & CRTSCTS) != 0;
  }
}

TtyLine::~TtyLine() {
  if (saved_->Opened && saved_->Valid) SetAttributes(inFd_, saved_->Modes);
}

void TtyLine::Open() {
  if (saved_->Opened) return;
  saved_->Opened = true;
  saved_->Valid = ::tcgetattr(inFd_, &saved_->Modes) == 0;
  if (!saved_->Valid) return;
  ignoreCarrier_ = (saved_->Modes.c_cflag & CLOCAL) != 0;
  flowControl_ = (saved_->Modes.c_cflag & CRTSCTS) != 0;
  // The door drives the line itself: every byte as it comes, nothing translated or echoed, and
  // a read that never waits.
  termios raw = saved_->Modes;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF | IXANY | INPCK);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CREAD;
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  raw_ = SetAttributes(inFd_, raw) == 0;
}

KEEPWELL_KEY_PATH LineRead TtyLine::Read(uint8_t* buffer, size_t capacity) {
  const ssize_t n = ::read(inFd_, buffer, capacity);
  if (n > 0) return LineRead{static_cast<size_t>(n), false};
  // With no byte waiting a raw read gives 0; a pty whose other side closed gives EIO.
  if (n == 0 || errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return LineRead{};
  MarkLost();
  return LineRead{0, true};
}

ModemLines TtyLine::Modem() {
  if (Lost()) return ModemLines{false, true, true, false};
  int bits = 0;
  if (!modemLines_ || ::ioctl(inFd_, TIOCMGET, &bits) != 0) return ModemLines{};
  return ModemLines{ignoreCarrier_ || (bits & TIOCM_CAR) != 0,
                    !flowControl_ || (bits & TIOCM_CTS) != 0, (bits & TIOCM_DSR) != 0,
                    (bits & TIOCM_RNG) != 0};
}

void TtyLine::SetModemControl(bool dtr, bool rts) {
  Flush();
  if (modemLines_) {
    int raise = 0, drop = 0;
    if (dtr != dtrOn_) (dtr ? raise : drop) |= TIOCM_DTR;
    if (rts != rtsOn_) (rts ? raise : drop) |= TIOCM_RTS;
    if (raise != 0) ::ioctl(inFd_, TIOCMBIS, &raise);
    if (drop != 0) ::ioctl(inFd_, TIOCMBIC, &drop);
  }
  dtrOn_ = dtr;
  rtsOn_ = rts;
}

void TtyLine::Configure(const LineSettings& settings) {
  if (!saved_->Opened) return;
  termios modes{};
  if (::tcgetattr(inFd_, &modes) != 0) return;
  if (settings.BitsPerSecond > 0) cfsetspeed(&modes, NearestSpeed(settings.BitsPerSecond));
  static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
  modes.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
  modes.c_cflag |= kSizes[(settings.DataBits - 5) & 3];
  switch (settings.Parity) {
    case LineParity::None:
      break;
    case LineParity::Odd:
      modes.c_cflag |= PARENB | PARODD;
      break;
    case LineParity::Even:
      modes.c_cflag |= PARENB;
      break;
    case LineParity::Mark:
      modes.c_cflag |= PARENB | PARODD | CMSPAR;
      break;
    case LineParity::Space:
      modes.c_cflag |= PARENB | CMSPAR;
      break;
  }
  if (settings.StopBits == 2) modes.c_cflag |= CSTOPB;
  SetAttributes(inFd_, modes);
}

// --- MemoryLine ---

void MemoryLine::SetModemControl(bool dtr, bool rts) {
  if (dtr_ && !dtr) carrier_ = false;
  dtr_ = dtr;
  rts_ = rts;
}

LineRead MemoryLine::Read(uint8_t* buffer, size_t capacity) {
  const size_t count = std::min(capacity, queued_.size() - queuedStart_);
  std::copy_n(queued_.data() + queuedStart_, count, buffer);
  queuedStart_ += count;
  if (queuedStart_ == queued_.size()) {
    queued_.clear();
    queuedStart_ = 0;
  }
  return LineRead{count, false};
}

std::unique_ptr<LineBackend> MakeLine(int inFd, int outFd) {
  if (::isatty(inFd)) return std::make_unique<TtyLine>(inFd, outFd);
  return std::make_unique<FdLine>(inFd, outFd);
}

}  // namespace pc
