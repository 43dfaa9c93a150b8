// The stand-in host's BBS directory and its records:
//
//   DIR/BBS        the BBS's main directory: GAPBBS.CNF, EVENTS.DAT, USERS.DAT, DUMMYLOK.DAT,
//                  and GEN/ with the news files ENEWS and ENEWSG
//   DIR/DOOR       the door's folder, its current directory: KEEPWELL.CFG with its side files,
//                  HELP and HELPG, and the door's own VAULTUSR.DAT
//   DIR/NODEn      one folder a node, named by line 1 of that node's KEEPWELL.CFG: its DOOR.SYS,
//                  links to GAPBBS.CNF and EVENTS.DAT of the main directory, and INDOOR.TXT
//                  while a caller is in the door
//
// Each node's KEEPWELL.CFG is DOOR/KEEPWELL.CFG with line 1 naming the node's folder, written
// afresh for every call so that the sysop's changes to the main one count from the next call.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/bbsfiles.h"
#include "pc/uniquefd.h"

namespace host {

// What this BBS gives every caller each day.
struct DailyAllowance {
  int16_t Minutes = 60;
  int32_t KBytes = 5000;  // of 1000 bytes
  int16_t Files = 10;
};

// Who is in the door on a node. The host writes it before the door starts and clears it once
// the door's time credit is in USERS.DAT; a host that was killed in between leaves it for the
// next start to settle.
struct InDoorRecord {
  int32_t UserNumber = -1;
  std::string Name;
  int16_t MinutesLeft = 0;  // the caller's minutes in USERS.DAT when the door started
  pid_t DoorPid = -1;
  uint64_t DoorStarted = 0;  // the door process's start, in clock ticks since boot
};

class BbsDirectory {
 public:
  // Makes `root` a complete BBS when it is missing or empty, or opens the one there. Throws
  // std::runtime_error with a message for the sysop when `root` holds something else, when
  // another host already runs on it, or when a file cannot be written.
  static BbsDirectory MakeOrOpen(const std::string& root);
  BbsDirectory(BbsDirectory&& other) noexcept = default;
  BbsDirectory& operator=(BbsDirectory&&) = delete;

  const std::string& Root() const { return root_; }
  std::string MainDirectory() const { return root_ + "/BBS"; }
  std::string GenDirectory() const { return root_ + "/BBS/GEN"; }
  std::string DoorDirectory() const { return root_ + "/DOOR"; }
  std::string UsersPath() const { return MainDirectory() + "/USERS.DAT"; }
  std::string NodeDirectory(int node) const { return root_ + "/NODE" + std::to_string(node); }
  std::string NodeDropFile(int node) const { return NodeDirectory(node) + "/DOOR.SYS"; }
  std::string NodeConfig(int node) const { return NodeDirectory(node) + "/KEEPWELL.CFG"; }
  std::string NodeInDoorFile(int node) const { return NodeDirectory(node) + "/INDOOR.TXT"; }
  // Line 2 of the door's configuration.
  std::string BbsName() const;
  // The sysop's name: the sysop's record in USERS.DAT, the sysop's local login and line 35 of
  // every DOOR.SYS all give this one.
  std::string SysopName() const;
  // Line 10 of the main directory's DOOR.SYS, the sysop's local login; empty when there is none.
  std::string LocalLoginName() const;
  // The numbers of the node folders there are.
  std::vector<int> NodeFolders() const;

  // Makes the node's folder ready for the door: the links and the node's configuration.
  void PrepareNode(int node) const;
  // Writes the node's DOOR.SYS whole, through a new file put in place of the old one.
  void WriteDropFile(int node, const bbs::DropFile& drop) const;
  // Line 42 of the node's DOOR.SYS as the door left it: the caller's time credit in minutes.
  // Nothing when the file is gone, has fewer than 42 lines, or line 42 is not a minute count;
  // throws when it is not a regular file or cannot be read.
  std::optional<int16_t> ReadTimeCredit(int node) const;

  // The node's record of the caller in the door: written whole to a new file, flushed to the
  // disk and renamed over the old one, so that it is never found torn, even after a power cut.
  void WriteInDoor(int node, const InDoorRecord& record) const;
  // Nothing when there is none; throws when there is one that cannot be read, or something
  // that is not a regular file (a FIFO, a device, a symbolic link) in its place.
  std::optional<InDoorRecord> ReadInDoor(int node) const;
  void ClearInDoor(int node) const;

 private:
  BbsDirectory(std::string root, pc::UniqueFd lock);

  std::string root_;
  pc::UniqueFd lock_;  // HOST.LCK, locked while this host runs
};

// The time credit as the door writes it into line 42: a whole number of minutes with an
// optional sign and nothing else. The host reads it with this reader of its own, not the
// door's, so that it checks what the door wrote.
std::optional<int16_t> ParseTimeCredit(std::string_view line);

// A caller's name as the door finds a caller's vault record by it (the first 30 characters,
// without regard to case, trailing blanks removed), with blanks at its start and runs of
// blanks inside folded as well, since they look alike on a screen.
std::string NameKey(std::string_view name);

// USERS.DAT: 414-byte records, record 0 first. Every change is made under a lock of the
// record's 414 bytes, on the record as it is in the file at that moment, since the door writes
// its download counters into the same record.
class UserFile {
 public:
  explicit UserFile(std::string path) : path_(std::move(path)) {}

  struct Found {
    int32_t Number;
    bbs::HostUser User;
  };
  // The first record whose name matches, without regard to case or trailing blanks.
  std::optional<Found> Find(const std::string& name) const;
  // The first record that `wanted` takes.
  std::optional<Found> FindIf(const std::function<bool(const bbs::HostUser&)>& wanted) const;
  std::optional<bbs::HostUser> Read(int32_t number) const;
  // Appends a record and gives back its number.
  int32_t Append(const bbs::HostUser& user) const;
  // Reads the record, lets `change` change it and writes it back, all under the record's
  // lock; false when the record is not in the file. Synced: on the disk before it returns.
  enum class Write { Cached, Synced };
  bool Update(int32_t number, const std::function<void(bbs::HostUser&)>& change,
              Write write = Write::Cached) const;

 private:
  std::string path_;
};

// A date stamp YYYYMMDD as MM/DD/YY for the drop file.
std::string StampToDropDate(int32_t stamp);

// A later day than the caller's last gives the day's minutes afresh and clears the download
// counters; true when it did.
bool StartDay(bbs::HostUser& user, int32_t today, const DailyAllowance& allowance);
// The start of a call: the day as above, and every call counts.
void StartCall(bbs::HostUser& user, int32_t today, const DailyAllowance& allowance);

}  // namespace host
