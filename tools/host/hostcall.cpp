#include "host/hostcall.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "door/number.h"

namespace host {
namespace {

struct StageStep {
  Stage From;
  Stage To;
};

// Every step a call's stage may take, besides a serial line's: it goes back to waiting for the
// next call from wherever its call ends. A telnet call ends by closing.
// clang-format off
constexpr StageStep kStageSteps[] = {
    {Stage::New,            Stage::AskName},         // a telnet call is answered
    {Stage::WaitingForCall, Stage::AskName},         // a key on the serial line is a call
    {Stage::AskName,        Stage::Detecting},       // the caller has logged in
    {Stage::AskName,        Stage::AskAnsi},         // ... and the terminal gave no report
    {Stage::AskName,        Stage::Menu},            // ... and the terminal's report is in
    {Stage::AskName,        Stage::Closing},
    {Stage::Detecting,      Stage::AskAnsi},
    {Stage::Detecting,      Stage::Menu},
    {Stage::Detecting,      Stage::Closing},
    {Stage::AskAnsi,        Stage::AskUtf8},
    {Stage::AskAnsi,        Stage::Closing},
    {Stage::AskUtf8,        Stage::Menu},
    {Stage::AskUtf8,        Stage::Closing},
    {Stage::Menu,           Stage::OpeningDoor},     // K: the host's last words, then the door
    {Stage::Menu,           Stage::Closing},
    {Stage::OpeningDoor,    Stage::InDoor},
    {Stage::OpeningDoor,    Stage::Menu},            // the door could not be started
    {Stage::OpeningDoor,    Stage::Closing},
    {Stage::InDoor,         Stage::Menu},            // back from the door
    {Stage::InDoor,         Stage::Closing},
};
// clang-format on

constexpr const char* kStageNames[] = {
    "new",   "waiting", "name",         "detecting", "ansi",
    "utf-8", "menu",    "opening-door", "in-door",   "closing",
};
static_assert(std::size(kStageNames) == static_cast<size_t>(Stage::Closing) + 1);

}  // namespace

const char* StageName(Stage stage) {
  return kStageNames[static_cast<size_t>(stage)];
}

bool StageStepAllowed(LineKind kind, Stage from, Stage to) {
  if (to == Stage::WaitingForCall) return kind == LineKind::Serial;
  return std::any_of(std::begin(kStageSteps), std::end(kStageSteps),
                     [&](const StageStep& step) { return step.From == from && step.To == to; });
}

void Call::MoveTo(Stage next, HostLog& log) {
  if (next == stage_) return;
  if (!StageStepAllowed(Kind, stage_, next)) {
    throw std::logic_error(std::string("node ") + std::to_string(Node) + ": no step from " +
                           StageName(stage_) + " to " + StageName(next));
  }
  log.Line("node %d: %s -> %s", Node, StageName(stage_), StageName(next));
  stage_ = next;
}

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

int64_t Call::SecondsLeft(Clock::time_point now) const {
  const auto online = std::chrono::duration_cast<std::chrono::seconds>(now - LogonTime).count();
  return 60LL * (MinutesAtLogon + Credit) - ChargedSeconds - online;
}

int Call::MinutesLeft(Clock::time_point now) const {
  const int64_t seconds = std::clamp<int64_t>(SecondsLeft(now), -60LL * 32767, 60LL * 32767);
  return ToInt16(static_cast<double>(seconds) / 60.0);
}

Clock::time_point Call::TimeUpAt() const {
  // 30 seconds are half a minute, which rounds to 0.
  const int64_t seconds = 60LL * (MinutesAtLogon + Credit) - ChargedSeconds - 30;
  return LogonTime + std::chrono::seconds(std::max<int64_t>(0, seconds));
}

void Call::TakeDoorsCount(int16_t minutesAtEntry, int credit, std::chrono::seconds ran,
                          Clock::time_point end) {
  const int64_t doors = 60LL * (minutesAtEntry + credit) - ran.count();
  const int64_t hosts = SecondsLeft(end);
  if (doors < hosts) ChargedSeconds += hosts - doors;
}

void Call::Send(const std::string& text) {
  std::string wire = Home.Filter(text);
  if (Utf8) wire = Cp437ToTerminal(wire);
  if (Kind == LineKind::Telnet) wire = Telnet.Encode(wire);
  Out += wire;
}

void SaveTime(Call& call, const UserFile& users, HostLog& log, Clock::time_point now,
              UserFile::Write write) {
  if (!call.LoggedIn()) return;
  const int left = std::clamp(call.MinutesLeft(now), 0, 32767);
  try {
    users.Update(
        call.UserNumber,
        [left](bbs::HostUser& user) { user.MinutesLeftToday = static_cast<int16_t>(left); }, write);
  } catch (const std::exception& error) {
    log.Line("node %d: USERS.DAT: %s", call.Node, error.what());
  }
}

}  // namespace host
