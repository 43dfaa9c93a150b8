// The one lenient number reader, as every text of the door meets it: the configuration, the
// drop file, the per-level side files and the caller's typed answers.
#include "door/number.h"
#include "fuzzdoor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const double value = ReadNumber(text);
  // A value the reader gives is a number: never NaN.
  if (value != value) std::abort();
  if (FitsInt16(value)) {
    if (ToInt16(value) != ReadInt16(text)) std::abort();
  }
  if (FitsInt32(value)) {
    if (ToInt32(value) != ReadInt32(text)) std::abort();
  }
  fuzz::Guarded([&] { ReadInt16(text); });
  fuzz::Guarded([&] { ReadInt32(text); });
  return 0;
}
