// The file events of one folder in the order they happened (inotify), for the tests of the
// order in which the door writes two files: "MODIFY VAULTUSR.DAT", "CLOSE_WRITE DOOR.SYS.kw",
// "MOVED_TO DOOR.SYS". The number a new file's name ends in (".kw" and the process number) is
// left out.
#pragma once

#include <string>
#include <vector>

namespace rig {

class FileEvents {
 public:
  explicit FileEvents(const std::string& folder);
  ~FileEvents();
  FileEvents(const FileEvents&) = delete;
  FileEvents& operator=(const FileEvents&) = delete;

  // Every event since the last call.
  std::vector<std::string> Take();
  // Only the events that change a file: its writes, the close after them, its new name, its
  // removal (the sysop's log, KEEPWELL.LOG, left out).
  std::vector<std::string> TakeWrites();

 private:
  int fd_ = -1;
};

}  // namespace rig
