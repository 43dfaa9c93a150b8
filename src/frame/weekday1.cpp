// WEEKDAY1: the English weekday name of a date, built from pieces of one text.
#include <string>
#include <string_view>

#include "frame/dates.h"
#include "pc/errors.h"

namespace {

constexpr std::string_view kNamePieces = "SunMonTuesWednesThursFriSatur";
// A letter's code minus 64 is where the k-th piece starts.
constexpr std::string_view kPieceStarts = "ADGKQVY";
constexpr std::string_view kPieceLengths = "3346535";

}  // namespace

std::string Weekday1(int16_t month, int16_t day, int16_t year) {
  const int32_t k = DateToSerial(month, day, year) % 7 + 1;
  // A serial below 0 lies before 1 January 1899 and has no weekday.
  if (k < 1) throw DoorError{err::IllegalFunctionCall};
  const size_t start = static_cast<size_t>(kPieceStarts[k - 1] - 64);
  const size_t length = static_cast<size_t>(kPieceLengths[k - 1] - '0');
  return std::string(kNamePieces.substr(start - 1, length)) + "day";
}
