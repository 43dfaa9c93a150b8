// DOS file services over POSIX files: opening with DOS's modes, reading lines, reading and
// writing at positions, byte-range locks shared between processes (open-file-description
// locks), delete, rename that fails when the new name exists, and the current directory.
// Paths are DOS paths: "\" separates folders, a drive letter is ignored, and a name that does
// not exist as written is looked up without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pc/errors.h"
#include "pc/uniquefd.h"

namespace pc {

// DOS's own error numbers (interrupt 21h), for the services that report them.
namespace doserr {
inline constexpr int FileNotFound = 2;
inline constexpr int PathNotFound = 3;
inline constexpr int AccessDenied = 5;
inline constexpr int WriteProtect = 19;
inline constexpr int NotReady = 21;
inline constexpr int GeneralFailure = 31;
inline constexpr int SharingViolation = 32;
inline constexpr int FileExists = 80;
}  // namespace doserr

enum class FileMode {
  Read,       // must exist
  ReadWrite,  // created when missing (random access and binary files)
  ReadWriteExisting,
  Write,    // created when missing, not truncated
  Replace,  // created or emptied
  // Created when missing, every write at the end (a log); it never waits for a reader (a FIFO)
  // nor becomes the program's terminal.
  Append,
};

// What became of bytes appended to a file.
enum class Appended {
  Whole,
  Absent,  // nothing of them stayed
  Torn,    // a part of them stayed, which could not be taken back
};

// DOS sharing modes. POSIX has no deny modes; other nodes are never locked out of a file,
// only out of the byte ranges a node locks.
enum class Sharing { Compatibility, DenyNone };

// An open file. Its failures throw DoorError with the runtime's code and, for the sysop, what
// was done to which file and why it failed ("writing /bbs/DOOR.SYS: No space left on device").
class DosFile {
 public:
  DosFile() = default;
  // `path` is the host path, for the failures' reports; `created` says the open made the file.
  explicit DosFile(int fd, std::string path = {}, bool created = false)
      : fd_(fd), created_(created), path_(std::move(path)) {}
  DosFile(DosFile&& other) noexcept
      : fd_(other.fd_), created_(other.created_), path_(std::move(other.path_)) {
    other.fd_ = -1;
  }
  DosFile& operator=(DosFile&& other) noexcept;
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;
  ~DosFile() { Close(); }

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& Path() const { return path_; }
  // The open that gave this file created it: there was none of that name.
  bool WasCreated() const { return created_; }
  void Close();

  int64_t Length() const;
  // Reads up to `n` bytes at `offset`; fewer at the end of the file.
  size_t ReadAt(int64_t offset, void* buffer, size_t n) const;
  // Writes all `n` bytes at `offset`; a failure throws DoorError (61 when the disk is full).
  void WriteAt(int64_t offset, const void* buffer, size_t n);
  // Appends `bytes` with one write at the file's end, so that the bytes of several processes
  // appending at once never mix. A write that the disk cuts short is taken back (the file cut
  // to where it began, unless another process has added to it since), so that the bytes are
  // there whole or not at all. Never throws: `error` gets the system's reason when not Whole.
  Appended Append(std::string_view bytes, int& error);
  void Sync();
  // True while this open file is the one `hostPath` names (it has not been removed or
  // replaced since it was opened).
  bool IsNamed(const std::string& hostPath) const;
  // Locks `length` bytes from `offset` for writing; false when another process holds a lock
  // over any of them.
  bool Lock(int64_t offset, int64_t length);
  void Unlock(int64_t offset, int64_t length);

