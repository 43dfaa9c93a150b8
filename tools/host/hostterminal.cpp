/*
 * Picks two cursor reports out of a caller's input and compares them. Take holds bytes back from
 * an ESC on, and ShapeOf judges after each further byte whether they are a report, may become one
 * or are ordinary input. After the second report everything passes through untouched.
 */
#include "host/hostterminal.h"

#include <cstdint>
#include <cstdlib>

namespace host {
namespace {

constexpr size_t kLongestReport = 16;  // ESC [ ? row ; column R

// What `text`, from ESC on, is: a whole report, the start of one, or none.
enum class Shape { Report, Start, None };

Shape ShapeOf(std::string_view text, int& row, int& column) {
  size_t at = 1;
  if (text.size() <= at) return Shape::Start;
  if (text[at++] != '[') return Shape::None;
  if (at < text.size() && text[at] == '?') ++at;
  int numbers[2] = {0, 0};
  for (int n = 0; n < 2; ++n) {
    const size_t first = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      numbers[n] = numbers[n] * 10 + (text[at] - '0');
      // Stopping here keeps the number far from overflowing an int.
      if (numbers[n] > 9999) return Shape::None;
      ++at;
    }
    if (at == text.size()) return Shape::Start;
    if (at == first) return Shape::None;
    const char end = n == 0 ? ';' : 'R';
    if (text[at++] != end) return Shape::None;
  }
  if (at != text.size()) return Shape::None;
  row = numbers[0];
  column = numbers[1];
  return Shape::Report;
}

}  // namespace

std::string TerminalProbe::Question() {
  return "\r\x1b[6n\xC3\xA9\x1b[6n\r" + std::string(12, ' ') + "\r";
}

std::string TerminalProbe::Take(std::string_view bytes) {
  std::string rest;
  for (char c : bytes) {
    if (reports_ == 2) {
      rest += c;
      continue;
    }
    if (held_.empty()) {
      if (c == '\x1b') {
        held_ = c;
      } else {
        rest += c;
      }
      continue;
    }
    held_ += c;
    int row = 0;
    int column = 0;
    switch (ShapeOf(held_, row, column)) {
      case Shape::Report:
        rows_[reports_] = row;
        columns_[reports_] = column;
        ++reports_;
        held_.clear();
        break;
      case Shape::Start:
        // Leading zeros keep the value small and the shape at Start, so the length has to end the
        // wait.
        if (held_.size() > kLongestReport) {
          rest += held_;
          held_.clear();
        }
        break;
      case Shape::None:
        // Not a report: the bytes are the caller's, and the last may begin another.
        held_.pop_back();
        rest += held_;
        held_.clear();
        // With ESC ESC [ 1 ; 1 R the first ESC is given back and the second opens the report.
        if (c == '\x1b') {
          held_ = c;
        } else {
          rest += c;
        }
        break;
    }
  }
  return rest;
}

bool TerminalProbe::Utf8() const {
  // Columns mean something only within one row: 1 then 2 is UTF-8, 1 then 3 is not.
  return Answered() && rows_[0] == rows_[1] && columns_[1] - columns_[0] == 1;
}

}  // namespace host
