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
// A line never waits to receive: the machine reads it at its points of contact (serial.h), and
// a line that must wait for room to send lets the machine go on receiving meanwhile
// (`LineReceiver`).
//
// SIGHUP (the BBS saw the caller hang up) and SIGTERM (the BBS ends the door) count as a lost
// carrier on every line, from the program's start (InstallHangUpSignals).
#pragma once

#include <poll.h>

#include <array>
#include <chrono>
#include <csignal>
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

// What receives from the line (the machine's serial ports). A line that waits for room to send
// watches its input too and hands over what it saw, so that the caller's bytes are received
// meanwhile.
class LineReceiver {
 public:
  virtual ~LineReceiver() = default;
  // The line's input as a wait watches it (fd -1: nothing to watch now).
  virtual pollfd InputWatch() const = 0;
  // A wait saw `events` on the input (0: none).
  virtual void InputSeen(short events) = 0;
};

struct LineRead {
  size_t Count = 0;
  bool Ended = false;  // nothing more will ever come: the carrier is gone
};

class LineBackend {
 public:
  virtual ~LineBackend() = default;
  // The descriptor that the machine's waits watch, the same for the line's whole life; -1 for
  // a line in memory, which is read at every point of contact.
  virtual int InputFd() const { return -1; }
  // The machine that receives from the line (and goes on receiving while it waits for room).
  virtual void Connect(LineReceiver& receiver) { (void)receiver; }
  // The door starts using the line (its UART connects the interrupt output).
  virtual void Open() {}
  // True when `Read` gives 0 bytes at once if nothing is there, even when the input did not poll
  // ready (a socket, an opened tty); a pipe's read would wait.
  virtual bool ReadNeverWaits() const { return false; }
  // What has arrived; never waits (a line whose `ReadNeverWaits` is false is read only after
  // its input polled ready).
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
  // Where Modem() can change only as this count moves (a socket or a pipe, whose modem lines
  // change only when the line is lost); null where they may change at any time (a tty's real
  // modem lines). The UARTs then keep what they last read while the count stays.
  virtual const volatile std::sig_atomic_t* ModemChanges() const { return nullptr; }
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
  void InputHungUp() override { MarkLost(); }
  void Transmit(uint8_t byte) override;
  void Flush() override;
  ModemLines Modem() override;
  const volatile std::sig_atomic_t* ModemChanges() const override;
  void SetModemControl(bool dtr, bool rts) override;

 protected:
  bool Lost() const;
  void MarkLost();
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
  bool lost_ = false;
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
  const volatile std::sig_atomic_t* ModemChanges() const override { return nullptr; }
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
  bool ReadNeverWaits() const override { return true; }
  LineRead Read(uint8_t* buffer, size_t capacity) override;
  void Transmit(uint8_t byte) override { sent_.push_back(static_cast<char>(byte)); }
  ModemLines Modem() override { return ModemLines{carrier_, clearToSend_, true, false}; }
  // Dropping DTR hangs up, as on a socket.
  void SetModemControl(bool dtr, bool rts) override;
  void Configure(const LineSettings& settings) override { settings_ = settings; }

  // The caller's side. Bytes pushed wait on the line, in order, for the machine's next point of
  // contact, which receives them all.
  void Push(std::string_view bytes) { queued_.append(bytes); }
  void DropCarrier() { carrier_ = false; }
  void SetClearToSend(bool on) { clearToSend_ = on; }
  const std::string& Sent() const { return sent_; }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  const LineSettings& Settings() const { return settings_; }

 private:
  std::string queued_;
  size_t queuedStart_ = 0;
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
// program (SIGPIPE). Called by the program's start; once is enough.
void InstallHangUpSignals();
bool HangUpSignalled();
// Readable once SIGHUP or SIGTERM came; -1 before InstallHangUpSignals.
int HangUpSignalFd();

}  // namespace pc