 private:
  int fd_ = -1;
  bool created_ = false;
  std::string path_;
};

// Line input from a text file, as LINE INPUT reads it: a line ends at CR LF, LF or CR; the
// last line of a file needs no line end.
class LineReader {
 public:
  explicit LineReader(DosFile file) : file_(std::move(file)) {}
  bool AtEnd();
  // The next line, or nothing at the end of the file.
  std::optional<std::string> Next();
  // The next line; at the end of the file, the input-past-end error (62), which says how many
  // lines the file has and how many the door reads (`ExpectLines`, else one more than it has).
  std::string ReadLine();
  void ExpectLines(int32_t count) { expectedLines_ = count; }
  // That error, for a reader of the file that finds it at its end itself.
  DoorError PastEndError() const;
  // The lines given so far.
  int32_t LinesRead() const { return linesRead_; }
  // The file's host path.
  const std::string& Path() const { return file_.Path(); }
  // Where line `lineNumber` of the file is, for the sysop: "/bbs/keepwell/NODE1.CFG line 6: ".
  std::string Where(int32_t lineNumber) const;
  void Close() { file_.Close(); }
  bool IsOpen() const { return file_.IsOpen(); }

 private:
  bool Fill();
  DosFile file_;
  std::string buffer_;
  size_t pos_ = 0;
  int64_t offset_ = 0;
  bool eof_ = false;
  int32_t linesRead_ = 0;
  int32_t expectedLines_ = 0;
};

// The input-past-end error (62) of a text file at host path `path` that has `lines` lines, of
// which the door reads `reads`.
DoorError InputPastEndError(std::string_view path, int32_t lines, int32_t reads);

// What a replacement does where the file's folder takes no new file (it is not writable).
enum class FolderRefuses {
  Fail,            // the error of the refused new file
  RewriteInPlace,  // the file is written over where it can be: crash-safe no longer
};

// A whole-file replacement in two steps. The first (the constructor) writes the new contents to
// a new file beside the old one, syncs it and the folder, and gives it the old file's mode and,
// where this process may, its owner and group. The second, PutInPlace, renames it over the old
// file and syncs the folder: the file is the old one or the new one, whole, at every moment
// and after a power cut. A replacement that is never put in place removes its new file.
//
// Where the folder refuses the new file and the old file can be written, a replacement made
// with FolderRefuses::RewriteInPlace writes nothing beside: PutInPlace writes the new contents
// over the old ones from the start, cuts off what is left and syncs the file. A process
// killed during that one write leaves the old contents or the new ones, and after the write
// but before the cut, the new contents followed by the end of the old.
class Replacement {
 public:
  Replacement(std::string hostPath, std::string_view bytes, FolderRefuses whenRefused);
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&&) = delete;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  // The file replaced (where the path is a link, the file it points to), a host path.
  const std::string& Target() const { return target_; }
  // The new file beside it; empty for a rewrite in place.
  const std::string& NewFile() const { return newFile_; }
  bool InPlace() const { return inPlace_.Valid(); }
  // Why the folder refused the new file (an errno value), for a rewrite in place.
  int RefusedBecause() const { return refusedErrno_; }

  // Failures throw DoorError; the old file then stays as it was.
  void PutInPlace();
  // The new file beside stays when this replacement goes (a record that names it needs it).
  void LeaveNewFile() { done_ = true; }

 private:
  std::string target_;
  std::string newFile_;
  std::string bytes_;
  std::string oldBytes_;  // in place: what was there, written back should the write fail
  UniqueFd inPlace_;
  int refusedErrno_ = 0;
  bool done_ = false;
};

// A replacement of a host path put in place at once (for the tools, which have no DOS paths).
void ReplaceFileSynced(const std::string& hostPath, std::string_view bytes);
// Writes a folder's list of names to the disk (after a new name, a rename or a removal in it).
void SyncFolder(const std::string& hostFolder);
// The folder of a host path ("." for a bare name).
std::string FolderOf(const std::string& hostPath);

class Dos {
 public:
  Dos();

  // The host path for a DOS path, relative ones against the current directory.
  std::string Resolve(std::string_view dosPath) const;
  // A path as the program was given it (the command line, before DOS upper-cased it): the path
  // names the file it names in this spelling, before any other spelling of it is looked for,
  // and a name of it that is looked for without regard to case (in another path) is looked for
  // in this spelling before its folder is read.
  void NoteSpelling(std::string_view givenPath);

