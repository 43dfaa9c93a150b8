// A bare door set up for the sysop's user file editor: a configuration file with the vault
// capacities, the caller JOHN SMITH in the door, user file records packed by hand, and the
// sysop's answers typed one prompt at a time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

#include "door/door.h"
#include "support/bare.h"
#include "sysop/usereditor.h"

namespace editortest {

inline constexpr int32_t kToday = 20261221;  // the bare door's clock: 21 December 2026

// Records named USER 1, USER 2, ... with the record number as their time balance.
inline std::string NumberedRecords(int count, int32_t lastDate = kToday) {
  std::string bytes;
  for (int n = 1; n <= count; ++n) {
    bytes += rig::VaultRecordBytes("USER " + std::to_string(n), static_cast<int16_t>(n), 0, 0, 0,
                                   lastDate);
  }
  return bytes;
}

// Record `n` (from 1) of a user file's bytes; empty when the file is shorter.
inline std::string RecordOf(const std::string& file, int n) {
  const size_t offset = static_cast<size_t>(n - 1) * 44;
  return offset + 44 <= file.size() ? file.substr(offset, 44) : std::string();
}

inline bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

class EditorRig {
 public:
  EditorRig() {
    door().State.UserName = "JOHN SMITH";
    door().State.SecurityLevel = 100;
    // A screen length that never pauses and never swallows typed-ahead keys.
    door().State.ScreenLength = 24;
    door().CommandLine = bare.Dir + "/KEEPWELL.CFG";
    // As the program's start does: "*" at a field input runs the editor.
    door().Console.UserEditorHotKey = RunUserEditorHotKey;
    WriteConfig("TIMEBANK = 120", "FILEBANK = 20", "BYTEBANK = 100000");
  }

  Door& door() { return bare.door; }

  void WriteConfig(const std::string& line6, const std::string& line8, const std::string& line10,
                   int lineCount = 13) {
    const std::vector<std::string> lines = {"C:\\BBS",
                                            "Demo BBS",
                                            "CONFIG = TFB",
                                            "GAMES = HLV",
                                            "LOGINS = 0",
                                            line6,
                                            "MAXTIME = 180",
                                            line8,
                                            "MAXFILE = 20",
                                            line10,
                                            "MAXBYTE = 100000",
                                            "PORTIRQ = 4",
                                            "PORTADDRESS = &H3F8"};
    std::string text;
    for (int i = 0; i < lineCount; ++i) text += lines[static_cast<size_t>(i)] + "\r\n";
    bare.Write("KEEPWELL.CFG", text);
  }

  void WriteUsers(const std::string& bytes) { bare.Write("VAULTUSR.DAT", bytes); }
  std::string Users() const { return bare.Read("VAULTUSR.DAT"); }
  std::string Path(const std::string& name) const { return bare.Dir + "/" + name; }

  // One answer typed at the next prompt, ended with Enter.
  EditorRig& Answer(const std::string& text) {
    bare.Keys(text + "\r");
    return *this;
  }
  // A key for "Press [Any Key] To Continue".
  EditorRig& AnyKey() {
    bare.Keys(" ");
    return *this;
  }
  // The local screen as it stands at the next wait for a key.
  EditorRig& Snap(std::string& into) {
    bare.Do([this, &into](Door&) { into = bare.ScreenText(); });
    return *this;
  }
  // Row `row` of the local screen at the next wait, trailing blanks removed.
  EditorRig& SnapRow(int row, std::string& into) {
    bare.Do([this, row, &into](Door&) {
      into = bare.Row(row);
      while (!into.empty() && into.back() == ' ') into.pop_back();
    });
    return *this;
  }
  // The user file's bytes at the next wait.
  EditorRig& SnapUsers(std::string& into) {
    bare.Do([this, &into](Door&) { into = Users(); });
    return *this;
  }

  // Runs the editor to its end: -1 when it returned, otherwise the door's exit code.
  int RunEditor() {
    return bare.Run([](Door& d) { UserFileEditor(d); });
  }

  rig::BareDoor bare;
};

// The text of the local screen's row `row` in `screen` (ScreenText), 1-based.
inline std::string RowOf(const std::string& screen, int row) {
  size_t start = 0;
  for (int r = 1; r < row; ++r) {
    start = screen.find('\n', start);
    if (start == std::string::npos) return {};
    ++start;
  }
  const size_t end = screen.find('\n', start);
  return screen.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace editortest
