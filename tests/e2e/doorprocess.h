// The built door as a BBS runs it, for the tests that treat it roughly: a remote caller on a
// socketpair (the door in a session of its own, without a controlling terminal, as for a
// telnet caller), or a local login on a pty that is the door's controlling terminal (the
// sysop's screen and keyboard). The test holds the other end: it sends bytes or keys, reads
// what comes, kills the door or hangs up, and looks at the files afterwards.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bbsfiles.h"
#include "pc/ansiconsole.h"
#include "pc/video.h"

namespace e2e {

// A temporary folder, removed with the object.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Runs `body` in a child process with a mount namespace of its own (an ordinary user is root
// there), where it may mount what it needs: a full disk, a fresh folder in place of one. The
// body's report ("" when all was well), or "skip: ..." where this machine gives no namespace.
std::string InPrivateMounts(const std::function<std::string()>& body);

// An environment variable set while the object lives (the door takes the sysop's shell from
// SHELL), put back as it was after.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, std::string_view bytes);
bool FileExists(const std::string& path);

// A BBS for the door: Root/BBS with DOOR.SYS and the host files, Root/DOOR the door's folder.
struct DoorBbs {
  std::string Root;
  std::string BbsDir;
  std::string DoorDir;
  std::string Config;
};
DoorBbs MakeDoorBbs(const std::string& root, const std::vector<bbs::HostUser>& users,
                    const bbs::DropFile& drop);
// The same with USERS.DAT's records THE SYSOP and DEMO CALLER, and DOOR.SYS DEMO CALLER's
// (record 1) on COM`port` (0: a local login).
DoorBbs MakeDemoCallerBbs(const std::string& root, int port = 1);

// Whom the door runs as: the test's own user, or, where the tests run as root (who may write
// any file), the unprivileged user nobody, for whom a folder's permissions count as for a
// BBS's user.
enum class RunAs { TestUser, Unprivileged };
// The user and group nobody.
inline constexpr unsigned kNobody = 65534;

enum class DoorLine {
  SocketPair,          // a remote caller: DOOR.SYS says COM1:
  LocalPty,            // a local login: the pty is the sysop's terminal, 80 x 25
  SocketPairAndSysop,  // a remote caller, and a pty as the sysop's terminal beside
};

class DoorProcess {
 public:
  // Starts the built door with `config`, in `doorDir`. With `startFd` >= 0 the door waits until
  // that descriptor reads end of file before it is executed, so that many can start at once.
  // Its standard error goes to `errorPath` when one is given ("-": the caller's line itself),
  // else to /dev/null (to the pty for a local login).
  DoorProcess(const std::string& config, const std::string& doorDir, DoorLine line,
              int startFd = -1, const std::string& errorPath = "", RunAs runAs = RunAs::TestUser);
  ~DoorProcess();
  DoorProcess(const DoorProcess&) = delete;
  DoorProcess& operator=(const DoorProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Everything the door has sent so far (for a local login: the local terminal's bytes).
  const std::string& Received() const { return received_; }

  // Sends bytes (a caller's, or the sysop's keys); false when the line is gone.
  bool Send(std::string_view bytes);
  // The sysop's keys on the terminal beside a remote caller (SocketPairAndSysop); what the
  // terminal shows is read and dropped.
  bool SendSysop(std::string_view keys);
  // Reads until `text` has come at or after `from` (an offset into Received); the offset just
  // past it, or npos after `timeoutMs` or at the end of the line.
  size_t WaitFor(std::string_view text, size_t from = 0, int timeoutMs = 10000);
  // Reads what comes within `ms`; false once the line has ended.
  bool Pump(int ms);
  // Reads until nothing has come for `quietMs` (at most `timeoutMs` in all).
  void WaitQuiet(int quietMs, int timeoutMs = 10000);

  // kill -9.
  void Kill();
  // The caller hangs up: the test's end of the line closes.
  void HangUp();
  // Waits for the door to end and gives its exit code (128 + signal when killed); -1 when it
  // had not ended after `timeoutMs` (it is then killed).
  int Wait(int timeoutMs = 10000);
  // Keeps reading for `ms`; true while the door still runs after that.
  bool Running(int ms);
  // Peak resident memory in KiB, while it runs.
  int64_t PeakMemoryKiB() const;

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int sysopFd_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  std::string received_;
};

// The local terminal as a person sees it: the bytes of the door's screen renderer (UTF-8
// glyphs, colours, cursor moves) drawn on an 80 x 25 screen of code page 437 cells.
class TerminalScreen {
 public:
  TerminalScreen() : console_(video_) {}
  void Feed(std::string_view bytes);
  std::string Row(int row) const { return video_.RowText(row - 1); }  // 1-based
  bool Contains(std::string_view text) const;
  std::string Text() const;

 private:
  pc::Video video_;
  pc::AnsiConsole console_;
  char32_t utf8Char_ = 0;
  int utf8Need_ = 0;
};

// The lines of DOOR.SYS as written: each piece before a CR LF; `whole` is false when the file
// does not end in CR LF.
std::vector<std::string> DropLines(const std::string& bytes, bool& whole);

// The door's 44-byte VAULTUSR.DAT record.
std::string VaultRecord(const std::string& name, int16_t timeBalance, int32_t byteBalance,
                        int16_t fileBalance, int16_t entries, int32_t lastDate);
int16_t RecordTimeBalance(const std::string& record);

// Today's date stamp YYYYMMDD, local time.
int32_t TodayStamp();

// The caller's view of the door's bytes with the colour and cursor sequences taken out.
std::string WithoutEscapes(std::string_view bytes);

}  // namespace e2e
