// A door run without a local keyboard (headless, as a BBS runs it) does not wait for a local
// key that nobody can press: a refusal before the caller's port is open goes on at once. With
// the sysop's keyboard, and once the caller's port is open, the key waits are as they were.
#include <gtest/gtest.h>

#include <string>

#include "support/rig.h"

namespace {

// The door's own log, whatever KEEPWELL_LOG the shell running the tests has.
const bool kDefaultLog = ::unsetenv("KEEPWELL_LOG") == 0;

int64_t ElapsedMs(rig::DoorRig& rig, int64_t startMs) {
  return rig.Clock.NowMs() - startMs;
}

struct ConfigurationCase {
  const char* Name;
  std::function<void(rig::DoorRig&)> Break;
  const char* Shown;
};

void PrintTo(const ConfigurationCase& c, std::ostream* out) {
  *out << c.Name;
}

const ConfigurationCase kBroken[] = {
    {"CutToFiveLines", [](rig::DoorRig& r) { r.ConfigLineCount = 5; }, "Configuration Error.  "},
    {"PerLevelFileMissing", [](rig::DoorRig& r) { r.Config[6] = "TIMEBANK = FILE"; },
     "Configuration Error On Line #6"},
};

class BrokenConfiguration : public ::testing::TestWithParam<ConfigurationCase> {};

TEST_P(BrokenConfiguration, HeadlessTheRefusalGoesOnAtOnce) {
  rig::DoorRig rig;
  rig.Remote(true);
  GetParam().Break(rig);
  rig.Platform.LocalKeyboard = false;
  const int64_t start = pc::FakeClock(rig.Start).NowMs();
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(result.LocalScreen.Contains(GetParam().Shown)) << result.LocalScreen.Text();
  EXPECT_TRUE(result.LocalScreen.Contains("Returning You To Demo BBS."));
  EXPECT_FALSE(result.LocalScreen.Contains("No Response"));
  // Only the closing lines' second.
  EXPECT_LE(ElapsedMs(rig, start), 1000);
  EXPECT_EQ(result.CallerBytes, "");
  const std::string log = rig.Read("DOOR/KEEPWELL.LOG");
  EXPECT_NE(log.find(" end reason=refused refusal=\"Configuration Error"), std::string::npos)
      << log;
}

TEST_P(BrokenConfiguration, WithTheSysopsKeyboardTheRefusalWaitsForAKey) {
  rig::DoorRig rig;
  rig.Remote(true);
  GetParam().Break(rig);
  rig.Seconds(100).Keys(" ");
  const int64_t start = pc::FakeClock(rig.Start).NowMs();
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(result.LocalScreen.Contains("Returning You To Demo BBS."));
  EXPECT_GE(ElapsedMs(rig, start), 100000);
  EXPECT_LT(ElapsedMs(rig, start), 240000);
}

TEST_P(BrokenConfiguration, WithTheSysopsKeyboardAndNobodyThereItEndsAfterFourMinutes) {
  rig::DoorRig rig;
  rig.Remote(true);
  GetParam().Break(rig);
  const int64_t start = pc::FakeClock(rig.Start).NowMs();
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(result.LocalScreen.Contains("No Response In 4 Minutes!"))
      << result.LocalScreen.Text();
  EXPECT_GT(ElapsedMs(rig, start), 240000);
  const std::string log = rig.Read("DOOR/KEEPWELL.LOG");
  EXPECT_NE(log.find(" end reason=no-response refusal=\"Configuration Error"), std::string::npos)
      << log;
}

INSTANTIATE_TEST_SUITE_P(Configurations, BrokenConfiguration, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.Name); });

// Once the caller's port is open the caller can answer: a headless door waits for him.
TEST(Headless, OnceThePortIsOpenAKeyWaitIsTheCallers) {
  rig::DoorRig rig;
  rig.Remote(true);
  rig.Platform.LocalKeyboard = false;
  rig.Caller("?\r").Seconds(30).Caller(" ").Caller("Q\r");
  const int64_t start = pc::FakeClock(rig.Start).NowMs();
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_GE(ElapsedMs(rig, start), 30000);
  EXPECT_NE(result.CallerBytes.find("Returning You To Demo BBS."), std::string::npos);
}

}  // namespace
