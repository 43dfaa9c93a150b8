// Standard error as the sysop's line of notes: a line that takes no more (a full pipe, a full
// socket, a terminal paused with Ctrl-S) never holds a note's writer up, the notes that wait go
// once it takes bytes again, those the queue cannot hold are counted and the count told, and
// the flags of the descriptor the program shares with others stay as they were.
#include "pc/noteline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

// The two ends of a line a note may go to: the program's end and the reader's.
struct Line {
  const char* Name;
  bool (*Open)(int& writer, int& reader);
};

bool OpenPipe(int& writer, int& reader) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  reader = ends[0];
  writer = ends[1];
  return true;
}

bool OpenSocket(int& writer, int& reader) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  writer = ends[0];
  reader = ends[1];
  return true;
}

// A terminal whose output the sysop has paused (Ctrl-S); its master end reads what comes.
bool OpenPausedTerminal(int& writer, int& reader) {
  termios raw{};
  ::cfmakeraw(&raw);
  if (::openpty(&reader, &writer, nullptr, &raw, nullptr) != 0) return false;
  return ::tcflow(writer, TCOOFF) == 0;
}

void PrintTo(const Line& line, std::ostream* out) {
  *out << line.Name;
}

// Fills the line until it takes no more, through a description of the test's own.
void Fill(int writer) {
  int own = ::open(("/proc/self/fd/" + std::to_string(writer)).c_str(), O_WRONLY | O_NONBLOCK);
  const bool socket = own < 0;
  if (socket) own = writer;
  const std::string block(1024, '.');
  for (;;) {
    const ssize_t n = socket ? ::send(own, block.data(), block.size(), MSG_DONTWAIT)
                             : ::write(own, block.data(), block.size());
    if (n < 0) break;
  }
  if (!socket) ::close(own);
}

// Reads everything the line holds now, the filling dots left out.
std::string Drain(int reader, int writer) {
  ::tcflow(writer, TCOON);  // a paused terminal goes on (ENOTTY elsewhere)
  std::string got;
  char bytes[4096];
  for (int quiet = 0; quiet < 20;) {
    const ssize_t n = ::recv(reader, bytes, sizeof bytes, MSG_DONTWAIT);
    const ssize_t m = n < 0 && errno == ENOTSOCK ? ::read(reader, bytes, sizeof bytes) : n;
    if (m > 0) {
      for (ssize_t i = 0; i < m; ++i) {
        if (bytes[i] != '.') got += bytes[i];
      }
      quiet = 0;
    } else {
      ++quiet;
      ::usleep(1000);
    }
  }
  return got;
}

class NoteLineOn : public ::testing::TestWithParam<Line> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GetParam().Open(writer_, reader_));
    ::fcntl(reader_, F_SETFL, ::fcntl(reader_, F_GETFL) | O_NONBLOCK);
  }
  void TearDown() override {
    ::close(writer_);
    ::close(reader_);
  }
  int writer_ = -1;
  int reader_ = -1;
};

TEST_P(NoteLineOn, AFullLineHoldsNoNoteUpAndTakesTheWaitingNotesLater) {
  Fill(writer_);
  pc::NoteLine notes(writer_, "kw: ");
  notes.Write("first\n");  // returns at once: the line takes nothing now
  notes.Write("second\n");
  EXPECT_FALSE(notes.Flush(0));
  EXPECT_EQ(::fcntl(writer_, F_GETFL) & O_NONBLOCK, 0) << "the shared description as it was";
  std::string got = Drain(reader_, writer_);
  notes.Write("third\n");
  EXPECT_TRUE(notes.Flush(1000));
  got += Drain(reader_, writer_);
  EXPECT_EQ(got, "first\nsecond\nthird\n");
}

TEST_P(NoteLineOn, NotesTheQueueCannotHoldAreCountedAndTheCountTold) {
  Fill(writer_);
  pc::NoteLine notes(writer_, "kw: ");
  const std::string note(99, 'n');
  const size_t fit = pc::NoteLine::kQueueBytes / 100;
  for (size_t i = 0; i < fit + 7; ++i) notes.Write(note + "\n");
  EXPECT_EQ(notes.Dropped(), 7u);
  std::string got = Drain(reader_, writer_);
  EXPECT_TRUE(notes.Flush(1000));
  got += Drain(reader_, writer_);
  std::string expected;
  for (size_t i = 0; i < fit; ++i) expected += note + "\n";
  expected += "kw: 7 notes could not be written here: standard error took no more\n";
  EXPECT_EQ(got, expected);
}

INSTANTIATE_TEST_SUITE_P(EveryLine, NoteLineOn,
                         ::testing::Values(Line{"Pipe", OpenPipe}, Line{"Socket", OpenSocket},
                                           Line{"PausedTerminal", OpenPausedTerminal}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A line that refuses every byte (a full disk; /dev/full) drops the notes at once.
TEST(NoteLine, ALineThatRefusesEveryByteDropsTheNotes) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  pc::NoteLine notes(full, "kw: ");
  notes.Write("lost\n");
  EXPECT_FALSE(notes.Flush(1000));
  EXPECT_EQ(notes.Dropped(), 1u);
  ::close(full);
}

}  // namespace
