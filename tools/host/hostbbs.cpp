/*
 * Keeps the BBS folder on disk for the host: the folder itself, the nodes' folders and the user
 * file. MakeOrOpen comes first; it checks the folder, takes the lock that keeps a second host out
 * and makes a new BBS where there is none. For a call, PrepareNode sets up the node's folder,
 * WriteDropFile hands the caller to the door, and ReadTimeCredit reads the door's answer back from
 * the same file. UserFile shares USERS.DAT with running doors, so its writes hold a lock on the
 * one record they change. Failures are thrown as runtime errors, while an absent file or record is
 * an empty result.
 */
#include "host/hostbbs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "pc/dos.h"
#include "pc/text.h"

namespace host {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSysopName = "THE SYSOP";

// Reads errno, so call it straight after the failed system call, before anything else can change
// it.
[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Writes a file whole through a new one synced and renamed over it (the folder synced too), so
// that a reader never sees it torn and a power cut leaves the old file or the new.
void ReplaceFile(const std::string& path, const std::string& bytes) {
  // Turns the DoorError of the pc layer into the runtime_error that the rest of this code throws,
  // with the path added.
  try {
    pc::ReplaceFileSynced(path, bytes);
  } catch (const DoorError& error) {
    throw std::runtime_error("cannot write " + path + ": " + error.Detail);
  }
}

// The folder's list of names on the disk, after a rename or a removal in it.
void SyncFolder(const std::string& folder) {
  try {
    pc::SyncFolder(folder);
  } catch (const DoorError& error) {
    throw std::runtime_error("cannot flush " + folder + ": " + error.Detail);
  }
}

// What a file is, for a message, when it is not a regular file.
const char* KindOfFile(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// The whole of a file the host keeps for itself, which must be a regular file; nothing when
// there is none. A FIFO, a device or a symbolic link put in its place is neither waited on nor
// read: the open does not block and does not follow a link, and the file is read only once it
// is known to be a regular file.
std::optional<std::string> ReadRegularFile(const std::string& path) {
  // O_NONBLOCK keeps the open of a FIFO without a writer from waiting for one, and O_NOFOLLOW
  // makes the open of a link fail with ELOOP. It applies to the last part of the path; links among
  // the folders above are still followed.
  const pc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) {
      throw std::runtime_error(path + " is a symbolic link; the host reads it only as a file");
    }
    Fail("cannot read", path);
  }
  struct stat status {};
  // Asks about the open descriptor and not the path, so the file checked is the file read even if
  // the path is renamed over in between.
  if (::fstat(fd.Get(), &status) != 0) Fail("cannot read", path);
  if (!S_ISREG(status.st_mode)) {
    throw std::runtime_error(path + " is " + KindOfFile(status.st_mode) +
                             "; the host reads it only as a file");
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
    // A signal may interrupt the read before any byte has come; that is no failure, so it is tried
    // again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("cannot read", path);
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
}

// Makes the form in which Find compares names. Only blanks and zero bytes at the end are dropped;
// inner and leading blanks still count, unlike in NameKey.
std::string Upper(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return pc::UpperCase(text);
}

// A descriptor of USERS.DAT, closed when it goes.
class OpenFile {
 public:
  OpenFile(const std::string& path, int flags)
      : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644)) {
    if (!fd_) Fail("cannot open", path);
  }
  int Fd() const { return fd_.Get(); }

  // A write lock of the byte range, waiting for it. The door takes its lock only for the
  // length of one write, so the wait is short.
  void Lock(off_t start, off_t length) const { SetLock(F_WRLCK, start, length); }
  void Unlock(off_t start, off_t length) const { SetLock(F_UNLCK, start, length); }

 private:
  // Uses a lock of the open file description, so two OpenFile objects shut each other out even
  // within one process, and closing one does not drop the other's lock. The kernel wants l_pid to
  // be 0 for this kind, which the empty braces see to. The lock is advisory: it holds back just
  // those who ask for it too.
  void SetLock(short type, off_t start, off_t length) const {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    while (::fcntl(fd_.Get(), F_OFD_SETLKW, &lock) != 0) {
      if (errno != EINTR)
        throw std::runtime_error(std::string("record lock: ") + std::strerror(errno));
    }
  }
  pc::UniqueFd fd_;
};

