// RANDOM1: one step of the generator.
#include "door/door.h"
#include "door/random.h"
#include "door/wrap32.h"

int32_t Random1(Door& door) {
  RandomState& state = door.Random;
  int32_t x = Subtract32(state.Table[state.IndexA], state.Table[state.IndexB]);
  // Wraps into 0..999,999,999: 5 - 8 gives 999,999,997.
  if (x < 0) x = Add32(x, 1000000000);
  state.Table[state.IndexA] = x;
  state.IndexA = state.IndexA > 1 ? state.IndexA - 1 : 55;
  state.IndexB = state.IndexB > 1 ? state.IndexB - 1 : 55;
  // The previous output picks one of slots 56 to 97, which x then refills: a Last of 77 gives 77 %
  // 42 = 35, slot 91.
  const int32_t k = state.Last % 42;
  const int32_t output = state.Table[56 + k];
  state.Table[56 + k] = x;
  state.Last = output;
  return output;
}
