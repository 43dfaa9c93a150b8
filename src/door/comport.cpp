#include "door/comport.h"

#include "door/carrier.h"
#include "door/door.h"
#include "door/gettime.h"
#include "door/status.h"
#include "door/terminal.h"
#include "door/wait.h"

namespace {

// UART registers, as offsets from the base address.
constexpr uint16_t kData = 0;            // receive / transmit; divisor low byte with DLAB
constexpr uint16_t kInterruptEnable = 1; // divisor high byte with DLAB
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

// The first 8259 interrupt controller.
constexpr uint16_t kPicCommand = 0x20;
constexpr uint16_t kPicMask = 0x21;
constexpr uint8_t kEndOfInterrupt = 0x20;

// A wait for the modem or the transmitter that makes no progress this long is a lost line.
constexpr int32_t kSendStallSeconds = 60;

uint8_t In(Door& door, uint16_t reg) {
  return door.Pc.io.In(static_cast<uint16_t>(door.Com.BaseAddress + reg));
}

void Out(Door& door, uint16_t reg, uint8_t value) {
  door.Pc.io.Out(static_cast<uint16_t>(door.Com.BaseAddress + reg), value);
}

bool UartPresent(Door& door) {
  return !(In(door, kData) == 0xFF && In(door, kLineStatus) == 0xFF && In(door, kLineControl) == 0xFF);
}

void CarrierTest(Door& door) {
  if ((In(door, kModemStatus) & kMsrCarrierDetect) == 0) Carrier(door);
}

// Waits for clear-to-send, then for the transmitter.
void WaitToSend(Door& door) {
  int32_t start = 0;
  bool waiting = false;
  while ((In(door, kModemStatus) & kMsrClearToSend) == 0 ||
         (In(door, kLineStatus) & kLsrTransmitterEmpty) == 0) {
    if (!waiting) {
      start = GetTime(door);
      waiting = true;
    } else if (GetTime(door) - start >= kSendStallSeconds) {
      Carrier(door);
    }
    CarrierTest(door);
    door.Pc.SleepMs(10);
  }
}

uint16_t Advance(uint16_t position) {
  return static_cast<uint16_t>(position + 1 >= ComPort::kRingSize ? 0 : position + 1);
}

// The receive interrupt: every byte the UART holds goes into the ring. A full ring keeps the
// oldest bytes and drops the new ones, rather than overwriting what the door has not read.
void ComReceiveHandler(Door& door) {
  ComPort& com = door.Com;
  do {
    const uint8_t byte = In(door, kData);
    const uint16_t write = com.WritePosition.load(std::memory_order_relaxed);
    const uint16_t next = Advance(write);
    if (next != com.ReadPosition.load(std::memory_order_acquire)) {
      com.ReceiveRing[write] = byte;
      com.WritePosition.store(next, std::memory_order_release);
    }
  } while ((In(door, kLineStatus) & kLsrDataReady) != 0);
  door.Pc.io.Out(kPicCommand, kEndOfInterrupt);
}

}  // namespace

int16_t ComOpen(Door& door, int16_t portIndex, int32_t rate, int16_t interruptLine, int16_t baseAddress) {
  ComPort& com = door.Com;
  com.Rate = rate;
  com.WritePosition.store(0);
  com.ReadPosition.store(0);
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
    default: return 1;
  }
  com.PortIndex = portIndex;
  if (!UartPresent(door)) return 1;
  com.SavedVector = door.Pc.vectors.Get(com.InterruptVector);
  com.SavedVectorValid = true;
  door.Pc.vectors.Set(com.InterruptVector, [&door] { ComReceiveHandler(door); });
  Out(door, kFifoControl, 0xC1);
  Out(door, kModemControl, 0x0B);
  Out(door, kInterruptEnable, 0x01);
  const uint8_t mask = door.Pc.io.In(kPicMask);
  door.Pc.io.Out(kPicMask, static_cast<uint8_t>(mask & ~com.MaskBit));
  com.Opened = true;
  return 0;
}