// Fills the whole buffer or returns false, be it for the end of the file, a record cut short or an
// error. After false the buffer may be partly filled.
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

// Goes on after a short write until all bytes are out, and throws on an error; part of the record
// may then have been written.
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

// Typed off_t so that number * kRecord is worked out in the type that pread, pwrite and the lock
// take. Record 3 starts at 1242.
constexpr off_t kRecord = bbs::kUserRecordSize;

}  // namespace

BbsDirectory::BbsDirectory(std::string root, pc::UniqueFd lock)
    : root_(std::move(root)), lock_(std::move(lock)) {}

// Refuses a folder that holds anything other than a BBS, because MakeBbs would write over files
// there. The returned object owns the lock, so the folder stays taken for as long as that object
// lives.
BbsDirectory BbsDirectory::MakeOrOpen(const std::string& rootIn) {
  std::error_code error;
  const std::string root = fs::absolute(rootIn, error).lexically_normal().string();
  if (error) throw std::runtime_error("cannot use " + rootIn + ": " + error.message());
  // lexically_normal keeps a final slash, which would double up in the paths built below; "/"
  // alone is left as it is.
  std::string trimmed = root;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();

  const bool exists = fs::exists(trimmed, error);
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
  // Closed on exec, so that a program started by the host does not inherit the descriptor and keep
  // the lock after the host has ended.
  pc::UniqueFd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) Fail("cannot open", lockPath);
  // Fails at once and does not wait. The kernel drops the lock when the descriptor closes, also
  // after a crash, so a HOST.LCK left behind does no harm.
  if (::flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
    throw std::runtime_error("another keepwell-host already runs on " + trimmed);
  }
  BbsDirectory bbsDir(trimmed, std::move(lock));
  if (!isBbs) {
    bbs::HostUser sysop;
    sysop.Name = kSysopName;
    sysop.SecurityLevel = 100;
    sysop.MinutesLeftToday = 240;
    // The sysop's local login from the main directory, under the name of the sysop's record,
    // so that the sysop has one vault record in the door, whichever way the sysop comes in.
    bbs::DropFile local;
    // UserRecordNumber keeps its default of 0, which is right because the sysop is the one user
    // passed to MakeBbs and so gets record 0.
    local.Port = 0;
    local.Node = 0;
    local.UserName = kSysopName;
    local.SysopName = kSysopName;
    bbs::MakeBbs(trimmed, {sysop}, local, true);
    // The door's configuration names the main directory; the nodes get their own copies.
  }
  return bbsDir;
}

std::string BbsDirectory::BbsName() const {
  const auto lines = bbs::TextLines(bbs::ReadFile(DoorDirectory() + "/KEEPWELL.CFG"));
  // A configuration that is absent or too short has no second line, and the default name stands
  // in.
  return lines.size() >= 2 ? lines[1] : "Keepwell Demo BBS";
}

std::string BbsDirectory::SysopName() const {
  return kSysopName;
}

std::string BbsDirectory::LocalLoginName() const {
  const auto lines = bbs::TextLines(bbs::ReadFile(MainDirectory() + "/DOOR.SYS"));
  return lines.size() >= 10 ? lines[9] : "";
}

// Takes the numbers from folder names: "NODE12" gives 12, while "NODE", "NODE0" and "NODE1A" are
// passed over. If the root cannot be listed, the result is empty.
std::vector<int> BbsDirectory::NodeFolders() const {
  std::vector<int> nodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(root_, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= 4 || name.compare(0, 4, "NODE") != 0) continue;
    int node = 0;
    const char* end = name.data() + name.size();
    const auto [at, failure] = std::from_chars(name.data() + 4, end, node);
    if (failure == std::errc{} && at == end && node > 0) nodes.push_back(node);
  }
  // A directory lists its entries in no set order.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// May be called again for a node that exists: links in place are kept, and the configuration is
