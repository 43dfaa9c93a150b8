/*
 * Turns port accesses into operations on a receive ring and a few stored register bytes, and tells
 * the wiring what the outside must act on. Sent bytes go straight to the wiring; received ones
 * enter through Receive, wait in the ring and leave through ReadRbr. State is stored before
 * ReceiverChanged is called, because the wiring may call back into Receive and InterruptLine from
 * there.
 */
#include "pc/uart.h"

#include <algorithm>

#include "pc/keypath.h"

namespace pc {

KEEPWELL_KEY_PATH uint8_t Uart::In(uint16_t port) {
  // A port below the base wraps to a large offset and lands in the default case, FFh.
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

KEEPWELL_KEY_PATH void Uart::Out(uint16_t port, uint8_t value) {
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

KEEPWELL_KEY_PATH uint8_t Uart::ReadRbr() {
  StatusReadComing();
  // Tested after StatusReadComing, which may itself have filled the ring. With the FIFO off the
  // capacity is 1, so taking the byte always reports room.
  const bool hadNoRoom = count_ == FifoCapacity();
  if (count_ > 0) {
    rbr_ = fifo_[head_];
    head_ = (head_ + 1) % kFifoBytes;
    --count_;
    if (hadNoRoom) wiring_.ReceiverChanged(*this);
  }
  return rbr_;
}

KEEPWELL_KEY_PATH void Uart::WriteThr(uint8_t value) {
  if ((mcr_ & kMcrLoop) == 0) {
    wiring_.Transmit(*this, value);
    return;
  }
  // Loop-back: the transmitter feeds the receiver, and nothing reaches the line.
  if (count_ < FifoCapacity()) {
    // The slot wraps: head 14 with 3 bytes held gives slot 1.
    fifo_[(head_ + count_) % kFifoBytes] = value;
    ++count_;
  } else {
    // The new byte is dropped and those held stay; the flag lasts until ReadLsr reports it.
    overrun_ = true;
  }
  wiring_.ReceiverChanged(*this);
}

uint8_t Uart::ReadIer() {
  return ier_;
}

void Uart::WriteIer(uint8_t value) {
  ier_ = value & (kIerErbfi | kIerEtbei | kIerElsi | kIerEdssi);
  // Bytes already held make the interrupt due as soon as it is enabled.
  wiring_.ReceiverChanged(*this);
}

uint8_t Uart::ReadIir() {
  StatusReadComing();
  const uint8_t fifos = (fcr_ & kFcrFifoEnable) ? kIirFifosEnabled : 0;
  return static_cast<uint8_t>(
      fifos | (ReceivedDataInterrupt() ? kIirReceivedData : kIirNoInterruptPending));
}

void Uart::WriteFcr(uint8_t value) {
  // Turning the FIFOs on or off empties them, as the reset bits do.
  if (((value ^ fcr_) & kFcrFifoEnable) != 0 || (value & kFcrRcvrFifoReset) != 0) {
    ClearReceiver();
  }
  // The reset bits are not stored, so they act once per write.
  fcr_ = value & (kFcrFifoEnable | kFcrTriggerLevel);
  wiring_.ReceiverChanged(*this);
}

uint8_t Uart::ReadLcr() {
  return lcr_;
}

void Uart::WriteLcr(uint8_t value) {
  lcr_ = value;
  // Writing 83h, divisor 0Ch and 00h, then 03h reports once, with divisor 12 (9600 bits per
  // second), never a half-written one.
  if ((value & kLcrDlab) == 0) wiring_.LineControlChanged(*this);
}

uint8_t Uart::ReadMcr() {
  return mcr_;
}

void Uart::WriteMcr(uint8_t value) {
  value = value & (kMcrDtr | kMcrRts | kMcrOut1 | kMcrOut2 | kMcrLoop);
  const uint8_t old = mcr_;
  mcr_ = value;
  // OutputsChanged goes first: it may connect this UART, and SerialPorts ignores ReceiverChanged
  // from one not connected.
  if (old != value) wiring_.OutputsChanged(*this, old, value);
  wiring_.ReceiverChanged(*this);
}

KEEPWELL_KEY_PATH uint8_t Uart::ReadLsr() {
  StatusReadComing();
  uint8_t lsr = kLsrThre | kLsrTemt;
  if (count_ > 0) lsr |= kLsrDr;
  if (overrun_) {
    overrun_ = false;
    lsr |= kLsrOe;
  }
  return lsr;
}

// MCR 1Bh (loop, OUT2, RTS, DTR) gives B0h: DCD, DSR and CTS.
uint8_t Uart::LoopedInputs(uint8_t mcr) {
  uint8_t inputs = 0;
  if (mcr & kMcrRts) inputs |= kMsrCts;
  if (mcr & kMcrDtr) inputs |= kMsrDsr;
  if (mcr & kMcrOut1) inputs |= kMsrRi;
  if (mcr & kMcrOut2) inputs |= kMsrDcd;
  return inputs;
}

uint8_t Uart::AskModemInputs() {
  if (modemChanges_ == nullptr) return wiring_.ModemInputs(*this);
  // The count is taken before the wiring is asked: a change meanwhile is seen at the next read.
  const std::sig_atomic_t changes = *modemChanges_;
  keptInputs_ = wiring_.ModemInputs(*this);
  keptChanges_ = changes;
  keptValid_ = true;
  return keptInputs_;
}

KEEPWELL_KEY_PATH uint8_t Uart::ReadMsr() {
  StatusReadComing();
  const bool loop = (mcr_ & kMcrLoop) != 0;
  const uint8_t inputs = static_cast<uint8_t>((loop ? LoopedInputs(mcr_) : ModemInputsNow()) &
                                              (kMsrCts | kMsrDsr | kMsrRi | kMsrDcd));
  // The delta bits tell what changed since the last read; RI counts its trailing edge only.
  const uint8_t last = msr_;
  msr_ = inputs;
  // Shifting by 4 puts each input bit on its delta bit: B0h falling to 30h reads as 38h, and the
  // next read as 30h.
  uint8_t deltas = static_cast<uint8_t>(((inputs ^ last) & (kMsrCts | kMsrDsr | kMsrDcd)) >> 4);
  if ((last & kMsrRi) != 0 && (inputs & kMsrRi) == 0) deltas |= kMsrTeri;
  return static_cast<uint8_t>(inputs | deltas);
}

uint8_t Uart::ReadScr() {
  return scr_;
}

void Uart::WriteScr(uint8_t value) {
  scr_ = value;
}

uint8_t Uart::ReadDll() {
  return dll_;
}

void Uart::WriteDll(uint8_t value) {
  dll_ = value;
}

uint8_t Uart::ReadDlm() {
  return dlm_;
}

void Uart::WriteDlm(uint8_t value) {
  dlm_ = value;
}

uint16_t Uart::Divisor() {
  return static_cast<uint16_t>(dlm_ << 8 | dll_);
}

KEEPWELL_KEY_PATH size_t Uart::Receive(const uint8_t* bytes, size_t count) {
  if (mcr_ & kMcrLoop) return 0;  // in loop-back the receiver hears only the transmitter
  // With the FIFO on and 14 bytes held, 2 of 5 offered are taken; the caller keeps the rest. The
  // inner min keeps the unsigned subtraction from wrapping.
  const size_t taken = std::min(count, FifoCapacity() - std::min(count_, FifoCapacity()));
  for (size_t i = 0; i < taken; ++i) fifo_[(head_ + count_ + i) % kFifoBytes] = bytes[i];
  count_ += taken;
  return taken;
}

// A level, not a latched event: it stays true while bytes remain, so Service can ask again after
// each handler run.
KEEPWELL_KEY_PATH bool Uart::InterruptLine() {
  return (mcr_ & kMcrOut2) != 0 && ReceivedDataInterrupt();
}

}  // namespace pc
