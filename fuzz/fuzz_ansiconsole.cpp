// The ANSI console of the local screen (and of the caller's screen in tests): any bytes at all,
// as a caller's name or a text file may bring them. The cursor stays on the screen.
#include "fuzzdoor.h"
#include "pc/ansiconsole.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pc::Video video;
  pc::AnsiConsole console(video);
  for (size_t i = 0; i < size; ++i) {
    console.Write(data[i]);
    if (video.CursorRow() < 0 || video.CursorRow() >= pc::kScreenRows || video.CursorCol() < 0 ||
        video.CursorCol() >= pc::kScreenCols) {
      std::abort();
    }
  }
  return 0;
}
