/*
 * Carries a caller from the greeting through the log-in and the terminal's settings to the menu.
 * The stage kept in the Call decides what a key or a timer does, so each method does its step,
 * sets the next stage and returns without waiting for the caller. Login ties the call to a user
 * record, LearnTerminal or the two questions settle ANSI and UTF-8, and ShowMenu is where the
 * successful paths meet, the return from the door among them. The Call holds a working copy of the
 * record; changes to the file go through UserFile::Update. HangUp starts the end of a call and
 * Leave finishes it.
 */
#include "host/hostdialog.h"

#include <algorithm>

#include "door/palette.h"
#include "pc/text.h"

namespace host {
namespace {

using namespace std::chrono_literals;

constexpr int16_t kSysopLevel = 100;        // the sysop's security level
constexpr auto kFlushLimit = 5s;            // for the last words to a caller who is leaving
constexpr auto kProbeLimit = 1s;            // for the terminal's cursor reports
constexpr int32_t kDownloadBytes = 100000;  // the sample download
constexpr size_t kNameWidth = 30;           // of a name in both user files

// The door takes a caller named SYSOP as the sysop.
constexpr const char* kDoorsSysopAlias = "SYSOP";

// "No key for 5 minutes", "No log-in within 90 seconds".
std::string Span(int seconds) {
  // Whole minutes are told as minutes: 300 gives "5 minutes" and 60 "1 minute", while 90 stays "90
  // seconds".
  const bool minutes = seconds % 60 == 0;
  const int count = minutes ? seconds / 60 : seconds;
  return std::to_string(count) + (minutes ? " minute" : " second") + (count == 1 ? "" : "s");
}

}  // namespace

// All but the BBS name is held by reference, so these objects must outlive the dialog.
Dialog::Dialog(const HostOptions& options, const BbsDirectory& bbs, const UserFile& users,
               const CallRegistry& calls, const HostClock& clock, HostLog& log)
    : options_(options),
      bbs_(bbs),
      users_(users),
      calls_(calls),
      clock_(clock),
      log_(log),
      bbsName_(bbs.BbsName()) {}

// The log-in limit is set once here and no key moves it, whereas Key puts the idle limit off. A
// caller who keeps typing without logging in is still cut off.
void Dialog::Begin(Call& call) {
  const auto now = clock_.Now();
  call.ConnectedAt = now;
  call.IdleDeadline = now + std::chrono::seconds(options_.IdleLimitSeconds);
  call.LogInDeadline = now + std::chrono::seconds(options_.LogInLimitSeconds);
  if (call.Kind == LineKind::Telnet) {
    call.Out += call.Telnet.Greeting();
  } else {
    log_.Line("node %d: call on %s", call.Node, call.SerialPath.c_str());
  }
  // The question goes out ahead of the name prompt, so that the terminal can answer while the
  // caller types; LearnTerminal looks at the result after the log-in.
  call.Probe = TerminalProbe{};
  call.ProbeDeadline = now + kProbeLimit;
  call.Send(TerminalProbe::Question());
  call.Send("\r\n" + bbsName_ + "\r\nA GAP BBS for the Keepwell door, node " +
            std::to_string(call.Node) + ".\r\n");
  AskName(call);
}

// Also the way back after a refused or empty name, hence the cleared field.
void Dialog::AskName(Call& call) {
  call.MoveTo(Stage::AskName, log_);
  call.Field.clear();
  call.Send("\r\nWhat is your name? ");
}

void Dialog::Key(Call& call, char key) {
  // Any key counts as activity, even one that the stage then ignores.
  call.IdleDeadline = clock_.Now() + std::chrono::seconds(options_.IdleLimitSeconds);
  const auto b = static_cast<uint8_t>(key);
  switch (call.At()) {
    case Stage::AskName:
      if (b == '\r') {
        // The field can end in one blank, typed before Enter; it is no part of the name.
        const std::string name(pc::TrimTrailingBlanks(call.Field));
        call.Send("\r\n");
        if (name.empty()) {
          AskName(call);
        } else {
          Login(call, name);
        }
      } else if (b == 8 || b == 127) {
        // With nothing typed, nothing is sent, so the prompt itself is not rubbed out. Otherwise
        // the cursor steps back, a blank covers the character, and the cursor steps back again.
        if (!call.Field.empty()) {
          call.Field.pop_back();
          call.Send("\b \b");
        }
      } else if (b >= 0x20 && b < 0x7F && call.Field.size() < kNameWidth &&
                 !(b == ' ' && (call.Field.empty() || call.Field.back() == ' '))) {
        // A name is at most 30 characters, the length of the name in both user files, and
        // plain ASCII, which reads the same on every terminal; a blank only between words.
        call.Field += key;
        // A telnet client that echoes for itself would show each character twice if the host
        // echoed as well.
        if (call.Kind == LineKind::Serial || call.Telnet.HostEchoes()) {
          call.Send(std::string(1, key));
        }
      }
      break;
    case Stage::AskAnsi:
    case Stage::AskUtf8:
      Answer(call, key);
      break;
    case Stage::Menu:
      MenuKey(call, key);
      break;
    default:
      break;
  }
}

// Both sides are compared by NameKey, so spellings that share a key count as one name. The
// configured names and the alias come first; then any user record at the sysop's level with the
// same key decides.
bool Dialog::IsSysopsName(const std::string& name) const {
  const std::string key = NameKey(name);
  for (const std::string& sysop :
       {bbs_.SysopName(), bbs_.LocalLoginName(), std::string(kDoorsSysopAlias)}) {
    // A name that is not set is skipped, so that it cannot match by an empty key.
    if (!sysop.empty() && NameKey(sysop) == key) return true;
  }
  return users_
      .FindIf([&key](const bbs::HostUser& user) {
        return user.SecurityLevel >= kSysopLevel && NameKey(user.Name) == key;
      })
      .has_value();
}

// Ties the call to a record, an old one or a new one, and starts its time. Each refusal ends in
// AskName, so the caller may try another name until the log-in limit; a failure of the user file
// ends the call.
void Dialog::Login(Call& call, const std::string& name) {
  if (const auto node = calls_.OnlineAt(call, NameKey(name))) {
    call.Send(name + " is already online on node " + std::to_string(*node) + ".\r\n");
    AskName(call);
    return;
  }
  bool isNew = false;
  int32_t number = -1;
  try {
    // A call gives no password, so no name the door would take for the sysop's, in any
    // spelling, opens the sysop's account, vaults and security level from the line: the
    // sysop uses the local console.
    if (IsSysopsName(name)) {
      call.Send("That name is the sysop's; the sysop logs in at the console.\r\n");
      AskName(call);
      return;
    }
    if (const auto found = users_.Find(name)) {
      number = found->Number;
    } else {
      bbs::HostUser fresh;
      fresh.Name = name;
      // A new caller starts with the full daily allowance; the Update below then starts the call
      // on this record just as on an old one.
      fresh.MinutesLeftToday = options_.Allowance.Minutes;
      number = users_.Append(fresh);
      isNew = true;
    }
    const int32_t today = TodayStamp(clock_);
    users_.Update(number, [&](bbs::HostUser& user) {
      // The last call's stamp is taken before StartCall is given today's, and the copy in the call
      // is made after it, so that the copy shows the record as the call begins.
      call.PreviousCall = user.LastCallStamp;
      StartCall(user, today, options_.Allowance);
      call.User = user;
    });
    call.Day = today;
  } catch (const std::exception& error) {
    log_.Line("node %d: USERS.DAT: %s", call.Node, error.what());
    HangUp(call, "The user file cannot be read just now. Please call again later.\r\n");
    return;
  }
  // Set only once the file work has succeeded; a log-in that failed above does not get this far.
  call.UserNumber = number;
  // These four values are the basis of the call's time and belong together; NewDay starts the same
  // four again.
  call.MinutesAtLogon = call.User.MinutesLeftToday;
  call.Credit = 0;
  call.ChargedSeconds = 0;
  call.LogonTime = clock_.Now();
  log_.Line("node %d: %s logs in (record %d, %d minutes left)", call.Node, call.User.Name.c_str(),
            number, call.MinutesAtLogon);
  if (isNew) {
    call.Send("Welcome, " + call.User.Name + ": you are a new caller here.\r\n");
  } else {
    call.Send("Welcome back, " + call.User.Name + ".\r\n");
  }
  if (call.MinutesAtLogon <= 0) {
    HangUp(call, "You have no time left today. Please call again tomorrow.\r\n");
    return;
  }
  LearnTerminal(call);
}

// The terminal's answer to the probe sent with the greeting, once it has come or its second
// is up; without one the caller is asked.
void Dialog::LearnTerminal(Call& call) {
  // Login calls this first, and Timers again from the Detecting stage. The second runs from the
  // greeting, not from the log-in: a name entered after 0.4 seconds leaves at most 0.6 to wait,
  // one entered after 3 seconds leaves none.
  const auto now = clock_.Now();
  if (!call.Probe.Answered() && now < call.ProbeDeadline) {
    call.MoveTo(Stage::Detecting, log_);
    return;
  }
  // The host has waited, not the caller.
  call.IdleDeadline = now + std::chrono::seconds(options_.IdleLimitSeconds);
  if (!call.Probe.Answered()) {
    log_.Line("node %d: the terminal gave no cursor report: the caller is asked", call.Node);
    AskAnsi(call);
    return;
  }
  // A terminal that sends cursor reports understands escape sequences, so ANSI needs no question.
  call.Ansi = true;
  call.Utf8 = call.Probe.Utf8();
  call.User.Ansi = 'Y';
  call.User.Utf8 = call.Utf8 ? 'Y' : 'N';
  log_.Line("node %d: the terminal takes ANSI and %s", call.Node,
            call.Utf8 ? "UTF-8" : "shows each byte as a glyph");
  call.Send(call.Utf8 ? "Your terminal: ANSI colour, UTF-8.\r\n"
                      : "Your terminal: ANSI colour, the PC's own characters.\r\n");
  SaveTerminal(call);
  ShowMenu(call);
}

// Only the two choices are written; the rest of the record stays as the file has it, whatever the
// call's copy says.
void Dialog::SaveTerminal(const Call& call) {
  const char ansiChoice = call.User.Ansi;
  const char utf8Choice = call.User.Utf8;
  users_.Update(call.UserNumber, [&](bbs::HostUser& user) {
    user.Ansi = ansiChoice;
    user.Utf8 = utf8Choice;
  });
}

void Dialog::AskAnsi(Call& call) {
  // The capital letter shows what Enter will choose, so this test must agree with the fallback in
  // Answer: anything but a stored 'N' means yes.
  call.MoveTo(Stage::AskAnsi, log_);
  call.Send(call.User.Ansi == 'N' ? "Do you want ANSI colour? (y/N): "
                                  : "Do you want ANSI colour? (Y/n): ");
}

void Dialog::AskUtf8(Call& call) {
  call.MoveTo(Stage::AskUtf8, log_);
  // Nearly every terminal today wants UTF-8.
  call.Send(call.User.Utf8 == 'N' ? "Does your terminal want UTF-8? (y/N): "
                                  : "Does your terminal want UTF-8? (Y/n): ");
}

void Dialog::Answer(Call& call, char key) {
  const auto b = static_cast<uint8_t>(key);
  const char upper = static_cast<char>(pc::UpperLetter(b));
  // Any other key is ignored without a reply, and the question stands.
  if (upper != 'Y' && upper != 'N' && upper != '\r') return;
  if (upper != '\r') call.AfterAnswer.Expect();
  const bool ansi = call.At() == Stage::AskAnsi;
  // With 'N' stored, Enter answers "No"; with 'Y', or with neither letter stored, it answers
  // "Yes".
  const bool fallback = ansi ? call.User.Ansi != 'N' : call.User.Utf8 != 'N';
  const bool yes = upper == '\r' ? fallback : upper == 'Y';
  call.Send(yes ? "Yes\r\n" : "No\r\n");
  // The first answer stays in the call until the second has come, and SaveTerminal then writes
  // both. A caller who leaves between the questions changes nothing in the file.
  if (ansi) {
    call.Ansi = yes;
    call.User.Ansi = yes ? 'Y' : 'N';
    AskUtf8(call);
    return;
  }
  call.Utf8 = yes;
  call.User.Utf8 = yes ? 'Y' : 'N';
  SaveTerminal(call);
  ShowMenu(call);
}

void Dialog::ShowMenu(Call& call) {
  call.MoveTo(Stage::Menu, log_);
  const auto now = clock_.Now();
  // The download counts are read afresh, as the file may have moved on since the call's copy was
  // made. If no record comes back, the old counts are shown.
  if (const auto user = users_.Read(call.UserNumber)) {
    call.User.BytesToday = user->BytesToday;
    call.User.FilesToday = user->FilesToday;
  }
  // Without ANSI the colours are empty strings, so one text serves both kinds of terminal.
  const std::string bright(call.Ansi ? palette::kBrightCyan : "");
  const std::string yellow(call.Ansi ? palette::kBrightYellow : "");
  const std::string plain(call.Ansi ? palette::kWhite : "");
  const auto& limit = options_.Allowance;
  call.Send("\r\n" + bright + bbsName_ + plain + "   node " + std::to_string(call.Node) +
            "\r\n\r\n"
            "  Time left today  : " +
            std::to_string(std::max(0, call.MinutesLeft(now))) +
            " minutes\r\n"
            "  Downloads today  : " +
            std::to_string(call.User.FilesToday) + " files, " +
            std::to_string(call.User.BytesToday / 1000) + " KB  (daily limit " +
            std::to_string(limit.Files) + " files, " + std::to_string(limit.KBytes) +
            " KB)\r\n\r\n  " + yellow + "[K]" + plain + " Keepwell, the time bank door\r\n  " +
            yellow + "[D]" + plain + " Download a file\r\n  " + yellow + "[G]" + plain +
            " Goodbye\r\n\r\nCommand: ");
}

void Dialog::MenuKey(Call& call, char key) {
  switch (key) {
    case 'k':
    case 'K':
      call.AfterAnswer.Expect();
      call.Send("K\r\n");
      EnterDoor(call);
      break;
    case 'd':
    case 'D':
      call.AfterAnswer.Expect();
      call.Send("D\r\n");
      Download(call);
      break;
    case 'g':
    case 'G':
      call.Send("G\r\n");
      log_.Line("node %d: %s says goodbye", call.Node, call.User.Name.c_str());
      HangUp(call, "\r\nThanks for calling " + bbsName_ + ". Goodbye.\r\n");
      break;
    case '\r':
      ShowMenu(call);
      break;
    default:
      break;
  }
}

// A sample download: counts one file of 100 KB against today's limits, as a transfer would.
void Dialog::Download(Call& call) {
  const auto& limit = options_.Allowance;
  bool done = false;
  // The limits are tested on the record inside the Update, not on the call's copy, so that the
  // test and the count use the same figures. With a limit of 250 KB, two downloads bring the total
  // to 200; a third would make 300 and is refused, leaving the record's counts as they were.
  users_.Update(call.UserNumber, [&](bbs::HostUser& user) {
    if (user.FilesToday < limit.Files &&
        (user.BytesToday + kDownloadBytes) / 1000 <= limit.KBytes) {
      ++user.FilesToday;
      user.BytesToday += kDownloadBytes;
      done = true;
    }
  });
  call.Send(done ? "\r\nKEEPWELL.ZIP sent: 1 file, 100 KB.\r\n"
                 : "\r\nYou have reached today's download limit.\r\n");
  ShowMenu(call);
}

// The door starts once the host has its answer out (the door runner takes it from here).
void Dialog::EnterDoor(Call& call) {
  const auto now = clock_.Now();
  // The minutes may have run out since the menu was drawn, so they are looked at again before the
  // door opens.
  if (call.MinutesLeft(now) <= 0) {
    HangUp(call, "\r\nYour time for today is used up. Please call again tomorrow.\r\n");
    return;
  }
  call.Send("\r\nOpening Keepwell...\r\n");
  call.MoveTo(Stage::OpeningDoor, log_);
  // Bounds the time that the line above may take to go out.
  call.FlushDeadline = now + kFlushLimit;
}

void Dialog::DoorNotOpened(Call& call) {
  call.Send("The door cannot be opened just now.\r\n");
  ShowMenu(call);
}

void Dialog::BackFromDoor(Call& call, const DoorEnd& end, bool stopping) {
  // The order matters: a caller who has had the door's goodbye gets no further words, and a
  // shutdown comes before any report of how the door ended.
  if (end.ExitCode == 62) {
    // The door has said goodbye and dropped DTR: the call is over.
    HangUp(call, "");
    return;
  }
  if (stopping) {
    HangUp(call, "\r\n\r\nThe BBS is shutting down. Please call again later.\r\n");
    return;
  }
  if (end.ExitCode != 0) {
    // A negative exit code means that there is none to show, so the text says "stopped" instead.
    call.Send(
        "\r\nThe door ended unexpectedly (" +
        (end.ExitCode >= 0 ? "exit code " + std::to_string(end.ExitCode) : std::string("stopped")) +
        ").\r\n");
  }
  const auto now = clock_.Now();
  // The idle deadline may have passed while the door ran; without a new one, Timers could hang up
  // as soon as the menu is back.
  call.IdleDeadline = now + std::chrono::seconds(options_.IdleLimitSeconds);
  // Done before ShowMenu, while the stage is not yet Menu, so that NewDay draws no menu of its own
  // and the caller sees just one.
  if (TodayStamp(clock_) > call.Day) NewDay(call, now);
  ShowMenu(call);
}

// A caller online across midnight has the new day's minutes and downloads from midnight on,
// as one who calls after midnight has.
void Dialog::NewDay(Call& call, Clock::time_point now) {
  const int32_t today = TodayStamp(clock_);
  // Only the daily figures are copied back; the call's other fields, such as the terminal choices,
  // stay as they are.
  users_.Update(call.UserNumber, [&](bbs::HostUser& user) {
    StartDay(user, today, options_.Allowance);
    call.User.MinutesLeftToday = user.MinutesLeftToday;
    call.User.BytesToday = user.BytesToday;
    call.User.FilesToday = user.FilesToday;
  });
  call.Day = today;
  call.MinutesAtLogon = call.User.MinutesLeftToday;
  call.Credit = 0;
  call.ChargedSeconds = 0;
  call.LogonTime = now;
  log_.Line("node %d: a new day for %s: %d minutes left", call.Node, call.User.Name.c_str(),
            call.MinutesAtLogon);
  // At any other stage the change is silent, so that a question on the screen is not broken into.
  if (call.At() == Stage::Menu) {
    call.Send("\r\n\r\nA new day: your time and downloads start afresh.\r\n");
    ShowMenu(call);
  }
}

void Dialog::Timers(Call& call, Clock::time_point now) {
  if (!call.AtLogIn() && call.At() != Stage::Menu) return;
  // This comes first because it may move the call to a question or the menu, and the tests below
  // go by the new stage.
  if (call.At() == Stage::Detecting && (call.Probe.Answered() || now >= call.ProbeDeadline)) {
    LearnTerminal(call);
  }
  // The new day comes before the test for time used up, so that a caller whose old minutes end at
  // midnight goes on with the new ones. Stamps compare as numbers, 20250131 below 20250201, and a
  // wall clock set back starts no new day.
  if (call.LoggedIn() && TodayStamp(clock_) > call.Day) NewDay(call, now);
  if (call.LoggedIn() && now >= call.TimeUpAt()) {
    log_.Line("node %d: %s has no time left", call.Node, call.User.Name.c_str());
    HangUp(call, "\r\n\r\nYour time for today is used up. Please call again tomorrow.\r\n");
  } else if (call.AtLogIn() && now >= call.LogInDeadline) {
    log_.Line("node %d: no log-in within %d seconds", call.Node, options_.LogInLimitSeconds);
    HangUp(call, "\r\n\r\nNo log-in within " + Span(options_.LogInLimitSeconds) +
                     ": the BBS hangs up.\r\n");
  } else if (call.At() != Stage::Detecting && now >= call.IdleDeadline) {
    log_.Line("node %d: no key for %d seconds", call.Node, options_.IdleLimitSeconds);
    HangUp(call,
           "\r\n\r\nNo key for " + Span(options_.IdleLimitSeconds) + ": the BBS hangs up.\r\n");
  }
}

// Gives the host the earliest moment at which Timers may have something to do. A limit added to
// Timers needs its deadline here too, or it is noticed only when something else wakes the host.
std::optional<Clock::time_point> Dialog::NextTimer(const Call& call) const {
  if (!call.AtLogIn() && call.At() != Stage::Menu) return std::nullopt;
  Clock::time_point next = call.IdleDeadline;
  if (call.AtLogIn()) next = std::min(next, call.LogInDeadline);
  if (call.At() == Stage::Detecting) next = std::min(next, call.ProbeDeadline);
  // Midnight is included so that the new day reaches a caller who sits at the menu without a key.
  if (call.LoggedIn()) next = std::min({next, call.TimeUpAt(), NextMidnight(clock_)});
  return next;
}

// Starts the end of the call but does not close the line: the Closing stage and its deadline give
// the last words time to go out. Keys typed ahead are dropped, so that none is acted on
// afterwards.
void Dialog::HangUp(Call& call, const std::string& lastWords) {
  if (!lastWords.empty()) call.Send(lastWords);
  call.MoveTo(Stage::Closing, log_);
  call.Keys.clear();
  call.FlushDeadline = clock_.Now() + kFlushLimit;
}

void Dialog::Recover(Call& call, const std::exception& error) {
  log_.Line("node %d: %s", call.Node, error.what());
  // In the door the screen is not the host's to write on, a closing call must not have its
  // deadline put off, and a waiting line has no caller to tell.
  if (call.At() == Stage::InDoor || call.At() == Stage::Closing ||
      call.At() == Stage::WaitingForCall) {
    return;
  }
  // The caller is sent off rather than left at a prompt that cannot work.
  HangUp(call, "\r\n\r\nThe BBS has a problem with its files. Please call again later.\r\n");
}

void Dialog::Leave(Call& call) {
  // The time and the log line come before the resets below, because they need the call's user and
  // its charges. While a door process still runs for the call, the time is not saved here.
  if (call.At() != Stage::InDoor || call.Door.Pid < 0) SaveTime(call, users_, log_, clock_.Now());
  if (call.LoggedIn()) log_.Line("node %d: %s is gone", call.Node, call.User.Name.c_str());
  call.UserNumber = -1;
  call.Credit = 0;
  call.ChargedSeconds = 0;
  call.Field.clear();
}

}  // namespace host
