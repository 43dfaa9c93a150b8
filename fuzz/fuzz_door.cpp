// The caller's byte stream into a running door: a remote ANSI caller at the main menu prompt
// sends the input in pieces, one piece each time the door waits, then hangs up. Whatever the
// bytes, the door ends: with the caller's Quit or Goodbye, its time or inactivity limits, or
// the lost carrier. A door still running long after the hang-up is a fault.
#include "fuzzdoor.h"
#include "host/bbsfiles.h"
#include "keepwell.h"
#include "pc/line.h"
#include "pc/serial.h"

namespace {

// Waits after the hang-up before the door counts as hung: more than the hour of the call.
constexpr int kIdlesAfterHangUp = 20000;

std::string MakeFreshBbs() {
  fuzz::ClearFolder();
  bbs::HostUser sysop;
  sysop.Name = "THE SYSOP";
  bbs::HostUser caller;
  caller.Name = "DEMO CALLER";
  caller.BytesToday = 1250000;
  caller.FilesToday = 3;
  bbs::DropFile drop;
  drop.Port = 1;
  drop.UserName = "DEMO CALLER";
  drop.UserRecordNumber = 1;
  drop.MinutesLeft = 60;
  return bbs::MakeBbs(fuzz::Folder(), {sysop, caller}, drop, true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string config = MakeFreshBbs();
  FuzzedDataProvider input(data, size);
  fuzz::Machine machine;
  machine.Pc.dos.ChangeDirectory(fuzz::Folder() + "/DOOR");
  auto owned = std::make_unique<pc::MemoryLine>();
  pc::MemoryLine& line = *owned;
  pc::InstallSerialPorts(machine.Pc, std::move(owned));

  int idlesAfterHangUp = 0;
  machine.Platform.OnIdle = [&] {
    if (input.remaining_bytes() > 0) {
      const size_t length = input.ConsumeIntegralInRange<size_t>(1, 64);
      line.Push(input.ConsumeBytesAsString(length));
      return;
    }
    line.DropCarrier();
    if (++idlesAfterHangUp > kIdlesAfterHangUp) std::abort();
  };
  const int exitCode = RunKeepwell(machine.TheDoor, config);
  if (exitCode != 0 && exitCode != 62) std::abort();
  return 0;
}
