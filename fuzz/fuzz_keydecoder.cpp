// The terminal key decoder of the sysop's keyboard: bytes with pauses between them. Every key it
// gives is a BIOS key word the door knows how to read; nothing waits forever.
#include "fuzzdoor.h"
#include "pc/keydecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  pc::KeyDecoder decoder;
  while (input.remaining_bytes() > 0) {
    // Each step is a typed byte, or now and then a pause of up to 200 ms.
    const uint8_t step = input.ConsumeIntegral<uint8_t>();
    if (step < 32) {
      decoder.Timeout(step * 200 / 31);
    } else {
      decoder.Add(input.ConsumeIntegral<uint8_t>());
    }
    for (uint16_t key : decoder.TakeKeys()) {
      // A plain character, or ASCII 0 with a scan code.
      if ((key & 0xFF) != 0 && (key >> 8) != 0) std::abort();
    }
  }
  // After a long enough pause, nothing is left half read.
  decoder.Timeout(pc::KeyDecoder::kEscapeDelayMs);
  decoder.Timeout(pc::KeyDecoder::kEscapeDelayMs);
  decoder.TakeKeys();
  if (decoder.MsUntilTimeout() >= 0) std::abort();
  return 0;
}
