/*
 * Makes a change spread over several files recoverable: a text record of it is on disk before the
 * change starts and is unlinked once the change is settled. Record::Begin encodes and syncs the
 * record and returns an object whose open file carries the lock; Done or GiveUp unlinks it while
 * that lock is still held. A record left behind, met by Begin or FinishLeftRecords, goes to
 * FinishLocked, which decodes it and lets the drop file decide whether the fields stay or go back.
 * Because records are unlinked under their lock, whoever gains a lock must check with IsNamed that
 * the path still leads to that file.
 */
#include "frame/intent.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "frame/filelock.h"
#include "frame/littleendian.h"
#include "pc/errors.h"

namespace intent {
namespace {

// Decode demands this line exactly as Encode writes it. With another text here, records already on
// disk would count as "not-whole" and be removed with their fields left as they are.
constexpr std::string_view kFirstLine = "keepwell intent";
constexpr std::string_view kRecordPrefix = "INTENT.";
// A record's lock is held for the few milliseconds of one commit; a field's lock (USERS.DAT's
// record) for one write.
constexpr int kRecordLockTimeoutMs = 5000;
constexpr int kFieldLockTimeoutMs = 2000;

template <typename Number>
bool ParseNumber(std::string_view text, Number& into) {
  // from_chars stops at the first character it cannot use, so "12x" fails on `at == end`, and a
  // number too large for the type fails on the error code.
  const char* end = text.data() + text.size();
  const auto [at, failure] = std::from_chars(text.data(), end, into);
  return failure == std::errc{} && at == end && !text.empty();
}

// The first `words` words of a line (split at blanks), and in `rest` what follows them.
std::vector<std::string_view> Words(std::string_view line, size_t words, std::string_view& rest) {
  std::vector<std::string_view> found;
  // With `words` 4, "31 2 5 7 /a b" gives 31, 2, 5 and 7 and leaves "/a b", so a path may hold
  // blanks as long as it comes last.
  while (found.size() < words) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
      found.push_back(line);
      line = {};
      break;
    }
    found.push_back(line.substr(0, blank));
    line.remove_prefix(blank + 1);
  }
  rest = line;
  return found;
}

std::string ReadWhole(const pc::DosFile& file) {
  std::string bytes(static_cast<size_t>(file.Length()), '\0');
  // Shrunk to the bytes really read, so that a short read does not hand Decode a tail of zeros.
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  return bytes;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat looks at the name itself: a symbolic link counts as present even when its target is
  // gone.
  return ::lstat(path.c_str(), &st) == 0;
}

// Writes `to` into the field where it holds `from`; true when it was written. A file that is
// gone has nothing to put right.
bool SetFieldWhereItHolds(const Field& field, int32_t from, int32_t to) {
  const int fd = ::open(field.Path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return false;
    throw pc::FileError(errno, "opening", field.Path, "for reading and writing");
  }
  pc::DosFile file(fd, field.Path);
  const auto width = static_cast<size_t>(field.Width);
  if (!LockWithin(file, field.Offset, field.Width, kFieldLockTimeoutMs)) {
    throw DoorError(
        err::PermissionDenied,
        "locking " + LockedRange(file, field.Offset, field.Width) + ": another process holds them");
  }
  uint8_t bytes[4] = {};
  bool written = false;
  // Read under the lock, so the comparison and the write see the same value. A field past the end
  // of the file gives a short read and is left alone, so the file is never made longer here.
  if (file.ReadAt(field.Offset, bytes, width) == width) {
    // The 16-bit value is widened with its sign, to compare equal with the record's number: bytes
    // FF FF are -1, not 65535.
    const int32_t value = width == 2 ? GetInt16(bytes) : GetInt32(bytes);
    if (value == from) {
      if (width == 2) {
        PutInt16(bytes, static_cast<int16_t>(to));
      } else {
        PutInt32(bytes, to);
      }
      file.WriteAt(field.Offset, bytes, width);
      // On the disk before the caller removes the record; otherwise a crash could lose both the
      // restored value and the means to restore it.
      file.Sync();
      written = true;
    }
  }
  file.Unlock(field.Offset, field.Width);
  return written;
}

// After is the value looked for and Before the one written. A field already back is not changed by
// a second run, so a recovery cut short can be repeated.
int PutFieldsBack(const Intent& intent) {
  int written = 0;
  for (const Field& field : intent.Fields) {
    written += SetFieldWhereItHolds(field, field.After, field.Before) ? 1 : 0;
  }
  return written;
}

