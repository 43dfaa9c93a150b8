/*
 * Turns text into numbers and numbers into the door's 16-bit, 32-bit and single-precision fields.
 * Reading goes through ScanNumber, which yields a value and the place where the number ends:
 * ReadNumber keeps the value, IsNumberText compares the end with the text's length. Narrowing
 * rounds in double, checks the rounded value and only then casts, so an out-of-range value becomes
 * a DoorError instead of a wrapped integer.
 */
#include "door/number.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "pc/errors.h"
#include "pc/keypath.h"
#include "pc/text.h"

namespace {

// The number that begins `text` (which begins with no blank), as ReadNumber reads it, in
// `value` (0 when there is none); gives where it ends, or npos when the text does not begin
// with a number.
size_t ScanNumber(std::string_view text, double& value) {
  value = 0;
  size_t i = 0;
  if (i + 1 < text.size() && text[i] == '&') {
    // Clearing bit 0x20 makes the letter a capital, so &h and &H read alike.
    const char kind = static_cast<char>(text[i + 1] & ~0x20);
    int base = 0;
    if (kind == 'H') base = 16;
    if (kind == 'O') base = 8;
    if (base != 0) {
      i += 2;
      const size_t first = i;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
          digit = c - '0';
        else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
          digit = (c | 0x20) - 'a' + 10;
        else
          break;
        // Ends an octal number at 8 or 9: &O18 gives 1 and stops before the 8.
        if (digit >= base) break;
        value = value * base + digit;
      }
      // &H and &O constants are 16-bit: &HFFFF is -1.
      if (value <= 65535 && value > 32767) value -= 65536;
      // With no digit after the prefix, as in "&H", there is no number. No sign is read before the
      // prefix either, so "-&H10" fails below for want of digits.
      return i > first ? i : std::string_view::npos;
    }
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  bool digits = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    digits = true;
  }
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      value += (text[i] - '0') * scale;
      scale /= 10;
      digits = true;
    }
  }
  // A sign or a point alone is no number, while ".5" and "5." both are.
  if (!digits) {
    value = 0;
    return std::string_view::npos;
  }
  if (negative) value = -value;
  return i;
}

}  // namespace

double ReadNumber(std::string_view text) {
  double value = 0;
  ScanNumber(pc::TrimLeadingBlanks(text), value);
  return value;
}

bool IsNumberText(std::string_view text) {
  const std::string_view number = pc::TrimBlanks(text);
  double value = 0;
  // Empty text fails too: ScanNumber gives npos, which is not its size of 0.
  return ScanNumber(number, value) == number.size();
}

std::string NotANumber(std::string_view text) {
  char number[32];
  // (Plus 0 so that a small negative fraction reads as 0, not -0.)
  std::snprintf(number, sizeof number, "%.15g", std::nearbyint(ReadNumber(text)) + 0.0);
  std::string note(1, '"');
  note += text;
  note += "\" is not a number; the door reads it as ";
  note += number;
  return note;
}

bool FitsInt16(double value) {
  const double r = std::nearbyint(value);
  // The rounded value is judged: 32767.4 fits, but 32767.5 rounds to 32768 and does not.
  return r >= -32768.0 && r <= 32767.0;
}

bool FitsInt32(double value) {
  const double r = std::nearbyint(value);
  return r >= -2147483648.0 && r <= 2147483647.0;
}

namespace {

// The overflow of `value` beyond the range `lowest` to `highest`: "40000 is more than 32767".
DoorError Overflow(double value, std::string_view lowest, std::string_view highest) {
  char number[32];
  std::snprintf(number, sizeof number, "%.15g", value);
  std::string detail(number);
  // The sign alone picks the bound, since the callers' ranges reach both sides of zero and the
  // value is already outside them.
  detail += value < 0 ? " is less than " : " is more than ";
  detail += value < 0 ? lowest : highest;
  return DoorError(err::Overflow, std::move(detail));
}

}  // namespace

KEEPWELL_KEY_PATH int16_t ToInt16(double value) {
  if (!FitsInt16(value)) throw Overflow(value, "-32768", "32767");
  return static_cast<int16_t>(std::nearbyint(value));
}

int32_t ToInt32(double value) {
  if (!FitsInt32(value)) throw Overflow(value, "-2147483648", "2147483647");
  return static_cast<int32_t>(std::nearbyint(value));
}

float ToSingle(double value) {
  // Written as a negated <= so that a NaN, which fails every comparison, throws as well.
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) {
    throw Overflow(value, "-3.402823E+38", "3.402823E+38");
  }
  return static_cast<float>(value);
}

int16_t ReadInt16(std::string_view text) {
  return ToInt16(ReadNumber(text));
}
int32_t ReadInt32(std::string_view text) {
  return ToInt32(ReadNumber(text));
}

int16_t Plus(int16_t a, int16_t b) {
  return ToInt16(static_cast<double>(a) + b);
}
int16_t Minus(int16_t a, int16_t b) {
  return ToInt16(static_cast<double>(a) - b);
}
int32_t LongMinus(int32_t a, int32_t b) {
  // A double holds the difference of two 32-bit integers exactly, so 2147483647 - (-1) arrives as
  // 2147483648 and throws instead of overflowing.
  return ToInt32(static_cast<double>(a) - b);
}

std::string IntToText(int16_t value) {
  return std::to_string(value);
}
std::string LongToText(int32_t value) {
  return std::to_string(value);
}
