#include "host/hostcall.h"

#include <algorithm>
#include <utility>

namespace host {

bool AnswerEnd::Drops(char key) {
  const State was = std::exchange(state_, State::None);
  if (was == State::None) return false;
  if (key == '\r') {
    if (was == State::AfterCr) return false;  // a second Enter is a key
    state_ = State::AfterCr;
    return true;
  }
  return key == '\n' || key == '\0';
}

int Call::MinutesLeft(Clock::time_point now) const {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - LogonTime).count();
  return MinutesAtLogon + Credit - static_cast<int>(elapsed / 60);
}

Clock::time_point Call::TimeUpAt() const {
  return LogonTime + std::chrono::seconds(60LL * std::max(0, MinutesAtLogon + Credit));
}

void Call::Send(const std::string& text) {
  std::string wire = Home.Filter(text);
  if (Utf8) wire = Cp437ToTerminal(wire);
  if (Kind == LineKind::Telnet) wire = Telnet.Encode(wire);
  Out += wire;
}

void SaveTime(Call& call, const UserFile& users, UserFile::Write write) {
  if (!call.LoggedIn()) return;
  const int left = std::clamp(call.MinutesLeft(Clock::now()), 0, 32767);
  try {
    users.Update(
        call.UserNumber,
        [left](bbs::HostUser& user) { user.MinutesLeftToday = static_cast<int16_t>(left); }, write);
  } catch (const std::exception& error) {
    Log("node %d: USERS.DAT: %s", call.Node, error.what());
  }
}

}  // namespace host
