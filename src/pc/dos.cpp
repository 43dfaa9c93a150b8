#include "pc/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "pc/text.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 1
#endif

int ErrorCodeFromErrno(int e) {
  // clang-format off
  switch (e) {
    case ENOENT: return err::FileNotFound;
    case ENOTDIR: return err::PathNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return err::PathFileAccessError;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY: return err::PermissionDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return err::DiskFull;
    case ENAMETOOLONG:
    case EINVAL: return err::BadFileName;
    case EMFILE:
    case ENFILE: return err::TooManyFiles;
    case EBADF: return err::BadFileNameOrNumber;
    default: return err::DeviceIoError;
  }
  // clang-format on
}

namespace pc {
namespace {

std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A folder entry that `st` (its lstat) describes is a folder, or a link to one.
bool IsFolderEntry(const std::string& path, const struct stat& st) {
  return S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && IsFolder(path));
}

// The one entry of `dir` whose name equals `name` without regard to case, with its lstat in
// `st`. A Linux sysop's names are most often in lower case, and a name the command line gave
// has the spelling it gave (`given`, or empty): those are looked at before the folder is read.
std::optional<std::string> FindCaseBlind(const std::string& dir, const std::string& name,
                                         const std::string& given, struct stat& st) {
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower != name && ::lstat(Join(dir, lower).c_str(), &st) == 0) return lower;
  if (!given.empty() && given != name && given != lower &&
      ::lstat(Join(dir, given).c_str(), &st) == 0) {
    return given;
  }
  DIR* d = opendir(dir.empty() ? "/" : dir.c_str());
  if (!d) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* entry = readdir(d)) {
    if (strcasecmp(entry->d_name, name.c_str()) == 0) {
      found = entry->d_name;
      break;
    }
  }
  closedir(d);
  if (found && ::lstat(Join(dir, *found).c_str(), &st) != 0) st = {};
  return found;
}

// A DOS path taken apart: "\" as "/", a drive letter dropped, the folder it starts from (the
// root, or the current directory) and its names without empty ones and ".".
struct DosPathParts {
  std::string Start;
  std::vector<std::string> Names;
};

DosPathParts SplitDosPath(std::string_view dosPath, const std::string& currentDir) {
  std::string path(dosPath);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
    path.erase(0, 2);
  }
  DosPathParts parts;
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.Names.push_back(std::move(part));
    start = end + 1;
  }
  parts.Start = !path.empty() && path[0] == '/' ? "/" : currentDir;
  return parts;
}

// The folder of a path taken apart, as written: the key of the folders found so far.
std::string WrittenFolder(const DosPathParts& parts) {
  std::string written = parts.Start;
  for (size_t i = 0; i + 1 < parts.Names.size(); ++i) written = Join(written, parts.Names[i]);
  return written;
}

// A path taken apart, put together again as a host path, as written.
std::string WrittenPath(const DosPathParts& parts) {
  return parts.Names.empty() ? parts.Start : Join(WrittenFolder(parts), parts.Names.back());
}

}  // namespace

int DosErrorFromErrno(int e) {
  // clang-format off
  switch (e) {
    case 0: return 0;
    case ENOENT: return doserr::FileNotFound;
    case ENOTDIR: return doserr::PathNotFound;
    case EROFS: return doserr::WriteProtect;
    case EIO: return doserr::GeneralFailure;
    case EEXIST:
    case ENOTEMPTY: return doserr::FileExists;
    case EBUSY:
    case ETXTBSY: return doserr::SharingViolation;
    default: return doserr::AccessDenied;
  }
  // clang-format on
}

DoorError FileError(int e, std::string_view operation, std::string_view path,
                    std::string_view purpose) {
  std::string detail(operation);
  detail += ' ';
  detail += path;
  if (!purpose.empty()) {
    detail += ' ';
    detail += purpose;
  }
  detail += ": ";
  detail += std::strerror(e);
  return DoorError(ErrorCodeFromErrno(e), std::move(detail));
}

