/*
 * Runs the whole door in-process against a temporary folder tree. The constructor lays down the
 * folders and fixture files and fills Drop and Config for a local call; a test alters those,
 * queues steps and calls Run. Run writes the two text files, builds the machine, the line and the
 * door, and collects the result. While the door runs, each idle wait applies one queued step, and
 * once the script is empty the waits only move the fake clock. The steps for the caller look up
 * line_ when they are applied, because it exists only inside Run.
 */
#include "support/rig.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "keepwell.h"

namespace rig {

void RemoveTree(const std::string& path) {
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      const std::string child = path + "/" + name;
      struct stat st {};
      // lstat does not follow links, so a symbolic link to a folder is unlinked itself and its
      // target is left alone.
      if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // Entries can be removed only from a folder that is writable, so one a test made read-only
        // is opened up first.
        chmod(child.c_str(), 0755);
        RemoveTree(child);
      } else {
        unlink(child.c_str());
      }
    }
    closedir(d);
  }
  rmdir(path.c_str());
}

void ScriptedPlatform::Idle(pc::Pc& pc, std::span<pollfd> watched, int seconds) {
  ++Idles;
  if (!Script.empty()) {
    // The step leaves the queue before it is applied. If its action makes the door wait again,
    // that inner wait takes the next step instead of repeating this one.
    Step step = std::move(Script.front());
    Script.pop_front();
    step.Apply(pc, *door_);
    return;
  }
  // The time passes on the fake clock; a real line the test wired in is looked at.
  const int msOfSecond = static_cast<int>(clock_.SteadyMs() % 1000);
  // To the deadline, the wait ends on a whole second: with 5 seconds asked and the steady clock at
  // 12300 ms, it sleeps 5000 - 300 = 4700 ms and wakes at 17000. Otherwise it moves on by 100 ms,
  // so the door sees many short waits.
  pc.clock.SleepWatching(SleepToDeadline ? seconds * 1000 - msOfSecond : 100, watched);
}

int ScriptedPlatform::Sleep(pc::Pc& pc, int ms, std::span<pollfd> watched) {
  // Counted before the hooks run, so AtSleep receives 1 at the first sleep, which is what
  // HangUpAtSleep compares with.
  ++Sleeps;
  const int slept = Platform::Sleep(pc, ms, watched);
  if (DuringSleep) DuringSleep();
  if (AtSleep) AtSleep(Sleeps);
  return slept;
}

bool ScriptedPlatform::RunShell(pc::Pc&) {
  ++ShellRuns;
  clock_.AdvanceSeconds(ShellSeconds);
  return true;
}