  // Opens a file; failures throw DoorError with the runtime's code (53, 76, 75, ...).
  DosFile Open(std::string_view dosPath, FileMode mode, Sharing sharing = Sharing::DenyNone) const;
  // Like Open, but gives nothing instead of throwing; `hostError`, when given, gets the
  // system's reason (errno) then.
  std::optional<DosFile> TryOpen(std::string_view dosPath, FileMode mode,
                                 int* hostError = nullptr) const;
  // Why the file cannot be opened for reading: the system's reason (errno, EISDIR for a
  // folder), or 0 when it can. It never waits, not even for a FIFO without a writer.
  int ReadProblem(std::string_view dosPath) const;
  // True when the file can be opened for reading. The file is kept open until the next of
  // these file services: an Open of the same path for reading then takes it as it is.
  bool CanOpenForReading(std::string_view dosPath) const;

  // Reads a whole file (for small files).
  std::string ReadAll(std::string_view dosPath) const;
  // Puts `bytes` in place of the file's contents so that the file is always either the old or
  // the new whole, and stays so through a power cut: a Replacement put in place at once.
  void ReplaceContents(std::string_view dosPath, std::string_view bytes,
                       FolderRefuses whenRefused = FolderRefuses::Fail) const;
  // The first step of a replacement, for a change of another file that must go between the two.
  Replacement PrepareReplacement(std::string_view dosPath, std::string_view bytes,
                                 FolderRefuses whenRefused = FolderRefuses::Fail) const;

  // Delete and rename with DOS's error numbers (0 on success). Rename fails when the new name
  // exists.
  int Remove(std::string_view dosPath) const;
  int Rename(std::string_view oldPath, std::string_view newPath) const;

  std::string CurrentDirectory() const { return currentDir_; }
  // Returns false when the folder does not exist.
  bool ChangeDirectory(std::string_view dosPath);

 private:
  // The host path of a DOS path as written, in the folder found for it before; nothing is
  // looked up.
  std::string AsWritten(std::string_view dosPath) const;
  // Opens the host file of a DOS path (open(2)'s flags); -1 with errno set when it cannot.
  // `hostPath` is the file it opened or tried last; `creating` says that it made the file (or,
  // when it fails, that making the file failed).
  int OpenHost(std::string_view dosPath, int flags, std::string& hostPath, bool& creating) const;
  // Opens a file with DOS's modes, the same way.
  int OpenMode(std::string_view dosPath, FileMode mode, std::string& hostPath,
               bool& creating) const;
  // Closes the file the last test kept open, if an Open has not taken it.
  void ReleaseTested() const;
  // The host path of a DOS path that the program was given (NoteSpelling), in the spelling it
  // was given; empty for any other path.
  std::string GivenHostPath(std::string_view dosPath) const;

  struct Tested {
    std::string DosPath;
    DosFile File;
  };
  std::string currentDir_;
  // Folders found so far: the absolute path as written, and the folder it named.
  mutable std::unordered_map<std::string, std::string> folders_;
  // The names of the paths given, upper case, and how they were spelled.
  std::unordered_map<std::string, std::string> spellings_;
  // The paths given, upper case as DOS hands them over, and how they were spelled.
  std::unordered_map<std::string, std::string> givenPaths_;
  // The file the last CanOpenForReading found, still open.
  mutable std::optional<Tested> tested_;
};

// The DOS error number for an operating-system error number.
int DosErrorFromErrno(int errnoValue);

// The failure of `operation` ("creating", "reading", ...) on the file at host path `path` (with
// `purpose` after it: "for reading"), for the operating-system error `errnoValue`: its runtime
// code, and for the sysop "opening /bbs/DOOR.SYS for reading: Permission denied".
DoorError FileError(int errnoValue, std::string_view operation, std::string_view path,
                    std::string_view purpose = {});

}  // namespace pc