DosFile& DosFile::operator=(DosFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    created_ = other.created_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

void DosFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int64_t DosFile::Length() const {
  struct stat st {};
  if (fstat(fd_, &st) != 0) throw FileError(errno, "finding the size of", path_);
  return st.st_size;
}

size_t DosFile::ReadAt(int64_t offset, void* buffer, size_t n) const {
  size_t done = 0;
  auto* bytes = static_cast<char*>(buffer);
  while (done < n) {
    const ssize_t got = ::pread(fd_, bytes + done, n - done, offset + static_cast<int64_t>(done));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileError(errno, "reading", path_);
    }
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return done;
}

void DosFile::WriteAt(int64_t offset, const void* buffer, size_t n) {
  // A write that fails part way (the disk filled up) leaves nothing of itself past the file's
  // old end: the file is cut back to its old length, so that an appended record is there whole
  // or not at all.
  const int64_t oldLength = Length();
  size_t done = 0;
  const auto* bytes = static_cast<const char*>(buffer);
  while (done < n) {
    const ssize_t put = ::pwrite(fd_, bytes + done, n - done, offset + static_cast<int64_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      if (offset + static_cast<int64_t>(done) > oldLength && ::ftruncate(fd_, oldLength) != 0) {
        // The error that stopped the write is the one to report.
      }
      throw FileError(error, "writing", path_);
    }
    done += static_cast<size_t>(put);
  }
}

Appended DosFile::Append(std::string_view bytes, int& error) {
  ssize_t put = 0;
  do {
    put = ::write(fd_, bytes.data(), bytes.size());
  } while (put < 0 && errno == EINTR);
  if (put == static_cast<ssize_t>(bytes.size())) return Appended::Whole;
  error = put < 0 ? errno : ENOSPC;
  if (put <= 0) return Appended::Absent;
  // Cut short: the file ends where this write ended, unless another process has added to it.
  const off_t end = ::lseek(fd_, 0, SEEK_CUR);
  struct stat st {};
  if (end >= put && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == end &&
      ::ftruncate(fd_, end - put) == 0) {
    return Appended::Absent;
  }
  return Appended::Torn;
}

void DosFile::Sync() {
  if (::fsync(fd_) != 0 && errno != EINVAL) throw FileError(errno, "flushing to the disk", path_);
}

bool DosFile::IsNamed(const std::string& hostPath) const {
  struct stat open {};
  struct stat named {};
  return ::fstat(fd_, &open) == 0 && open.st_nlink > 0 && ::stat(hostPath.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

bool DosFile::Lock(int64_t offset, int64_t length) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
  if (errno == EAGAIN || errno == EACCES) return false;
  throw FileError(errno, "locking", path_);
}

void DosFile::Unlock(int64_t offset, int64_t length) {
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  ::fcntl(fd_, F_OFD_SETLK, &fl);
}

bool LineReader::Fill() {
  if (eof_) return false;
  char chunk[4096];
  const size_t got = file_.ReadAt(offset_, chunk, sizeof chunk);
  if (got == 0) {
    eof_ = true;
    return false;
  }
  offset_ += static_cast<int64_t>(got);
  buffer_.erase(0, pos_);
  pos_ = 0;
  buffer_.append(chunk, got);
  return true;
}

bool LineReader::AtEnd() {
  if (pos_ < buffer_.size()) return false;
  return !Fill();
}

std::optional<std::string> LineReader::Next() {
  if (AtEnd()) return std::nullopt;
  ++linesRead_;
  std::string line;
  for (;;) {
    while (pos_ < buffer_.size()) {
      const char c = buffer_[pos_++];
      if (c == '\n') return line;
      if (c == '\r') {
        if (pos_ >= buffer_.size()) Fill();
        if (pos_ < buffer_.size() && buffer_[pos_] == '\n') ++pos_;
        return line;
      }
      line.push_back(c);
    }
    if (!Fill()) return line;
  }
}

std::string LineReader::ReadLine() {
  std::optional<std::string> line = Next();
  if (!line) throw PastEndError();
  return *line;
}

std::string LineReader::Where(int32_t lineNumber) const {
  return file_.Path() + " line " + std::to_string(lineNumber) + ": ";
}

DoorError LineReader::PastEndError() const {
  return InputPastEndError(file_.Path(), linesRead_,
                           expectedLines_ > linesRead_ ? expectedLines_ : linesRead_ + 1);
}

DoorError InputPastEndError(std::string_view path, int32_t lines, int32_t reads) {
  std::string detail(path);
  detail += " has " + std::to_string(lines) + (lines == 1 ? " line" : " lines");
  detail += "; the door reads " + std::to_string(reads);
  return DoorError(err::InputPastEnd, std::move(detail));
}

Dos::Dos() {
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd))
    currentDir_ = cwd;
  else
    currentDir_.assign(1, '/');
}

