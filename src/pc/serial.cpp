#include "pc/serial.h"

#include <poll.h>

#include "pc/keypath.h"
#include "pc/pc.h"

namespace pc {
namespace {

constexpr int kFirstUartLine = 2;
constexpr int kLastUartLine = 7;
constexpr size_t kReadChunk = 4096;
// A look reads at most this many chunks: more than the door's ring holds, so that none of what
// the ring can take stays behind, and a flood cannot hold the door in its look.
constexpr int kMostChunksAtALook = 4;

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
    : pc_(pc), line_(std::move(line)), lineFd_(line_->InputFd()), pic_(pc.vectors) {
  for (size_t i = 0; i < uarts_.size(); ++i) {
    uarts_[i] = std::make_unique<Uart>(kUartBases[i], static_cast<UartWiring&>(*this));
    uarts_[i]->KeepModemInputs(line_->ModemChanges());
    pc.io.Map(kUartBases[i], Uart::kRegisterCount, uarts_[i].get());
  }
  pc.io.Map(Pic::kCommandPort, 2, &pic_);
  pic_.OnUnmask([this] { Service(); });
  line_->Connect(*this);
}

SerialPorts::~SerialPorts() {
  // The door's last words reach the caller before the line is let go.
  line_->Flush();
}

KEEPWELL_KEY_PATH void SerialPorts::Transmit(Uart&, uint8_t byte) {
  line_->Transmit(byte);
}

uint8_t SerialPorts::ModemInputs(Uart&) {
  // Asked at every modem status read of a tty, and of a socket or pipe after each change of
  // its count (the UARTs keep the inputs meanwhile): each line's bit without a branch.
  const ModemLines modem = line_->Modem();
  return static_cast<uint8_t>(
      (modem.ClearToSend ? Uart::kMsrCts : 0) | (modem.DataSetReady ? Uart::kMsrDsr : 0) |
      (modem.RingIndicator ? Uart::kMsrRi : 0) | (modem.CarrierDetect ? Uart::kMsrDcd : 0));
}

void SerialPorts::OutputsChanged(Uart& uart, uint8_t oldMcr, uint8_t newMcr) {
  // In loop-back the outputs stay off the line.
  if (newMcr & Uart::kMcrLoop) return;
  const bool connects = (oldMcr & Uart::kMcrOut2) == 0 && (newMcr & Uart::kMcrOut2) != 0;
  if (connects && connected_ != &uart) {
    TakeCountBack();
    const bool first = connected_ == nullptr;
    connected_ = &uart;
    if (first) {
      if (lineFd_ >= 0) pc_.platform.LineOpened(lineFd_);
      line_->Open();
    }
  }
  if (connected_ == &uart) {
    line_->SetModemControl((newMcr & Uart::kMcrDtr) != 0, (newMcr & Uart::kMcrRts) != 0);
  }
}

void SerialPorts::LineControlChanged(Uart& uart) {
  if (connected_ != &uart) return;
  line_->Configure(SettingsOf(uart.ReadLcr(), uart.Divisor()));
}

void SerialPorts::ReceiverChanged(Uart& uart) {
  if (connected_ == &uart) Service();
}

KEEPWELL_KEY_PATH void SerialPorts::StatusRead(Uart& uart) {
  // The handler's own reads, and the ports the line does not serve, change nothing.
  if (servicing_ || connected_ != &uart) return;
  TakeCountBack();
  if (lineFd_ < 0 || --readsToLook_ <= 0) {
    LookAtLine();
  } else if (Holding()) {
    Service();
  }
  GiveCountOut();
}

void SerialPorts::TakeCountBack() {
  if (counting_ == nullptr) return;
  readsToLook_ = counting_->StatusReadsToPass() + 1;
  counting_->PassStatusReads(0);
  counting_ = nullptr;
}

KEEPWELL_KEY_PATH void SerialPorts::GiveCountOut() {
  if (counting_ != nullptr || connected_ == nullptr || servicing_ || lineFd_ < 0 || Holding() ||
      readsToLook_ <= 1) {
    return;
  }
  connected_->PassStatusReads(readsToLook_ - 1);
  readsToLook_ = 1;
  counting_ = connected_;
}

pollfd SerialPorts::InputWatch() const {
  // While bytes wait for room in the FIFO nothing more is read: what comes after them, a
  // hang-up too, waits on the line.
  const bool watch = connected_ != nullptr && inputOpen_ && !Holding();
  return pollfd{watch ? lineFd_ : -1, POLLIN | POLLRDHUP, 0};
}

KEEPWELL_KEY_PATH void SerialPorts::InputSeen(short events) {
  if (connected_ == nullptr) return;
  if (lineFd_ < 0) {
    LookAtLine();
    return;
  }
  TakeCountBack();
  readsToLook_ = kReadsBetweenLooks;
  if (events != 0 && inputOpen_) ReceiveFromLine(events);
  Service();
  GiveCountOut();
}

void SerialPorts::LookAtLine() {
  readsToLook_ = kReadsBetweenLooks;
  if (inputOpen_ && !Holding()) {
    const int fd = lineFd_;
    short events = POLLIN;
    if (fd >= 0 && !line_->ReadNeverWaits()) events = PollInput();
    if (events != 0) ReceiveFromLine(events);
  }
  Service();
}

short SerialPorts::PollInput() const {
  pollfd in{lineFd_, POLLIN | POLLRDHUP, 0};
  return ::poll(&in, 1, 0) > 0 ? in.revents : 0;
}

KEEPWELL_KEY_PATH void SerialPorts::ReceiveFromLine(short events) {
  constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL | POLLRDHUP;
  for (int chunk = 0; chunk < kMostChunksAtALook && !Holding(); ++chunk) {
    uint8_t buffer[kReadChunk];
    LineRead read = line_->Read(buffer, sizeof buffer);
    waiting_.insert(waiting_.end(), buffer, buffer + read.Count);
    // A hang-up counts once everything before it has been read.
    if (!read.Ended && read.Count == 0 && (events & kHangUpEvents) != 0) {
      line_->InputHungUp();
      read.Ended = true;
    }
    if (read.Ended) inputOpen_ = false;
    Service();
    // More may be there behind a full chunk, and the end behind the last bytes (a pipe's read
    // would wait when neither is).
    if (read.Ended || (read.Count < sizeof buffer && (events & kHangUpEvents) == 0)) break;
    if (!line_->ReadNeverWaits()) {
      events = PollInput();
      if (events == 0) break;
    }
  }
}

KEEPWELL_KEY_PATH void SerialPorts::Service() {
  if (servicing_) {
    again_ = true;  // the running Service looks again before it returns
    return;
  }
  // The handler's own reads are not counted: the UART's count is taken back first.
  TakeCountBack();
  {
    servicing_ = true;
    struct Done {
      bool& servicing;
      ~Done() { servicing = false; }
    } done{servicing_};
    for (;;) {
      again_ = false;
      Uart* uart = connected_;
      if (uart == nullptr) break;
      size_t taken = 0;
      if (Holding()) {
        taken = uart->Receive(waiting_.data() + waitingStart_, waiting_.size() - waitingStart_);
        waitingStart_ += taken;
        if (waitingStart_ == waiting_.size()) {
          waiting_.clear();
          waitingStart_ = 0;
        }
      }
      if (uart->InterruptLine()) RaiseInterrupt();
      // Go on while bytes still went in (the handler may have made room for more) or while the
      // handler changed something.
      if (taken == 0 && !again_) break;
    }
  }
  GiveCountOut();
}

void SerialPorts::RaiseInterrupt() {
  // Only the lines open now are tried (the controller looks again as it delivers).
  const unsigned open = ~static_cast<unsigned>(pic_.ReadImr());
  for (int line = kFirstUartLine; line <= kLastUartLine; ++line) {
    if ((open >> line) & 1U) pic_.Raise(line);
  }
}

void InstallSerialPorts(Pc& pc, int inFd, int outFd) {
  InstallSerialPorts(pc, MakeLine(inFd, outFd));
}

SerialPorts& InstallSerialPorts(Pc& pc, std::unique_ptr<LineBackend> line) {
  pc.serial = std::make_unique<SerialPorts>(pc, std::move(line));
  return *pc.serial;
}

}  // namespace pc
