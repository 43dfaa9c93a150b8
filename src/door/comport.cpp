#include "door/comport.h"

#include "door/carrier.h"
#include "door/door.h"
#include "door/gettime.h"
#include "door/keys.h"
#include "pc/keypath.h"

namespace {

// UART registers, as offsets from the base address.
constexpr uint16_t kData = 0;             // receive / transmit; divisor low byte with the latch
constexpr uint16_t kInterruptEnable = 1;  // divisor high byte with the latch
constexpr uint16_t kFifoControl = 2;
constexpr uint16_t kLineControl = 3;
constexpr uint16_t kModemControl = 4;
constexpr uint16_t kLineStatus = 5;
constexpr uint16_t kModemStatus = 6;

constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrTransmitterEmpty = 0x20;  // transmit holding register empty
constexpr uint8_t kMsrClearToSend = 0x10;
constexpr uint8_t kMsrCarrierDetect = 0x80;
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kLcrDivisorLatch = 0x80;
constexpr uint8_t kLcrEvenParity = 0x18;  // parity on, even

constexpr uint8_t kFifoOnTrigger14 = 0xC1;
constexpr uint8_t kDtrRtsOut2 = 0x0B;
constexpr uint8_t kReceivedDataInterrupt = 0x01;

// The first 8259 interrupt controller.
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;

constexpr int32_t kDivisorBase = 115200;

// A wait for the modem or the transmitter that makes no progress this long is a lost line.
constexpr int32_t kSendStallSeconds = 60;
constexpr int kSendPollMs = 10;

KEEPWELL_KEY_PATH uint8_t In(Door& door, uint16_t reg) {
  return door.Pc.io.In(static_cast<uint16_t>(door.Com.BaseAddress + reg));
}

void Out(Door& door, uint16_t reg, uint8_t value) {
  door.Pc.io.Out(static_cast<uint16_t>(door.Com.BaseAddress + reg), value);
}

// No UART answers where the data, line status and line control registers all read FFh.
bool UartPresent(Door& door) {
  return !(In(door, kData) == 0xFF && In(door, kLineStatus) == 0xFF &&
           In(door, kLineControl) == 0xFF);
}

void CarrierTest(Door& door) {
  if ((In(door, kModemStatus) & kMsrCarrierDetect) == 0) Carrier(door);
}

// Waits until `reg` shows `bit`, testing the carrier meanwhile.
KEEPWELL_KEY_PATH void WaitForStatus(Door& door, uint16_t reg, uint8_t bit) {
  if ((In(door, reg) & bit) != 0) return;
  const int32_t start = GetTime(door);
  while ((In(door, reg) & bit) == 0) {
    if (GetTime(door) - start >= kSendStallSeconds) Carrier(door);
    CarrierTest(door);
    door.Pc.SleepMs(kSendPollMs);
  }
}

KEEPWELL_KEY_PATH void SendOneByte(Door& door, uint8_t byte) {
  WaitForStatus(door, kModemStatus, kMsrClearToSend);
  WaitForStatus(door, kLineStatus, kLsrTransmitterEmpty);
  Out(door, kData, byte);
}

uint16_t Advance(uint16_t position) {
  return static_cast<uint16_t>(position + 1 >= ComPort::kRingSize ? 0 : position + 1);
}

bool RingEmpty(const ComPort& com) {
  return com.ReadPosition == com.WritePosition;
}

// The receive interrupt: every byte the UART holds goes into the ring. A full ring keeps the
// 2399 bytes the door has not read and drops the new ones, rather than losing all of them.
// Kept out of line, so that its code stays in the key path's section and not in the vector's
// lambda that calls it.
[[gnu::noinline]] KEEPWELL_KEY_PATH void ComReceiveHandler(pc::Pc& machine, ComPort& com) {
  const auto in = [&](uint16_t reg) {
    return machine.io.In(static_cast<uint16_t>(com.BaseAddress + reg));
  };
  do {
    const uint8_t byte = in(kData);
    const uint16_t next = Advance(com.WritePosition);
    if (next != com.ReadPosition) {
      com.ReceiveRing[com.WritePosition] = byte;
      com.WritePosition = next;
    }
  } while ((in(kLineStatus)&kLsrDataReady) != 0);
  machine.io.Out(kPicCommand, kEndOfInterrupt);
}

// The hardware side of closing: the UART's interrupt off, the line masked, the vector back.
void CloseUart(pc::Pc& machine, ComPort& com) {
  machine.io.Out(static_cast<uint16_t>(com.BaseAddress + kInterruptEnable), 0);
  machine.io.Out(static_cast<uint16_t>(com.BaseAddress + kFifoControl), 0);
  const uint8_t mask = machine.io.In(kPicMask);
  machine.io.Out(kPicMask, static_cast<uint8_t>(mask | com.MaskBit));
  if (com.SavedVectorValid) machine.vectors.Set(com.InterruptVector, com.SavedVector);
  com.SavedVectorValid = false;
  com.Opened = false;
}

}  // namespace

ComPort::~ComPort() {
  if (Opened && Machine != nullptr) CloseUart(*Machine, *this);
}