std::string Dos::Resolve(std::string_view dosPath) const {
  if (const std::string given = GivenHostPath(dosPath); !given.empty()) {
    struct stat st {};
    if (::lstat(given.c_str(), &st) == 0) return given;
  }
  const DosPathParts split = SplitDosPath(dosPath, currentDir_);
  const std::vector<std::string>& parts = split.Names;
  std::string result = split.Start;
  if (parts.empty()) return result;
  // The folder as written: once found, and while it is there, only the name in it is looked
  // for, so that each file the door opens in a known folder costs two looks, not one a folder.
  std::string written = WrittenFolder(split);
  size_t next = 0;
  if (const auto known = folders_.find(written); known != folders_.end()) {
    if (IsFolder(known->second)) {
      result = known->second;
      next = parts.size() - 1;
    } else {
      folders_.clear();  // moved or gone: every folder is looked for afresh
    }
  }
  written = next == 0 ? result : written;
  for (size_t i = next; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    std::string candidate = Join(result, part);
    struct stat st {};
    bool found = ::lstat(candidate.c_str(), &st) == 0;
    if (!found && part != "..") {
      const auto spelling = spellings_.find(UpperCase(part));
      const std::string& given = spelling != spellings_.end() ? spelling->second : std::string();
      if (auto other = FindCaseBlind(result, part, given, st)) {
        candidate = Join(result, *other);
        found = true;
      }
    }
    result = std::move(candidate);
    if (next == 0) written = Join(written, part);
    if (i + 1 < parts.size() && found && IsFolderEntry(result, st)) {
      folders_.emplace(written, result);
    }
  }
  return result;
}

void Dos::NoteSpelling(std::string_view givenPath) {
  const DosPathParts given = SplitDosPath(TrimLeadingBlanks(givenPath), currentDir_);
  for (const std::string& name : given.Names) {
    const std::string upper = UpperCase(name);
    if (upper != name) spellings_.emplace(upper, name);
  }
  std::string host = WrittenPath(given);
  std::string upper = UpperCase(host);
  if (upper != host) givenPaths_.emplace(std::move(upper), std::move(host));
}

std::string Dos::GivenHostPath(std::string_view dosPath) const {
  if (givenPaths_.empty()) return {};
  const auto given = givenPaths_.find(UpperCase(WrittenPath(SplitDosPath(dosPath, currentDir_))));
  return given == givenPaths_.end() ? std::string() : given->second;
}

std::string Dos::AsWritten(std::string_view dosPath) const {
  const DosPathParts split = SplitDosPath(dosPath, currentDir_);
  if (split.Names.empty()) return split.Start;
  const std::string written = WrittenFolder(split);
  const auto known = folders_.find(written);
  return Join(known != folders_.end() ? known->second : written, split.Names.back());
}

