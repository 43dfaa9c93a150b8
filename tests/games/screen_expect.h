// What a game screen should show, cell by cell: texts with their colours at their places, and
// blanks on a black background everywhere else.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "pc/ansiconsole.h"
#include "pc/video.h"
#include "support/rig.h"

namespace games_test {

// PC attributes of the games' colour sequences.
inline constexpr uint8_t kBrightCyan = 0x0B;     // ESC[0;1;36m
inline constexpr uint8_t kBlue = 0x01;           // ESC[0;34m
inline constexpr uint8_t kBrightGreen = 0x0A;    // ESC[0;1;32m
inline constexpr uint8_t kBrightYellow = 0x0E;   // ESC[0;1;33m
inline constexpr uint8_t kBrightRed = 0x0C;      // ESC[0;1;31m
inline constexpr uint8_t kWhite = 0x07;          // ESC[0;37m
inline constexpr uint8_t kBrightWhite = 0x0F;    // ESC[0;1;37m
inline constexpr uint8_t kRed = 0x04;            // ESC[0;31m
inline constexpr uint8_t kBrightMagenta = 0x0D;  // ESC[0;1;35m
inline constexpr uint8_t kDieFace = 0x4F;        // ESC[0;1;37;41m
inline constexpr uint8_t kBand = 0x17;           // ESC[0;37;44m
inline constexpr uint8_t kShuffling = 0x1F;      // ESC[0;1;37;44m
inline constexpr uint8_t kRedCard = 0x74;        // ESC[0;31;47m
inline constexpr uint8_t kBlackCard = 0x70;      // ESC[0;30;47m
inline constexpr uint8_t kCardBack = 0x5E;       // ESC[0;1;33;45m
inline constexpr uint8_t kPayLabel = 0x4E;       // ESC[0;1;33;41m
inline constexpr uint8_t kPaySeparator = 0x47;   // ESC[0;37;41m
inline constexpr uint8_t kPayOdds = 0x4F;        // ESC[0;1;37;41m

class ExpectedScreen {
 public:
  // `text` from row `row`, column `col` (1-based), every cell in `attr`.
  ExpectedScreen& At(int row, int col, std::string_view text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i) {
      const int c = col - 1 + static_cast<int>(i);
      if (c >= pc::kScreenCols) break;
      cells_[row - 1][c] = pc::Cell{static_cast<uint8_t>(text[i]), attr};
    }
    return *this;
  }

  // The time-left bracket of the prompts, "[nn mins] ", from `col`; the column after it.
  int TimeLeft(int row, int col, int minutes) {
    const std::string number = std::to_string(minutes) + " mins";
    At(row, col, "[", kBrightYellow);
    At(row, col + 1, number, kBrightRed);
    At(row, col + 1 + static_cast<int>(number.size()), "] ", kBrightYellow);
    return col + 3 + static_cast<int>(number.size());
  }

  // Each difference in rows first to last, one line each; empty when the screen matches: the
  // characters of every cell, the colours of every placed cell, and a black background on
  // every blank that was not placed.
  std::string Compare(const pc::Video& screen, int first = 1, int last = 23) const {
    std::ostringstream out;
    int differences = 0;
    for (int row = first; row <= last; ++row) {
      for (int col = 1; col <= pc::kScreenCols; ++col) {
        const pc::Cell& got = screen.At(row - 1, col - 1);
        const std::optional<pc::Cell>& want = cells_[row - 1][col - 1];
        const pc::Cell expected = want.value_or(pc::Cell{' ', got.Attr});
        bool same = got.Char == expected.Char && got.Attr == expected.Attr;
        if (!want && (got.Attr & 0x70) != 0) same = false;
        if (same) continue;
        if (++differences > 12) continue;
        out << "row " << row << " col " << col << ": got '" << Show(got.Char) << "' attr "
            << Hex(got.Attr) << ", want '" << Show(expected.Char) << "' attr "
            << (want ? Hex(expected.Attr) : std::string("black background")) << "\n";
      }
    }
    if (differences > 12) out << "... " << differences << " differences\n";
    return out.str();
  }

 private:
  static std::string Show(uint8_t c) {
    if (c >= 32 && c < 127) return std::string(1, static_cast<char>(c));
    return "\\x" + Hex(c);
  }
  static std::string Hex(uint8_t value) {
    const char* digits = "0123456789ABCDEF";
    return std::string{digits[value >> 4], digits[value & 15]};
  }

  std::array<std::array<std::optional<pc::Cell>, pc::kScreenCols>, pc::kScreenRows> cells_{};
};

// The screen that these bytes draw on an 80 x 25 ANSI terminal.
inline pc::Video ScreenOf(std::string_view bytes) {
  pc::Video screen;
  pc::AnsiConsole console(screen);
  console.Write(bytes);
  return screen;
}

// The screen's rows first to last, one string each, for failure messages.
inline std::string Rows(const pc::Video& screen, int first = 1, int last = 23) {
  std::string text;
  for (int row = first; row <= last; ++row) {
    std::string line = screen.RowText(row - 1);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += std::to_string(row) + ": " + line + "\n";
  }
  return text;
}

// After a seeded play from the menu: DOOR.SYS is as the rig wrote it but for line 42, now
// `credit`, and VAULTUSR.DAT holds the caller's one record with `vault` minutes.
inline void ExpectFilesAfterPlay(const rig::DoorRig& rig, const std::string& credit, int vault) {
  std::string drop;
  for (int n = 1; n <= 52; ++n) drop += (n == 42 ? credit : rig.Drop[n]) + "\r\n";
  EXPECT_EQ(rig.Read("BBS/DOOR.SYS"), drop);
  const std::string file = rig.Read("DOOR/VAULTUSR.DAT");
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(file.substr(0, 10), "JOHN SMITH");
  EXPECT_EQ(static_cast<uint8_t>(file[30]) | static_cast<uint8_t>(file[31]) << 8, vault);
}

}  // namespace games_test
