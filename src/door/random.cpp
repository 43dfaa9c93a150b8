// RANDOM: the seed text and the filling of the generator's table from it.
#include "door/random.h"

#include <array>
#include <string>

#include "door/door.h"
#include "door/wrap32.h"
#include "pc/entropy.h"

namespace {

// Heads the working text; 15 printable characters of codes below 123.
constexpr std::string_view kSeedTag = "Keepwell Vaults";
static_assert(kSeedTag.size() == 15);

// Every character code times 8,171,717 plus 97 × 997 fits a 32-bit signed integer.
static_assert(255LL * 8171717 + 97 * 997 <= INT32_MAX);

// The seed text's characters: 64 of them, so that each takes 6 bits of a random byte evenly,
// all printable and of codes below 123, which keep every table value in 0..999,999,999.
constexpr std::string_view kSeedAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(kSeedAlphabet.size() == 64);
// Of the seed text only what fills the 97 characters of the working text after the tag counts.
constexpr size_t kSeedCharacters = 97 - kSeedTag.size();

}  // namespace

void Random(Door& door) {
  // Every character of the seed text that counts comes from the kernel's random source, so no
  // deal can be reckoned from the moment the door started.
  std::array<uint8_t, kSeedCharacters> bytes{};
  pc::KernelRandomBytes(bytes);
  std::string seedText;
  for (const uint8_t byte : bytes) seedText += kSeedAlphabet[byte % kSeedAlphabet.size()];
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