int Dos::OpenHost(std::string_view dosPath, int flags, std::string& hostPath,
                  bool& creating) const {
  // A path the program was given is there in the spelling it was given, most often; where the
  // name is there as written, that is the file Resolve would find. Either costs one system
  // call. A file to be created is looked for without regard to case first.
  creating = false;
  if (std::string given = GivenHostPath(dosPath); !given.empty()) {
    hostPath = std::move(given);
    const int fd = ::open(hostPath.c_str(), flags & ~O_CREAT, 0664);
    if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
  }
  hostPath = AsWritten(dosPath);
  const int fd = ::open(hostPath.c_str(), flags & ~O_CREAT, 0664);
  if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
  hostPath = Resolve(dosPath);
  if ((flags & O_CREAT) == 0) return ::open(hostPath.c_str(), flags, 0664);
  // Made here, unless it is there after all (another node made it meanwhile, or it is a link
  // to a file yet to be made, which the open makes where the link points).
  creating = true;
  const int made = ::open(hostPath.c_str(), flags | O_EXCL, 0664);
  if (made >= 0 || errno != EEXIST) return made;
  creating = false;
  return ::open(hostPath.c_str(), flags, 0664);
}

void Dos::ReleaseTested() const {
  tested_.reset();
}

int Dos::OpenMode(std::string_view dosPath, FileMode mode, std::string& hostPath,
                  bool& creating) const {
  if (dosPath.empty()) {
    errno = ENOENT;
    return -1;
  }
  ReleaseTested();
  int flags = O_CLOEXEC;
  // clang-format off
  switch (mode) {
    case FileMode::Read: flags |= O_RDONLY; break;
    case FileMode::ReadWrite: flags |= O_RDWR | O_CREAT; break;
    case FileMode::ReadWriteExisting: flags |= O_RDWR; break;
    case FileMode::Write: flags |= O_WRONLY | O_CREAT; break;
    case FileMode::Replace: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case FileMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY; break;
  }
  // clang-format on
  const int fd = OpenHost(dosPath, flags, hostPath, creating);
  if (fd < 0) return -1;
  // A folder opens for reading only (for writing it fails as EISDIR).
  struct stat st {};
  if (mode == FileMode::Read && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return -1;
  }
  return fd;
}

DosFile Dos::Open(std::string_view dosPath, FileMode mode, Sharing) const {
  if (dosPath.empty()) throw DoorError(err::BadFileName, "opening a file without a name");
  // The file just tested is the file opened for reading right after the test.
  if (mode == FileMode::Read && tested_ && tested_->DosPath == dosPath) {
    DosFile file = std::move(tested_->File);
    tested_.reset();
    return file;
  }
  std::string path;
  bool creating = false;
  const int fd = OpenMode(dosPath, mode, path, creating);
  if (fd < 0) {
    if (creating) throw FileError(errno, "creating", path);
    // clang-format off
    switch (mode) {
      case FileMode::Read: throw FileError(errno, "opening", path, "for reading");
      case FileMode::ReadWrite:
      case FileMode::ReadWriteExisting: throw FileError(errno, "opening", path, "for reading and writing");
      case FileMode::Write:
      case FileMode::Replace:
      case FileMode::Append: throw FileError(errno, "opening", path, "for writing");
    }
    // clang-format on
    throw FileError(errno, "opening", path);
  }
  return DosFile(fd, std::move(path), creating);
}

std::optional<DosFile> Dos::TryOpen(std::string_view dosPath, FileMode mode, int* hostError) const {
  if (mode == FileMode::Read && tested_ && tested_->DosPath == dosPath) return Open(dosPath, mode);
  std::string path;
  bool creating = false;
  const int fd = OpenMode(dosPath, mode, path, creating);
  if (fd < 0) {
    if (hostError != nullptr) *hostError = errno;
    return std::nullopt;
  }
  return DosFile(fd, std::move(path), creating);
}

int Dos::ReadProblem(std::string_view dosPath) const {
  ReleaseTested();
  if (dosPath.empty()) return ENOENT;
  std::string path;
  bool creating = false;
  const int fd = OpenHost(dosPath, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, path, creating);
  if (fd < 0) return errno;
  const DosFile file(fd);
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? EISDIR : 0;
}

