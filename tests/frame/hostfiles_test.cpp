// The event limit over EVENTS.DAT (weekday rule, forward distance, the 5-minute margin, MAXTIME
// lowered and never raised), and the caller's USERS.DAT record read and written in place, with
// the record lock of multi-node operation.
#include "frame/hostfiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "door/door.h"
#include "frame/gapuser.h"
#include "support/bare.h"

namespace {

// One 45-byte EVENTS.DAT record: day at 2, start time at 6, active flag at 12, the rest of the
// bytes filled with a mark that must not be read.
std::string EventBytes(const std::string& day, const std::string& start,
                       const std::string& active) {
  // Each field is padded with blanks and cut to its exact width, so a replacement never shifts the
  // bytes behind it and the record stays 45 long. "ALL" becomes "ALL " at bytes 2 to 5.
  std::string record(45, '#');
  record.replace(2, 4, (day + "    ").substr(0, 4));
  record.replace(6, 6, (start + "      ").substr(0, 6));
  record.replace(12, 2, (active + "  ").substr(0, 2));
  return record;
}

// Limit is what NextEventLimit returns, in minutes. MaxTimeBefore and MaxTimeAfter are the MAXTIME
// setting around that call, which lowers it as a side effect.
struct EventCase {
  const char* Name;
  pc::LocalDateTime Now;
  std::vector<std::string> Events;
  int16_t MaxTimeBefore;
  int16_t Limit;
  int16_t MaxTimeAfter;
};

void PrintTo(const EventCase& c, std::ostream* os) {
  *os << c.Name;
}

// 21 December 2026 is a Monday, which the weekday cases below rely on.
constexpr pc::LocalDateTime kMonday10 = {2026, 12, 21, 10, 0, 0, 0};

// The limit is the whole minutes to the nearest event less 5: 10:30 seen from 10:00 gives 30 - 5 =
// 25. At four minutes nothing is subtracted and the limit is 4, yet at six it is 1. An event due
// this minute or earlier counts for the next day, even one set for today's weekday: Monday 09:00
// is 1380 - 5 = 1375. With no usable event, two days less the margin remain, 2880 - 5 = 2875.
const EventCase kEventCases[] = {
    {"AllDaysHalfAnHourAhead", kMonday10, {EventBytes("ALL", "10:30", "Y")}, 180, 25, 25},
    {"AllDaysHalfAnHourBehindIsTomorrows",
     kMonday10,
     {EventBytes("ALL", "09:30", "Y")},
     180,
     1405,
     180},
    {"TomorrowsWeekday", kMonday10, {EventBytes("TUE", "08:00", "Y")}, 2000, 1315, 1315},
    {"TodaysWeekdayEarlierCountsForward",
     kMonday10,
     {EventBytes("MON", "09:00", "Y")},
     2000,
     1375,
     1375},
    {"OtherWeekdaySkipped", kMonday10, {EventBytes("WED", "10:30", "Y")}, 3000, 2875, 2875},
    {"CurrentMinuteIsADayAway",
     {2026, 12, 21, 10, 0, 59, 0},
     {EventBytes("ALL", "10:00", "Y")},
     3000,
     1435,
     1435},
    {"FourMinutesAway", kMonday10, {EventBytes("ALL", "10:04", "Y")}, 180, 4, 4},
    {"SixMinutesAway", kMonday10, {EventBytes("ALL", "10:06", "Y")}, 180, 1, 1},
    {"InactiveEventSkipped", kMonday10, {EventBytes("ALL", "10:30", "N")}, 180, 2875, 180},
    {"LowerCaseActiveSkipped", kMonday10, {EventBytes("ALL", "10:30", "y")}, 180, 2875, 180},
    {"LowerCaseDaySkipped", kMonday10, {EventBytes("mon", "10:30", "Y")}, 180, 2875, 180},
    {"NoEventsLowersALargerMaxTime", kMonday10, {}, 3000, 2875, 2875},
    {"NearestOfSeveral",
     kMonday10,
     {EventBytes("TUE", "08:00", "Y"), EventBytes("ALL", "11:00", "Y"),
      EventBytes("MON", "10:20", "Y")},
     180,
     15,
     15},
    {"TomorrowAcrossTheYearEnd",
     {2026, 12, 31, 23, 0, 0, 0},
     {EventBytes("FRI", "01:00", "Y")},
     180,
     115,
     115},
    {"MidnightWrittenAsTwentyFour", kMonday10, {EventBytes("ALL", "24:00", "Y")}, 1000, 835, 835},
    {"StartTimeNotHhMmSkipped",
     kMonday10,
     {EventBytes("ALL", "9:30", "Y"), EventBytes("ALL", "", "Y")},
     180,
     2875,
     180},
};

class EventLimitTest : public ::testing::TestWithParam<EventCase> {};

// The records stand end to end in the file with no separators. MAXTIME is set just before the
// call, because NextEventLimit reads it and replaces it when the limit is lower.
TEST_P(EventLimitTest, LimitAndMaxTime) {
  const EventCase& c = GetParam();
  rig::BareDoor bare(c.Now);
  std::string file;
  for (const std::string& event : c.Events) file += event;
  bare.Write("EVENTS.DAT", file);
  bare.door.State.BbsDirectory = bare.Dir;
  LoadEvents(bare.door);
  bare.door.Config.MaxTime = c.MaxTimeBefore;
  EXPECT_EQ(NextEventLimit(bare.door), c.Limit);
  EXPECT_EQ(bare.door.Config.MaxTime, c.MaxTimeAfter);
}

INSTANTIATE_TEST_SUITE_P(Events, EventLimitTest, ::testing::ValuesIn(kEventCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// One byte short of 45 leaves the table empty, and the limit is then the 2875 of a file without
// events.
TEST(EventTable, PartialRecordsAreNoRecords) {
  rig::BareDoor bare(kMonday10);
  bare.door.State.BbsDirectory = bare.Dir;
  bare.Write("EVENTS.DAT", EventBytes("ALL", "10:30", "Y").substr(0, 44));
  LoadEvents(bare.door);
  EXPECT_TRUE(bare.door.EventTable.empty());
  bare.door.Config.MaxTime = 180;
  EXPECT_EQ(NextEventLimit(bare.door), 2875);
  EXPECT_EQ(bare.door.Config.MaxTime, 180);

  // 90 bytes hold two records; the second one is the nearer event.
  bare.Write("EVENTS.DAT", EventBytes("ALL", "12:00", "Y") + EventBytes("ALL", "10:30", "Y"));
  LoadEvents(bare.door);
  ASSERT_EQ(bare.door.EventTable.size(), 2u);
  EXPECT_EQ(NextEventLimit(bare.door), 25);
}

// At 10:31 the event is 1439 minutes away, which gives 1434. MAXTIME nevertheless stays at the 25
// set by the first call; the earlier 180 is not kept anywhere to return to.
TEST(EventTable, MaxTimeIsNeverRaisedAgain) {
  rig::BareDoor bare(kMonday10);
  bare.door.State.BbsDirectory = bare.Dir;
  bare.Write("EVENTS.DAT", EventBytes("ALL", "10:30", "Y"));
  LoadEvents(bare.door);
  bare.door.Config.MaxTime = 180;
  EXPECT_EQ(NextEventLimit(bare.door), 25);
  bare.Clock.AdvanceSeconds(31 * 60);  // 10:31, the event is behind
  EXPECT_EQ(NextEventLimit(bare.door), 1434);
  EXPECT_EQ(bare.door.Config.MaxTime, 25);
}

// USERS.DAT of `records` records, every byte marked by its position.
std::string UsersFile(int records) {
  std::string bytes(static_cast<size_t>(records) * kHostRecordSize, '\0');
  // The pattern repeats every 256 bytes, which does not divide the record size of 414, so the
  // three records differ and a read at a wrong offset shows. Being the same on each call, it also
  // lets the tests build the expected file afresh.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return bytes;
}

class HostUserTest : public ::testing::Test {
 protected:
  HostUserTest() {
    bare.door.State.MainDirectory = bare.Dir;
    bare.door.State.NodeNumber = 1;
    // Record numbers count from 0, so 1 is the second of the three records, at byte 414, with a
    // neighbour on either side. Node number 1 selects multi-node operation, where writing takes a
    // lock.
    bare.door.State.UserRecordNumber = 1;
    bare.Write("USERS.DAT", UsersFile(3));
  }

  // Another node's hold on the caller's record.
  pc::DosFile LockedByAnotherNode() {
    // Lock takes an offset and a length, here bytes 414 to 827. The tests keep the returned file
    // in a local variable so that it stays open, and the lock with it.
    pc::DosFile other =
        bare.Machine.dos.Open(bare.Dir + "/USERS.DAT", pc::FileMode::ReadWriteExisting);
    EXPECT_TRUE(other.Lock(kHostRecordSize, kHostRecordSize));
    return other;
  }

  rig::BareDoor bare;
};

TEST_F(HostUserTest, ReadsTheRecordAtItsNumberTimes414) {
  ASSERT_EQ(ReadHostUser(bare.door), 0);
  const std::string file = UsersFile(3);
  EXPECT_EQ(std::string(bare.door.HostUserRecord.begin(), bare.door.HostUserRecord.end()),
            file.substr(414, 414));
}

// The length is passed with each byte string because the zero bytes would otherwise end it early.
// The setters change only the record in memory; WriteHostUser puts it in the file. Comparing the
// whole file at the end shows that nothing but the six counter bytes has changed.
TEST_F(HostUserTest, CountersAreLittleEndianAt145And196) {
  std::string file = UsersFile(3);
  file.replace(414 + 145, 4, std::string("\x87\xD6\x12\x00", 4));  // 1234567
  file.replace(414 + 196, 2, std::string("\xFE\xFF", 2));          // -2
  bare.Write("USERS.DAT", file);
  ASSERT_EQ(ReadHostUser(bare.door), 0);
  EXPECT_EQ(HostBytesToday(bare.door), 1234567);
  EXPECT_EQ(HostFilesToday(bare.door), -2);
  SetHostBytesToday(bare.door, -1000);
  SetHostFilesToday(bare.door, 300);
  ASSERT_EQ(WriteHostUser(bare.door), 0);
  file.replace(414 + 145, 4, std::string("\x18\xFC\xFF\xFF", 4));
  file.replace(414 + 196, 2, std::string("\x2C\x01", 2));
  EXPECT_EQ(bare.Read("USERS.DAT"), file);
}

TEST_F(HostUserTest, MissingFileGivesOneAndIsNotCreated) {
  unlink((bare.Dir + "/USERS.DAT").c_str());
  EXPECT_EQ(ReadHostUser(bare.door), 1);
  EXPECT_EQ(WriteHostUser(bare.door), 1);
  EXPECT_EQ(access((bare.Dir + "/USERS.DAT").c_str(), F_OK), -1);
}

TEST_F(HostUserTest, RecordOutsideTheFileIsNeitherReadNorWritten) {
  std::string file = UsersFile(3);
  file.resize(3 * 414 - 1);  // the third record is cut short
  bare.Write("USERS.DAT", file);
  // Record 2 starts inside the file but lacks its last byte, so a check of the start offset alone
  // would let it through. Record 3 starts beyond the end, where a write would make the file grow.
  for (int32_t number : {-1, 2, 3, 1000000}) {
    bare.door.State.UserRecordNumber = number;
    // A mark that shows whether a refused read has touched the record in memory.
    bare.door.HostUserRecord.fill(0x55);
    EXPECT_EQ(ReadHostUser(bare.door), 1) << number;
    EXPECT_EQ(bare.door.HostUserRecord[0], 0x55) << number;
    EXPECT_EQ(WriteHostUser(bare.door), 1) << number;
    EXPECT_EQ(bare.Read("USERS.DAT"), file) << number;
  }
}

// The record is read while another node holds it, so a caller's data can be loaded during someone
// else's write without waiting.
TEST_F(HostUserTest, ReadsTakeNoLock) {
  pc::DosFile other = LockedByAnotherNode();
  EXPECT_EQ(ReadHostUser(bare.door), 0);
}

TEST_F(HostUserTest, SingleNodeWritesWithoutALock) {
  // Node number 0 means a single node: the write asks for no lock and so goes through although the
  // record is held.
  bare.door.State.NodeNumber = 0;
  pc::DosFile other = LockedByAnotherNode();
  ASSERT_EQ(ReadHostUser(bare.door), 0);
  SetHostFilesToday(bare.door, 9);
  EXPECT_EQ(WriteHostUser(bare.door), 0);
  EXPECT_EQ(bare.Read("USERS.DAT")[414 + 196], 9);
}

TEST_F(HostUserTest, MultiNodeWriteLocksOnlyTheRecordAndLetsItGo) {
  pc::DosFile other =
      bare.Machine.dos.Open(bare.Dir + "/USERS.DAT", pc::FileMode::ReadWriteExisting);
  // The neighbouring records stay free for other nodes during the write, and the record
  // itself is free again afterwards.
  ASSERT_TRUE(other.Lock(0, kHostRecordSize));
  ASSERT_TRUE(other.Lock(2 * kHostRecordSize, kHostRecordSize));
  ASSERT_EQ(ReadHostUser(bare.door), 0);
  SetHostFilesToday(bare.door, 9);
  EXPECT_EQ(WriteHostUser(bare.door), 0);
  // Succeeds only if the door has released its own lock on the record.
  EXPECT_TRUE(other.Lock(kHostRecordSize, kHostRecordSize));
  std::string file = UsersFile(3);
  // The counter has two bytes, low byte first, so 9 is stored as 9 and then 0.
  file[414 + 196] = 9;
  file[414 + 197] = 0;
  EXPECT_EQ(bare.Read("USERS.DAT"), file);
}

// The other node's write ends 300 ms of the door's time after the door first asks for the lock,
// or just before the door would give up: either way the door waits for it.
TEST_F(HostUserTest, LockHeldForAnotherNodesWriteIsWaitedFor) {
  for (const int64_t heldMs : {300, 1995}) {
    pc::DosFile other = LockedByAnotherNode();
    ASSERT_EQ(ReadHostUser(bare.door), 0);
    SetHostFilesToday(bare.door, 9);
    const int64_t askedAt = bare.Clock.NowMs();
    // The door sleeps between its attempts, and this hook runs during those sleeps on the
    // simulated clock, so the lock is released at a set moment without a second thread. 1995 ms
    // lies just inside the two-second limit.
    bare.Platform.DuringSleep = [&] {
      if (bare.Clock.NowMs() - askedAt >= heldMs) other.Unlock(kHostRecordSize, kHostRecordSize);
    };
    EXPECT_EQ(WriteHostUser(bare.door), 0) << heldMs;
    EXPECT_EQ(bare.Read("USERS.DAT")[414 + 196], 9) << heldMs;
    // The hook refers to other and askedAt, which end with this pass of the loop, so it is cleared
    // first. The file is then restored so that the 9 just written cannot satisfy the check of the
    // next pass.
    bare.Platform.DuringSleep = nullptr;
    bare.Write("USERS.DAT", UsersFile(3));
  }
}

// Given up after two seconds of the door's time.
TEST_F(HostUserTest, LockNeverGivenUpIsPermissionDenied) {
  pc::DosFile other = LockedByAnotherNode();
  ASSERT_EQ(ReadHostUser(bare.door), 0);
  SetHostFilesToday(bare.door, 9);
  const int64_t askedAt = bare.Clock.NowMs();
  try {
    WriteHostUser(bare.door);
    ADD_FAILURE() << "written under another node's lock";
  } catch (const DoorError& error) {
    EXPECT_EQ(error.Code, 70);
  }
  EXPECT_EQ(bare.Clock.NowMs() - askedAt, 2000);
  EXPECT_EQ(bare.Read("USERS.DAT"), UsersFile(3));
}

}  // namespace
