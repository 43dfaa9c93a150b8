// A remote caller for a bare door: a UART at COM1 whose carrier and clear-to-send are always
// on, which keeps every byte the door sends, and which can put the caller's bytes into the
// receive ring.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "door/door.h"
#include "pc/ansiconsole.h"
#include "pc/iobus.h"
#include "pc/video.h"

namespace rig {

class CallerUart final : public pc::IoDevice {
 public:
  static constexpr uint16_t kBase = 0x3F8;

  explicit CallerUart(Door& door) : door_(door) {
    door.Pc.io.Map(kBase, 8, this);
    door.Com.BaseAddress = kBase;
    door.Com.Opened = true;
    door.State.LocalMode = 0;
  }

  uint8_t In(uint16_t port) override {
    switch (port - kBase) {
      case 5:
        return 0x60;  // LSR: transmitter empty
      case 6:
        return 0xB0;  // MSR: carrier, data set ready, clear to send
      default:
        return 0;
    }
  }

  void Out(uint16_t port, uint8_t value) override {
    if (port != kBase) return;
    Sent.push_back(static_cast<char>(value));
    if (pending_ && Sent.size() == pendingAfter_) {
      std::function<void()> action = std::move(pending_);
      pending_ = nullptr;
      action();
    }
  }

  // The caller's bytes arrive now.
  void Type(std::string_view bytes) {
    ComPort& com = door_.Com;
    for (char c : bytes) {
      com.ReceiveRing[com.WritePosition] = static_cast<uint8_t>(c);
      com.WritePosition = static_cast<uint16_t>((com.WritePosition + 1) % ComPort::kRingSize);
    }
  }

  // Something happens when the door has sent `count` bytes (a key pressed while a text is
  // on the wire).
  void AfterSent(size_t count, std::function<void()> action) {
    pendingAfter_ = count;
    pending_ = std::move(action);
  }

  // The caller's screen after everything sent so far.
  pc::Video Screen() const {
    pc::Video video;
    pc::AnsiConsole console(video);
    console.Write(Sent);
    return video;
  }

  std::string Sent;

 private:
  Door& door_;
  size_t pendingAfter_ = 0;
  std::function<void()> pending_;
};

}  // namespace rig