bool Dos::CanOpenForReading(std::string_view dosPath) const {
  ReleaseTested();
  if (dosPath.empty()) return false;
  std::string path;
  bool creating = false;
  const int fd = OpenHost(dosPath, O_RDONLY | O_CLOEXEC, path, creating);
  if (fd < 0) return false;
  DosFile file(fd, std::move(path));
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // Kept open for the open that most often follows a test: of the same file, for reading.
  tested_.emplace(Tested{std::string(dosPath), std::move(file)});
  return true;
}

std::string Dos::ReadAll(std::string_view dosPath) const {
  DosFile file = Open(dosPath, FileMode::Read);
  std::string bytes(static_cast<size_t>(file.Length()), '\0');
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

namespace {

// A door killed between writing the new file and renaming it leaves "NAME.kw<pid>" beside the
// whole old file. Such a file of a process that is gone is removed at the next replacement;
// one of a running process may be its replacement in progress and is left alone.
void RemoveOrphanedNewFiles(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? path : path.substr(slash + 1)) + ".kw";
  DIR* listing = ::opendir(dir.c_str());
  if (listing == nullptr) return;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = name.substr(prefix.size());
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const pid_t pid = static_cast<pid_t>(std::stol(std::string(digits)));
    if (pid <= 0 || pid == ::getpid()) continue;
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    ::unlinkat(::dirfd(listing), entry->d_name, 0);
  }
  ::closedir(listing);
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw FileError(errno, "writing", path);
    done += static_cast<size_t>(put);
  }
}

std::string ReadWhole(int fd, const std::string& path) {
  std::string bytes;
  char chunk[4096];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError(errno, "reading", path);
    if (got == 0) return bytes;
    bytes.append(chunk, static_cast<size_t>(got));
    at += got;
  }
}

void SyncFd(int fd, const std::string& path) {
  if (::fsync(fd) != 0 && errno != EINVAL) throw FileError(errno, "flushing to the disk", path);
}

}  // namespace

