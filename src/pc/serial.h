// The serial side of the machine: a UART at each standard address (3F8h, 2F8h, 3E8h, 2E8h), all
// wired to the caller's line, and the first interrupt controller at 20h and 21h.
//
// Wiring:
// - Every UART transmits onto the line and sees its carrier, clear-to-send, data set ready and
//   ring. The line's received bytes, its DTR and RTS and its speed follow the UART that last
//   connected its interrupt output (raised OUT2): that is the port the door opened. Until then
//   the line is left alone, so a local call never touches it.
// - A UART's interrupt output reaches every interrupt line from 2 to 7 that is unmasked, as if
//   its jumper were set to whichever line the door's port table gives it; the controller calls
//   that line's vector.
//
// Receiving. The machine runs on the door's own thread, as an emulator runs its devices: the
// line is read and the receive interrupt delivered at the machine's points of contact with the
// door, so that the handler runs between two of the door's steps, as on the hardware. They are:
// - every wait: idle, sleep, the sysop's shell and the wait for room to send each watch the
//   line's descriptor beside their own and receive what comes (`InputWatch`, `InputSeen`);
// - every read of the connected UART's receive buffer, interrupt identification, line status
//   or modem status register. A line in memory is read at each; a descriptor at one read in
//   kReadsBetweenLooks (a look is a system call, and the door reads two registers for every
//   byte it sends), and a wait looks at it anyway. Between looks the connected UART counts
//   the reads itself, and keeps the modem inputs while the line's change count stays: the
//   sending's reads then cost the UART alone.
// Bytes and hang-ups arrive in the line's order. Bytes the FIFO has no room for (while no
// handler empties it) wait here, and the line is not read again until they are in: none is
// overrun.
#pragma once

#include <poll.h>

#include <array>
#include <memory>
#include <vector>

#include "pc/line.h"
#include "pc/pic.h"
#include "pc/uart.h"

namespace pc {

class Pc;

class SerialPorts final : private UartWiring, public LineReceiver {
 public:
  static constexpr std::array<uint16_t, 4> kUartBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
  static constexpr int kReadsBetweenLooks = 1024;

  SerialPorts(Pc& pc, std::unique_ptr<LineBackend> line);
  // Puts what was sent on the line, and gives the line back as it was.
  ~SerialPorts() override;
  SerialPorts(const SerialPorts&) = delete;
  SerialPorts& operator=(const SerialPorts&) = delete;

  // The UART at kUartBases[index].
  Uart& Port(int index) { return *uarts_[static_cast<size_t>(index)]; }
  Pic& Controller() { return pic_; }
  LineBackend& Line() { return *line_; }
  // The UART the line serves; null until the door connects one.
  Uart* Connected() const { return connected_; }
  // Puts what the UARTs sent on the line (the machine calls it before every wait).
  void Flush() { line_->Flush(); }

  // LineReceiver, for every wait of the machine: the line's input to watch (fd -1 when there is
  // none: no UART connected, the input ended, or a line in memory), and what the wait saw on it
  // (0: nothing). What came is received then, and the receive interrupt delivered.
  pollfd InputWatch() const override;
  void InputSeen(short events) override;

 private:
  // UartWiring
  void Transmit(Uart& uart, uint8_t byte) override;
  uint8_t ModemInputs(Uart& uart) override;
  void OutputsChanged(Uart& uart, uint8_t oldMcr, uint8_t newMcr) override;
  void LineControlChanged(Uart& uart) override;
  void ReceiverChanged(Uart& uart) override;
  void StatusRead(Uart& uart) override;

  // Reads what the line has now, without waiting, and delivers it.
  void LookAtLine();
  // Reads what the line's input shows (`events`) into the waiting bytes, and delivers them.
  void ReceiveFromLine(short events);
  // The line's input descriptor polled now.
  short PollInput() const;
  // Moves waiting bytes into the connected UART and raises its interrupt while it is due.
  void Service();
  void RaiseInterrupt();
  bool Holding() const { return waitingStart_ < waiting_.size(); }
  // While a status read would only count down to the next look (the line a descriptor, no
  // byte waiting for room, no Service running), the connected UART counts the reads itself:
  // the count is handed out after each step that might end that, and taken back before it.
  void TakeCountBack();
  void GiveCountOut();

  Pc& pc_;
  std::unique_ptr<LineBackend> line_;
  // The line's input descriptor, asked once: the register reads look at it.
  const int lineFd_;
  Pic pic_;
  std::array<std::unique_ptr<Uart>, 4> uarts_;
  Uart* connected_ = nullptr;

  // Bytes read from the line that the FIFO had no room for yet.
  std::vector<uint8_t> waiting_;
  size_t waitingStart_ = 0;
  bool inputOpen_ = true;  // the line's input has not ended
  // Service runs (the handler's own register reads come back here), and something changed
  // meanwhile that it must look at again.
  bool servicing_ = false;
  bool again_ = false;
  int readsToLook_ = kReadsBetweenLooks;
  Uart* counting_ = nullptr;  // the UART that holds the count (readsToLook_ is 1 meanwhile)
};

// Wires the UARTs and the interrupt controller into the machine, with the caller's line on the
// given descriptors (the door's standard input and output).
void InstallSerialPorts(Pc& pc, int inFd, int outFd);
// The same over any line (a MemoryLine in tests).
SerialPorts& InstallSerialPorts(Pc& pc, std::unique_ptr<LineBackend> line);

}  // namespace pc
