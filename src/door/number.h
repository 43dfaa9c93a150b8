// The one lenient number reader for every number in a text: leading blanks skipped, an optional
// sign, decimal digits with an optional fraction, &H hexadecimal and &O octal; 0 when the text
// does not begin with a number. Integers are reached by rounding to the nearest, an exact half
// going to the even neighbour; a value that does not fit its field is the overflow error.
#pragma once

#include <cstdint>
#include <string_view>

double ReadNumber(std::string_view text);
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