int16_t ComOpen(Door& door, int16_t portIndex, int32_t rate, int16_t interruptLine,
                int16_t baseAddress) {
  ComPort& com = door.Com;
  // The rate for ComSetLine, and an empty receive ring.
  com.Rate = rate;
  com.WritePosition = 0;
  com.ReadPosition = 0;
  // The port's address, interrupt vector and mask bit: COM1 and COM2 at their standard
  // places, COM3 and COM4 where the configuration puts them.
  switch (portIndex) {
    case 0:
      com.BaseAddress = 0x3F8;
      com.InterruptVector = 0x0C;
      com.MaskBit = 0x10;
      break;
    case 1:
      com.BaseAddress = 0x2F8;
      com.InterruptVector = 0x0B;
      com.MaskBit = 0x08;
      break;
    case 2:
    case 3:
      if (interruptLine < 2 || interruptLine > 7) return 1;
      com.BaseAddress = static_cast<uint16_t>(baseAddress);
      com.InterruptVector = static_cast<int16_t>(interruptLine + 8);
      com.MaskBit = static_cast<uint8_t>(1 << interruptLine);
      break;
    default:
      return 1;
  }
  com.PortIndex = portIndex;
  if (!UartPresent(door)) return 1;
  // The receive handler in the port's interrupt vector, the old vector kept for ComClose.
  com.SavedVector = door.Pc.vectors.Get(com.InterruptVector);
  com.SavedVectorValid = true;
  com.Machine = &door.Pc;
  pc::Pc& machine = door.Pc;
  door.Pc.vectors.Set(com.InterruptVector, [&machine, &com] { ComReceiveHandler(machine, com); });
  // The FIFO on (interrupt at 14 bytes), DTR, RTS and OUT2 raised (OUT2 lets the UART's
  // interrupt through to the controller), and the received-data interrupt enabled.
  Out(door, kFifoControl, kFifoOnTrigger14);
  Out(door, kModemControl, kDtrRtsOut2);
  Out(door, kInterruptEnable, kReceivedDataInterrupt);
  // The port's interrupt unmasked at the controller.
  const uint8_t mask = door.Pc.io.In(kPicMask);
  door.Pc.io.Out(kPicMask, static_cast<uint8_t>(mask & ~com.MaskBit));
  com.Opened = true;
  return 0;
}

int16_t ComSetLine(Door& door, int16_t parity, int16_t dataBits) {
  if (parity < 0 || parity > 1 || dataBits < 5 || dataBits > 8) return 2;
  if (!UartPresent(door)) return 1;
  const uint8_t lineControl =
      static_cast<uint8_t>((parity == 1 ? kLcrEvenParity : 0) + (dataBits - 5));
  // A rate of 0 or above 115200 has no divisor: 0 leaves the line at its own speed.
  const int32_t divisor = door.Com.Rate > 0 ? kDivisorBase / door.Com.Rate : 0;
  Out(door, kLineControl, kLcrDivisorLatch);
  Out(door, kData, static_cast<uint8_t>(divisor & 0xFF));
  Out(door, kInterruptEnable, static_cast<uint8_t>((divisor >> 8) & 0xFF));
  Out(door, kLineControl, lineControl);
  return 0;
}

void ComClose(Door& door) {
  if (!door.Com.Opened) return;
  // DTR and RTS stay as they are, so the modem keeps the call.
  CloseUart(door.Pc, door.Com);
}

void ComSendByte(Door& door, uint8_t byte) {
  if (!door.Com.Opened) return;
  CarrierTest(door);
  SendOneByte(door, byte);
}

KEEPWELL_KEY_PATH void ComSendString(Door& door, std::string_view text) {
  if (!door.Com.Opened || text.empty()) return;
  CarrierTest(door);
  for (char c : text) SendOneByte(door, static_cast<uint8_t>(c));
}

KEEPWELL_KEY_PATH int16_t ComReadByte(Door& door) {
  CarrierTest(door);
  ComPort& com = door.Com;
  if (RingEmpty(com)) return -1;
  const uint8_t byte = com.ReceiveRing[com.ReadPosition];
  com.ReadPosition = Advance(com.ReadPosition);
  return byte;
}

KEEPWELL_KEY_PATH int16_t ComRxEmpty(Door& door) {
  // The key fetches poll here while they wait, so a lost carrier ends the wait at once.
  if (door.Com.Opened) CarrierTest(door);
  return RingEmpty(door.Com) ? 1 : 0;
}

void ComFlush(Door& door) {
  // The door moves only the read position: emptying the ring is catching up with the write
  // position.
  door.Com.ReadPosition = door.Com.WritePosition;
}

int16_t ComPeekAny(Door& door) {
  if (door.Pc.keyboard.KeyAvailable()) return LocalKeyCode(door.Pc.keyboard.PeekKey());
  if (!RingEmpty(door.Com)) return door.Com.ReceiveRing[door.Com.ReadPosition];
  return 0;
}

void ComSetDtr(Door& door, int16_t flag) {
  const uint8_t control = In(door, kModemControl);
  Out(door, kModemControl,
      static_cast<uint8_t>(flag != 0 ? control | kMcrDtr : control & ~kMcrDtr));
}
