// A 16550A UART: the eight registers at its base address, a 16-byte receive FIFO (one byte
// with the FIFO off, as on an 8250), and its pins. What the pins are wired to (the caller's
// line, the interrupt controller) is a `UartWiring`, passed in, so one UART can be built and
// driven on its own.
//
// The transmitter sends each byte as it is written, so the holding register is always empty
// again when the write returns. Of the four interrupt sources only received data is raised;
// the door polls the others.
//
// A read of the receive buffer, interrupt identification, line status or modem status register
// is a moment the wiring may bring what the line received first (`StatusRead`), as an interrupt
// comes between two instructions of the processor.
#pragma once

#include <array>
#include <csignal>
#include <cstddef>
#include <cstdint>

#include "pc/iobus.h"

namespace pc {

class Uart;

// The other ends of a UART's pins.
class UartWiring {
 public:
  virtual ~UartWiring() = default;
  // TxD: one byte on the line.
  virtual void Transmit(Uart& uart, uint8_t byte) = 0;
  // CTS, DSR, RI and DCD, as the high four bits of the modem status register.
  virtual uint8_t ModemInputs(Uart& uart) = 0;
  // DTR, RTS, OUT1, OUT2 or loop changed (modem control register before and after).
  virtual void OutputsChanged(Uart& uart, uint8_t oldMcr, uint8_t newMcr) = 0;
  // The divisor and line control are set (line control written with the latch bit clear).
  virtual void LineControlChanged(Uart& uart) = 0;
  // The receiver has room again, or its interrupt may have become due.
  virtual void ReceiverChanged(Uart& uart) = 0;
  // The processor is about to read the receive buffer or a status register.
  virtual void StatusRead(Uart& uart) = 0;
};

class Uart final : public IoDevice {
 public:
  // Register offsets from the base address (16550A data sheet, table "register summary").
  static constexpr uint16_t kRbrThrDll = 0;  // receive buffer / transmit holding / divisor low
  static constexpr uint16_t kIerDlm = 1;     // interrupt enable / divisor high
  static constexpr uint16_t kIirFcr = 2;     // interrupt identification (read) / FIFO control
  static constexpr uint16_t kLcr = 3;
  static constexpr uint16_t kMcr = 4;
  static constexpr uint16_t kLsr = 5;
  static constexpr uint16_t kMsr = 6;
  static constexpr uint16_t kScr = 7;
  static constexpr uint16_t kRegisterCount = 8;

  // Interrupt enable register.
  static constexpr uint8_t kIerErbfi = 0x01;  // received data available
  static constexpr uint8_t kIerEtbei = 0x02;  // transmit holding register empty
  static constexpr uint8_t kIerElsi = 0x04;   // receiver line status
  static constexpr uint8_t kIerEdssi = 0x08;  // modem status

  // Interrupt identification register.
  static constexpr uint8_t kIirNoInterruptPending = 0x01;
  static constexpr uint8_t kIirReceivedData = 0x04;
  static constexpr uint8_t kIirFifosEnabled = 0xC0;

  // FIFO control register.
  static constexpr uint8_t kFcrFifoEnable = 0x01;
  static constexpr uint8_t kFcrRcvrFifoReset = 0x02;
  static constexpr uint8_t kFcrXmitFifoReset = 0x04;
  static constexpr uint8_t kFcrTriggerLevel = 0xC0;

  // Line control register.
  static constexpr uint8_t kLcrWordLength = 0x03;  // 5 + value data bits
  static constexpr uint8_t kLcrStopBits = 0x04;
  static constexpr uint8_t kLcrParityEnable = 0x08;
  static constexpr uint8_t kLcrEvenParity = 0x10;
  static constexpr uint8_t kLcrStickParity = 0x20;
  static constexpr uint8_t kLcrSetBreak = 0x40;
  static constexpr uint8_t kLcrDlab = 0x80;  // divisor latch access

  // Modem control register.
  static constexpr uint8_t kMcrDtr = 0x01;
  static constexpr uint8_t kMcrRts = 0x02;
  static constexpr uint8_t kMcrOut1 = 0x04;
  static constexpr uint8_t kMcrOut2 = 0x08;  // on a PC: connects INTR to the interrupt line
  static constexpr uint8_t kMcrLoop = 0x10;

  // Line status register.
  static constexpr uint8_t kLsrDr = 0x01;  // data ready
  static constexpr uint8_t kLsrOe = 0x02;  // overrun error
  static constexpr uint8_t kLsrThre = 0x20;
  static constexpr uint8_t kLsrTemt = 0x40;

