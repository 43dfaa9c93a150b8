/*
 * Makes or opens a BBS folder, readies its nodes, exchanges drop files with the door and keeps the
 * callers' records. MakeOrOpen gives a BbsDirectory that holds the folder's lock for as long as it
 * lives. WriteDropFile and ReadTimeCredit work on the same drop file of a node, one before the
 * door runs and the other after. UserFile opens its file anew for each operation and finds a
 * record by its number times the record size; writers lock that one record and readers lock
 * nothing. System failures are mostly thrown, while a record or credit that is not there comes
 * back as an empty optional or false.
 */
#include "lib/hostbbs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "frame/number.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// Writes a file whole through a new one renamed over it, so that a reader never sees it torn.
void ReplaceFile(const std::string& path, const std::string& bytes) {
  // The new file lies beside the old one because rename cannot cross file systems. Its name is
  // fixed, so two writers must not replace the same path at once.
  const std::string fresh = path + ".NEW";
  bbs::WriteFile(fresh, bytes);
  if (std::rename(fresh.c_str(), path.c_str()) != 0) {
    throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
  }
}

// Makes names comparable whatever their case or padding: "Demo Caller  " becomes "DEMO CALLER".
// The cast to unsigned char is needed because toupper is undefined for negative values other than
// EOF.
std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// A descriptor of USERS.DAT, closed when it goes.
class OpenFile {
 public:
  OpenFile(const std::string& path, int flags)
      : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  }
  ~OpenFile() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int Fd() const { return fd_; }

  // A write lock of the byte range, waiting for it. The door takes its lock only for the
  // length of one write, so the wait is short.
  void Lock(off_t start, off_t length) const { SetLock(F_WRLCK, start, length); }
  void Unlock(off_t start, off_t length) const { SetLock(F_UNLCK, start, length); }

 private:
  void SetLock(short type, off_t start, off_t length) const {
    // The braces zero l_pid, which the kernel requires for this kind of lock.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    // The lock belongs to this open file and not to the process, so closing another descriptor of
    // USERS.DAT elsewhere in the host does not drop it. A signal only interrupts the wait, which
    // then starts again.
    while (::fcntl(fd_, F_OFD_SETLKW, &lock) != 0) {
      if (errno != EINTR)
        throw std::runtime_error(std::string("record lock: ") + std::strerror(errno));
    }
  }
  int fd_;
};

// True only when all the bytes were read. The end of the file, a partial record and a read error
// all give false, which is how Find's loop ends.
bool ReadAt(int fd, uint8_t* bytes, size_t count, off_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

void WriteAt(int fd, const uint8_t* bytes, size_t count, off_t offset) {
  size_t done = 0;
  while (done < count) {
    const ssize_t put = ::pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0)
      throw std::runtime_error(std::string("cannot write USERS.DAT: ") + std::strerror(errno));
    done += static_cast<size_t>(put);
  }
}

// Being an off_t, it makes number * kRecord an off_t product rather than an int one.
constexpr off_t kRecord = bbs::kUserRecordSize;

}  // namespace

BbsDirectory::BbsDirectory(std::string root, int lockFd)
    : root_(std::move(root)), lockFd_(lockFd) {}

BbsDirectory::BbsDirectory(BbsDirectory&& other) noexcept
    : root_(std::move(other.root_)), lockFd_(other.lockFd_) {
  // The moved-from object must not close the descriptor, since that would give up the folder's
  // lock.
  other.lockFd_ = -1;
}

BbsDirectory::~BbsDirectory() {
  if (lockFd_ >= 0) ::close(lockFd_);
}

