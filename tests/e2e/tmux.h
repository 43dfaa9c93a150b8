// Runs a program in a real terminal (a detached tmux session of 80 x 25), types into it and
// reads its screen, as a person at that terminal would.
#pragma once

#include <chrono>
#include <string>

namespace e2e {

std::string Shell(const std::string& command);  // runs a command, gives back its output
bool Have(const std::string& program);          // the program is on PATH

class TmuxSession {
 public:
  // Starts `command` in a new session; `columns` x `rows`.
  explicit TmuxSession(const std::string& command, int columns = 80, int rows = 25);
  ~TmuxSession();
  std::string Screen() const;  // capture-pane
  // Waits until `text` is on the screen; false after `timeout`.
  bool WaitFor(const std::string& text,
               std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void Keys(const std::string& keys) const;    // send-keys -l (literal)
  void Special(const std::string& key) const;  // send-keys KEY (Enter, F8, ...)
  bool Alive() const;

 private:
  std::string name_;
};

// The built programs: the door, the stand-in GAP BBS host and the demo BBS writer.
std::string DoorProgram();
std::string HostProgram();
std::string DemoProgram();
// The build folder, for `cmake --install`.
std::string BuildDir();
// A new temporary folder, removed by the caller.
std::string TempDir();

}  // namespace e2e