  // Modem status register.
  static constexpr uint8_t kMsrDcts = 0x01;
  static constexpr uint8_t kMsrDdsr = 0x02;
  static constexpr uint8_t kMsrTeri = 0x04;
  static constexpr uint8_t kMsrDdcd = 0x08;
  static constexpr uint8_t kMsrCts = 0x10;
  static constexpr uint8_t kMsrDsr = 0x20;
  static constexpr uint8_t kMsrRi = 0x40;
  static constexpr uint8_t kMsrDcd = 0x80;

  static constexpr size_t kFifoBytes = 16;
  // The UART's clock divided by 16: the bit rate of divisor 1.
  static constexpr int32_t kDivisorBase = 115200;
  // As the BBS hands the port over: DTR and RTS raised, the interrupt output not connected.
  static constexpr uint8_t kMcrAtStart = kMcrDtr | kMcrRts;

  Uart(uint16_t base, UartWiring& wiring) : base_(base), wiring_(wiring) {}
  Uart(const Uart&) = delete;
  Uart& operator=(const Uart&) = delete;

  // Port I/O at base + 0 to 7; offsets 0 and 1 reach the divisor latch while LCR's DLAB is set.
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  uint8_t ReadRbr();
  void WriteThr(uint8_t value);
  uint8_t ReadIer();
  void WriteIer(uint8_t value);
  uint8_t ReadIir();
  void WriteFcr(uint8_t value);
  uint8_t ReadLcr();
  void WriteLcr(uint8_t value);
  uint8_t ReadMcr();
  void WriteMcr(uint8_t value);
  uint8_t ReadLsr();
  uint8_t ReadMsr();
  uint8_t ReadScr();
  void WriteScr(uint8_t value);
  uint8_t ReadDll();
  void WriteDll(uint8_t value);
  uint8_t ReadDlm();
  void WriteDlm(uint8_t value);

  uint16_t Divisor();

  // RxD: bytes from the line into the receive FIFO; takes as many as there is room for and
  // gives back that count, so that nothing is ever overrun.
  size_t Receive(const uint8_t* bytes, size_t count);
  // The interrupt output as it reaches the PC's bus: a due interrupt gated by OUT2.
  bool InterruptLine();

  // The wiring's shortcuts for the reads the door makes most, two status reads for every byte
  // it sends. The next `count` status reads pass without the wiring being told of them (its
  // StatusRead), until the wiring takes the count back (StatusReadsToPass, then 0).
  void PassStatusReads(int count) { quietReads_ = count; }
  int StatusReadsToPass() const { return quietReads_; }
  // The modem inputs read last are kept while `*changes` stays as it was then (null: the
  // wiring is asked at every read).
  void KeepModemInputs(const volatile std::sig_atomic_t* changes) {
    modemChanges_ = changes;
    keptValid_ = false;
  }

 private:
  size_t FifoCapacity() const { return (fcr_ & kFcrFifoEnable) ? kFifoBytes : 1; }
  bool ReceivedDataInterrupt() const { return (ier_ & kIerErbfi) != 0 && count_ > 0; }
  void ClearReceiver() {
    head_ = 0;
    count_ = 0;
  }
  // The modem inputs as loop-back mode feeds them from the outputs.
  static uint8_t LoopedInputs(uint8_t mcr);
  // Every read of the receive buffer, IIR, LSR or MSR comes here first.
  void StatusReadComing() {
    if (quietReads_ > 0) {
      --quietReads_;
    } else {
      wiring_.StatusRead(*this);
    }
  }
  // CTS, DSR, RI and DCD from the wiring, or as kept.
  uint8_t ModemInputsNow() {
    if (modemChanges_ != nullptr && keptValid_ && *modemChanges_ == keptChanges_) {
      return keptInputs_;
    }
    return AskModemInputs();
  }
  uint8_t AskModemInputs();

  const uint16_t base_;
  UartWiring& wiring_;

  std::array<uint8_t, kFifoBytes> fifo_{};
  size_t head_ = 0;
  size_t count_ = 0;
  uint8_t rbr_ = 0;       // the last byte read stays in the buffer register
  bool overrun_ = false;  // only loop-back can overrun: the line waits for room
  uint8_t ier_ = 0;
  uint8_t fcr_ = 0;
  uint8_t lcr_ = 0;
  uint8_t mcr_ = kMcrAtStart;
  uint8_t msr_ = 0;
  uint8_t scr_ = 0;
  uint8_t dll_ = 0;
  uint8_t dlm_ = 0;
  int quietReads_ = 0;
  const volatile std::sig_atomic_t* modemChanges_ = nullptr;
  std::sig_atomic_t keptChanges_ = 0;
  bool keptValid_ = false;
  uint8_t keptInputs_ = 0;
};

}  // namespace pc