BbsDirectory BbsDirectory::MakeOrOpen(const std::string& rootIn) {
  std::error_code error;
  const std::string root = fs::absolute(rootIn, error).lexically_normal().string();
  if (error) throw std::runtime_error("cannot use " + rootIn + ": " + error.message());
  std::string trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();

  const bool exists = fs::exists(trimmed, error);
  // A missing folder counts as empty without is_empty being asked. If is_empty fails it gives
  // false, so a folder that cannot be looked into is refused unless the three files below are
  // found.
  const bool empty = !exists || fs::is_empty(trimmed, error);
  const bool isBbs = exists && fs::exists(trimmed + "/BBS/USERS.DAT", error) &&
                     fs::exists(trimmed + "/BBS/GAPBBS.CNF", error) &&
                     fs::exists(trimmed + "/DOOR/KEEPWELL.CFG", error);
  if (!empty && !isBbs) {
    throw std::runtime_error(trimmed + " is neither empty nor a BBS made by keepwell-host");
  }
  fs::create_directories(trimmed, error);
  if (error) throw std::runtime_error("cannot make " + trimmed + ": " + error.message());

  const std::string lockPath = trimmed + "/HOST.LCK";
  // Without O_CLOEXEC a door started by the host would inherit the descriptor, and one that
  // outlived the host would keep the folder locked.
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lockFd < 0) throw std::runtime_error("cannot open " + lockPath + ": " + std::strerror(errno));
  // LOCK_NB makes a second host fail at once instead of waiting. The lock goes with its
  // descriptor, so a HOST.LCK left behind by a host that ended does not block the next one.
  if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd);
    throw std::runtime_error("another keepwell-host already runs on " + trimmed);
  }
  // Owns the descriptor from here on, so an exception from MakeBbs still releases the lock.
  BbsDirectory bbsDir(trimmed, lockFd);
  if (!isBbs) {
    bbs::HostUser sysop;
    sysop.Name = "THE SYSOP";
    sysop.SecurityLevel = 100;
    sysop.MinutesLeftToday = 240;
    bbs::DropFile local;  // the sysop's local login from the main directory
    local.Port = 0;
    local.Node = 0;
    local.UserName = "SYSOP";
    bbs::MakeBbs(trimmed, {sysop}, local, true);
    // The door's configuration names the main directory; the nodes get their own copies.
  }
  return bbsDir;
}

std::string BbsDirectory::BbsName() const {
  const auto lines = bbs::TextLines(bbs::ReadFile(DoorDirectory() + "/KEEPWELL.CFG"));
  return lines.size() >= 2 ? lines[1] : "Keepwell Demo BBS";
}

std::string BbsDirectory::SysopName() const {
  return "THE SYSOP";
}

// Can be run again for the same node: links already there are kept, and the configuration is
// rebuilt from the door's own, so changes made there reach the node.
void BbsDirectory::PrepareNode(int node) const {
  const std::string dir = NodeDirectory(node);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot make " + dir + ": " + error.message());
  for (const char* name : {"GAPBBS.CNF", "EVENTS.DAT"}) {
    const std::string link = dir + "/" + name;
    // symlink_status looks at the link itself. A link whose target is missing thus counts as
    // present, where following it would lead to a create_symlink that fails because the name is
    // taken.
    if (!fs::exists(fs::symlink_status(link, error))) {
      // The target is read from the link's own folder, so the links survive a move of the whole
      // BBS.
      fs::create_symlink(std::string("../BBS/") + name, link, error);
      if (error) throw std::runtime_error("cannot link " + link + ": " + error.message());
    }
  }
  auto lines = bbs::TextLines(bbs::ReadFile(DoorDirectory() + "/KEEPWELL.CFG"));
  if (lines.empty()) throw std::runtime_error(DoorDirectory() + "/KEEPWELL.CFG is empty");
  // Only the first line, the folder, differs between nodes.
  lines[0] = dir;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  ReplaceFile(NodeConfig(node), text);
}

void BbsDirectory::WriteDropFile(int node, const bbs::DropFile& drop) const {
  ReplaceFile(NodeDropFile(node), drop.Text());
}

std::optional<int16_t> BbsDirectory::ReadTimeCredit(int node) const {
  if (::access(NodeDropFile(node).c_str(), R_OK) != 0) return std::nullopt;
  const auto lines = bbs::TextLines(bbs::ReadFile(NodeDropFile(node)));
  if (lines.size() < 42) return std::nullopt;
  const double value = ReadNumber(lines[41]);
  // The range is tested on the rounded value: 32767.4 becomes 32767 and fits, 32767.6 becomes
  // 32768 and does not.
  if (!FitsInt16(std::nearbyint(value))) return std::nullopt;
  return ToInt16(value);
}