// Whether the drop file took its part: the new file beside was renamed over it (it is gone),
// or the file rewritten in place holds the new contents (a process killed after the write
// but before the cut leaves the end of the old contents after them, which is cut off now).
bool DropFileStands(const DropFile& drop) {
  if (!drop.NewFile.empty()) return !Exists(drop.NewFile);
  const int fd = ::open(drop.Path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  pc::DosFile file(fd, drop.Path);
  const int64_t length = file.Length();
  if (length < drop.Length) return false;
  std::string bytes(static_cast<size_t>(drop.Length), '\0');
  if (::pread(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()) ||
      ContentHash(bytes) != drop.Hash) {
    return false;
  }
  // With 900 old bytes and 850 new ones, the first 850 match the hash and the last 50 are cut off
  // here.
  if (length > drop.Length) {
    if (::ftruncate(fd, static_cast<off_t>(drop.Length)) != 0) {
      throw pc::FileError(errno, "cutting short", drop.Path);
    }
    file.Sync();
  }
  return true;
}

Finished FinishIntent(const std::string& recordPath, const Intent& intent) {
  Finished finished{recordPath, "put-back", 0};
  if (intent.Drop && DropFileStands(*intent.Drop)) {
    finished.Outcome = "stands";
    return finished;
  }
  finished.FieldsWritten = PutFieldsBack(intent);
  // Only after the fields are back: DropFileStands takes a missing new file for a finished rename,
  // so removing it first would let a repeated recovery keep the changed fields.
  if (intent.Drop && !intent.Drop->NewFile.empty()) ::unlink(intent.Drop->NewFile.c_str());
  return finished;
}

// A record found whole or not under its lock: finished, then removed.
Finished FinishLocked(const std::string& path, pc::DosFile& file) {
  // The caller holds the lock and has checked that `path` still names `file`. If finishing throws,
  // the unlink below is not reached and the record stays for another try.
  const std::optional<Intent> intent = Decode(ReadWhole(file));
  Finished finished = intent ? FinishIntent(path, *intent) : Finished{path, "not-whole", 0};
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw pc::FileError(errno, "removing", path);
  pc::SyncFolder(pc::FolderOf(path));
  return finished;
}

// The host path of `name` in `folder`.
std::string InFolder(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

std::string RecordPath(const std::string& doorFolder, int node) {
  return InFolder(doorFolder, std::string(kRecordPrefix) + std::to_string(node));
}

uint64_t ContentHash(std::string_view bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (const char c : bytes) {
    // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed, flip
    // the upper bits of the hash too, and give a different result.
    hash ^= static_cast<uint8_t>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string Encode(const Intent& intent, long writer) {
  std::string text = std::string(kFirstLine) + "\n";
  text += "writer " + std::to_string(writer) + "\n";
  // The drop line comes first because Decode accepts "beside" and "in-place" only once it has a
  // drop file.
  if (intent.Drop) {
    text += "drop " + intent.Drop->Path + "\n";
    if (!intent.Drop->NewFile.empty()) {
      text += "beside " + intent.Drop->NewFile + "\n";
    } else {
      text += "in-place " + std::to_string(intent.Drop->Length) + " " +
              std::to_string(intent.Drop->Hash) + "\n";
    }
  }
  for (const Field& field : intent.Fields) {
    text += "field " + std::to_string(field.Offset) + " " + std::to_string(field.Width) + " " +
            std::to_string(field.Before) + " " + std::to_string(field.After) + " " + field.Path +
            "\n";
  }
  return text + "end\n";
}

// Strict on purpose of recovery: an unknown key, a bad number, a last line without its LF or
// anything after "end" rejects the whole record, so fields are never put back from half of one.
std::optional<Intent> Decode(std::string_view text) {
  Intent intent;
  bool first = true;
  bool ended = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos || ended) return std::nullopt;  // a line not whole
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != kFirstLine) return std::nullopt;
      first = false;
      continue;
    }
    std::string_view rest;
    const std::vector<std::string_view> words = Words(line, 1, rest);
    const std::string_view key = words.empty() ? std::string_view() : words[0];
    if (key == "end" && rest.empty()) {
      ended = true;
    } else if (key == "writer") {
      long pid = 0;
      // The writer's number must parse but is not kept; recovery goes by the lock, not by the
      // process.
      if (!ParseNumber(rest, pid)) return std::nullopt;
    } else if (key == "drop" && !rest.empty()) {
      intent.Drop = DropFile{std::string(rest), "", 0, 0};
    } else if (key == "beside" && intent.Drop && !rest.empty()) {
      intent.Drop->NewFile = std::string(rest);
    } else if (key == "in-place" && intent.Drop) {
      std::string_view none;
      const std::vector<std::string_view> numbers = Words(rest, 2, none);
      if (numbers.size() != 2 || !none.empty() || !ParseNumber(numbers[0], intent.Drop->Length) ||
          !ParseNumber(numbers[1], intent.Drop->Hash)) {
        return std::nullopt;
      }
    } else if (key == "field") {
      std::string_view path;
      const std::vector<std::string_view> numbers = Words(rest, 4, path);
      Field field;
      field.Path = std::string(path);
      // The width check also guards SetFieldWhereItHolds, which reads the field into a buffer of 4
      // bytes.
      if (numbers.size() != 4 || path.empty() || !ParseNumber(numbers[0], field.Offset) ||
          !ParseNumber(numbers[1], field.Width) || (field.Width != 2 && field.Width != 4) ||
          !ParseNumber(numbers[2], field.Before) || !ParseNumber(numbers[3], field.After)) {
        return std::nullopt;
      }
      intent.Fields.push_back(std::move(field));
    } else {
      return std::nullopt;
    }
  }
  if (!ended) return std::nullopt;
  return intent;
}