int16_t ComSetLine(Door& door, int16_t parity, int16_t dataBits) {
  if (parity > 1 || dataBits > 8) return 2;
  if (!UartPresent(door)) return 1;
  const uint8_t lineControl =
      static_cast<uint8_t>((parity == 1 ? 0x18 : 0) + (dataBits - 5));
  const int32_t divisor = door.Com.Rate > 0 ? 115200 / door.Com.Rate : 0;
  Out(door, kLineControl, kLcrDivisorLatch);
  Out(door, kData, static_cast<uint8_t>(divisor & 0xFF));
  Out(door, kInterruptEnable, static_cast<uint8_t>((divisor >> 8) & 0xFF));
  Out(door, kLineControl, lineControl);
  return 0;
}

void ComClose(Door& door) {
  ComPort& com = door.Com;
  if (!com.Opened) return;
  Out(door, kInterruptEnable, 0);
  Out(door, kFifoControl, 0);
  const uint8_t mask = door.Pc.io.In(kPicMask);
  door.Pc.io.Out(kPicMask, static_cast<uint8_t>(mask | com.MaskBit));
  if (com.SavedVectorValid) door.Pc.vectors.Set(com.InterruptVector, com.SavedVector);
  com.SavedVectorValid = false;
  com.Opened = false;
}

void ComSendByte(Door& door, uint8_t byte) {
  if (!door.Com.Opened) return;
  CarrierTest(door);
  WaitToSend(door);
  Out(door, kData, byte);
}

void ComSendString(Door& door, std::string_view text) {
  if (!door.Com.Opened || text.empty()) return;
  CarrierTest(door);
  for (char c : text) {
    WaitToSend(door);
    Out(door, kData, static_cast<uint8_t>(c));
  }
}

int16_t ComReadByte(Door& door) {
  CarrierTest(door);
  ComPort& com = door.Com;
  const uint16_t read = com.ReadPosition.load(std::memory_order_relaxed);
  if (read == com.WritePosition.load(std::memory_order_acquire)) return -1;
  const uint8_t byte = com.ReceiveRing[read];
  com.ReadPosition.store(Advance(read), std::memory_order_release);
  return byte;
}

int16_t ComRxEmpty(Door& door) {
  return door.Com.ReadPosition.load(std::memory_order_acquire) ==
                 door.Com.WritePosition.load(std::memory_order_acquire)
             ? 1
             : 0;
}

void ComFlush(Door& door) {
  // The main line moves only the read position: emptying the ring is catching up with the
  // write position, so a byte arriving meanwhile is never torn.
  door.Com.ReadPosition.store(door.Com.WritePosition.load(std::memory_order_acquire),
                              std::memory_order_release);
}

int16_t ComPeekAny(Door& door) {
  if (door.Pc.keyboard.KeyAvailable()) {
    const uint16_t key = door.Pc.keyboard.PeekKey();
    const uint8_t ascii = static_cast<uint8_t>(key & 0xFF);
    return ascii != 0 ? ascii : static_cast<int16_t>(256 + (key >> 8));
  }
  if (door.State.LocalMode == 0 && ComRxEmpty(door) == 0) {
    return door.Com.ReceiveRing[door.Com.ReadPosition.load(std::memory_order_acquire)];
  }
  return 0;
}

void ComSetDtr(Door& door, int16_t flag) {
  if (!door.Com.Opened && door.Com.BaseAddress == 0) return;
  const uint8_t control = In(door, kModemControl);
  Out(door, kModemControl, static_cast<uint8_t>(flag != 0 ? control | kMcrDtr : control & ~kMcrDtr));
}

void InitComPort(Door& door, int16_t portIrq, int16_t portAddress) {
  if (door.State.LocalMode != 1) {
    bool ready = false;
    if (ComOpen(door, static_cast<int16_t>(door.State.PortNumber - 1), door.State.DteRate, portIrq,
                portAddress) == 0) {
      if (ComSetLine(door, 0, 8) != 0) {
        ComClose(door);
      } else {
        ready = true;
      }
    }
    if (!ready) {
      door.State.LocalMode = 1;
      WriteText(door, "\r\n\r\nCould Not Initialize Communications Port!\r\n");
      Wait(door, 5);
      door.ConfigFile.reset();
      throw ProgramEnd{0};
    }
  }
  Status(door, 0);
  IgnoreCtrlBreak(door);
  ClearScreen(door);
}