// Reads from record 0 up to the first one that is not whole, so of two records with the same name
// the lower number wins.
std::optional<UserFile::Found> UserFile::Find(const std::string& name) const {
  const OpenFile file(path_, O_RDONLY);
  const std::string wanted = Upper(name);
  std::array<uint8_t, bbs::kUserRecordSize> bytes{};
  for (int32_t number = 0; ReadAt(file.Fd(), bytes.data(), bytes.size(), number * kRecord);
       ++number) {
    bbs::HostUser user = bbs::HostUser::Decode(bytes.data());
    if (Upper(user.Name) == wanted) return Found{number, user};
  }
  return std::nullopt;
}

std::optional<bbs::HostUser> UserFile::Read(int32_t number) const {
  const OpenFile file(path_, O_RDONLY);
  std::array<uint8_t, bbs::kUserRecordSize> bytes{};
  if (number < 0 || !ReadAt(file.Fd(), bytes.data(), bytes.size(), number * kRecord)) {
    return std::nullopt;
  }
  return bbs::HostUser::Decode(bytes.data());
}

int32_t UserFile::Append(const bbs::HostUser& user) const {
  const OpenFile file(path_, O_RDWR);
  // Only the new record's place is locked: the doors keep writing their callers' records.
  // Records are appended by this host alone, one at a time.
  const off_t size = ::lseek(file.Fd(), 0, SEEK_END);
  // The division rounds down, so a partial record at the end is written over: two whole records
  // and ten stray bytes give number 2, at the place where the stray bytes begin.
  const auto number = static_cast<int32_t>(size / kRecord);
  const off_t at = number * kRecord;
  file.Lock(at, kRecord);
  const auto bytes = user.Encode();
  try {
    WriteAt(file.Fd(), bytes.data(), bytes.size(), at);
  } catch (...) {
    file.Unlock(at, kRecord);
    throw;
  }
  file.Unlock(at, kRecord);
  return number;
}

// The record is read, changed and written under one lock, so a door's write cannot fall in between
// and be lost. `change` must be quick, and must not update the same record itself: that second
// open file would wait forever for this lock. For a record that does not exist it is not called.
bool UserFile::Update(int32_t number, const std::function<void(bbs::HostUser&)>& change) const {
  if (number < 0) return false;
  const OpenFile file(path_, O_RDWR);
  const off_t at = number * kRecord;
  file.Lock(at, kRecord);
  std::array<uint8_t, bbs::kUserRecordSize> bytes{};
  bool found = ReadAt(file.Fd(), bytes.data(), bytes.size(), at);
  try {
    if (found) {
      bbs::HostUser user = bbs::HostUser::Decode(bytes.data());
      change(user);
      user.EncodeInto(bytes.data());
      WriteAt(file.Fd(), bytes.data(), bytes.size(), at);
    }
  } catch (...) {
    file.Unlock(at, kRecord);
    throw;
  }
  file.Unlock(at, kRecord);
  return found;
}

int32_t TodayStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // 7 March 2024 becomes 20240307, so that a later day is always the larger number.
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

std::string StampToDropDate(int32_t stamp) {
  if (stamp <= 0) return "01/01/80";
  char text[16];
  // 20240307 gives month 3, day 7 and year 24, written as 03/07/24.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", stamp / 100 % 100, stamp % 100,
                stamp / 10000 % 100);
  return text;
}

void StartCall(bbs::HostUser& user, int32_t today, const DailyAllowance& allowance) {
  // A second call on the same day goes on with what the first left. A record stamped later than
  // today, as after the clock was set back, keeps its counts too but takes today's stamp.
  if (user.LastCallStamp < today) {
    user.MinutesLeftToday = allowance.Minutes;
    user.BytesToday = 0;
    user.FilesToday = 0;
  }
  user.LastCallStamp = today;
  ++user.TimesOn;
}

}  // namespace host
