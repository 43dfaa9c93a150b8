// The caller's line, as the far side of the UART sees it: bytes in and out, the modem's carrier
// detect, clear-to-send, data set ready and ring, and the door's DTR and RTS.
//
// - `FdLine`: a socket or a pipe. The carrier is on while the connection is open; clear-to-send
//   is always on; dropping DTR hangs up.
// - `TtyLine`: a serial port or a pty. The divisor sets its speed; carrier and clear-to-send
//   come from its modem lines where it has them (a pty has none: its carrier is on until the
//   other side closes), and DTR and RTS go out on them.
// - `MemoryLine`: a line in memory for tests; the test is the caller.
//
// SIGHUP (the BBS saw the caller hang up) and SIGTERM (the BBS ends the door) count as a lost
// carrier on every line, from the program's start (InstallHangUpSignals).
//
// Threads. The line's receiving side (InputFd, ReadNeverWaits, Read, InputHungUp) is called by
// the thread that receives for the door: the serial ports' receive thread, or the main thread
// while it waits idle, one at a time under the serial ports' lock; a MemoryLine's Push delivers
// on the pushing thread. Everything else (Connect, Open, Transmit, Flush, Modem,
// SetModemControl, Configure) is main-thread only. The lost carrier is an atomic that both
// sides may set.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pc {

struct ModemLines {
  bool CarrierDetect = true;
  bool ClearToSend = true;
  bool DataSetReady = true;
  bool RingIndicator = false;
};

enum class LineParity { None, Odd, Even, Mark, Space };

// The line's framing, from the UART's divisor and line control register.
struct LineSettings {
  int32_t BitsPerSecond = 0;  // 0 when the divisor is 0: the line keeps its speed
  int DataBits = 8;
  LineParity Parity = LineParity::None;
  int StopBits = 1;
};

// Where a line that delivers its own bytes hands them over.
class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  virtual void LineReceived(const uint8_t* bytes, size_t count) = 0;
  // The line is about to wait for room to send: whoever receives for the door must go on
  // receiving meanwhile.
  virtual void LineWaitsForRoom() {}
};

struct LineRead {
  size_t Count = 0;
  bool Ended = false;  // nothing more will ever come: the carrier is gone
};

class LineBackend {
 public:
  virtual ~LineBackend() = default;
  // The descriptor the receive thread waits on; -1 for a line that hands its bytes to the
  // receiver by itself.
  virtual int InputFd() const { return -1; }
  virtual void Connect(LineReceiver& receiver) { (void)receiver; }
  // The door starts using the line (its UART connects the interrupt output).
  virtual void Open() {}
  // True when `Read` gives 0 bytes at once if nothing is there, even when the input did not poll
  // ready (a socket, an opened tty); a pipe's read would wait.
  virtual bool ReadNeverWaits() const { return false; }
  // What has arrived, after the input descriptor polled ready; never waits.
  virtual LineRead Read(uint8_t* buffer, size_t capacity) {
    (void)buffer;
    (void)capacity;
    return {};
  }
  // The input descriptor reports a hang-up.
  virtual void InputHungUp() {}
  // Puts one byte on the line. A line may hold the bytes until `Flush`, which the machine calls
  // before every wait, so nothing the door sent is held while it waits for the caller.
  virtual void Transmit(uint8_t byte) = 0;
  // Puts the bytes held on the line, waiting while the line takes nothing; a line that takes
  // nothing for the stall limit counts as lost.
  virtual void Flush() {}
  virtual ModemLines Modem() = 0;
  virtual void SetModemControl(bool dtr, bool rts) = 0;
  virtual void Configure(const LineSettings& settings) { (void)settings; }
};

inline constexpr std::chrono::milliseconds kLineStallLimit{60000};

class FdLine : public LineBackend {
 public:
  FdLine(int inFd, int outFd, std::chrono::milliseconds stallLimit = kLineStallLimit);

