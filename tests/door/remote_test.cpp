// A whole call over the caller's line, as the caller's terminal receives it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/rig.h"

namespace {

TEST(RemoteCall, TheCallerSeesTheMenuAndQuitReturnsToTheBbs) {
  rig::DoorRig rig;
  rig.Remote(true).Caller("Q\r");
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_NE(result.CallerBytes.find("\x1b[22;1H"), std::string::npos);
  EXPECT_TRUE(result.CallerScreen.Contains("[T] Time Vault")) << result.CallerScreen.Text();
  EXPECT_NE(
      result.CallerBytes.find("\r\n\r\nThis Door Is Another Fine Production Of Quillhaven.\r\n"
                              "\r\nReturning You To Demo BBS.\r\n\r\n"),
      std::string::npos);
}

TEST(RemoteCall, GoodbyeSaysTheTimeOnlineAndHangsUp) {
  rig::DoorRig rig;
  rig.Remote(false);
  rig.Drop[19] = "120";
  // 75 minutes and 59 seconds at the menu, the caller pressing Enter now and then.
  for (int i = 0; i < 22; ++i) rig.Seconds(200).Caller("\r");
  rig.Seconds(159).Caller("G\r");
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 62);
  EXPECT_NE(result.CallerBytes.find(
                "Thanks For Calling Demo BBS, John\r\n\r\nTime Online : 75 Mins.\r\n"),
            std::string::npos)
      << result.CallerScreen.Text();
  // No colour reaches a caller without ANSI, only the cursor positions.
  EXPECT_EQ(result.CallerBytes.find("\x1b[0;"), std::string::npos);
}

TEST(RemoteCall, ALostCarrierEndsTheDoorAtOnceAndOnlyTheSysopSeesIt) {
  rig::DoorRig rig;
  rig.Remote(true).HangUp();
  const rig::Result result = rig.Run();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_TRUE(result.LocalScreen.Contains("Lost Carrier!"));
  EXPECT_EQ(result.CallerBytes.find("Lost Carrier!"), std::string::npos);
  EXPECT_EQ(result.CallerBytes.find("Returning You To"), std::string::npos);
}

// A test that types as the caller, or hangs up, in a call the rig made local has a broken
// script: it fails rather than pass without the caller's bytes.
TEST(RemoteCall, TheRigRefusesACallersBytesOrHangUpInALocalCall) {
  EXPECT_NONFATAL_FAILURE(
      {
        rig::DoorRig rig;
        rig.Caller("Q\r").Keys("Q\r");
        rig.Run();
      },
      "Caller(\"Q\r\") in a local call");
  EXPECT_NONFATAL_FAILURE(
      {
        rig::DoorRig rig;
        rig.HangUp().Keys("Q\r");
        rig.Run();
      },
      "HangUp() in a local call");
}

TEST(RemoteCall, PositionsGoToTheCallerWithoutLeadingZeros) {
  rig::DoorRig rig;
  rig.Remote(false).Caller("Q\r");
  const rig::Result result = rig.Run();
  // The menu prompt at row 22, column 1, and the first clear screen as a form feed.
  EXPECT_NE(result.CallerBytes.find("\x0c"), std::string::npos);
  EXPECT_NE(result.CallerBytes.find("\x1b[22;1H[60 mins] Keepwell Command [?] = Help : "),
            std::string::npos);
}

}  // namespace
