#include "pc/uart.h"

#include <algorithm>

namespace pc {

uint8_t Uart::In(uint16_t port) {
  switch (static_cast<uint16_t>(port - base_)) {
    case kRbrThrDll:
      return (ReadLcr() & kLcrDlab) ? ReadDll() : ReadRbr();
    case kIerDlm:
      return (ReadLcr() & kLcrDlab) ? ReadDlm() : ReadIer();
    case kIirFcr:
      return ReadIir();
    case kLcr:
      return ReadLcr();
    case kMcr:
      return ReadMcr();
    case kLsr:
      return ReadLsr();
    case kMsr:
      return ReadMsr();
    case kScr:
      return ReadScr();
    default:
      return 0xFF;
  }
}

void Uart::Out(uint16_t port, uint8_t value) {
  switch (static_cast<uint16_t>(port - base_)) {
    case kRbrThrDll:
      (ReadLcr() & kLcrDlab) ? WriteDll(value) : WriteThr(value);
      break;
    case kIerDlm:
      (ReadLcr() & kLcrDlab) ? WriteDlm(value) : WriteIer(value);
      break;
    case kIirFcr:
      WriteFcr(value);
      break;
    case kLcr:
      WriteLcr(value);
      break;
    case kMcr:
      WriteMcr(value);
      break;
    case kScr:
      WriteScr(value);
      break;
    default:
      break;  // LSR and MSR are read-only here
  }
}

uint8_t Uart::ReadRbr() {
  bool hadNoRoom = false;
  uint8_t value = 0;
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      hadNoRoom = count_ == FifoCapacity();
      rbr_ = fifo_[head_];
      head_ = (head_ + 1) % kFifoBytes;
      --count_;
    }
    value = rbr_;
  }
  if (hadNoRoom) wiring_.ReceiverChanged(*this);
  return value;
}

void Uart::WriteThr(uint8_t value) {
  bool loop = false;
  {
    std::lock_guard lock(mutex_);
    loop = (mcr_ & kMcrLoop) != 0;
    if (loop) {
      // Loop-back: the transmitter feeds the receiver, and nothing reaches the line.
      if (count_ < FifoCapacity()) {
        fifo_[(head_ + count_) % kFifoBytes] = value;
        ++count_;
      } else {
        overrun_ = true;
      }
    }
  }
  if (loop) {
    wiring_.ReceiverChanged(*this);
  } else {
    wiring_.Transmit(*this, value);
  }
}

uint8_t Uart::ReadIer() {
  std::lock_guard lock(mutex_);
  return ier_;
}

void Uart::WriteIer(uint8_t value) {
  {
    std::lock_guard lock(mutex_);
    ier_ = value & (kIerErbfi | kIerEtbei | kIerElsi | kIerEdssi);
  }
  wiring_.ReceiverChanged(*this);
}

uint8_t Uart::ReadIir() {
  std::lock_guard lock(mutex_);
  const uint8_t fifos = (fcr_ & kFcrFifoEnable) ? kIirFifosEnabled : 0;
  return static_cast<uint8_t>(
      fifos | (ReceivedDataInterrupt() ? kIirReceivedData : kIirNoInterruptPending));
}

void Uart::WriteFcr(uint8_t value) {
  {
    std::lock_guard lock(mutex_);
    // Turning the FIFOs on or off empties them, as the reset bits do.
    if (((value ^ fcr_) & kFcrFifoEnable) != 0 || (value & kFcrRcvrFifoReset) != 0) ClearReceiver();
    fcr_ = value & (kFcrFifoEnable | kFcrTriggerLevel);
  }
  wiring_.ReceiverChanged(*this);
}

uint8_t Uart::ReadLcr() {
  std::lock_guard lock(mutex_);
  return lcr_;
}

void Uart::WriteLcr(uint8_t value) {
  {
    std::lock_guard lock(mutex_);
    lcr_ = value;
  }
  if ((value & kLcrDlab) == 0) wiring_.LineControlChanged(*this);
}

uint8_t Uart::ReadMcr() {
  std::lock_guard lock(mutex_);
  return mcr_;
}

void Uart::WriteMcr(uint8_t value) {
  uint8_t old = 0;
  {
    std::lock_guard lock(mutex_);
    old = mcr_;
    mcr_ = value & (kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2 | kMcrLoop);
    value = mcr_;
  }
  if (old != value) wiring_.OutputsChanged(*this, old, value);
  wiring_.ReceiverChanged(*this);
}

uint8_t Uart::ReadLsr() {
  std::lock_guard lock(mutex_);
  uint8_t lsr = kLsrThre | kLsrTemt;
  if (count_ > 0) lsr |= kLsrDr;
  if (overrun_) lsr |= kLsrOe;
  overrun_ = false;
  return lsr;
}

uint8_t Uart::LoopedInputs() const {
  uint8_t inputs = 0;
  if (mcr_ & kMcrRts) inputs |= kMsrCts;
  if (mcr_ & kMcrDtr) inputs |= kMsrDsr;
  if (mcr_ & kMcrOut1) inputs |= kMsrRi;
  if (mcr_ & kMcrOut2) inputs |= kMsrDcd;
  return inputs;
}

uint8_t Uart::ReadMsr() {
  // The line is asked outside the lock: a tty answers with a system call.
  const bool loop = (ReadMcr() & kMcrLoop) != 0;
  const uint8_t lineInputs = loop ? 0 : wiring_.ModemInputs(*this);
  std::lock_guard lock(mutex_);
  const uint8_t inputs = static_cast<uint8_t>((loop ? LoopedInputs() : lineInputs) &
                                              (kMsrCts | kMsrDsr | kMsrRi | kMsrDcd));
  // The delta bits tell what changed since the last read; RI counts its trailing edge only.
  uint8_t deltas = static_cast<uint8_t>(((inputs ^ msr_) & (kMsrCts | kMsrDsr | kMsrDcd)) >> 4);
  if ((msr_ & kMsrRi) != 0 && (inputs & kMsrRi) == 0) deltas |= kMsrTeri;
  msr_ = inputs;
  return static_cast<uint8_t>(inputs | deltas);
}

uint8_t Uart::ReadScr() {
  std::lock_guard lock(mutex_);
  return scr_;
}

void Uart::WriteScr(uint8_t value) {
  std::lock_guard lock(mutex_);
  scr_ = value;
}

uint8_t Uart::ReadDll() {
  std::lock_guard lock(mutex_);
  return dll_;
}

void Uart::WriteDll(uint8_t value) {
  std::lock_guard lock(mutex_);
  dll_ = value;
}

uint8_t Uart::ReadDlm() {
  std::lock_guard lock(mutex_);
  return dlm_;
}

void Uart::WriteDlm(uint8_t value) {
  std::lock_guard lock(mutex_);
  dlm_ = value;
}

uint16_t Uart::Divisor() {
  std::lock_guard lock(mutex_);
  return static_cast<uint16_t>(dlm_ << 8 | dll_);
}

size_t Uart::Receive(const uint8_t* bytes, size_t count) {
  std::lock_guard lock(mutex_);
  if (mcr_ & kMcrLoop) return 0;  // in loop-back the receiver hears only the transmitter
  const size_t taken = std::min(count, FifoCapacity() - std::min(count_, FifoCapacity()));
  for (size_t i = 0; i < taken; ++i) {
    fifo_[(head_ + count_) % kFifoBytes] = bytes[i];
    ++count_;
  }
  return taken;
}

bool Uart::InterruptLine() {
  std::lock_guard lock(mutex_);
  return (mcr_ & kMcrOut2) != 0 && ReceivedDataInterrupt();
}

}  // namespace pc
