/*
 * Fills the buffer from getrandom, then takes whatever is still lacking from /dev/urandom; a
 * normal return means it is full.
 */
#include "pc/entropy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include "pc/errors.h"
#include "pc/uniquefd.h"

namespace pc {

void KernelRandomBytes(std::span<uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (got > 0) {
      done += static_cast<size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      // Bytes already gathered stay; the fallback continues after them.
      break;
    }
  }
  // An empty span returns here with no system call made.
  if (done == bytes.size()) return;
  const UniqueFd urandom(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  while (urandom && done < bytes.size()) {
    const ssize_t got = ::read(urandom.Get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // End of file counts as failure too; retrying it would loop forever.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  if (done != bytes.size()) {
    throw DoorError(err::InternalError,
                    "reading the kernel's random source (getrandom and "
                    "/dev/urandom) failed");
  }
}

}  // namespace pc
