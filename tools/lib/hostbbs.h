// The stand-in host's BBS directory and its records:
//
//   DIR/BBS        the BBS's main directory: GAPBBS.CNF, EVENTS.DAT, USERS.DAT, DUMMYLOK.DAT,
//                  and GEN/ with the news files ENEWS and ENEWSG
//   DIR/DOOR       the door's folder, its current directory: KEEPWELL.CFG with its side files,
//                  HELP and HELPG, and the door's own VAULTUSR.DAT
//   DIR/NODEn      one folder a node, named by line 1 of that node's KEEPWELL.CFG: its DOOR.SYS,
//                  and links to GAPBBS.CNF and EVENTS.DAT of the main directory
//
// Each node's KEEPWELL.CFG is DOOR/KEEPWELL.CFG with line 1 naming the node's folder, written
// afresh for every call so that the sysop's changes to the main one count from the next call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/bbsfiles.h"

namespace host {

// What this BBS gives every caller each day.
struct DailyAllowance {
  int16_t Minutes = 60;
  int32_t KBytes = 5000;  // of 1000 bytes
  int16_t Files = 10;
};

class BbsDirectory {
 public:
  // Makes `root` a complete BBS when it is missing or empty, or opens the one there. Throws
  // std::runtime_error with a message for the sysop when `root` holds something else, when
  // another host already runs on it, or when a file cannot be written.
  static BbsDirectory MakeOrOpen(const std::string& root);
  BbsDirectory(BbsDirectory&& other) noexcept;
  BbsDirectory& operator=(BbsDirectory&&) = delete;
  ~BbsDirectory();

  const std::string& Root() const { return root_; }
  std::string MainDirectory() const { return root_ + "/BBS"; }
  std::string GenDirectory() const { return root_ + "/BBS/GEN"; }
  std::string DoorDirectory() const { return root_ + "/DOOR"; }
  std::string UsersPath() const { return MainDirectory() + "/USERS.DAT"; }
  std::string NodeDirectory(int node) const { return root_ + "/NODE" + std::to_string(node); }
  std::string NodeDropFile(int node) const { return NodeDirectory(node) + "/DOOR.SYS"; }
  std::string NodeConfig(int node) const { return NodeDirectory(node) + "/KEEPWELL.CFG"; }
  // Line 2 of the door's configuration.
  std::string BbsName() const;
  std::string SysopName() const;

  // Makes the node's folder ready for the door: the links and the node's configuration.
  void PrepareNode(int node) const;
  // Writes the node's DOOR.SYS whole, through a new file put in place of the old one.
  void WriteDropFile(int node, const bbs::DropFile& drop) const;
  // Line 42 of the node's DOOR.SYS as the door left it: the caller's time credit in minutes.
  // Nothing when the file is gone, has fewer than 42 lines, or the value is not a minute count.
  std::optional<int16_t> ReadTimeCredit(int node) const;

 private:
  BbsDirectory(std::string root, int lockFd);

  std::string root_;
  int lockFd_ = -1;  // HOST.LCK, locked while this host runs
};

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
  std::optional<bbs::HostUser> Read(int32_t number) const;
  // Appends a record and gives back its number.
  int32_t Append(const bbs::HostUser& user) const;
  // Reads the record, lets `change` change it and writes it back, all under the record's
  // lock; false when the record is not in the file.
  bool Update(int32_t number, const std::function<void(bbs::HostUser&)>& change) const;

 private:
  std::string path_;
};

// Today as the stamp YYYYMMDD, and as MM/DD/YY for the drop file, in local time.
int32_t TodayStamp();
std::string StampToDropDate(int32_t stamp);

// The start of a call: the first call on a later day than the last one gives the day's
// minutes afresh and clears the download counters; every call counts.
void StartCall(bbs::HostUser& user, int32_t today, const DailyAllowance& allowance);

}  // namespace host
