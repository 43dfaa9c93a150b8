#include "door/number.h"

#include <cmath>
#include <limits>

#include "pc/errors.h"
#include "pc/text.h"

double ReadNumber(std::string_view text) {
  text = pc::TrimLeadingBlanks(text);
  size_t i = 0;
  if (i + 1 < text.size() && text[i] == '&') {
    const char kind = static_cast<char>(text[i + 1] & ~0x20);
    int base = 0;
    if (kind == 'H') base = 16;
    if (kind == 'O') base = 8;
    if (base != 0) {
      i += 2;
      double value = 0;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
          digit = c - '0';
        else if (base == 16 && (c | 0x20) >= 'a' && (c | 0x20) <= 'f')
          digit = (c | 0x20) - 'a' + 10;
        else
          break;
        if (digit >= base) break;
        value = value * base + digit;
      }
      // &H and &O constants are 16-bit: &HFFFF is -1.
      if (value <= 65535 && value > 32767) value -= 65536;
      return value;
    }
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  double value = 0;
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
  if (!digits) return 0;
  return negative ? -value : value;
}

bool FitsInt16(double value) {
  const double r = std::nearbyint(value);
  return r >= -32768.0 && r <= 32767.0;
}

bool FitsInt32(double value) {
  const double r = std::nearbyint(value);
  return r >= -2147483648.0 && r <= 2147483647.0;
}

int16_t ToInt16(double value) {
  if (!FitsInt16(value)) throw DoorError{err::Overflow};
  return static_cast<int16_t>(std::nearbyint(value));
}

int32_t ToInt32(double value) {
  if (!FitsInt32(value)) throw DoorError{err::Overflow};
  return static_cast<int32_t>(std::nearbyint(value));
}

float ToSingle(double value) {
  if (!(std::fabs(value) <= std::numeric_limits<float>::max())) throw DoorError{err::Overflow};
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
  return ToInt32(static_cast<double>(a) - b);
}

std::string IntToText(int16_t value) {
  return std::to_string(value);
}
std::string LongToText(int32_t value) {
  return std::to_string(value);
}