  int InputFd() const override { return inFd_; }
  void Connect(LineReceiver& receiver) override { receiver_ = &receiver; }
  bool ReadNeverWaits() const override { return socket_; }
  LineRead Read(uint8_t* buffer, size_t capacity) override;
  void InputHungUp() override { lost_.store(true, std::memory_order_release); }
  void Transmit(uint8_t byte) override;
  void Flush() override;
  ModemLines Modem() override;
  void SetModemControl(bool dtr, bool rts) override;

 protected:
  bool Lost() const;
  void MarkLost() { lost_.store(true, std::memory_order_release); }
  // Releases the line: the other side sees the connection end.
  virtual void HangUp();

  const int inFd_;
  const int outFd_;

 private:
  const std::chrono::milliseconds stallLimit_;
  const bool socket_;
  LineReceiver* receiver_ = nullptr;
  // Bytes sent since the last flush: one system call puts a whole screen on the line.
  static constexpr size_t kTransmitChunk = 4096;  // held before a flush is forced
  std::array<char, kTransmitChunk> pending_{};
  size_t pendingCount_ = 0;
  std::atomic<bool> lost_{false};
  bool dtr_ = true;
};

class TtyLine final : public FdLine {
 public:
  TtyLine(int inFd, int outFd, std::chrono::milliseconds stallLimit = kLineStallLimit);
  ~TtyLine() override;  // the tty's own modes back

  void Open() override;
  // Opened, the tty is raw with no minimum count: a read never waits.
  bool ReadNeverWaits() const override { return raw_; }
  LineRead Read(uint8_t* buffer, size_t capacity) override;
  ModemLines Modem() override;
  void SetModemControl(bool dtr, bool rts) override;
  void Configure(const LineSettings& settings) override;

 private:
  struct Saved;
  std::unique_ptr<Saved> saved_;
  bool modemLines_ = false;
  bool raw_ = false;            // the raw modes took
  bool ignoreCarrier_ = false;  // CLOCAL: a local line without carrier detect
  bool flowControl_ = false;    // CRTSCTS: clear-to-send gates the output
  bool dtrOn_ = true;
  bool rtsOn_ = true;
};

class MemoryLine final : public LineBackend {
 public:
  void Connect(LineReceiver& receiver) override { receiver_ = &receiver; }
  void Transmit(uint8_t byte) override { sent_.push_back(static_cast<char>(byte)); }
  ModemLines Modem() override { return ModemLines{carrier_, clearToSend_, true, false}; }
  // Dropping DTR hangs up, as on a socket.
  void SetModemControl(bool dtr, bool rts) override;
  void Configure(const LineSettings& settings) override { settings_ = settings; }

  // The caller's side. Bytes pushed arrive at once, through the UART's interrupt, on the
  // calling thread.
  void Push(std::string_view bytes);
  void DropCarrier() { carrier_ = false; }
  void SetClearToSend(bool on) { clearToSend_ = on; }
  const std::string& Sent() const { return sent_; }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  const LineSettings& Settings() const { return settings_; }

 private:
  LineReceiver* receiver_ = nullptr;
  std::string sent_;
  bool carrier_ = true;
  bool clearToSend_ = true;
  bool dtr_ = true;
  bool rts_ = true;
  LineSettings settings_;
};

// The line on the door's standard input and output: a tty when it is one, else a socket or pipe.
std::unique_ptr<LineBackend> MakeLine(int inFd, int outFd);

// From now on SIGHUP and SIGTERM mark every line as lost and make HangUpSignalFd readable (it
// stays readable: nothing reads it), and a write to a closed pipe fails instead of ending the
// program (SIGPIPE). Called once by the program's start, on the main thread; the other two from
// any thread.
void InstallHangUpSignals();
bool HangUpSignalled();
// Readable once SIGHUP or SIGTERM came; -1 before InstallHangUpSignals.
int HangUpSignalFd();

}  // namespace pc
