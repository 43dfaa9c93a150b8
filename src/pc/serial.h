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
// Threads: the door runs on the main thread, which makes every port access, every send and
// every wait. Received bytes come in on one receiving thread at a time, which moves them into
// the UART's FIFO and raises the interrupt, so that the installed handler runs there,
// concurrently with the main thread, as on the hardware:
// - the receive thread, which waits on the line's descriptor from the door's first wait that
//   is not idle (a sleep, the shell, a line with no room to send). Bytes that do not fit the
//   FIFO wait in it until the handler has made room; none is overrun. A line without a
//   descriptor (MemoryLine) delivers its bytes on the thread that pushes them instead.
// - the main thread itself while it waits idle (`TakeLineForIdle` to `ServiceWhileIdle`), as an
//   idle processor takes an interrupt at once: a key then reaches the door with one wake-up, not
//   a hand-over from one thread to the other. It keeps the line's input while it runs on to its
//   next idle wait, and gives it back to the receive thread before any other wait, so that
//   bytes are received there as on the hardware. In between they wait in the system's buffer of
//   the line, never lost.
// - the main thread at the door's looks at its receive buffer (`ReceiveArrived`) from the moment
//   the door connects the line until either of the others receives: what has come is received
//   then, as a thread would have received it. Starting a thread takes longer here than the rest
//   of the door's start-up but its user file, and before its first prompt the door needs none.
// Why a thread at all: bytes come in while the door sleeps or is in the sysop's shell, as the
// UART's interrupt brings them on the hardware, and the door finds them in its ring at its next
// look. Receiving only inside the machine's waits would leave them in the system's buffer
// meanwhile, at no gain: the idle wait already receives itself, and the thread costs one page
// of stack.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pc/line.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "pc/uniquefd.h"

namespace pc {

class Pc;

class SerialPorts final : private UartWiring, private LineReceiver {
 public:
  static constexpr std::array<uint16_t, 4> kUartBases = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

  SerialPorts(Pc& pc, std::unique_ptr<LineBackend> line);
  // Stops the receive thread and gives the line back as it was.
  ~SerialPorts() override;
  SerialPorts(const SerialPorts&) = delete;
  SerialPorts& operator=(const SerialPorts&) = delete;

  // The UART at kUartBases[index].
  Uart& Port(int index) { return *uarts_[static_cast<size_t>(index)]; }
  Pic& Controller() { return pic_; }
  LineBackend& Line() { return *line_; }
  // The UART the line serves; null until the door connects one.
  Uart* Connected() const { return connected_.load(std::memory_order_acquire); }
  // Puts what the UARTs sent on the line (the machine calls it before every wait).
  void Flush() { line_->Flush(); }
  // Main thread only. For the machine's idle wait: takes the line's input over and gives the
  // descriptor to wait on as well (-1 for none); then, once it polled `events`, receives what
  // came (the handler runs here).
  int TakeLineForIdle();
  void ServiceWhileIdle(short events);
  // Main thread only: it is about to wait otherwise than idle, and the receive thread receives
  // again.
  void GiveLineBack();
  // Main thread only: the door looks at what it has received. Before the receive thread runs
  // (until the door first waits), what has come on the line is received now, on this thread,
  // as the thread would have received it.
  void ReceiveArrived();

 private:
  // UartWiring
  void Transmit(Uart& uart, uint8_t byte) override;
  uint8_t ModemInputs(Uart& uart) override;
  void OutputsChanged(Uart& uart, uint8_t oldMcr, uint8_t newMcr) override;
  void LineControlChanged(Uart& uart) override;
  void ReceiverChanged(Uart& uart) override;
  // LineReceiver
  void LineReceived(const uint8_t* bytes, size_t count) override;
  void LineWaitsForRoom() override { GiveLineBack(); }

  // Something changed that may let waiting bytes in or make the interrupt due.
  void Kick();
  // Moves waiting bytes into the connected UART and raises its interrupt while it is due;
  // gives back how many bytes went in.
  size_t Service();
  void RaiseInterrupt();
  // Reads what the line's descriptor polled (`events`) into the waiting bytes; true when the
  // line ended. Under `servicing_`.
  bool ReceiveFromLine(short events);
  bool Holding() const { return waitingStart_ < waiting_.size(); }
  // Main thread: the receive thread is started, once.
  void StartReceiveThread();
  void WakeReceiveThread();
  void ReceiveLoop();

  Pc& pc_;
  std::unique_ptr<LineBackend> line_;
  Pic pic_;
  std::array<std::unique_ptr<Uart>, 4> uarts_;
  std::atomic<Uart*> connected_{nullptr};

  // Bytes read from the line that the FIFO had no room for. Touched only by the thread that
  // services the line: the receive thread or the idle main thread, one at a time under
  // `servicing_`; for a line without a descriptor the pushing one.
  std::mutex servicing_;
  std::vector<uint8_t> waiting_;
  size_t waitingStart_ = 0;
  bool again_ = false;
  bool inputOpen_ = true;  // the line's input has not ended
  // The main thread has the line's input (from its idle wait until its next other wait); the
  // receive thread then leaves the descriptor alone.
  std::atomic<bool> mainReceives_{false};

  const bool threaded_;
  UniqueFd wakeFd_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> threadStarted_{false};
  std::thread thread_;
};

// Wires the UARTs and the interrupt controller into the machine, with the caller's line on the
// given descriptors (the door's standard input and output).
void InstallSerialPorts(Pc& pc, int inFd, int outFd);
// The same over any line (a MemoryLine in tests).
SerialPorts& InstallSerialPorts(Pc& pc, std::unique_ptr<LineBackend> line);

}  // namespace pc