// copied anew, so a change to the door's KEEPWELL.CFG reaches the node at the next call of this
// method.
void BbsDirectory::PrepareNode(int node) const {
  const std::string dir = NodeDirectory(node);
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) throw std::runtime_error("cannot make " + dir + ": " + error.message());
  for (const char* name : {"GAPBBS.CNF", "EVENTS.DAT"}) {
    const std::string link = dir + "/" + name;
    // symlink_status looks at the link itself. With a plain exists, a link whose target is gone
    // would count as absent, and making it again would fail because the name is taken.
    if (!fs::exists(fs::symlink_status(link, error))) {
      fs::create_symlink(std::string("../BBS/") + name, link, error);
      if (error) throw std::runtime_error("cannot link " + link + ": " + error.message());
    }
  }
  auto lines = bbs::TextLines(bbs::ReadFile(DoorDirectory() + "/KEEPWELL.CFG"));
  if (lines.empty()) throw std::runtime_error(DoorDirectory() + "/KEEPWELL.CFG is empty");
  // The node's own folder replaces the main directory, so the door finds this node's DOOR.SYS; the
  // other lines are copied as they are.
  lines[0] = dir;
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  ReplaceFile(NodeConfig(node), text);
}

void BbsDirectory::WriteDropFile(int node, const bbs::DropFile& drop) const {
  ReplaceFile(NodeDropFile(node), drop.Text());
}

std::optional<int16_t> BbsDirectory::ReadTimeCredit(int node) const {
  const std::optional<std::string> bytes = ReadRegularFile(NodeDropFile(node));
  if (!bytes) return std::nullopt;
  const auto lines = bbs::TextLines(*bytes);
  if (lines.size() < 42) return std::nullopt;
  return ParseTimeCredit(lines[41]);
}

// Writes four lines, such as "user 3", "name ...", "minutes 42" and "door 4711 98765". ReadInDoor
// expects these keys in this order and exactly four lines, so change both together.
void BbsDirectory::WriteInDoor(int node, const InDoorRecord& record) const {
  std::string text;
  text += "user " + std::to_string(record.UserNumber) + "\n";
  text += "name " + record.Name + "\n";
  text += "minutes " + std::to_string(record.MinutesLeft) + "\n";
  text +=
      "door " + std::to_string(record.DoorPid) + " " + std::to_string(record.DoorStarted) + "\n";
  ReplaceFile(NodeInDoorFile(node), text);
}

// No file means no record; a file that does not parse throws, so a damaged record is not mistaken
// for an absent one.
std::optional<InDoorRecord> BbsDirectory::ReadInDoor(int node) const {
  const std::string path = NodeInDoorFile(node);
  const std::optional<std::string> bytes = ReadRegularFile(path);
  if (!bytes) return std::nullopt;
  const auto lines = bbs::TextLines(*bytes);
  // Gives what follows the key and one blank: "minutes 42" with key "minutes" gives "42". The
  // views point into `lines`, which must outlive them.
  auto value = [&lines](size_t index, std::string_view key) -> std::string_view {
    if (index >= lines.size()) return {};
    const std::string_view line = lines[index];
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
        line[key.size()] != ' ') {
      return {};
    }
    return line.substr(key.size() + 1);
  };
  // The whole text must be a number that fits the field it goes into; trailing letters or an
  // overflow make it fail.
  auto number = [](std::string_view text, auto& into) {
    const char* end = text.data() + text.size();
    const auto [at, failure] = std::from_chars(text.data(), end, into);
    return failure == std::errc{} && at == end && !text.empty();
  };
  InDoorRecord record;
  const std::string_view door = value(3, "door");
  const size_t blank = door.find(' ');
  record.Name = std::string(value(1, "name"));
  // The tests run from left to right, so `blank` is known to be a real position before substr uses
  // it.
  if (lines.size() != 4 || !number(value(0, "user"), record.UserNumber) || record.Name.empty() ||
      !number(value(2, "minutes"), record.MinutesLeft) || blank == std::string_view::npos ||
      !number(door.substr(0, blank), record.DoorPid) ||
      !number(door.substr(blank + 1), record.DoorStarted)) {
    throw std::runtime_error(path + " cannot be read");
  }
  return record;
}

void BbsDirectory::ClearInDoor(int node) const {
  const std::string path = NodeInDoorFile(node);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("cannot remove", path);
  // Without the flush a power cut could bring the removed record back, and the node would seem to
  // have a caller in the door.
  SyncFolder(NodeDirectory(node));
}

