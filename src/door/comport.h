// The serial port driver: the caller's line through an 8250-family UART, received bytes put
// into a ring by the UART's interrupt, bytes sent one at a time after the modem's clear-to-send.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "pc/iobus.h"

struct Door;
namespace pc {
class Pc;
}

struct ComPort {
  static constexpr uint16_t kRingSize = 2400;

  ComPort() = default;
  // A port still open when the door goes is closed, so that no interrupt reaches its handler.
  ~ComPort();
  ComPort(const ComPort&) = delete;
  ComPort& operator=(const ComPort&) = delete;

  int16_t PortIndex = 0;
  uint16_t BaseAddress = 0;
  int16_t InterruptVector = 0;
  uint8_t MaskBit = 0;
  int32_t Rate = 0;
  bool Opened = false;
  bool SavedVectorValid = false;
  pc::InterruptHandler SavedVector;
  pc::Pc* Machine = nullptr;  // the machine whose UART is open
  // The ring is filled by the receive interrupt, which moves only the write position, and
  // drained by the door, which moves only the read position.
  std::array<uint8_t, kRingSize> ReceiveRing{};
  uint16_t WritePosition = 0;
  uint16_t ReadPosition = 0;
};

int16_t ComOpen(Door& door, int16_t portIndex, int32_t rate, int16_t interruptLine,
                int16_t baseAddress);
int16_t ComSetLine(Door& door, int16_t parity, int16_t dataBits);
void ComClose(Door& door);
void ComSendByte(Door& door, uint8_t byte);
void ComSendString(Door& door, std::string_view text);
int16_t ComReadByte(Door& door);
int16_t ComRxEmpty(Door& door);
void ComFlush(Door& door);
int16_t ComPeekAny(Door& door);
void ComSetDtr(Door& door, int16_t flag);
