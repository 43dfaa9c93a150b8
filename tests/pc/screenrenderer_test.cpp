/*
 * Checks the bytes the renderer sends for a given screen, in two ways: small updates are compared
 * with exact escape sequences, while whole frames are played into a small terminal model and its
 * text and cursor are compared. The fixture hands the renderer the write end of a pipe, and
 * Written empties the read end, so each comparison sees only what came since the last one. A test
 * typically fills video_, calls Start for the first frame, changes cells, cursor or size, and
 * draws again. The last tests cover how the terminal is given back, with or without the final
 * screen left as text.
 */
#include "pc/screenrenderer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pc/cp437.h"

namespace pc {
namespace {

// A terminal just big enough to check frames: it knows the few sequences the renderer may
// send, and fails a test on any other escape or control byte.
struct TerminalModel {
  TerminalModel(int rows, int cols)
      : Rows(rows), Cols(cols), Text(rows, std::vector<std::string>(cols, " ")) {}

  void Apply(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size();) {
      const auto byte = static_cast<uint8_t>(bytes[i]);
      if (byte == 0x1b) {
        ASSERT_LT(i + 1, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[') << "at " << i;
        size_t end = i + 2;
        // Parameters run up to the first byte that is no digit, ';' or '?', and that byte names
        // the sequence: "\x1b[3;6H" gives "3;6" and 'H'.
        while (end < bytes.size() &&
               (isdigit(bytes[end]) || bytes[end] == ';' || bytes[end] == '?'))
          ++end;
        ASSERT_LT(end, bytes.size());
        Sequence(bytes.substr(i + 2, end - i - 2), bytes[end]);
        i = end + 1;
        continue;
      }
      ASSERT_GE(byte, 0x20) << "control byte at " << i;
      ASSERT_NE(byte, 0x7f) << "DEL at " << i;
      // The lead byte tells the length of the UTF-8 character: a heart starts with 0xE2 and takes
      // 3 bytes, yet fills one cell.
      const size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
      // After a write in the last column the cursor stays there, and only a cursor move clears
      // PastEdge. The renderer must therefore position itself before each new row and not rely on
      // wrapping.
      ASSERT_FALSE(PastEdge) << "written past the right edge at " << i;
      Text[Row][Col] = bytes.substr(i, length);
      if (Col < Cols - 1)
        ++Col;
      else
        PastEdge = true;
      i += length;
    }
  }

  void Sequence(const std::string& params, char final) {
    if (final == 'H') {
      // sscanf leaves what it cannot read, so a bare "\x1b[H" means row 1, column 1.
      int row = 1, col = 1;
      sscanf(params.c_str(), "%d;%d", &row, &col);
      ASSERT_GE(row, 1);
      ASSERT_LE(row, Rows);
      ASSERT_GE(col, 1);
      ASSERT_LE(col, Cols);
      Row = row - 1;
      Col = col - 1;
      PastEdge = false;
    } else if (final == 'J') {
      ASSERT_EQ(params, "2");
      for (auto& row : Text)
        for (auto& cell : row) cell = " ";
    } else if (final == 'h' || final == 'l') {
      ASSERT_TRUE(params == "?25" || params == "?1049") << params;
      // The alternate-screen switch is accepted but changes nothing in the model.
      if (params == "?25") CursorShown = final == 'h';
    } else {
      // Colours are accepted but not kept, so the tests that care about them compare bytes
      // instead.
      ASSERT_EQ(final, 'm') << "unexpected sequence ending in " << final;
    }
  }

  std::string RowText(int row) const {
    std::string text;
    for (const std::string& cell : Text[row]) text += cell;
    return text;
  }

  int Rows, Cols;
  std::vector<std::vector<std::string>> Text;
  int Row = 0, Col = 0;
  bool PastEdge = false;
  bool CursorShown = true;
};

class ScreenRendererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Non-blocking at both ends: reading an empty pipe ends the loop in Written, and a full pipe
    // refuses a write instead of hanging the test.
    ASSERT_EQ(::pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    renderer_ = std::make_unique<ScreenRenderer>(fds_[1]);
  }
  void TearDown() override {
    // The destructor may still write the closing sequence, so it runs while the pipe is open.
    renderer_.reset();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  // The bytes written so far and not yet read.
  std::string Written() {
    std::string out;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0)
      out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  // Begins and draws the first frame; returns its bytes.
  std::string Start() {
    renderer_->Begin();
    renderer_->Draw(video_);
    return Written();
  }

  int fds_[2] = {-1, -1};
  Video video_;
  std::unique_ptr<ScreenRenderer> renderer_;
};

TEST_F(ScreenRendererTest, TheFirstFrameSwitchesToTheAlternateScreenAndDrawsEveryCell) {
  video_.Put(0, 0, Cell{'K', 0x0F});
  // The bottom right cell, where one character too many would scroll a real terminal; the model
  // fails on a write past the edge.
  video_.Put(24, 79, Cell{0xDB, 0x4F});
  const std::string frame = Start();
  EXPECT_EQ(frame.rfind("\x1b[?1049h\x1b[0m\x1b[2J", 0), 0u);
  TerminalModel terminal(25, 80);
  terminal.Apply(frame);
  EXPECT_EQ(terminal.RowText(0), "K" + std::string(79, ' '));
  EXPECT_EQ(terminal.RowText(24), std::string(79, ' ') + "█");
  EXPECT_TRUE(terminal.CursorShown);
  EXPECT_EQ(terminal.Row, 0);
  EXPECT_EQ(terminal.Col, 0);
}

TEST_F(ScreenRendererTest, ASmallChangeSendsOnlyTheChangedCells) {
  Start();
  video_.Put(2, 5, Cell{3, 0x4F});
  renderer_->Draw(video_);
  // Row 2, column 5 counts from 1 on the terminal, hence 3;6. The final move puts the cursor back
  // where the video has it, since drawing the heart moved it.
  EXPECT_EQ(Written(), "\x1b[3;6H\x1b[0;97;41m♥\x1b[1;1H");

  video_.Put(7, 10, Cell{'a', 0x4F});
  video_.Put(7, 11, Cell{'b', 0x4F});
  video_.Put(7, 20, Cell{'c', 0x4F});
  video_.SetCursor(7, 12);
  renderer_->Draw(video_);
  // No colour is sent, because 0x4F is still in force from the heart. 'a' and 'b' are neighbours
  // and share one move, while 'c' needs its own.
  EXPECT_EQ(Written(), "\x1b[8;11Hab\x1b[8;21Hc\x1b[8;13H");
}

TEST_F(ScreenRendererTest, NothingIsWrittenWhenNothingChanged) {
  Start();
  renderer_->Draw(video_);
  EXPECT_EQ(Written(), "");
  video_.Put(3, 3, video_.At(3, 3));  // a change back to what is shown
  renderer_->Draw(video_);
  EXPECT_EQ(Written(), "");
}

TEST_F(ScreenRendererTest, TheCursorFollowsTheVideoCursorAndShape) {
  Start();
  video_.SetCursor(21, 0);
  renderer_->Draw(video_);
  EXPECT_EQ(Written(), "\x1b[22;1H");
  // This shape hides the cursor.
  video_.SetCursorShape(32, 0);
  renderer_->Draw(video_);
  EXPECT_EQ(Written(), "\x1b[?25l");
  video_.Put(0, 0, Cell{'a', kNormalAttribute});  // the hidden cursor is left after the 'a'
  renderer_->Draw(video_);
  EXPECT_EQ(Written(), "\x1b[1;1Ha");
  video_.SetCursorShape(6, 7);
  renderer_->Draw(video_);
  // The position goes out before the cursor is shown, so that it does not appear after the 'a'
  // first.
  EXPECT_EQ(Written(), "\x1b[22;1H\x1b[?25h");
}

TEST_F(ScreenRendererTest, ControlBytesInCellsShowAsGlyphsAndNeverAsThemselves) {
  // Puts 64 byte values in each of four rows, so byte 200 lands in row 3, column 8; the other 16
  // columns stay blank.
  for (int byte = 0; byte < 256; ++byte)
    video_.Put(byte / 64, byte % 64, Cell{static_cast<uint8_t>(byte), kNormalAttribute});
  TerminalModel terminal(25, 80);
  terminal.Apply(Start());  // fails on any escape or control byte that is not the renderer's
  for (int row = 0; row < 4; ++row) {
    std::string bytes;
    for (int col = 0; col < 64; ++col) bytes.push_back(static_cast<char>(row * 64 + col));
    EXPECT_EQ(terminal.RowText(row), Cp437ToUtf8(bytes) + std::string(16, ' '));
  }
  // Spelled out here so that the check does not rest on Cp437ToUtf8 alone. Byte 0 shows as a
  // space, and 1 + 3 * 3 bytes make the 10.
  EXPECT_EQ(terminal.RowText(0).substr(0, 10), " ☺☻♥");
}

TEST_F(ScreenRendererTest, AttributesBecomeSgrColours) {
  // The low four bits are the foreground and the high four the background. The PC counts blue as 1
  // and red as 4, SGR the other way round: 0x1F is bright white (97) on blue (44), 0x4E yellow
  // (93) on red (41).
  const struct {
    uint8_t Attr;
    const char* Sgr;
  } cases[] = {
      {0x07, "\x1b[0;37;40m"},  {0x4F, "\x1b[0;97;41m"}, {0x4E, "\x1b[0;93;41m"},
      {0x71, "\x1b[0;34;47m"},  {0x1F, "\x1b[0;97;44m"}, {0x0D, "\x1b[0;95;40m"},
      {0x8E, "\x1b[0;93;100m"},  // the blink bit shows as a bright background
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sgr);
    Video video;
    video.Put(0, 0, Cell{'x', c.Attr});
    // A new renderer has sent no colour yet, so the sequence must appear in each case. Frame
    // returns the bytes, so no descriptor is needed.
    ScreenRenderer renderer(-1);
    EXPECT_NE(renderer.Frame(video).find(std::string(c.Sgr) + "x"), std::string::npos);
  }
}

TEST_F(ScreenRendererTest, ASmallTerminalShowsTheBottomRowsAndLeftColumns) {
  video_.Put(0, 0, Cell{'T', kNormalAttribute});
  video_.Put(1, 0, Cell{'2', kNormalAttribute});
  video_.Put(23, 0, Cell{'S', kNormalAttribute});
  video_.Put(24, 39, Cell{'E', kNormalAttribute});
  video_.Put(24, 40, Cell{'X', kNormalAttribute});
  video_.SetCursor(24, 3);
  // With 24 rows for 25, video row 0 falls off the top and row 1 becomes terminal row 0; column 40
  // lies just outside the width.
  renderer_->SetSize(24, 40);
  TerminalModel terminal(24, 40);
  terminal.Apply(Start());  // fails on a write outside 24 x 40
  EXPECT_EQ(terminal.RowText(0).substr(0, 1), "2");
  EXPECT_EQ(terminal.RowText(22).substr(0, 1), "S");
  EXPECT_EQ(terminal.RowText(23), std::string(39, ' ') + "E");
  EXPECT_EQ(terminal.Row, 23);
  EXPECT_EQ(terminal.Col, 3);
}

TEST_F(ScreenRendererTest, AResizeDrawsEverythingAgain) {
  Start();
  renderer_->SetSize(30, 100);
  renderer_->Draw(video_);
  const std::string frame = Written();
  // A full redraw clears the screen but does not switch to the alternate screen again.
  EXPECT_EQ(frame.rfind("\x1b[0m\x1b[2J", 0), 0u);
  TerminalModel terminal(30, 100);
  terminal.Apply(frame);
}

TEST_F(ScreenRendererTest, AFrameTheTerminalCannotTakeAtOnceFollowsAtTheNextDraw) {
  ASSERT_GT(::fcntl(fds_[1], F_SETPIPE_SZ, 4096), 0);
  for (int row = 0; row < kScreenRows; ++row)
    for (int col = 0; col < kScreenCols; ++col) video_.Put(row, col, Cell{3, 0x4C});
  std::string all = Start();  // 2000 hearts of 3 bytes each do not fit in 4096
  video_.Put(0, 0, Cell{'!', 0x4C});
  // Each round empties the pipe and so makes room for more. The rest must go on exactly where the
  // last write stopped, even inside a heart or a sequence, or the model fails on the joined bytes.
  for (int i = 0; i < 4; ++i) {
    renderer_->Draw(video_);
    all += Written();
  }
  TerminalModel terminal(25, 80);
  terminal.Apply(all);
  EXPECT_EQ(terminal.RowText(0).substr(0, 4), "!♥");
  EXPECT_EQ(terminal.RowText(24), Cp437ToUtf8(std::string(80, '\x03')));
}

TEST_F(ScreenRendererTest, EndGivesTheTerminalItsScreenBack) {
  Start();
  renderer_->End();
  EXPECT_EQ(Written(), "\x1b[0m\x1b[?25h\x1b[?1049l");
  // After End a draw sends nothing, even though the video is still there.
  renderer_->Draw(video_);
  EXPECT_EQ(Written(), "");
}

TEST_F(ScreenRendererTest, TheDestructorGivesTheScreenBackToo) {
  Start();
  renderer_.reset();
  EXPECT_EQ(Written(), "\x1b[0m\x1b[?25h\x1b[?1049l");
}

TEST_F(ScreenRendererTest, EndLeavingWritesTheLastScreenAsTextOnTheTerminalsOwnScreen) {
  Start();
  // Spaces on a coloured background count as showing, so this row is kept at its full width.
  for (int col = 0; col < 80; ++col) video_.Put(23, col, Cell{' ', 0x4F});  // a status row
  const std::string heart = "\x03 Lost Carrier!";
  for (size_t i = 0; i < heart.size(); ++i) {
    video_.Put(2, static_cast<int>(i), Cell{static_cast<uint8_t>(heart[i]), 0x07});
  }
  // The text fills columns 0 to 14, so the blank columns 15 to 19 must come out as five spaces
  // before the x.
  video_.Put(2, 20, Cell{'x', 0x0E});
  renderer_->EndLeaving(video_);
  // From row 3, the first that shows anything, to row 24, the last: each row up to its last
  // cell that shows, in its colours; row 25 shows nothing.
  std::string lines = "\x1b[0;37;40m\u2665 Lost Carrier!     \x1b[0;93;40mx\x1b[0m\r\n";
  // Twenty blank rows lie between the two, and each still gives a line end to keep the layout.
  for (int row = 4; row <= 23; ++row) lines += "\r\n";
  lines += "\x1b[0;97;41m" + std::string(80, ' ') + "\x1b[0m\r\n";
  EXPECT_EQ(Written(), "\x1b[0m\x1b[?25h\x1b[?1049l" + lines);
  EXPECT_FALSE(renderer_->Begun());
  renderer_->EndLeaving(video_);
  EXPECT_EQ(Written(), "");
}

TEST_F(ScreenRendererTest, EndLeavingABlankScreenWritesNoLines) {
  Start();
  renderer_->EndLeaving(video_);
  EXPECT_EQ(Written(), "\x1b[0m\x1b[?25h\x1b[?1049l");
}

TEST_F(ScreenRendererTest, TheLastScreenIsCutAtTheTerminalsWidth) {
  renderer_->SetSize(25, 10);
  Start();
  const std::string text = "Returning You To The BBS";
  for (size_t i = 0; i < text.size(); ++i) {
    video_.Put(0, static_cast<int>(i), Cell{static_cast<uint8_t>(text[i]), 0x07});
  }
  // Ten columns hold "Returning" and one blank, and the blank at the end is left out.
  EXPECT_EQ(renderer_->ScreenLines(video_), "\x1b[0;37;40mReturning\x1b[0m\r\n");
}

}  // namespace
}  // namespace pc
