#pragma once

// The functions a caller's key runs through, from the door's wake to the key's echo on the
// line, are kept side by side in one section of the program. The door sleeps between keys, and
// meanwhile other programs push its code out of the processor's caches: as the wait ends, the
// whole section is asked for at once (WarmKeyPath), so that its lines arrive together instead
// of one by one as the key reaches each.
#define KEEPWELL_KEY_PATH __attribute__((section("keepwell_key_path")))

namespace pc {

// Asks the processor for every line of the key path's code; it returns before they come.
void WarmKeyPath();

}  // namespace pc
