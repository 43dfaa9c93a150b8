// The one lenient number reader for every number in a text: leading blanks skipped, an optional
// sign, decimal digits with an optional fraction, &H hexadecimal and &O octal; 0 when the text
// does not begin with a number. Integers are reached by rounding to the nearest, an exact half
// going to the even neighbour; a value that does not fit its field is the overflow error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

double ReadNumber(std::string_view text);
// The whole text, blanks around it aside, is a number as ReadNumber reads it ("40", " -2.5 ",
// "&H2E8"); not "", "lots" or "40 minutes", which ReadNumber reads as 0, 0 and 40.
bool IsNumberText(std::string_view text);
// For the sysop's warning of such a text: "\"lots\" is not a number; the door reads it as 0".
std::string NotANumber(std::string_view text);
// Rounds to the nearest integer (halves to even) and checks the width: DoorError 6 otherwise.
int16_t ToInt16(double value);
int32_t ToInt32(double value);
// Checks the range of a single-precision field: DoorError 6 beyond it.
float ToSingle(double value);
// ReadNumber and ToInt16 / ToInt32 together.
int16_t ReadInt16(std::string_view text);
int32_t ReadInt32(std::string_view text);
// The value is a whole number within the width (for answers that must not end the door).
bool FitsInt16(double value);
bool FitsInt32(double value);

// 16-bit sums and differences of minutes and file counts, and the 32-bit difference of
// kilobytes: a result that does not fit its width is the overflow error.
int16_t Plus(int16_t a, int16_t b);
int16_t Minus(int16_t a, int16_t b);
int32_t LongMinus(int32_t a, int32_t b);

// A number as a text shows it: the digits, with a minus sign when it is negative.
std::string IntToText(int16_t value);
std::string LongToText(int32_t value);
