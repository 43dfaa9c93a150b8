// The intent record: a change of two files made whole whatever stops the door between them.
//
// Before the first of its two writes the door writes, syncs and locks a record of what it is
// about to do, in its own folder (INTENT.<node>, one for each node): the fields it changes,
// with their values before and after, and how the drop file takes its part. Once both changes
// stand the record is removed. A record that no process holds locked was left by a door that
// died within its commit; the next start of a door (of any node: the user file is shared) or
// of the host finishes it:
// - a new DOOR.SYS still beside the old one was never put in place, so the BBS never saw the
//   change: the fields go back to their values before; one that was put in place stands, and
//   the fields with it. A DOOR.SYS rewritten in place stands when it holds the new contents.
// - a change without a drop file (the File and Byte Vaults) stands only once its record is
//   gone: the fields go back.
// Only a field that still holds the value the door wrote is put back, so that a field written
// by someone else since (the host, in the same USERS.DAT record) keeps what it holds.
//
// The record is a text of lines (LF):
//   keepwell intent
//   writer PID
//   drop PATH                      the drop file, when one takes part
//   beside PATH                    its new file, to be renamed over it
//   in-place LENGTH HASH           or: rewritten in place, to LENGTH bytes of this FNV-1a hash
//   field OFFSET WIDTH BEFORE AFTER PATH
//   end
// with host paths, and each field a little-endian signed integer of WIDTH (2 or 4) bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos.h"

namespace intent {

struct Field {
  std::string Path;
  int64_t Offset = 0;
  int Width = 2;
  int32_t Before = 0;
  int32_t After = 0;
};

struct DropFile {
  std::string Path;
  std::string NewFile;  // the new DOOR.SYS beside; empty when it is rewritten in place
  int64_t Length = 0;   // in place: the new contents' length and hash
  uint64_t Hash = 0;
};

struct Intent {
  std::optional<DropFile> Drop;
  std::vector<Field> Fields;
};

// The record's file for a node, in the door's folder (a host path).
std::string RecordPath(const std::string& doorFolder, int node);

std::string Encode(const Intent& intent, long writer);
// Nothing for a record that is not whole (its writer died writing it: nothing was changed).
std::optional<Intent> Decode(std::string_view text);

// The 64-bit FNV-1a hash of a drop file's contents.
uint64_t ContentHash(std::string_view bytes);

// What the next start did with a record left behind.
struct Finished {
  std::string Record;   // its path
  std::string Outcome;  // "stands", "put-back" or "not-whole"
  int FieldsWritten = 0;
};

// The record of a commit in progress, locked while this object holds it.
class Record {
 public:
  // Writes the record, syncs it and its folder, and keeps it locked. A record that a door
  // died with is found there first and finished (into `finished`). A record that another
  // door of the same node holds is waited for.
  static Record Begin(const std::string& path, const Intent& intent,
                      std::vector<Finished>* finished = nullptr);
  Record(Record&&) noexcept = default;
  Record& operator=(Record&&) = delete;
  ~Record() = default;  // a record neither done nor given up stays for the next start

  enum class Sync { No, Folder };
  // Both changes stand: the record goes (with Sync::Folder, on the disk before this returns:
  // the commit point of a change without a drop file).
  void Done(Sync sync);
  // The commit failed after its first write: finished as a dead writer's is (the fields back
  // where the drop file was not put in place), then removed.
  Finished GiveUp();

 private:
  Record(std::string path, pc::DosFile file, Intent intent)
      : path_(std::move(path)), file_(std::move(file)), intent_(std::move(intent)) {}
  std::string path_;
  pc::DosFile file_;
  Intent intent_;
};

// Finishes every record in the door's folder that no process holds. Never throws: a record
// that cannot be finished stays, and is named in the result with the outcome "failed: why".
std::vector<Finished> FinishLeftRecords(const std::string& doorFolder);

}  // namespace intent
