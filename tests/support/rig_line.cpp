#include "pc/line.h"
#include "pc/serial.h"
#include "support/rig.h"

namespace rig {
namespace {

// The caller's end of an in-memory line: bytes pushed reach the door through its UART's
// interrupt at the machine's next point of contact; everything the door sends is kept.
class MemoryCallerLine final : public CallerLine {
 public:
  explicit MemoryCallerLine(pc::MemoryLine& line) : line_(line) {}
  void Send(std::string_view bytes) override { line_.Push(bytes); }
  void HangUp() override { line_.DropCarrier(); }
  std::string Received() override { return line_.Sent(); }

 private:
  pc::MemoryLine& line_;
};

}  // namespace

std::unique_ptr<CallerLine> MakeCallerLine(pc::Pc& machine) {
  auto line = std::make_unique<pc::MemoryLine>();
  pc::MemoryLine& memory = *line;
  pc::InstallSerialPorts(machine, std::move(line));
  return std::make_unique<MemoryCallerLine>(memory);
}

}  // namespace rig
