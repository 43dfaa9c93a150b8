/*
 * Checks the random number generator from its seeding to the dice and cards drawn from it.
 * RandomSeed fills a table and its indexes inside a door, Random1 steps that state and returns a
 * raw value, and GetRand turns one step into a number within a range. Because the state belongs to
 * the door, tests seed two machines alike and compare them step by step. A machine must be seeded
 * before its first draw.
 */
#include "door/random.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "support/quietmachine.h"

namespace {

using Machine = rig::QuietMachine;

// Advances the door's generator by count steps, so a second call continues the sequence instead of
// repeating it.
std::vector<int32_t> Draw(Door& door, int count) {
  std::vector<int32_t> outputs;
  for (int n = 0; n < count; ++n) outputs.push_back(Random1(door));
  return outputs;
}

constexpr const char* kFixedSeed = "12-21-1990 14:05:09 50709.25";

TEST(RandomSeedTest, SetsTheIndexesWhateverTheSeed) {
  for (const std::string& seed :
       {std::string(), std::string("12-21-199014:05:09 50709.25"), std::string(200, 'x')}) {
    Machine m;
    // The value 3 differs from all three expected results, so an index that seeding left alone
    // would show.
    m.door.Random.IndexA = m.door.Random.IndexB = m.door.Random.Last = 3;
    RandomSeed(m.door, seed);
    EXPECT_EQ(m.door.Random.IndexA, 55) << seed;
    EXPECT_EQ(m.door.Random.IndexB, 24) << seed;
    EXPECT_EQ(m.door.Random.Last, 77) << seed;
    for (int i = 1; i <= 97; ++i) {
      EXPECT_GE(m.door.Random.Table[i], 0) << seed << " entry " << i;
      EXPECT_LE(m.door.Random.Table[i], 999999999) << seed << " entry " << i;
    }
  }
}

TEST(RandomSeedTest, FixedSeedGivesFixedOutputsStartingWithSlot91) {
  Machine m;
  RandomSeed(m.door, kFixedSeed);
  // Read before the first draw, which is expected to return this entry as seeding left it.
  const int32_t slot91 = m.door.Random.Table[91];
  const std::vector<int32_t> expected = {815699852, 456360767, 159063938, 150778764, 962038718};
  EXPECT_EQ(slot91, expected[0]);
  EXPECT_EQ(Draw(m.door, 5), expected);
}

TEST(RandomSeedTest, SameSeedSameSequenceOtherSeedOtherSequence) {
  Machine a, b, c;
  RandomSeed(a.door, kFixedSeed);
  RandomSeed(b.door, kFixedSeed);
  // Differs from the fixed seed in its last digit only.
  RandomSeed(c.door, "12-21-1990 14:05:09 50709.26");
  const std::vector<int32_t> first = Draw(a.door, 1000);
  EXPECT_EQ(first, Draw(b.door, 1000));
  EXPECT_NE(first, Draw(c.door, 1000));
}

TEST(RandomSeedTest, OnlyTheFirst82CharactersCount) {
  // With 81 sevens in front, the A or B is character 82, the last one that counts; the tail in the
  // second seed begins at character 83.
  const std::string head(81, '7');
  Machine a, b, c;
  RandomSeed(a.door, head + "A");
  RandomSeed(b.door, head + "A tail that is cut off");
  RandomSeed(c.door, head + "B");
  EXPECT_EQ(a.door.Random.Table, b.door.Random.Table);
  EXPECT_NE(a.door.Random.Table, c.door.Random.Table);
}

// Doors started in the same hundredth of a second, as a script starts them, each deal dice of
// their own; and every seeding keeps the table within the generator's range.
TEST(RandomTest, DoorsStartedAtTheSameMomentDealDifferentDice) {
  std::vector<std::vector<int16_t>> deals;
  for (int door = 0; door < 8; ++door) {
    Machine m;  // every machine's clock stands at the same hundredth
    Random(m.door);
    for (int32_t entry : m.door.Random.Table) {
      ASSERT_GE(entry, 0);
      ASSERT_LT(entry, 1000000000);
    }
    std::vector<int16_t> dice;
    // Twenty rolls make a chance match negligible: two fair deals agree once in 6^20, about
    // 3.7e15.
    for (int roll = 0; roll < 20; ++roll) dice.push_back(GetRand(m.door, 1, 6));
    for (const std::vector<int16_t>& other : deals) EXPECT_NE(dice, other) << "door " << door;
    deals.push_back(dice);
  }
}

TEST(GetRandTest, SingleValueRangeStillTakesOneStep) {
  Machine a, b;
  RandomSeed(a.door, kFixedSeed);
  RandomSeed(b.door, kFixedSeed);
  EXPECT_EQ(GetRand(a.door, 5, 5), 5);
  // Steps the second machine once by hand. The draws below agree only if GetRand also took exactly
  // one step for its single-value range.
  Random1(b.door);
  EXPECT_EQ(Draw(a.door, 10), Draw(b.door, 10));
}

TEST(GetRandTest, TakesTheRemainderOfOneStep) {
  Machine a, b;
  RandomSeed(a.door, kFixedSeed);
  RandomSeed(b.door, kFixedSeed);
  for (int n = 0; n < 100; ++n) {
    const int32_t r = Random1(b.door);
    // The remainder runs from 0 to 51 and the lower bound shifts it to 1 to 52. The first output
    // for this seed, 815699852, leaves 32 and so gives 33.
    EXPECT_EQ(GetRand(a.door, 1, 52), 1 + r % 52);
  }
}

// Chi-square at the 0.1% level: a fault in the generator or the range fails it, chance only
// once in a thousand seeds; the seed is fixed, so the outcome is too.
TEST(GetRandTest, DieFacesAreUniform) {
  Machine m;
  RandomSeed(m.door, kFixedSeed);
  constexpr int kDraws = 1000000;
  std::array<int, 7> counts{};
  for (int n = 0; n < kDraws; ++n) {
    const int16_t face = GetRand(m.door, 1, 6);
    // These two checks must stop the test before the face is used as an array index; slot 0 of the
    // array stays unused.
    ASSERT_GE(face, 1);
    ASSERT_LE(face, 6);
    ++counts[static_cast<size_t>(face)];
  }
  const double expected = kDraws / 6.0;
  double chiSquare = 0;
  for (int face = 1; face <= 6; ++face) {
    const double d = counts[static_cast<size_t>(face)] - expected;
    chiSquare += d * d / expected;
  }
  EXPECT_LT(chiSquare, 20.515);  // 5 degrees of freedom
}

TEST(GetRandTest, CardPositionsStayInRangeAndOutputsInModulus) {
  Machine m;
  RandomSeed(m.door, kFixedSeed);
  for (int n = 0; n < 100000; ++n) {
    const int16_t position = GetRand(m.door, 1, 52);
    ASSERT_GE(position, 1);
    ASSERT_LE(position, 52);
    // Raw draws alternate with card positions on the same machine, so both ranges are checked
    // along one sequence.
    const int32_t r = Random1(m.door);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 1000000000);
  }
}

}  // namespace
