// RANDOM: the seed text and the filling of the generator's table from it.
#include "door/random.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/door.h"
#include "door/wrap32.h"

namespace {

// Heads the working text; 15 printable characters of codes below 123.
constexpr std::string_view kSeedTag = "Keepwell Vaults";
static_assert(kSeedTag.size() == 15);

// Every character code times 8,171,717 plus 97 × 997 fits a 32-bit signed integer.
static_assert(255LL * 8171717 + 97 * 997 <= INT32_MAX);

}  // namespace

std::string SingleToText(float value) {
  // Seven significant digits, rounded from the exact value: d.dddddde±xx.
  char scientific[32];
  std::snprintf(scientific, sizeof scientific, "%.6e", static_cast<double>(std::abs(value)));
  std::string digits;
  digits += scientific[0];
  digits.append(scientific + 2, 6);
  const int exponent = std::atoi(scientific + 9);

  std::string whole;
  std::string fraction;
  if (exponent >= 0) {
    const size_t wholeLength = static_cast<size_t>(exponent) + 1;
    if (digits.size() < wholeLength) digits.resize(wholeLength, '0');
    whole = digits.substr(0, wholeLength);
    fraction = digits.substr(wholeLength);
  } else {
    fraction = std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (whole.empty() && fraction.empty()) whole = "0";

  std::string text = value < 0 ? "-" : " ";
  text += whole;
  if (!fraction.empty()) text += "." + fraction;
  return text;
}

void Random(Door& door) {
  const pc::LocalDateTime now = door.Pc.clock.Now();
  std::string seedText = pc::FormatDate(now);
  seedText += pc::FormatTime(now);
  const int32_t hundredths =
      ((now.Hour * 60 + now.Minute) * 60 + now.Second) * 100 + now.Hundredths;
  seedText += SingleToText(static_cast<float>(hundredths) / 100.0f);
  RandomSeed(door, seedText);
}

void RandomSeed(Door& door, std::string_view seedText) {
  RandomState& state = door.Random;
  const std::string w =
      (std::string(kSeedTag) + std::string(seedText) + std::string(83, ' ')).substr(0, 97);
  for (int32_t i = 1; i <= 97; ++i) {
    const int32_t c = static_cast<unsigned char>(w[static_cast<size_t>(i - 1)]);
    state.Table[i] = c * 8171717 + i * 997;
  }
  int32_t i = 97;
  int32_t j = 12;
  for (int n = 0; n < 997; ++n) {
    state.Table[i] = Subtract32(state.Table[i], state.Table[j]);
    if (state.Table[i] < 0) state.Table[i] = Add32(state.Table[i], 1000000000);
    i = i > 1 ? i - 1 : 97;
    j = j > 1 ? j - 1 : 97;
  }
  state.IndexA = 55;
  state.IndexB = 24;
  state.Last = 77;
}