std::string FolderOf(const std::string& hostPath) {
  const size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

void SyncFolder(const std::string& hostFolder) {
  const UniqueFd folder(::open(hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) throw FileError(errno, "opening", hostFolder, "to flush its names to the disk");
  SyncFd(folder.Get(), hostFolder);
}

Replacement::Replacement(std::string hostPath, std::string_view bytes, FolderRefuses whenRefused)
    : target_(std::move(hostPath)), bytes_(bytes) {
  // A file that is a link is replaced where the link points, so the link stays.
  char linked[PATH_MAX];
  struct stat link {};
  if (::lstat(target_.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
      ::realpath(target_.c_str(), linked)) {
    target_ = linked;
  }
  newFile_ = target_ + ".kw" + std::to_string(::getpid());
  UniqueFd file(::open(newFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0664));
  if (!file) {
    const int refused = errno;
    newFile_.clear();
    // A folder that takes no new file, holding a file that may be written: written over.
    if (whenRefused == FolderRefuses::RewriteInPlace && (refused == EACCES || refused == EPERM)) {
      inPlace_.Reset(::open(target_.c_str(), O_RDWR | O_CLOEXEC));
      if (inPlace_) {
        refusedErrno_ = refused;
        oldBytes_ = ReadWhole(inPlace_.Get(), target_);
        return;
      }
    }
    throw FileError(refused, "creating", target_ + ".kw" + std::to_string(::getpid()),
                    "to replace " + target_);
  }
  try {
    struct stat st {};
    if (::stat(target_.c_str(), &st) == 0) {
      // The owner and group first (a change of owner clears the set-id bits of the mode). Only
      // a process of the super-user may give the file to another owner; one that may not keeps
      // the group where it belongs to it.
      if (::fchown(file.Get(), st.st_uid, st.st_gid) != 0 &&
          ::fchown(file.Get(), static_cast<uid_t>(-1), st.st_gid) != 0) {
        // The new file stays this process's own.
      }
      ::fchmod(file.Get(), st.st_mode & 07777);
    }
    WriteAll(file.Get(), bytes_, newFile_);
    SyncFd(file.Get(), newFile_);
    file.Reset();
    SyncFolder(FolderOf(target_));
  } catch (...) {
    ::unlink(newFile_.c_str());
    throw;
  }
}

Replacement::Replacement(Replacement&& other) noexcept
    : target_(std::move(other.target_)),
      newFile_(std::move(other.newFile_)),
      bytes_(std::move(other.bytes_)),
      oldBytes_(std::move(other.oldBytes_)),
      inPlace_(std::move(other.inPlace_)),
      refusedErrno_(other.refusedErrno_),
      done_(other.done_) {
  other.newFile_.clear();
  other.done_ = true;
}

Replacement::~Replacement() {
  if (!done_ && !newFile_.empty()) ::unlink(newFile_.c_str());
}

void Replacement::PutInPlace() {
  if (done_) return;
  if (InPlace()) {
    const int fd = inPlace_.Get();
    try {
      // Over the old contents from the start, so that the file is never found empty.
      WriteAll(fd, bytes_, target_);
      if (bytes_.size() < oldBytes_.size() && ::ftruncate(fd, static_cast<off_t>(bytes_.size())))
        throw FileError(errno, "cutting short", target_);
      SyncFd(fd, target_);
    } catch (...) {
      // The old contents back, as far as they go.
      try {
        WriteAll(fd, oldBytes_, target_);
        if (::ftruncate(fd, static_cast<off_t>(oldBytes_.size())) != 0) {
          // The error of the write is the one reported.
        }
      } catch (const DoorError&) {
        // The error of the write is the one reported.
      }
      throw;
    }
    done_ = true;
    inPlace_.Reset();
    return;
  }
  // A rename that fails leaves the new file for the destructor: a commit that names it in its
  // intent record finishes that record first.
  if (::rename(newFile_.c_str(), target_.c_str()) != 0) {
    throw FileError(errno, "renaming " + newFile_ + " to", target_);
  }
  done_ = true;
  SyncFolder(FolderOf(target_));
  RemoveOrphanedNewFiles(target_);
}

void ReplaceFileSynced(const std::string& hostPath, std::string_view bytes) {
  Replacement(hostPath, bytes, FolderRefuses::Fail).PutInPlace();
}

Replacement Dos::PrepareReplacement(std::string_view dosPath, std::string_view bytes,
                                    FolderRefuses whenRefused) const {
  ReleaseTested();
  return Replacement(Resolve(dosPath), bytes, whenRefused);
}

void Dos::ReplaceContents(std::string_view dosPath, std::string_view bytes,
                          FolderRefuses whenRefused) const {
  PrepareReplacement(dosPath, bytes, whenRefused).PutInPlace();
}

int Dos::Remove(std::string_view dosPath) const {
  ReleaseTested();
  if (dosPath.empty()) return doserr::FileNotFound;
  const std::string path = Resolve(dosPath);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return doserr::AccessDenied;
  return ::unlink(path.c_str()) == 0 ? 0 : DosErrorFromErrno(errno);
}

int Dos::Rename(std::string_view oldPath, std::string_view newPath) const {
  ReleaseTested();
  if (oldPath.empty() || newPath.empty()) return doserr::FileNotFound;
  const std::string from = Resolve(oldPath);
  const std::string to = Resolve(newPath);
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
      0) {
    return 0;
  }
  if (errno != ENOSYS && errno != EINVAL) return DosErrorFromErrno(errno);
  // File systems without the no-replace rename: a hard link fails when the name exists.
  if (::link(from.c_str(), to.c_str()) != 0) return DosErrorFromErrno(errno);
  if (::unlink(from.c_str()) != 0) return DosErrorFromErrno(errno);
  return 0;
}

bool Dos::ChangeDirectory(std::string_view dosPath) {
  ReleaseTested();
  const std::string path = Resolve(dosPath);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  currentDir_ = path;
  return true;
}

}  // namespace pc
