// DOS paths on a Linux file system: "\" separators and names found without regard to case, in
// a folder the door has looked in before as in a new one.
#include "pc/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "support/rig.h"

namespace {

class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kwDosTestXXXXXX";  // mixed case: found only by reading the folder
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { rig::RemoveTree(root_); }

  void Folder(const std::string& relative) { ASSERT_EQ(::mkdir(Host(relative).c_str(), 0755), 0); }
  void File(const std::string& relative, const std::string& text) {
    std::ofstream(Host(relative)) << text;
  }
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  // The DOS path of `relative` under the root, upper case as a DOS command tail gives it.
  std::string DosPath(const std::string& relative) const {
    std::string path = "C:" + root_ + "/" + relative;
    for (char& c : path) {
      c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return path;
  }
  std::string Read(const pc::Dos& dos, const std::string& relative) const {
    const auto file = dos.TryOpen(DosPath(relative), pc::FileMode::Read);
    return file ? dos.ReadAll(DosPath(relative)) : "(none)";
  }

  std::string root_;
};

TEST_F(DosPathTest, NamesAreFoundWithoutRegardToCaseAgainAndAgain) {
  Folder("bbs");
  Folder("bbs/Gen");
  File("bbs/door.sys", "lower");
  File("bbs/Gen/ENews", "mixed");
  pc::Dos dos;
  for (int look = 0; look < 2; ++look) {
    EXPECT_EQ(Read(dos, "BBS/DOOR.SYS"), "lower") << look;
    EXPECT_EQ(Read(dos, "BBS/GEN/ENEWS"), "mixed") << look;
    EXPECT_EQ(Read(dos, "BBS/GEN/NONE"), "(none)") << look;
  }
  EXPECT_EQ(dos.Resolve(DosPath("BBS/GEN/ENEWS")), Host("bbs/Gen/ENews"));
  EXPECT_EQ(dos.Resolve(DosPath("BBS/GEN/NEW")), Host("bbs/Gen/NEW")) << "a new file as written";
}

TEST_F(DosPathTest, AFolderMadeMovedOrMadeAgainSinceTheLastLookIsFound) {
  pc::Dos dos;
  EXPECT_EQ(Read(dos, "LATER/FILE"), "(none)");
  Folder("later");
  File("later/file", "made");
  EXPECT_EQ(Read(dos, "LATER/FILE"), "made");
  // Moved by the door, or by the sysop in his shell, and made again in another case.
  ASSERT_EQ(dos.Rename(DosPath("LATER"), DosPath("MOVED")), 0);
  EXPECT_EQ(Read(dos, "LATER/FILE"), "(none)");
  EXPECT_EQ(Read(dos, "MOVED/FILE"), "made");
  ASSERT_EQ(::rename(Host("MOVED").c_str(), Host("gone").c_str()), 0);
  Folder("Later");
  File("Later/File", "again");
  EXPECT_EQ(Read(dos, "LATER/FILE"), "again");
  EXPECT_EQ(Read(dos, "MOVED/FILE"), "(none)");
}

}  // namespace
