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
// Reads of the line at one look of the door before the receive thread runs.
constexpr int kMostReadsAtALook = 4;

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
}

SerialPorts::~SerialPorts() {
  // The door's last words reach the caller before the line is let go.
  line_->Flush();
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) {
    WakeReceiveThread();
    thread_.join();
  }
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
      if (threaded_) pc_.platform.LineOpened(line_->InputFd());
      line_->Open();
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
  } else if (threaded_ && threadStarted_.load(std::memory_order_acquire)) {
    WakeReceiveThread();
  } else if (threaded_) {
    // No thread receives yet: the main thread services the line itself, as the thread would.
    std::lock_guard servicing(servicing_);
    Service();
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
  // Only the lines open now are tried (the controller looks again as it delivers).
  const unsigned open = ~static_cast<unsigned>(pic_.ReadImr());
  for (int line = kFirstUartLine; line <= kLastUartLine; ++line) {
    if ((open >> line) & 1U) pic_.Raise(line);
  }
}

bool SerialPorts::ReceiveFromLine(short events) {
  constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;
  LineRead read;
  if (!Holding()) {
    uint8_t buffer[kReadChunk];
    read = line_->Read(buffer, sizeof buffer);
    waiting_.insert(waiting_.end(), buffer, buffer + read.Count);
  }
  if (!read.Ended && read.Count == 0 && (events & kHangUpEvents) != 0) {
    line_->InputHungUp();
    read.Ended = true;
  }
  if (read.Ended) inputOpen_ = false;
  return read.Ended;
}

void SerialPorts::WakeReceiveThread() {
  const uint64_t one = 1;
  if (::write(wakeFd_.Get(), &one, sizeof one) < 0) {
    // The counter is full: a wake is pending anyway.
  }
}

void SerialPorts::ReceiveLoop() {
  // Signals are for the main thread (the hang-up signals end its idle wait); only a fault of
  // this thread's own stays with it.
  sigset_t blocked;
  sigfillset(&blocked);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&blocked, sig);
  ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr);

  const int inputFd = line_->InputFd();
  while (!stop_.load(std::memory_order_acquire)) {
    // While bytes wait for room in the FIFO nothing more is read, but a hang-up still counts;
    // while the main thread has the input, the descriptor is its own.
    bool holding = false;
    bool watch = false;
    {
      std::lock_guard servicing(servicing_);
      holding = Holding();
      watch = inputOpen_ && !mainReceives_.load(std::memory_order_acquire);
    }
    pollfd fds[2] = {
        {watch ? inputFd : -1, static_cast<short>((holding ? 0 : POLLIN) | POLLRDHUP), 0},
        {wakeFd_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      if (::read(wakeFd_.Get(), &count, sizeof count) < 0) {
      }
    }
    if (stop_.load(std::memory_order_acquire)) break;
    std::lock_guard servicing(servicing_);
    short events = fds[0].revents;
    // The main thread may have taken the input over meanwhile, and the bytes with it.
    if (mainReceives_.load(std::memory_order_acquire) || !inputOpen_) events = 0;
    if (events == POLLIN && !Holding() && !line_->ReadNeverWaits()) {
      pollfd still{inputFd, POLLIN, 0};
      if (::poll(&still, 1, 0) == 0) events = 0;
    }
    const bool ended = events != 0 && ReceiveFromLine(events);
    if (Service() > 0 || ended) pc_.platform.Wake();
  }
}

void SerialPorts::StartReceiveThread() {
  if (threadStarted_.load(std::memory_order_acquire)) return;
  wakeFd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  thread_ = std::thread([this] { ReceiveLoop(); });
  threadStarted_.store(true, std::memory_order_release);
}

void SerialPorts::ReceiveArrived() {
  if (!threaded_ || threadStarted_.load(std::memory_order_acquire) || Connected() == nullptr ||
      mainReceives_.load(std::memory_order_acquire)) {
    return;
  }
  std::lock_guard servicing(servicing_);
  // As the thread would have: what the line polls ready with, while the FIFO takes it (a few
  // reads at most: a ring's worth), and a hang-up.
  for (int reads = 0; reads < kMostReadsAtALook && inputOpen_; ++reads) {
    pollfd in{line_->InputFd(), static_cast<short>((Holding() ? 0 : POLLIN) | POLLRDHUP), 0};
    if (::poll(&in, 1, 0) <= 0 || in.revents == 0) break;
    const size_t before = waiting_.size();
    const bool ended = ReceiveFromLine(in.revents);
    const bool got = waiting_.size() > before;
    Service();
    if (ended || !got) break;
  }
}

int SerialPorts::TakeLineForIdle() {
  if (!threaded_ || Connected() == nullptr) return -1;
  bool receivable = false;
  {
    std::lock_guard servicing(servicing_);
    receivable = inputOpen_ && !Holding();
  }
  // Bytes that wait for room in the FIFO, or an ended input, stay with the receive thread.
  if (!receivable) {
    GiveLineBack();
    return -1;
  }
  if (!mainReceives_.exchange(true, std::memory_order_acq_rel) &&
      threadStarted_.load(std::memory_order_acquire)) {
    WakeReceiveThread();
  }
  return line_->InputFd();
}

void SerialPorts::ServiceWhileIdle(short events) {
  std::lock_guard servicing(servicing_);
  if (!mainReceives_.load(std::memory_order_acquire) || !inputOpen_) return;
  // The receive thread may have read what polled ready just before the input was handed over;
  // a read that would wait for more is not made.
  if (events == POLLIN && !line_->ReadNeverWaits()) {
    pollfd still{line_->InputFd(), POLLIN, 0};
    if (::poll(&still, 1, 0) == 0) return;
  }
  ReceiveFromLine(events);
  Service();
}

void SerialPorts::GiveLineBack() {
  if (!threaded_ || Connected() == nullptr) return;
  // The first wait that is not idle starts the receive thread: it receives from now on
  // whenever the main thread does not.
  if (!threadStarted_.load(std::memory_order_acquire)) {
    mainReceives_.store(false, std::memory_order_release);
    StartReceiveThread();
    return;
  }
  if (mainReceives_.exchange(false, std::memory_order_acq_rel)) WakeReceiveThread();
}

void InstallSerialPorts(Pc& pc, int inFd, int outFd) {
  InstallSerialPorts(pc, MakeLine(inFd, outFd));
}

SerialPorts& InstallSerialPorts(Pc& pc, std::unique_ptr<LineBackend> line) {
  pc.serial = std::make_unique<SerialPorts>(pc, std::move(line));
  return *pc.serial;
}

}  // namespace pc
