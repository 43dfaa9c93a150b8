// Delete and pack in the sysop's user file editor: what stays in VAULTUSR.DAT, the backup in
// VAULTUSR.BAK, the answers that do nothing, the three failure messages with a folder or file in
// the way, and putting VAULTUSR.NEW back when VAULTUSR.DAT has gone missing.
#include "sysop/userpack.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "door/door.h"
#include "frame/vaultusers.h"
#include "sysop/editor_rig.h"

namespace {

using editortest::EditorRig;
using editortest::Exists;
using editortest::kToday;
using editortest::NumberedRecords;
using editortest::RecordOf;
using editortest::RowOf;

// Picks records out of USER 1 to USER 9, each told apart by its name and balance. A number above 9
// adds nothing and gives no error, because RecordOf returns an empty string for it.
std::string Records(std::initializer_list<int> numbers) {
  const std::string all = NumberedRecords(9);
  std::string bytes;
  for (int n : numbers) bytes += RecordOf(all, n);
  return bytes;
}

// The files of the door's folder at one moment.
struct Files {
  std::string Dat, Bak, New;
  bool BakExists = false, NewExists = false;
};

class UserPackTest : public ::testing::Test {
 protected:
  // The three files at the next wait for a key.
  EditorRig& SnapFiles(Files& into) {
    // The files are read while the editor still runs, because its leaving can append a record or
    // raise a count. The step keeps a reference to its argument, which must live until the run is
    // over.
    editor.bare.Do([this, &into](Door&) {
      into.Dat = editor.Users();
      into.BakExists = Exists(editor.Path("VAULTUSR.BAK"));
      into.NewExists = Exists(editor.Path("VAULTUSR.NEW"));
      into.Bak = editor.bare.Read("VAULTUSR.BAK");
      into.New = editor.bare.Read("VAULTUSR.NEW");
    });
    return editor;
  }
  EditorRig editor;
};

TEST_F(UserPackTest, FirstDeleteEverTakesRecordThreeOfFiveAndCreatesTheBackup) {
  editor.WriteUsers(NumberedRecords(5));
  std::string question, confirm;
  Files after;
  editor.Answer("D").Snap(question).Answer("3").Snap(confirm).Answer("Y");
  SnapFiles(after).Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_NE(question.find("DELETE USER : Enter User Number [Enter] = Abort :"), std::string::npos)
      << question;
  EXPECT_EQ(RowOf(confirm, 11).substr(0, 11), "  3  USER 3");
  EXPECT_EQ(RowOf(confirm, 13), "Delete This User? [Y/N] [Enter] = No :");
  // The records that stay are written to VAULTUSR.NEW; the old file then becomes VAULTUSR.BAK and
  // the new one takes the name VAULTUSR.DAT, which is why no VAULTUSR.NEW is left.
  EXPECT_EQ(after.Dat, Records({1, 2, 4, 5}));
  EXPECT_TRUE(after.BakExists);
  EXPECT_EQ(after.Bak, NumberedRecords(5));
  EXPECT_FALSE(after.NewExists);
}

TEST_F(UserPackTest, EachReplacementOverwritesTheBackupOfTheOneBefore) {
  editor.WriteUsers(NumberedRecords(3));
  // An older backup of seven records shows that it is replaced as a whole: afterwards it holds the
  // three records from just before this delete.
  editor.bare.Write("VAULTUSR.BAK", NumberedRecords(7));
  Files after;
  editor.Answer("D").Answer("1").Answer("Y");
  SnapFiles(after).Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(after.Dat, Records({2, 3}));
  EXPECT_EQ(after.Bak, NumberedRecords(3));
}

TEST_F(UserPackTest, AnswersThatWriteNothing) {
  struct Case {
    const char* name;
    std::vector<const char*> answers;
  } cases[] = {
      {"delete 0", {"D", "0"}},
      {"delete above the count", {"D", "6"}},
      {"delete empty", {"D", ""}},
      {"delete 0.4 rounds to 0", {"D", "0.4"}},
      {"delete answered N", {"D", "3", "N"}},
      {"pack 0", {"P", "0"}},
      {"pack empty", {"P", ""}},
      {"pack without a number", {"P", "ABC"}},
      {"pack answered N", {"P", "30", "N"}},
  };
  for (const Case& c : cases) {
    EditorRig rig;
    rig.WriteUsers(NumberedRecords(5));
    // Each list of answers must lead back to the command prompt: one too few or too many would
    // shift the Snap and the Q behind it to another question.
    for (const char* answer : c.answers) rig.Answer(answer);
    std::string screen, users;
    rig.Snap(screen).SnapUsers(users).Answer("Q");
    ASSERT_EQ(rig.RunEditor(), -1) << c.name;
    EXPECT_EQ(users, NumberedRecords(5)) << c.name;
    // Neither file exists, so nothing was written, not even a new file equal to the old one.
    EXPECT_FALSE(Exists(rig.Path("VAULTUSR.NEW"))) << c.name;
    EXPECT_FALSE(Exists(rig.Path("VAULTUSR.BAK"))) << c.name;
    EXPECT_EQ(RowOf(screen, 7),
              "  5  USER 5" + std::string(24, ' ') + "      5      0       0  12/21/26")
        << c.name << "\n"
        << screen;
  }
}

TEST_F(UserPackTest, PackKeepingEveryRecordStillMakesABackup) {
  editor.WriteUsers(NumberedRecords(4));
  Files after;
  // 30 days before 21 December is 21 November; the four records carry today's date, so all stay,
  // yet the file is still rewritten and replaced.
  editor.Answer("P").Answer("30").Answer("Y");
  SnapFiles(after).Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(after.Dat, NumberedRecords(4));
  EXPECT_EQ(after.Bak, NumberedRecords(4));
  EXPECT_FALSE(after.NewExists);
}

TEST_F(UserPackTest, RemovingEveryRecordLeavesAnEmptyFileAndEndsTheEditor) {
  // For the pack, a cut-off one day back is 20 December 2026, later than 1 January 2025, so all
  // three records go.
  struct Case {
    const char* name;
    std::string users;
    std::vector<const char*> answers;
  } cases[] = {
      {"delete the only record", NumberedRecords(1), {"D", "1", "Y"}},
      {"pack every record", NumberedRecords(3, 20250101), {"P", "1", "Y"}},
  };
  for (const Case& c : cases) {
    EditorRig rig;
    rig.WriteUsers(c.users);
    for (const char* answer : c.answers) rig.Answer(answer);
    // No "Q": the editor ends by itself.
    ASSERT_EQ(rig.RunEditor(), -1) << c.name;
    // The script is used up, so the queued answers were all taken and the editor needed no further
    // key.
    EXPECT_TRUE(rig.bare.Platform.Script.empty()) << c.name;
    // The emptied file gets only the caller's record, appended as the editor leaves.
    EXPECT_EQ(rig.Users(), rig::VaultRecordBytes("JOHN SMITH", 0, 0, 0, 0, kToday)) << c.name;
    EXPECT_EQ(rig.bare.Read("VAULTUSR.BAK"), c.users) << c.name;
  }
}

TEST_F(UserPackTest, TheCutOffDayGoesAndTheDayAfterStays) {
  const std::string users = rig::VaultRecordBytes("NOV 20", 1, 0, 0, 0, 20261120) +
                            rig::VaultRecordBytes("NOV 21", 2, 0, 0, 0, 20261121) +
                            rig::VaultRecordBytes("NOV 22", 3, 0, 0, 0, 20261122) +
                            rig::VaultRecordBytes("TODAY", 4, 0, 0, 0, kToday);
  editor.WriteUsers(users);
  std::string question, daysQuestion;
  Files after;
  editor.Answer("P").Snap(daysQuestion).Answer("30").Snap(question).Answer("Y");
  SnapFiles(after).Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_NE(daysQuestion.find("PACK USER FILE : Enter Days To Go Back [Enter] = Abort :"),
            std::string::npos);
  EXPECT_NE(question.find("Delete Inactive Since 11-21-2026? [Y/N] [Enter] = No :"),
            std::string::npos)
      << question;
  // The cut-off day itself is included: 30 days back from 21 December 2026 is 21 November, so NOV
  // 20 and NOV 21 go while NOV 22 and TODAY stay.
  EXPECT_EQ(after.Dat, RecordOf(users, 3) + RecordOf(users, 4));
  EXPECT_EQ(after.Bak, users);
}

TEST_F(UserPackTest, ACutOffBefore1899ShowsAnEmptyDateAndRemovesOnlyDatesOfZeroOrLess) {
  const std::string users = rig::VaultRecordBytes("ZERO", 1, 0, 0, 0, 0) +
                            rig::VaultRecordBytes("OLDEST", 2, 0, 0, 0, 18990101) +
                            rig::VaultRecordBytes("NEGATIVE", 3, 0, 0, 0, -1) + NumberedRecords(1);
  editor.WriteUsers(users);
  std::string question;
  Files after;
  // 99999 days are more than 270 years, which puts the cut-off before 1899. Its date text is then
  // empty, leaving "Since " and the question mark, and its value acts as 0: the dates 0 and -1 are
  // removed, 18990101 is not.
  editor.Answer("P").Answer("99999").Snap(question).Answer("Y");
  SnapFiles(after).Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_NE(question.find("Delete Inactive Since ? [Y/N] [Enter] = No :"), std::string::npos)
      << question;
  EXPECT_EQ(after.Dat, RecordOf(users, 2) + RecordOf(users, 4));
}

TEST_F(UserPackTest, DeletingTheCallersOwnRecordGivesHimANewEmptyOne) {
  editor.WriteUsers(NumberedRecords(1) +
                    rig::VaultRecordBytes("JOHN SMITH", 40, 900, 5, 3, kToday) +
                    NumberedRecords(2).substr(44));
  editor.Answer("D").Answer("2").Answer("Y").Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(editor.Users(),
            Records({1, 2}) + rig::VaultRecordBytes("JOHN SMITH", 0, 0, 0, 0, kToday));
  // USER 2 has moved up to record 2, so the caller's new record is number 3. The door's copy of
  // the account must show the zeros as well, or the deleted 40 minutes and 900 kilobytes would
  // still be at hand.
  EXPECT_EQ(editor.door().Caller.RecordNumber, 3);
  EXPECT_EQ(editor.door().Caller.TimeBalance, 0);
  EXPECT_EQ(editor.door().Caller.ByteBalance, 0);
}

TEST_F(UserPackTest, AStaleLongerNewFileLeavesNoRecordsBehind) {
  editor.WriteUsers(NumberedRecords(3));
  // The leftover file has nine records and the new list needs two; written over without being cut,
  // it would leave seven records from 1999 behind them.
  editor.bare.Write("VAULTUSR.NEW", NumberedRecords(9, 19990101));
  Files after;
  editor.Answer("D").Answer("2").Answer("Y");
  SnapFiles(after).Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_EQ(after.Dat, Records({1, 3}));
  EXPECT_FALSE(after.NewExists);
}

TEST_F(UserPackTest, ABackupThatIsAFolderStopsTheReplacement) {
  editor.WriteUsers(NumberedRecords(3));
  ASSERT_EQ(mkdir(editor.Path("VAULTUSR.BAK").c_str(), 0755), 0);
  editor.bare.Write("VAULTUSR.BAK/KEEP", "x");
  std::string message;
  Files after;
  editor.Answer("D").Answer("2").Answer("Y").Snap(message).AnyKey();
  SnapFiles(after).Answer("Q");
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_NE(message.find("Unable To Backup VAULTUSR.DAT..."), std::string::npos) << message;
  EXPECT_NE(message.find("Press [Any Key] To Continue"), std::string::npos);
  // The folder cannot be opened as a file, so no delete of it was tried.
  EXPECT_EQ(message.find("Unable To Delete Old Backup File..."), std::string::npos);
  EXPECT_EQ(after.Dat, NumberedRecords(3));
  // Giving VAULTUSR.DAT the backup name has failed, so the user file is untouched and the finished
  // new file stays beside it.
  EXPECT_EQ(after.New, Records({1, 3}));
  EXPECT_EQ(editor.bare.Read("VAULTUSR.BAK/KEEP"), "x");
}

// Takes away this thread's power to override file permissions, as root has it, so that a
// read-only folder refuses root too; gives it back at the end.
class WithoutPermissionOverride {
 public:
  WithoutPermissionOverride() {
    // Version 3 of the capability interface splits the sets over two structs, so both calls read
    // or write two elements; a single one would be overrun. Pid 0 means the calling thread.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Only the effective sets are emptied. The permitted sets stay, which is what lets the
    // destructor raise the saved ones again.
    lowered[0].effective = 0;
    lowered[1].effective = 0;
    syscall(SYS_capset, &header_, lowered);
  }
  ~WithoutPermissionOverride() { syscall(SYS_capset, &header_, saved_); }
  WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
  WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
};

TEST_F(UserPackTest, AnOldBackupThatCannotBeDeletedIsReportedAndTheRenameStillTried) {
  editor.WriteUsers(NumberedRecords(3));
  editor.bare.Write("VAULTUSR.NEW", Records({1, 3}));
  editor.bare.Write("VAULTUSR.BAK", NumberedRecords(7));
  // One key for each of the two messages; ReplaceUserFile is called directly, so no editor prompts
  // come in between.
  editor.AnyKey().AnyKey();
  int result = 0;
  {
    ASSERT_EQ(chmod(editor.bare.Dir.c_str(), 0555), 0);
    WithoutPermissionOverride readOnly;
    const std::string probe = editor.Path("PROBE");
    // The probe proves that the folder refuses changes before the replacement is run; where it
    // doesn't, the run is left out and the ASSERT below reports why.
    const bool refused = mkdir(probe.c_str(), 0755) != 0;
    if (refused) result = editor.bare.Run([](Door& d) { ReplaceUserFile(d, 1); });
    rmdir(probe.c_str());
    // Put back before the ASSERT below, which returns from the test on failure and would leave the
    // folder read-only. The folder's owner can do this without any capability.
    chmod(editor.bare.Dir.c_str(), 0755);
    ASSERT_TRUE(refused) << "the read-only folder let a new entry in";
  }
  EXPECT_EQ(result, -1);
  const std::string screen = editor.bare.ScreenText();
  const size_t deleteMessage = screen.find("Unable To Delete Old Backup File...");
  const size_t backupMessage = screen.find("Unable To Backup VAULTUSR.DAT...");
  ASSERT_NE(deleteMessage, std::string::npos) << screen;
  ASSERT_NE(backupMessage, std::string::npos) << screen;
  EXPECT_LT(deleteMessage, backupMessage);
  // The last rename isn't tried once the backup rename has failed, so all three files keep their
  // contents.
  EXPECT_EQ(screen.find("Unable To Rename New User File..."), std::string::npos);
  EXPECT_EQ(editor.Users(), NumberedRecords(3));
  EXPECT_EQ(editor.bare.Read("VAULTUSR.NEW"), Records({1, 3}));
  EXPECT_EQ(editor.bare.Read("VAULTUSR.BAK"), NumberedRecords(7));
}

// A folder named like the user file in other letters: once VAULTUSR.DAT has become the backup,
// the new file cannot take the name, since DOS names are the same in any case.
void BlockTheUserFileName(EditorRig& rig) {
  // This needs a host file system that tells upper and lower case apart, so that the folder can
  // stand beside VAULTUSR.DAT. A failing ASSERT returns from this helper only, not from the test
  // calling it.
  ASSERT_EQ(mkdir(rig.Path("vaultusr.dat").c_str(), 0755), 0);
  rig.bare.Write("vaultusr.dat/KEEP", "x");
}

TEST_F(UserPackTest, ANewFileThatCannotTakeTheNameEndsTheDoorWithTheRecordsKept) {
  editor.WriteUsers(NumberedRecords(3));
  BlockTheUserFileName(editor);
  std::string message;
  // The first rename, to VAULTUSR.BAK, works and only the second is blocked. At the message there
  // is no VAULTUSR.DAT, and the two records that stay are in VAULTUSR.NEW and in the backup.
  editor.Answer("D").Answer("1").Answer("Y").Snap(message).AnyKey();
  int code = 0;
  try {
    editor.RunEditor();
  } catch (const DoorError& error) {
    code = error.Code;
  }
  EXPECT_NE(message.find("Unable To Rename New User File..."), std::string::npos) << message;
  // The door does not make an empty user file over the kept records: the fatal error handler
  // ends it with the path/file access error.
  EXPECT_EQ(code, 75);
  EXPECT_FALSE(Exists(editor.Path("VAULTUSR.DAT")));
  EXPECT_EQ(editor.bare.Read("VAULTUSR.NEW"), Records({2, 3}));
  EXPECT_EQ(editor.bare.Read("VAULTUSR.BAK"), NumberedRecords(3));
}

TEST_F(UserPackTest, AfterAFailedLastRenameTheNewFileIsPutInPlaceAndNoBalanceIsLost) {
  editor.WriteUsers(NumberedRecords(2) +
                    rig::VaultRecordBytes("JOHN SMITH", 40, 900, 5, 3, kToday));
  BlockTheUserFileName(editor);
  std::string message;
  editor.Answer("D").Answer("1").Answer("Y").Snap(message);
  // The sysop clears the way while the message waits for a key.
  editor.bare.Do([this](Door&) {
    unlink(editor.Path("vaultusr.dat/KEEP").c_str());
    rmdir(editor.Path("vaultusr.dat").c_str());
  });
  // No Q is queued: after this key the editor ends by itself, with the new file put in place
  // before the caller's account is read again.
  editor.AnyKey();
  ASSERT_EQ(editor.RunEditor(), -1);
  EXPECT_NE(message.find("Unable To Rename New User File..."), std::string::npos) << message;
  EXPECT_NE(
      editor.bare.ScreenText().find("VAULTUSR.DAT Was Missing: VAULTUSR.NEW Put In Its Place..."),
      std::string::npos)
      << editor.bare.ScreenText();
  // The caller's record was third and is second now that USER 1 is gone; its count goes from 3 to
  // 4 and the balances stay. An empty file made in place of the missing one would have set them to
  // 0.
  EXPECT_EQ(editor.Users(),
            Records({2}) + rig::VaultRecordBytes("JOHN SMITH", 40, 900, 5, 4, kToday));
  EXPECT_FALSE(Exists(editor.Path("VAULTUSR.NEW")));
  EXPECT_EQ(editor.door().Caller.TimeBalance, 40);
  EXPECT_EQ(editor.door().Caller.RecordNumber, 2);
}

TEST_F(UserPackTest, RecoveryTouchesNothingUnlessTheUserFileIsMissing) {
  struct Case {
    const char* name;
    bool dat, newFile;
  } cases[] = {
      {"both there", true, true}, {"only the user file", true, false}, {"neither", false, false}};
  for (const Case& c : cases) {
    EditorRig rig;
    if (c.dat) rig.WriteUsers(NumberedRecords(2));
    if (c.newFile) rig.bare.Write("VAULTUSR.NEW", NumberedRecords(1));
    RecoverUserFile(rig.door());
    EXPECT_EQ(Exists(rig.Path("VAULTUSR.DAT")), c.dat) << c.name;
    EXPECT_EQ(Exists(rig.Path("VAULTUSR.NEW")), c.newFile) << c.name;
    if (c.dat) {
      EXPECT_EQ(rig.Users(), NumberedRecords(2)) << c.name;
    }
    EXPECT_EQ(rig.bare.ScreenText().find("Was Missing"), std::string::npos) << c.name;
  }
}

TEST_F(UserPackTest, RecoveryAtStartUpSaysSoOnTheLocalScreenOnly) {
  editor.bare.Write("VAULTUSR.NEW", NumberedRecords(2));
  editor.door().State.LocalMode = 0;
  RecoverUserFile(editor.door());
  EXPECT_EQ(editor.door().State.LocalMode, 0);
  EXPECT_EQ(editor.Users(), NumberedRecords(2));
  EXPECT_EQ(RowOf(editor.bare.ScreenText(), 2),
            "VAULTUSR.DAT Was Missing: VAULTUSR.NEW Put In Its Place...");
}

TEST_F(UserPackTest, RemoveAndRenameGiveDosErrorNumbers) {
  editor.bare.Write("A.DAT", "a");
  editor.bare.Write("B.DAT", "b");
  // The name fills all 79 characters of a path; with an X behind it the 80th is dropped and the
  // same file is found.
  const std::string longName(79, 'L');
  editor.bare.Write(longName, "l");
  Door& d = editor.door();
  EXPECT_EQ(RemoveFile(d, ""), 2);
  EXPECT_EQ(RenameFile(d, "", "C.DAT"), 2);
  EXPECT_EQ(RenameFile(d, "A.DAT", ""), 2);
  EXPECT_EQ(RemoveFile(d, "MISSING.DAT"), 2);
  // The new name exists: the rename fails and both files stay as they were.
  EXPECT_NE(RenameFile(d, "A.DAT", "B.DAT"), 0);
  // POSIX rename would silently replace B.DAT; the DOS rule checked here is that an existing
  // target makes the call fail.
  EXPECT_EQ(editor.bare.Read("A.DAT"), "a");
  EXPECT_EQ(editor.bare.Read("B.DAT"), "b");
  EXPECT_EQ(RenameFile(d, "A.DAT", "C.DAT"), 0);
  EXPECT_EQ(editor.bare.Read("C.DAT"), "a");
  EXPECT_FALSE(Exists(editor.Path("A.DAT")));
  // A path is used up to its 79th character.
  EXPECT_EQ(RemoveFile(d, longName + "X"), 0);
  EXPECT_FALSE(Exists(editor.Path(longName)));
}

// Gives this process a private view of `dir` as a read-only mount, as a write-protected disk
// would be; false when the system does not allow it here.
bool MountReadOnly(const std::string& dir) {
  // A mount namespace of its own needs privilege; without it a new user namespace is tried, in
  // which the process gains that right. The change lasts as long as the process, so this is called
  // in a forked child.
  if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
  // Nothing mounted here may reach the rest of the system.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  // Binding the folder onto itself makes it a mount point of its own; only then can the next call
  // make this folder read-only without touching the rest of its file system.
  if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

TEST_F(UserPackTest, AHardwareFailureIsAFailedCallAndTheDoorGoesOn) {
  editor.WriteUsers(NumberedRecords(3));
  editor.bare.Write("VAULTUSR.NEW", Records({1, 3}));
  editor.bare.Write("VAULTUSR.BAK", NumberedRecords(7));
  editor.AnyKey().AnyKey();
  // The child works on copies of the test's variables, so its results have to come back through a
  // pipe.
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // In the child: the folder write-protected, then the calls and the replacement.
    close(report[0]);
    // 77 is this test's own sign for a mount that isn't possible; the parent turns it into a skip.
    // _exit leaves without running destructors or exit handlers that belong to the parent.
    if (!MountReadOnly(editor.bare.Dir)) _exit(77);
    const int16_t removed = RemoveFile(editor.door(), "VAULTUSR.BAK");
    const int16_t renamed = RenameFile(editor.door(), "VAULTUSR.NEW", "VAULTUSR.TMP");
    const int ended = editor.bare.Run([](Door& d) { ReplaceUserFile(d, 1); });
    const std::string result = std::to_string(removed) + " " + std::to_string(renamed) + " " +
                               std::to_string(ended) + "\n" + editor.bare.ScreenText();
    if (write(report[1], result.data(), result.size()) < 0) _exit(1);
    _exit(0);
  }
  // The parent's write end must be closed, or read would never report the end of the data.
  close(report[1]);
  std::string output;
  char buffer[4096];
  for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<size_t>(got));
  }
  close(report[0]);
  int status = 0;
  // Waiting comes after reading: a child blocked on a full pipe would otherwise never end.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private read-only mount on this system";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Write protection (19) for both calls; the replacement reports and returns.
  EXPECT_EQ(output.substr(0, output.find('\n')), "19 19 -1");
  const size_t deleteMessage = output.find("Unable To Delete Old Backup File...");
  const size_t backupMessage = output.find("Unable To Backup VAULTUSR.DAT...");
  EXPECT_NE(deleteMessage, std::string::npos) << output;
  EXPECT_NE(backupMessage, std::string::npos) << output;
  EXPECT_LT(deleteMessage, backupMessage);
  EXPECT_EQ(editor.Users(), NumberedRecords(3));
  EXPECT_EQ(editor.bare.Read("VAULTUSR.BAK"), NumberedRecords(7));
}

}  // namespace
