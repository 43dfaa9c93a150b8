/*
 * Drives a program inside a detached tmux session by building shell command lines and running them
 * through popen. A session's name, made in the constructor, is the target of each later tmux call
 * until the destructor kills it. Waiting is done by polling captured screens.
 */
#include "e2e/tmux.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace e2e {
namespace {

std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // A single quote can't be escaped inside single quotes, so it closes them, adds an escaped one
    // and reopens: it's becomes 'it'\''s'.
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

}  // namespace

std::string Shell(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  // A failed popen looks the same as a command that printed nothing; the exit status is dropped
  // too.
  if (!pipe) return output;
  std::array<char, 4096> buffer{};
  size_t got;
  while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.append(buffer.data(), got);
  pclose(pipe);
  return output;
}

bool Have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::string DoorProgram() {
  return KEEPWELL_DOOR_PROGRAM;
}
std::string HostProgram() {
  return KEEPWELL_HOST_PROGRAM;
}
std::string DemoProgram() {
  return KEEPWELL_DEMO_PROGRAM;
}
std::string BuildDir() {
  return KEEPWELL_BINARY_DIR;
}

std::string TempDir() {
  char pattern[] = "/tmp/kwe2eXXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  return pattern;
}

TmuxSession::TmuxSession(const std::string& command, int columns, int rows) {
  static int counter = 0;
  // Process id plus counter keeps names apart between parallel test processes and within one.
  name_ = "kw" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  Shell("tmux new-session -d -s " + name_ + " -x " + std::to_string(columns) + " -y " +
        std::to_string(rows) + " " + Quote(command) + " 2>&1");
  // Keeps the pane after its program exits, so the last screen stays readable.
  Shell("tmux set-option -t " + name_ + " remain-on-exit on 2>&1");
}

TmuxSession::~TmuxSession() {
  Shell("tmux kill-session -t " + name_ + " 2>/dev/null");
}

std::string TmuxSession::Screen() const {
  return Shell("tmux capture-pane -p -t " + name_ + " 2>/dev/null");
}

// A zero timeout returns false without reading the screen.
bool TmuxSession::WaitFor(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Screen().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void TmuxSession::Keys(const std::string& keys) const {
  Shell("tmux send-keys -t " + name_ + " -l " + Quote(keys));
}

void TmuxSession::Special(const std::string& key) const {
  Shell("tmux send-keys -t " + name_ + " " + key);
}

bool TmuxSession::Alive() const {
  // pane_dead is 0 while the program runs and 1 afterwards; a vanished session prints nothing,
  // giving false.
  return Shell("tmux list-panes -t " + name_ + " -F '#{pane_dead}' 2>/dev/null").find('0') !=
         std::string::npos;
}

}  // namespace e2e
