// DOS paths on a Linux file system: "\" separators and names found without regard to case, in
// a folder the door has looked in before as in a new one.
#include "pc/dos.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

TEST_F(DosPathTest, TheSpellingTheCommandLineGaveFindsTheSameFolders) {
  Folder("Doors");
  Folder("Doors/KeepWell");
  File("Doors/KeepWell/Door.Cfg", "mixed");
  pc::Dos dos;
  dos.NoteSpelling(Host("Doors/KeepWell/Door.Cfg"));
  EXPECT_EQ(dos.Resolve(DosPath("DOORS/KEEPWELL/DOOR.CFG")), Host("Doors/KeepWell/Door.Cfg"));
  EXPECT_EQ(Read(dos, "DOORS/KEEPWELL/DOOR.CFG"), "mixed");
  // The path given names the file it names in that spelling, where another spelling of it is
  // there too; another name in its folders is found as written, or in lower case, first.
  Folder("DOORS");
  Folder("DOORS/keepwell");
  File("DOORS/keepwell/door.cfg", "written");
  File("DOORS/keepwell/other.cfg", "other, written");
  File("Doors/KeepWell/Other.Cfg", "other, mixed");
  pc::Dos again;
  again.NoteSpelling("  " + Host("Doors/KeepWell/Door.Cfg"));
  EXPECT_EQ(again.Resolve(DosPath("DOORS/KEEPWELL/DOOR.CFG")), Host("Doors/KeepWell/Door.Cfg"));
  EXPECT_EQ(Read(again, "DOORS/KEEPWELL/DOOR.CFG"), "mixed");
  EXPECT_EQ(Read(again, "DOORS/KEEPWELL/OTHER.CFG"), "other, written");
  // Gone in its spelling, it is looked for as any other path is.
  ASSERT_EQ(::unlink(Host("Doors/KeepWell/Door.Cfg").c_str()), 0);
  EXPECT_EQ(Read(again, "DOORS/KEEPWELL/DOOR.CFG"), "written");
}

TEST_F(DosPathTest, EveryWayOfOpeningFindsTheFileInItsOwnCaseInsteadOfMakingANewOne) {
  struct Case {
    pc::FileMode Mode;
    std::string Left;  // users.dat after "new" was written at its start
  };
  const Case cases[] = {{pc::FileMode::Read, "old data"},
                        {pc::FileMode::ReadWrite, "new data"},
                        {pc::FileMode::ReadWriteExisting, "new data"},
                        {pc::FileMode::Write, "new data"},
                        {pc::FileMode::Replace, "new"}};
  pc::Dos dos;
  for (const Case& c : cases) {
    File("users.dat", "old data");
    pc::DosFile file = dos.Open(DosPath("USERS.DAT"), c.Mode);
    if (c.Mode != pc::FileMode::Read) file.WriteAt(0, "new", 3);
    file.Close();
    EXPECT_EQ(Read(dos, "users.dat"), c.Left) << static_cast<int>(c.Mode);
    struct stat st {};
    EXPECT_NE(::stat(Host("USERS.DAT").c_str(), &st), 0) << "no second file as written";
  }
  // Where no spelling of the name is there, the file is made as written.
  dos.Open(DosPath("NEW.DAT"), pc::FileMode::ReadWrite).Close();
  EXPECT_EQ(dos.Resolve(DosPath("NEW.DAT")), Host("NEW.DAT"));
}

TEST_F(DosPathTest, TheFileTestSaysWhetherAFileCanBeReadAndTheOpenAfterItReadsIt) {
  Folder("door.sys");  // a folder is no file to read
  File("config.cfg", "line 1\r\nline 2\r\n");
  File("secret.dat", "kept");
  ::chmod(Host("secret.dat").c_str(), 0);
  pc::Dos dos;
  EXPECT_FALSE(dos.CanOpenForReading(DosPath("DOOR.SYS")));
  EXPECT_FALSE(dos.CanOpenForReading(DosPath("MISSING.DAT")));
  EXPECT_FALSE(dos.CanOpenForReading(""));
  if (::geteuid() != 0) {
    EXPECT_FALSE(dos.CanOpenForReading(DosPath("SECRET.DAT")));
  }
  ASSERT_TRUE(dos.CanOpenForReading(DosPath("CONFIG.CFG")));
  pc::LineReader lines(dos.Open(DosPath("CONFIG.CFG"), pc::FileMode::Read));
  EXPECT_EQ(lines.ReadLine(), "line 1");
  EXPECT_EQ(lines.ReadLine(), "line 2");
  EXPECT_TRUE(lines.AtEnd());
  // A test followed by another service: the file tested is let go, and gone it is gone.
  ASSERT_TRUE(dos.CanOpenForReading(DosPath("CONFIG.CFG")));
  EXPECT_EQ(dos.Remove(DosPath("CONFIG.CFG")), 0);
  EXPECT_FALSE(dos.CanOpenForReading(DosPath("CONFIG.CFG")));
  EXPECT_EQ(Read(dos, "CONFIG.CFG"), "(none)");
}

}  // namespace
