#include "pc/serial.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>

#include "pc/pc.h"

namespace pc {
namespace {

// The SerialPorts whose line this thread is servicing right now.
thread_local const SerialPorts* tServicing = nullptr;

constexpr int kFirstUartLine = 2;
constexpr int kLastUartLine = 7;
constexpr size_t kReadChunk = 4096;

LineSettings SettingsOf(uint8_t lcr, uint16_t divisor) {
  LineSettings settings;
  settings.BitsPerSecond = divisor == 0 ? 0 : Uart::kDivisorBase / divisor;
  settings.DataBits = 5 + (lcr & Uart::kLcrWordLength);
  settings.StopBits = (lcr & Uart::kLcrStopBits) ? 2 : 1;
  if (lcr & Uart::kLcrParityEnable) {
    const bool even = (lcr & Uart::kLcrEvenParity) != 0;
    if (lcr & Uart::kLcrStickParity) {
      settings.Parity = even ? LineParity::Space : LineParity::Mark;
    } else {
      settings.Parity = even ? LineParity::Even : LineParity::Odd;
    }
  }
  return settings;
}

}  // namespace

SerialPorts::SerialPorts(Pc& pc, std::unique_ptr<LineBackend> line)
    : pc_(pc), line_(std::move(line)), pic_(pc.vectors), threaded_(line_->InputFd() >= 0) {
  for (size_t i = 0; i < uarts_.size(); ++i) {
    uarts_[i] = std::make_unique<Uart>(kUartBases[i], static_cast<UartWiring&>(*this));
    pc.io.Map(kUartBases[i], Uart::kRegisterCount, uarts_[i].get());
  }
  pc.io.Map(Pic::kCommandPort, 2, &pic_);
  pic_.OnUnmask([this] { Kick(); });
  line_->Connect(*this);
  if (threaded_) wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SerialPorts::~SerialPorts() {
  // The door's last words reach the caller before the line is let go.
  line_->Flush();
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) {
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
    }
    thread_.join();
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void SerialPorts::TakeHangUpSignals() {
  hangUpSignals_ = true;
  if (Connected() != nullptr) InstallHangUpSignals();
}

void SerialPorts::Transmit(Uart&, uint8_t byte) {
  line_->Transmit(byte);
}

uint8_t SerialPorts::ModemInputs(Uart&) {
  const ModemLines modem = line_->Modem();
  uint8_t inputs = 0;
  if (modem.ClearToSend) inputs |= Uart::kMsrCts;
  if (modem.DataSetReady) inputs |= Uart::kMsrDsr;
  if (modem.RingIndicator) inputs |= Uart::kMsrRi;
  if (modem.CarrierDetect) inputs |= Uart::kMsrDcd;
  return inputs;
}

void SerialPorts::OutputsChanged(Uart& uart, uint8_t oldMcr, uint8_t newMcr) {
  // In loop-back the outputs stay off the line.
  if (newMcr & Uart::kMcrLoop) return;
  const bool connects = (oldMcr & Uart::kMcrOut2) == 0 && (newMcr & Uart::kMcrOut2) != 0;
  if (connects && Connected() != &uart) {
    const bool first = Connected() == nullptr;
    connected_.store(&uart, std::memory_order_release);
    if (first) {
      if (hangUpSignals_) InstallHangUpSignals();
      if (threaded_) pc_.platform.LineOpened(line_->InputFd());
      line_->Open();
      if (threaded_) thread_ = std::thread([this] { ReceiveLoop(); });
    }
  }
  if (Connected() == &uart) {
    line_->SetModemControl((newMcr & Uart::kMcrDtr) != 0, (newMcr & Uart::kMcrRts) != 0);
  }
}

void SerialPorts::LineControlChanged(Uart& uart) {
  if (Connected() != &uart) return;
  line_->Configure(SettingsOf(uart.ReadLcr(), uart.Divisor()));
}

void SerialPorts::ReceiverChanged(Uart& uart) {
  if (Connected() == &uart) Kick();
}

void SerialPorts::LineReceived(const uint8_t* bytes, size_t count) {
  waiting_.insert(waiting_.end(), bytes, bytes + count);
  Service();
}

void SerialPorts::Kick() {
  if (tServicing == this) {
    again_ = true;  // the servicing loop looks again before it returns
  } else if (threaded_) {
    const uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
    }
  } else {
    Service();
  }
}

size_t SerialPorts::Service() {
  if (tServicing == this) {
    again_ = true;
    return 0;
  }
  tServicing = this;
  size_t moved = 0;
  for (;;) {
    again_ = false;
    Uart* uart = Connected();
    if (uart == nullptr) break;
    size_t taken = 0;
    if (waitingStart_ < waiting_.size()) {
      taken = uart->Receive(waiting_.data() + waitingStart_, waiting_.size() - waitingStart_);
      waitingStart_ += taken;
      if (waitingStart_ == waiting_.size()) {
        waiting_.clear();
        waitingStart_ = 0;
      }
    }
    moved += taken;
    if (uart->InterruptLine()) RaiseInterrupt();
    // Go on while bytes still went in (the handler may have made room for more) or while the
    // handler changed something.
    if (taken == 0 && !again_) break;
  }
  tServicing = nullptr;
  return moved;
}

void SerialPorts::RaiseInterrupt() {
  for (int line = kFirstUartLine; line <= kLastUartLine; ++line) pic_.Raise(line);
}

void SerialPorts::ReceiveLoop() {
  // Signals go to the main line, except the hang-up signals, which may wake this thread.
  sigset_t blocked;
  sigfillset(&blocked);
  for (int sig : {SIGHUP, SIGTERM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    sigdelset(&blocked, sig);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  std::vector<uint8_t> buffer(kReadChunk);
  const int inputFd = line_->InputFd();
  const int signalFd = HangUpSignalFd();
  bool inputOpen = true;
  bool signalSeen = HangUpSignalled();
  constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;
  while (!stop_.load(std::memory_order_acquire)) {
    // While bytes wait for room in the FIFO nothing more is read, but a hang-up still counts.
    bool holding = false;
    {
      std::lock_guard servicing(servicing_);
      holding = waitingStart_ < waiting_.size();
    }
    pollfd fds[3] = {
        {inputOpen ? inputFd : -1, static_cast<short>((holding ? 0 : POLLIN) | POLLRDHUP), 0},
        {wakeFd_, POLLIN, 0},
        {signalSeen ? -1 : signalFd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      if (::read(wakeFd_, &count, sizeof count) < 0) {
      }
    }
    if (stop_.load(std::memory_order_acquire)) break;
    bool noticed = false;
    if (fds[2].revents & POLLIN) {
      signalSeen = true;
      noticed = true;
    }
    std::lock_guard servicing(servicing_);
    holding = waitingStart_ < waiting_.size();
    short events = fds[0].revents;
    // The idle main line may have taken the bytes meanwhile: nothing to read then.
    if (events == POLLIN && !holding) {
      pollfd still{inputFd, POLLIN, 0};
      if (::poll(&still, 1, 0) == 0) events = 0;
    }
    if (events != 0) {
      LineRead read;
      if (!holding) {
        read = line_->Read(buffer.data(), buffer.size());
        waiting_.insert(waiting_.end(), buffer.begin(),
                        buffer.begin() + static_cast<ptrdiff_t>(read.Count));
      }
      if (!read.Ended && read.Count == 0 && (events & kHangUpEvents) != 0) {
        line_->InputHungUp();
        read.Ended = true;
      }
      if (read.Ended) {
        inputOpen = false;
        noticed = true;
      }
    }
    if (Service() > 0 || noticed) pc_.platform.Wake();
  }
}

int SerialPorts::IdleFd() const {
  return threaded_ && Connected() != nullptr ? line_->InputFd() : -1;
}

bool SerialPorts::ServiceWhileIdle() {
  // The receive thread, woken by the same bytes, may be at them already; its wake-up follows.
  std::unique_lock servicing(servicing_, std::try_to_lock);
  if (!servicing) return false;
  if (waitingStart_ >= waiting_.size()) {
    pollfd in{line_->InputFd(), POLLIN, 0};
    if (::poll(&in, 1, 0) != 1 || (in.revents & POLLIN) == 0) return false;
    uint8_t buffer[kReadChunk];
    const LineRead read = line_->Read(buffer, sizeof buffer);
    waiting_.insert(waiting_.end(), buffer, buffer + read.Count);
    // The end of the line: the door's next carrier test finds it lost.
    if (read.Ended) return true;
  }
  return Service() > 0;
}

void InstallSerialPorts(Pc& pc, int inFd, int outFd) {
  InstallSerialPorts(pc, MakeLine(inFd, outFd)).TakeHangUpSignals();
}

SerialPorts& InstallSerialPorts(Pc& pc, std::unique_ptr<LineBackend> line) {
  pc.serial = std::make_unique<SerialPorts>(pc, std::move(line));
  return *pc.serial;
}

}  // namespace pc