Record Record::Begin(const std::string& path, const Intent& intent,
                     std::vector<Finished>* finished) {
  // Each pass opens the path afresh, since a lock on an unlinked file protects nothing. The loop
  // ends only with a file that is locked, still named and empty.
  for (;;) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0) throw pc::FileError(errno, "creating", path);
    pc::DosFile file(fd, path);
    if (!LockWithin(file, 0, 0, kRecordLockTimeoutMs)) {
      throw DoorError(err::PermissionDenied, "locking " + path + ": another door of the node " +
                                                 "held it for " +
                                                 std::to_string(kRecordLockTimeoutMs) + " ms");
    }
    // Removed by a door that finished it while this one waited: made afresh.
    if (!file.IsNamed(path)) continue;
    // Contents under a lock just gained mean that their writer no longer holds it. FinishLocked
    // unlinks this file, so the next pass creates a new one.
    if (file.Length() > 0) {
      Finished done = FinishLocked(path, file);
      if (finished) finished->push_back(std::move(done));
      continue;
    }
    const std::string text = Encode(intent, static_cast<long>(::getpid()));
    try {
      file.WriteAt(0, text.data(), text.size());
      // The contents, then the folder entry, must be on the disk before the caller makes its first
      // change.
      file.Sync();
      pc::SyncFolder(pc::FolderOf(path));
    } catch (...) {
      ::unlink(path.c_str());  // nothing has been changed yet (a full disk)
      throw;
    }
    return Record(path, std::move(file), intent);
  }
}

void Record::Done(Sync sync) {
  // Unlinked before the file is closed: once the lock is free, another door could take the record
  // for a dead writer's and put back fields that should stand.
  if (::unlink(path_.c_str()) != 0) throw pc::FileError(errno, "removing", path_);
  if (sync == Sync::Folder) pc::SyncFolder(pc::FolderOf(path_));
  file_.Close();
}

Finished Record::GiveUp() {
  // If a field cannot be put back, the exception leaves the record on disk for a later start.
  Finished finished{path_, "put-back", PutFieldsBack(intent_)};
  if (::unlink(path_.c_str()) != 0) throw pc::FileError(errno, "removing", path_);
  pc::SyncFolder(pc::FolderOf(path_));
  file_.Close();
  return finished;
}

std::vector<Finished> FinishLeftRecords(const std::string& doorFolder) {
  // The names are gathered before any record is finished, so the folder is not changed while it is
  // being listed.
  std::vector<std::string> names;
  if (DIR* listing = ::opendir(doorFolder.c_str())) {
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      int node = 0;
      // INTENT.7 is taken; INTENT.7.bak and a bare "INTENT." are not, as the rest must be a
      // number.
      if (name.substr(0, kRecordPrefix.size()) == kRecordPrefix &&
          ParseNumber(name.substr(kRecordPrefix.size()), node)) {
        names.emplace_back(name);
      }
    }
    ::closedir(listing);
  }
  std::vector<Finished> done;
  for (const std::string& name : names) {
    const std::string path = InFolder(doorFolder, name);
    // Caught for each record by itself, so one that fails does not keep the others from being
    // finished.
    try {
      const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
      if (fd < 0) continue;  // finished by another door meanwhile
      pc::DosFile file(fd, path);
      // A record whose lock is held is a commit under way.
      if (!file.Lock(0, 0) || !file.IsNamed(path)) continue;
      if (file.Length() == 0) {
        // Made by a door that died before it wrote a word, or is about to write: nothing to
        // finish (a writer finds its file gone and makes it afresh).
        ::unlink(path.c_str());
        continue;
      }
      done.push_back(FinishLocked(path, file));
    } catch (const DoorError& error) {
      done.push_back(Finished{
          path,
          "failed: " +
              (error.Detail.empty() ? "error " + std::to_string(error.Code) : error.Detail),
          0});
    }
  }
  return done;
}

}  // namespace intent