std::string Screen::Text() const {
  std::string text;
  for (int row = 0; row < pc::kScreenRows; ++row) {
    std::string line = Cells.RowText(row);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

bool Screen::Contains(std::string_view text) const {
  // Rows are searched one at a time, so text that wraps onto the next row is not found.
  for (int row = 0; row < pc::kScreenRows; ++row) {
    if (Cells.RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

std::string JoinLines(const std::string* first, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) bytes += first[i] + "\r\n";
  return bytes;
}

// The record comes to 30 + 2 + 4 + 2 + 2 + 4 = 44 bytes, with nothing between the fields.
std::string VaultRecordBytes(std::string name, int16_t time, int32_t kbytes, int16_t files,
                             int16_t entries, int32_t lastDate) {
  // Pads a short name with blanks and cuts a longer one at 30, so the numbers after it keep their
  // offsets.
  name.resize(30, ' ');
  std::string bytes = name;
  const auto put = [&bytes](uint32_t value, int width) {
    // Low byte first: 300 is 0x012C and goes out as 2C 01. The casts below keep the bit pattern of
    // negative values, so a time of -1 gives FF FF.
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(static_cast<uint16_t>(time), 2);
  put(static_cast<uint32_t>(kbytes), 4);
  put(static_cast<uint16_t>(files), 2);
  put(static_cast<uint16_t>(entries), 2);
  put(static_cast<uint32_t>(lastDate), 4);
  return bytes;
}

DoorRig::DoorRig() {
  char pattern[] = "/tmp/kwrigXXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  Root = pattern;
  BbsDir = Root + "/BBS";
  DoorDir = Root + "/DOOR";
  mkdir(BbsDir.c_str(), 0755);
  mkdir((BbsDir + "/GEN").c_str(), 0755);
  mkdir(DoorDir.c_str(), 0755);
  CommandTail = DoorDir + "/KEEPWELL.CFG";
  // The door's folder as its first call leaves it, with its user file (a door that makes one
  // tells the sysop so).
  Write("DOOR/VAULTUSR.DAT", "");

  const char* drop[53] = {"",         "COM0:",    "38400",    "8",   "1",          "N",
                          "Y",        "Y",        "Y",        "Y",   "JOHN SMITH", "ANYTOWN, USA",
                          "555-1212", "555-1313", "SECRET",   "100", "42",         "12/20/26",
                          "3600",     "60",       "GR",       "24",  "Y",          "",
                          "",         "12/31/27", "0",        "Y",   "0",          "0",
                          "0",        "3000",     "12/20/26", "",    "",           "THE SYSOP",
                          "",         "",         "",         "",    "Y",          "0",
                          "0",        "",         "",         "",    "10",         "0",
                          "0",        "0",        "",         "0",   "0"};
  // Index 0 is a filler, so that an index is the line's number in the file; Config below is laid
  // out the same way.
  for (int i = 1; i <= 52; ++i) Drop[i] = drop[i];
  // These two lines name the temporary folder, which is known only now, so they replace the blanks
  // in the table.
  Drop[33] = BbsDir;
  Drop[34] = BbsDir + "/GEN";

  const char* config[14] = {"",
                            "",
                            "Demo BBS",
                            "CONFIG = TFB",
                            "GAMES = HLV",
                            "LOGINS = 0",
                            "TIMEBANK = 120",
                            "MAXTIME = 180",
                            "FILEBANK = 20",
                            "MAXFILE = 20",
                            "BYTEBANK = 100000",
                            "MAXBYTE = 100000",
                            "PORTIRQ = 4",
                            "PORTADDRESS = &H3F8"};
  for (int i = 1; i <= 13; ++i) Config[i] = config[i];
  Config[1] = BbsDir;

  std::string cnf(952, ' ');
  cnf[951] = 'N';
  Write("BBS/GAPBBS.CNF", cnf);
  Write("BBS/EVENTS.DAT", "");
  Write("BBS/USERS.DAT", std::string(414 * 2, '\0'));
  Write("BBS/DUMMYLOK.DAT", "");
}

DoorRig::~DoorRig() {
  RemoveTree(Root);
}

DoorRig& DoorRig::Remote(bool ansi) {
  // Only noted here; the line itself is made in Run, once there is a machine to wire it to.
  remote_ = true;
  Drop[1] = "COM1:";
  Drop[20] = ansi ? "GR" : "NG";
  return *this;
}

void DoorRig::Write(std::string_view relative, std::string_view bytes) const {
  std::ofstream out(Root + "/" + std::string(relative), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string DoorRig::Read(std::string_view relative) const {
  std::ifstream in(Root + "/" + std::string(relative), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool DoorRig::Exists(std::string_view relative) const {
  struct stat st {};
  return stat((Root + "/" + std::string(relative)).c_str(), &st) == 0;
}

void DoorRig::Remove(std::string_view relative) const {
  unlink((Root + "/" + std::string(relative)).c_str());
}

DoorRig& DoorRig::Keys(std::string_view ascii) {
  std::string keys(ascii);
  Platform.Script.push_back(Step{[keys](pc::Pc& pc, Door&) {
    for (char c : keys) pc.keyboard.Push(pc::AsciiKey(static_cast<uint8_t>(c)));
  }});
  return *this;
}

DoorRig& DoorRig::Key(uint16_t biosKey) {
  Platform.Script.push_back(Step{[biosKey](pc::Pc& pc, Door&) { pc.keyboard.Push(biosKey); }});
  return *this;
}

DoorRig& DoorRig::Caller(std::string_view bytes) {
  std::string text(bytes);
  Platform.Script.push_back(Step{[this, text](pc::Pc&, Door&) {
    // Tested when the step is applied, not when it is queued, so Remote() may be called after
    // Caller(). The failure does not stop the door, which runs on without the bytes.
    if (line_) {
      line_->Send(text);
    } else {
      ADD_FAILURE() << "Caller(\"" << text << "\") in a local call: no caller's line (Remote())";
    }
  }});
  return *this;
}

DoorRig& DoorRig::Seconds(int seconds) {
  Platform.Script.push_back(
      Step{[this, seconds](pc::Pc&, Door&) { Clock.AdvanceSeconds(seconds); }});
  return *this;
}

DoorRig& DoorRig::HangUp() {
  Platform.Script.push_back(Step{[this](pc::Pc&, Door&) {
    if (line_) {
      line_->HangUp();
    } else {
      ADD_FAILURE() << "HangUp() in a local call: no caller's line (Remote())";
    }
  }});
  return *this;
}

DoorRig& DoorRig::HangUpAtSleep(int64_t sleep) {
  // AtSleep is a single hook: a second call, or a test's own hook set later, replaces this one.
  Platform.AtSleep = [this, sleep](int64_t sleeps) {
    if (sleeps == sleep && line_) line_->HangUp();
  };
  return *this;
}

DoorRig& DoorRig::Do(std::function<void(Door&)> action) {
  Platform.Script.push_back(Step{[action](pc::Pc&, Door& door) { action(door); }});
  return *this;
}

Result DoorRig::Run() {
  // Written at each run so that changes to Drop and Config take effect; a DOOR.SYS or KEEPWELL.CFG
  // the test wrote itself is overwritten. Lower line counts give shortened files.
  Write("BBS/DOOR.SYS", JoinLines(&Drop[1], DropLineCount));
  Write("DOOR/KEEPWELL.CFG", JoinLines(&Config[1], ConfigLineCount));
  if (StartUtcMs) {
    Clock.FollowTimeZone(*StartUtcMs);
  } else {
    Clock.Set(Start);
  }
  // Replaces any value set directly on Platform. Steps still queued and the counts of idles and
  // sleeps are not reset, so they carry over into a second Run.
  Platform.ShellSeconds = ShellSeconds;
  pc::Pc machine(Clock, Platform);
  machine.dos.ChangeDirectory(DoorDir);
  if (remote_) line_ = MakeCallerLine(machine);
  Door door(machine);
  CurrentDoor = &door;
  Result result;
  result.ExitCode = RunKeepwell(door, CommandTail);
  // The door is local to this call, so the pointer must not outlive it.
  CurrentDoor = nullptr;
  if (line_) result.CallerBytes = line_->Received();
  // The caller's screen is made afterwards by playing all the received bytes through an ANSI
  // console, whereas the local screen is copied from the machine's video.
  pc::AnsiConsole callerConsole(result.CallerScreen.Cells);
  callerConsole.Write(result.CallerBytes);
  result.LocalScreen.Cells = machine.video;
  result.LocalBells = machine.console.Bells();
  // Released while the machine it was wired to still exists; machine and door end when the
  // function returns.
  line_.reset();
  return result;
}

}  // namespace rig
