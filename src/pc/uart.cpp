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
    const size_t count = Get(count_);
    if (count > 0) {
      hadNoRoom = count == FifoCapacity();
      rbr_ = fifo_[head_];
      head_ = (head_ + 1) % kFifoBytes;
      count_.store(count - 1, std::memory_order_release);
    }
    value = rbr_;
  }
  if (hadNoRoom) wiring_.ReceiverChanged(*this);
  return value;
}

void Uart::WriteThr(uint8_t value) {
  if ((Get(mcr_) & kMcrLoop) == 0) {
    wiring_.Transmit(*this, value);
    return;
  }
  {
    // Loop-back: the transmitter feeds the receiver, and nothing reaches the line.
    std::lock_guard lock(mutex_);
    const size_t count = Get(count_);
    if (count < FifoCapacity()) {
      fifo_[(head_ + count) % kFifoBytes] = value;
      count_.store(count + 1, std::memory_order_release);
    } else {
      overrun_.store(true, std::memory_order_release);
    }
  }
  wiring_.ReceiverChanged(*this);
}

uint8_t Uart::ReadIer() {
  return Get(ier_);
}

void Uart::WriteIer(uint8_t value) {
  ier_.store(value & (kIerErbfi | kIerEtbei | kIerElsi | kIerEdssi), std::memory_order_release);
  wiring_.ReceiverChanged(*this);
}

uint8_t Uart::ReadIir() {
  const uint8_t fifos = (Get(fcr_) & kFcrFifoEnable) ? kIirFifosEnabled : 0;
  return static_cast<uint8_t>(
      fifos | (ReceivedDataInterrupt() ? kIirReceivedData : kIirNoInterruptPending));
}

void Uart::WriteFcr(uint8_t value) {
  {
    std::lock_guard lock(mutex_);
    // Turning the FIFOs on or off empties them, as the reset bits do.
    if (((value ^ Get(fcr_)) & kFcrFifoEnable) != 0 || (value & kFcrRcvrFifoReset) != 0) {
      ClearReceiver();
    }
    fcr_.store(value & (kFcrFifoEnable | kFcrTriggerLevel), std::memory_order_release);
  }
  wiring_.ReceiverChanged(*this);
}

uint8_t Uart::ReadLcr() {
  return Get(lcr_);
}

void Uart::WriteLcr(uint8_t value) {
  lcr_.store(value, std::memory_order_release);
  if ((value & kLcrDlab) == 0) wiring_.LineControlChanged(*this);
}

uint8_t Uart::ReadMcr() {
  return Get(mcr_);
}

void Uart::WriteMcr(uint8_t value) {
  value = value & (kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2 | kMcrLoop);
  uint8_t old = 0;
  {
    // With the FIFO's lock, so that a byte being received sees loop-back on or off, not both.
    std::lock_guard lock(mutex_);
    old = mcr_.exchange(value, std::memory_order_acq_rel);
  }
  if (old != value) wiring_.OutputsChanged(*this, old, value);
  wiring_.ReceiverChanged(*this);
}

uint8_t Uart::ReadLsr() {
  uint8_t lsr = kLsrThre | kLsrTemt;
  if (Get(count_) > 0) lsr |= kLsrDr;
  if (overrun_.load(std::memory_order_acquire) &&
      overrun_.exchange(false, std::memory_order_acq_rel)) {
    lsr |= kLsrOe;
  }
  return lsr;
}

uint8_t Uart::LoopedInputs(uint8_t mcr) {
  uint8_t inputs = 0;
  if (mcr & kMcrRts) inputs |= kMsrCts;
  if (mcr & kMcrDtr) inputs |= kMsrDsr;
  if (mcr & kMcrOut1) inputs |= kMsrRi;
  if (mcr & kMcrOut2) inputs |= kMsrDcd;
  return inputs;
}

uint8_t Uart::ReadMsr() {
  const uint8_t mcr = Get(mcr_);
  const bool loop = (mcr & kMcrLoop) != 0;
  const uint8_t inputs =
      static_cast<uint8_t>((loop ? LoopedInputs(mcr) : wiring_.ModemInputs(*this)) &
                           (kMsrCts | kMsrDsr | kMsrRi | kMsrDcd));
  // The delta bits tell what changed since the last read; RI counts its trailing edge only.
  // Only the main thread reads the modem status: no other writes it in between.
  const uint8_t last = msr_.load(std::memory_order_relaxed);
  msr_.store(inputs, std::memory_order_relaxed);
  uint8_t deltas = static_cast<uint8_t>(((inputs ^ last) & (kMsrCts | kMsrDsr | kMsrDcd)) >> 4);
  if ((last & kMsrRi) != 0 && (inputs & kMsrRi) == 0) deltas |= kMsrTeri;
  return static_cast<uint8_t>(inputs | deltas);
}

uint8_t Uart::ReadScr() {
  return Get(scr_);
}

void Uart::WriteScr(uint8_t value) {
  scr_.store(value, std::memory_order_release);
}

uint8_t Uart::ReadDll() {
  return Get(dll_);
}

void Uart::WriteDll(uint8_t value) {
  dll_.store(value, std::memory_order_release);
}

uint8_t Uart::ReadDlm() {
  return Get(dlm_);
}

void Uart::WriteDlm(uint8_t value) {
  dlm_.store(value, std::memory_order_release);
}

uint16_t Uart::Divisor() {
  return static_cast<uint16_t>(Get(dlm_) << 8 | Get(dll_));
}

size_t Uart::Receive(const uint8_t* bytes, size_t count) {
  std::lock_guard lock(mutex_);
  if (Get(mcr_) & kMcrLoop) return 0;  // in loop-back the receiver hears only the transmitter
  const size_t held = Get(count_);
  const size_t taken = std::min(count, FifoCapacity() - std::min(held, FifoCapacity()));
  for (size_t i = 0; i < taken; ++i) fifo_[(head_ + held + i) % kFifoBytes] = bytes[i];
  count_.store(held + taken, std::memory_order_release);
  return taken;
}

bool Uart::InterruptLine() {
  return (Get(mcr_) & kMcrOut2) != 0 && ReceivedDataInterrupt();
}

}  // namespace pc
