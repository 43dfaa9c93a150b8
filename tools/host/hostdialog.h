// A call's dialog with the host: the greeting, the log-in by name, the ANSI and UTF-8
// questions, the host's menu with its sample download, and the caller's time for the length of
// the call: the idle and log-in limits, the time used up, and a new day at midnight.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "host/hostbbs.h"
#include "host/hostcall.h"
#include "host/hostcalls.h"
#include "host/hostclock.h"
#include "host/hostlog.h"
#include "host/hostoptions.h"

namespace host {

class Dialog {
 public:
  Dialog(const HostOptions& options, const BbsDirectory& bbs, const UserFile& users,
         const CallRegistry& calls, const HostClock& clock, HostLog& log);

  // The greeting and the name prompt.
  void Begin(Call& call);
  // One key from the caller at the host's prompts.
  void Key(Call& call, char key);
  // The limits of the host's prompts, and the new day.
  void Timers(Call& call, Clock::time_point now);
  std::optional<Clock::time_point> NextTimer(const Call& call) const;

  // The door has ended and the caller is still on the line.
  void BackFromDoor(Call& call, const DoorEnd& end, bool stopping);
  void DoorNotOpened(Call& call);
  // The last words; the line is hung up once they have gone.
  void HangUp(Call& call, const std::string& lastWords);
  // A failure of the host's own files during a call.
  void Recover(Call& call, const std::exception& error);
  // The call ends: the caller's time is saved and the caller logged out.
  void Leave(Call& call);

 private:
  void AskName(Call& call);
  void Login(Call& call, const std::string& name);
  bool IsSysopsName(const std::string& name) const;
  void LearnTerminal(Call& call);
  void SaveTerminal(const Call& call);
  void AskAnsi(Call& call);
  void AskUtf8(Call& call);
  void Answer(Call& call, char key);
  void ShowMenu(Call& call);
  void MenuKey(Call& call, char key);
  void Download(Call& call);
  void EnterDoor(Call& call);
  void NewDay(Call& call, Clock::time_point now);

  const HostOptions& options_;
  const BbsDirectory& bbs_;
  const UserFile& users_;
  const CallRegistry& calls_;
  const HostClock& clock_;
  HostLog& log_;
  std::string bbsName_;
};

}  // namespace host