std::optional<int16_t> ParseTimeCredit(std::string_view line) {
  std::string_view digits = line;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // Five digits at most keep the sum at 99999 or below, far inside an int, and leave the real
  // range test for below: "-32768" passes, "32768" does not.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  int value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (negative) value = -value;
  if (value < INT16_MIN || value > INT16_MAX) return std::nullopt;
  return static_cast<int16_t>(value);
}

// Folds a name so that spellings differing in case or spacing get one key: "  new   user " gives
// "NEW USER". The cut to 30 matches the name field of a user record and comes before the blanks
// are folded.
std::string NameKey(std::string_view name) {
  std::string key;
  for (char c : name.substr(0, 30)) {
    if (c == '\0' || c == ' ') {
      if (!key.empty() && key.back() != ' ') key += ' ';
      continue;
    }
    key += static_cast<char>(pc::UpperLetter(c));
  }
  if (!key.empty() && key.back() == ' ') key.pop_back();
  return key;
}

std::optional<UserFile::Found> UserFile::Find(const std::string& name) const {
  const std::string wanted = Upper(name);
  return FindIf([&wanted](const bbs::HostUser& user) { return Upper(user.Name) == wanted; });
}

// Goes through the records from 0 and stops at the first match or where no whole record is left.
// It takes no lock, so the result is a copy that may already be out of date; make changes through
// Update.
std::optional<UserFile::Found> UserFile::FindIf(
    const std::function<bool(const bbs::HostUser&)>& wanted) const {
  const OpenFile file(path_, O_RDONLY);
  std::array<uint8_t, bbs::kUserRecordSize> bytes{};
  for (int32_t number = 0; ReadAt(file.Fd(), bytes.data(), bytes.size(), number * kRecord);
       ++number) {
    bbs::HostUser user = bbs::HostUser::Decode(bytes.data());
    if (wanted(user)) return Found{number, user};
  }
  return std::nullopt;
}

std::optional<bbs::HostUser> UserFile::Read(int32_t number) const {
  const OpenFile file(path_, O_RDONLY);
  std::array<uint8_t, bbs::kUserRecordSize> bytes{};
  // A negative number is turned away before it can become a negative offset.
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
  // The division drops a cut-off record at the end: with 900 bytes the new number is 2, written at
  // 828 over the remainder, so records stay aligned.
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

// Reads, changes and writes under one lock, so a door's new counters cannot slip in between and be
// overwritten with old ones. `change` runs with the lock held: keep it short, and do not call
// Update for the same record from it, as that would wait for its own lock without end.
bool UserFile::Update(int32_t number, const std::function<void(bbs::HostUser&)>& change,
                      Write write) const {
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
      // Written over the bytes just read, so the parts of the record that HostUser does not know
      // survive.
      user.EncodeInto(bytes.data());
      WriteAt(file.Fd(), bytes.data(), bytes.size(), at);
      if (write == Write::Synced && ::fdatasync(file.Fd()) != 0) Fail("cannot write", path_);
    }
  } catch (...) {
    file.Unlock(at, kRecord);
    throw;
  }
  file.Unlock(at, kRecord);
  // False means there is no such record; `change` was not called and nothing was written.
  return found;
}

// 20261221 gives 202612 % 100 = 12, then 21, then 2026 % 100 = 26, so "12/21/26". A stamp of 0, a
// user who has not called yet, gives the fixed early date.
std::string StampToDropDate(int32_t stamp) {
  if (stamp <= 0) return "01/01/80";
  char text[16];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", stamp / 100 % 100, stamp % 100,
                stamp / 10000 % 100);
  return text;
}

bool StartDay(bbs::HostUser& user, int32_t today, const DailyAllowance& allowance) {
  // Stamps are YYYYMMDD, so comparing them as numbers compares the dates. A second call on the
  // same day gets no fresh minutes, and neither does one when the clock has gone back behind the
  // last stamp.
  if (user.LastCallStamp >= today) return false;
  user.MinutesLeftToday = allowance.Minutes;
  user.BytesToday = 0;
  user.FilesToday = 0;
  user.LastCallStamp = today;
  return true;
}

void StartCall(bbs::HostUser& user, int32_t today, const DailyAllowance& allowance) {
  StartDay(user, today, allowance);
  // Matters when the stored stamp lies after today, where StartDay changes nothing: it is brought
  // back to today, so the next day starts normally.
  user.LastCallStamp = today;
  ++user.TimesOn;
}

}  // namespace host
