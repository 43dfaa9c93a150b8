/* The reference every benchmark measures the door against, in the same run and in the same way:
 * a plain C program that prints a prompt on its standard output and echoes what comes on its
 * standard input, sleeping in poll until something comes. It is the floor for a program that
 * gives the processor up between keys, as a door must: what starting a process, being woken and
 * writing cost on this machine.
 *
 *   reference_loop echo            the prompt, then every byte read is written back
 *   reference_loop reply FILE      the prompt, then every byte read is answered with FILE in one
 *                                  write (a screen the size of the door's)
 *   reference_loop paced FILE...   the prompt, then every byte read is answered with the first
 *                                  FILE at once and each next one 9 timer ticks later, written
 *                                  the moment the tick count changes (the ticks the door counts:
 *                                  the local time of day in milliseconds, 1193182 / 65536 a second)
 *   reference_loop spin            the prompt, then echoes without ever sleeping: polls its line
 *                                  again and again (the ceiling for processor use)
 *
 * On a tty the line is made raw first, as the door makes it. The loop ends at the end of its
 * line. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static const char kPrompt[] = "Command? ";
enum { kPauseTicks = 9, kMaxBursts = 16 };

static void WriteAll(const char* bytes, size_t count) {
  size_t sent = 0;
  while (sent < count) {
    const ssize_t n = write(1, bytes + sent, count - sent);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) exit(0);
    sent += (size_t)n;
  }
}

static char* ReadWholeFile(const char* path, size_t* size) {
  FILE* in = fopen(path, "rb");
  if (in == NULL) exit(2);
  size_t capacity = 4096;
  char* bytes = malloc(capacity);
  *size = 0;
  size_t n;
  while (bytes != NULL && (n = fread(bytes + *size, 1, capacity - *size, in)) > 0) {
    *size += n;
    if (*size == capacity) bytes = realloc(bytes, capacity *= 2);
  }
  fclose(in);
  if (bytes == NULL) exit(2);
  return bytes;
}

/* The door's tick count at the instant `ns` (CLOCK_REALTIME): from the local time of day in whole
 * milliseconds. */
static int64_t TicksAt(int64_t ns) {
  const time_t second = (time_t)(ns / 1000000000);
  struct tm local;
  localtime_r(&second, &local);
  const int64_t ms =
      ((local.tm_hour * 60 + local.tm_min) * 60 + (local.tm_sec > 59 ? 59 : local.tm_sec)) *
          1000LL +
      ns % 1000000000 / 1000000;
  return ms * 1193182 / 65536 / 1000;
}

static int64_t NowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* Sleeps until the tick count has moved `ticks` times, waking at the very millisecond it moves. */
static void SleepTicks(int ticks) {
  int64_t at = NowNs();
  for (int i = 0; i < ticks; ++i) {
    const int64_t from = TicksAt(at);
    at -= at % 1000000;
    while (TicksAt(at) == from) at += 1000000;
  }
  const struct timespec wake = {(time_t)(at / 1000000000), (long)(at % 1000000000)};
  while (clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &wake, NULL) == EINTR) {
  }
}

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "echo";
  const int spin = strcmp(mode, "spin") == 0;
  char* bursts[kMaxBursts];
  size_t burstSizes[kMaxBursts];
  int burstCount = 0;
  if (strcmp(mode, "reply") == 0 || strcmp(mode, "paced") == 0) {
    for (int i = 2; i < argc && burstCount < kMaxBursts; ++i, ++burstCount) {
      bursts[burstCount] = ReadWholeFile(argv[i], &burstSizes[burstCount]);
    }
    if (burstCount == 0) return 2;
  }
  if (isatty(0)) {
    struct termios raw;
    if (tcgetattr(0, &raw) == 0) {
      cfmakeraw(&raw);
      tcsetattr(0, TCSANOW, &raw);
    }
  }
  if (spin) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
  WriteAll(kPrompt, sizeof kPrompt - 1);
  char buffer[4096];
  for (;;) {
    if (!spin) {
      struct pollfd in = {0, POLLIN, 0};
      if (poll(&in, 1, -1) < 0 && errno != EINTR) return 1;
    }
    const ssize_t n = read(0, buffer, sizeof buffer);
    if (n > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (burstCount == 0) {
          WriteAll(buffer + i, 1);
          continue;
        }
        WriteAll(bursts[0], burstSizes[0]);
        for (int b = 1; b < burstCount; ++b) {
          SleepTicks(kPauseTicks);
          WriteAll(bursts[b], burstSizes[b]);
        }
      }
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      return 0;
    }
  }
}
