/*
 * Sets up a door on a machine of its own, in a fresh temporary folder, with its call clocks set by
 * hand. Keys, Key, Seconds and Do only queue steps; each is applied when the door next waits and
 * ScriptedPlatform::Idle takes it off the front. A test therefore queues its steps first and then
 * hands Run the procedure that will consume them.
 */
#include "support/bare.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>  // mkdtemp
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "door/gettime.h"

namespace rig {

BareDoor::BareDoor(pc::LocalDateTime start) : Clock(start) {
  // Platform holds a reference to this pointer, so setting it here is enough for later steps to
  // reach the door.
  DoorPointer = &door;
  char pattern[] = "/tmp/kwbareXXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  Dir = pattern;
  Machine.dos.ChangeDirectory(Dir);
  // A call of an hour that started now, so that the key fetches' time check passes.
  door.State.MinutesAtEntry = 60;
  door.State.StartClock = GetTime(door);
  door.State.LastClock = door.State.StartClock;
  door.State.ActivityClock = door.State.StartClock;
}

BareDoor::~BareDoor() {
  RemoveTree(Dir);
}

void BareDoor::Write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(Dir + "/" + std::string(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string BareDoor::Read(std::string_view name) const {
  std::ifstream in(Dir + "/" + std::string(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

BareDoor& BareDoor::Keys(std::string_view ascii) {
  std::string keys(ascii);
  // The step keeps its own copy of the text, since it runs after the caller's view may have ended.
  Platform.Script.push_back(Step{[keys](pc::Pc& pc, Door&) {
    for (char c : keys) pc.keyboard.Push(pc::AsciiKey(static_cast<uint8_t>(c)));
  }});
  return *this;
}

BareDoor& BareDoor::Key(uint16_t biosKey) {
  Platform.Script.push_back(Step{[biosKey](pc::Pc& pc, Door&) { pc.keyboard.Push(biosKey); }});
  return *this;
}

BareDoor& BareDoor::Seconds(int seconds) {
  Platform.Script.push_back(
      Step{[this, seconds](pc::Pc&, Door&) { Clock.AdvanceSeconds(seconds); }});
  return *this;
}

BareDoor& BareDoor::Do(std::function<void(Door&)> action) {
  Platform.Script.push_back(Step{[action](pc::Pc&, Door& d) { action(d); }});
  return *this;
}

int BareDoor::Run(const std::function<void(Door&)>& body) {
  try {
    // ProgramEnd unwinds out of whatever depth the body had reached; statements after that point
    // in the body do not run.
    body(door);
  } catch (const ProgramEnd& end) {
    return end.ExitCode;
  }
  return -1;
}

std::string BareDoor::ScreenText() const {
  std::string text;
  for (int row = 0; row < pc::kScreenRows; ++row) {
    std::string line = Machine.video.RowText(row);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

}  // namespace rig
