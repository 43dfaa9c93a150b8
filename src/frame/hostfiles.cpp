#include "frame/hostfiles.h"

#include <string>

#include "door/door.h"
#include "door/initdoor.h"
#include "frame/dates.h"
#include "pc/text.h"

namespace {

constexpr int kEventRecordSize = 45;
constexpr int kEventsFlagPosition = 952;  // counted from 1

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// An event's start time in the HH:MM form, two digits each. Its minute is hours x 60 +
// minutes whatever the digits, so 24:00 is the coming midnight.
bool IsClockTime(const std::string& text) {
  return text.size() == 5 && IsDigit(text[0]) && IsDigit(text[1]) && text[2] == ':' &&
         IsDigit(text[3]) && IsDigit(text[4]);
}

std::string UpperThree(const std::string& name) {
  return pc::UpperCase(std::string_view(name).substr(0, 3));
}

}  // namespace

void ReadEventsFlag(Door& door) {
  // The door only reads the BBS's configuration, so it opens it for reading alone.
  pc::DosFile file = door.Pc.dos.Open(door.State.BbsDirectory + "\\GAPBBS.CNF", pc::FileMode::Read);
  char flag = 0;
  // A file too short to hold the flag has events off.
  if (file.ReadAt(kEventsFlagPosition - 1, &flag, 1) == 1) {
    door.EventsActive = std::string(1, flag);
  } else {
    door.EventsActive.clear();
  }
}

void LoadEvents(Door& door) {
  pc::DosFile file = door.Pc.dos.Open(door.State.BbsDirectory + "\\EVENTS.DAT", pc::FileMode::Read);
  const int64_t count = file.Length() / kEventRecordSize;
  door.EventTable.clear();
  std::string bytes(static_cast<size_t>(count * kEventRecordSize), '\0');
  bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
  for (int64_t n = 0; n < count && (n + 1) * kEventRecordSize <= static_cast<int64_t>(bytes.size());
       ++n) {
    const size_t at = static_cast<size_t>(n * kEventRecordSize);
    EventRecord event;
    event.Day = TrimField(bytes.substr(at + 2, 4));
    event.StartTime = TrimField(bytes.substr(at + 6, 6));
    event.Active = TrimField(bytes.substr(at + 12, 2));
    door.EventTable.push_back(event);
  }
}

int16_t NextEventLimit(Door& door) {
  const pc::LocalDateTime now = door.Pc.clock.Now();
  const auto month = static_cast<int16_t>(now.Month);
  const auto day = static_cast<int16_t>(now.Day);
  const auto year = static_cast<int16_t>(now.Year);
  const std::string today = UpperThree(Weekday1(month, day, year));
  const std::string tomorrow = UpperThree(Weekday1(month, static_cast<int16_t>(day + 1), year));
  int16_t limit = 2880;
  const int32_t nowMinute = TimeToSeconds(pc::FormatTime(now)) / 60;
  for (const EventRecord& event : door.EventTable) {
    if (event.Active != "Y") continue;
    if (event.Day != "ALL" && event.Day != today && event.Day != tomorrow) continue;
    // A start time that is not a time of day gives no event minute: the event cannot be placed.
    if (!IsClockTime(event.StartTime)) continue;
    const int32_t eventMinute = TimeToSeconds(event.StartTime + ":00") / 60;
    const int32_t distance =
        nowMinute < eventMinute ? eventMinute - nowMinute : eventMinute - nowMinute + 1440;
    if (distance <= limit) limit = static_cast<int16_t>(distance);
  }
  if (limit > 5) limit = static_cast<int16_t>(limit - 5);
  if (limit < door.Config.MaxTime) door.Config.MaxTime = limit;
  return limit;
}
