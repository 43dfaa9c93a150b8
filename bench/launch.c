/* Starts a program as a BBS starts a door and times it from its exec to the last byte of its
 * prompt on the line, so that nothing of the benchmark's own start-up is in the figure:
 *
 *   launch [--console] [--pty] MARKER DIR PROGRAM [ARG...]
 *
 * The program runs in DIR, in a session of its own, its standard input and output on a
 * socketpair (--pty: a pty, as a serial tty), standard error on /dev/null; with --console a
 * second pty, 80 x 25, is its controlling terminal (the sysop's screen), read and thrown away
 * meanwhile. The child takes the time just before execve into a page it shares with this
 * program; this program reads the line until MARKER (hexadecimal bytes) has come, takes the
 * time, ends the program with SIGTERM and prints one line:
 *
 *   exec-to-prompt-us=1234.5 faults=120 cpu-us=800.0 exit=0
 *
 * with the program's page faults and processor time up to its prompt (read as it has come).
 *
 *   launch --reading-time [--pty]   times the launcher itself: a child that writes a byte on
 *                                   the line right after taking the time, without exec (what
 *                                   every figure of the launcher holds besides the program's
 *                                   own start). */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int64_t NowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void Fail(const char* what) {
  fprintf(stderr, "launch: %s: %s\n", what, strerror(errno));
  exit(2);
}

/* The page faults (minor and major) of `pid` so far, and its processor time in microseconds. */
static void ReadUsage(pid_t pid, long* faults, double* cpuUs) {
  char path[64], text[1024];
  *faults = -1;
  *cpuUs = -1;
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  FILE* stat = fopen(path, "r");
  if (stat != NULL) {
    if (fgets(text, sizeof text, stat) != NULL) {
      const char* fields = strrchr(text, ')');
      long minor = 0, major = 0;
      if (fields != NULL &&
          sscanf(fields + 2, "%*c %*d %*d %*d %*d %*d %*u %ld %*u %ld", &minor, &major) == 2) {
        *faults = minor + major;
      }
    }
    fclose(stat);
  }
  snprintf(path, sizeof path, "/proc/%d/schedstat", (int)pid);
  FILE* sched = fopen(path, "r");
  if (sched != NULL) {
    long long ns = 0;
    if (fscanf(sched, "%lld", &ns) == 1) *cpuUs = (double)ns / 1000.0;
    fclose(sched);
  }
}

static size_t FromHex(const char* hex, char* bytes, size_t capacity) {
  size_t n = 0;
  for (; hex[0] && hex[1] && n < capacity; hex += 2) {
    unsigned value;
    if (sscanf(hex, "%2x", &value) != 1) break;
    bytes[n++] = (char)value;
  }
  return n;
}

/* The caller's line: `mine` for this program, `theirs` for the child. */
static void MakeLine(int pty, int* mine, int* theirs) {
  if (!pty) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) Fail("socketpair");
    *mine = fds[0];
    *theirs = fds[1];
    return;
  }
  if (openpty(mine, theirs, NULL, NULL, NULL) != 0) Fail("openpty");
  struct termios raw;
  tcgetattr(*theirs, &raw);
  cfmakeraw(&raw);
  tcsetattr(*theirs, TCSANOW, &raw);
  fcntl(*mine, F_SETFD, FD_CLOEXEC);
  fcntl(*theirs, F_SETFD, FD_CLOEXEC);
}

int main(int argc, char** argv) {
  int console = 0, pty = 0, readingTime = 0, arg = 1;
  for (; arg < argc && strncmp(argv[arg], "--", 2) == 0; ++arg) {
    if (strcmp(argv[arg], "--console") == 0) console = 1;
    if (strcmp(argv[arg], "--pty") == 0) pty = 1;
    if (strcmp(argv[arg], "--reading-time") == 0) readingTime = 1;
  }
  if (!readingTime && argc - arg < 3) {
    fprintf(stderr, "usage: launch [--console] [--pty] MARKER DIR PROGRAM [ARG...]\n");
    return 2;
  }
  char marker[256];
  size_t markerLength = 1;
  marker[0] = '!';
  if (!readingTime) markerLength = FromHex(argv[arg], marker, sizeof marker);

  int mine, theirs;
  MakeLine(pty, &mine, &theirs);
  int sysop = -1, sysopTerminal = -1;
  if (console) {
    struct winsize size = {25, 80, 0, 0};
    if (openpty(&sysop, &sysopTerminal, NULL, NULL, &size) != 0) Fail("openpty");
    fcntl(sysop, F_SETFD, FD_CLOEXEC);
    fcntl(sysopTerminal, F_SETFD, FD_CLOEXEC);
  }
  int64_t* execAt =
      mmap(NULL, sizeof(int64_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (execAt == MAP_FAILED) Fail("mmap");

  const pid_t pid = fork();
  if (pid < 0) Fail("fork");
  if (pid == 0) {
    setsid();
    if (sysopTerminal >= 0) ioctl(sysopTerminal, TIOCSCTTY, 0);
    dup2(theirs, 0);
    dup2(theirs, 1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    if (readingTime) {
      *execAt = NowNs();
      if (write(1, "!", 1) != 1) _exit(1);
      _exit(0);
    }
    if (chdir(argv[arg + 1]) != 0) _exit(126);
    *execAt = NowNs();
    execv(argv[arg + 2], argv + arg + 2);
    _exit(127);
  }
  close(theirs);
  if (sysopTerminal >= 0) close(sysopTerminal);

  /* Reads the line (and the sysop's screen) until the marker has come. */
  static char received[1 << 20];
  size_t count = 0;
  int64_t doneAt = 0;
  const int64_t deadline = NowNs() + 10 * 1000000000LL;
  while (doneAt == 0) {
    struct pollfd fds[2] = {{mine, POLLIN, 0}, {sysop, POLLIN, 0}};
    const int ready = poll(fds, 2, 1000);
    if (NowNs() > deadline) {
      fprintf(stderr, "launch: no prompt\n");
      kill(pid, SIGKILL);
      return 1;
    }
    if (ready <= 0) continue;
    if (fds[1].revents & POLLIN) {
      char screen[65536];
      if (read(sysop, screen, sizeof screen) < 0 && errno != EAGAIN) fds[1].fd = -1;
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      const ssize_t n = read(mine, received + count, sizeof received - count);
      const int64_t now = NowNs();
      if (n <= 0) {
        fprintf(stderr, "launch: the line ended before the prompt\n");
        return 1;
      }
      const size_t before = count;
      count += (size_t)n;
      const size_t from = before >= markerLength ? before - markerLength + 1 : 0;
      if (memmem(received + from, count - from, marker, markerLength) != NULL) {
        doneAt = now;
      }
    }
  }
  long faults = -1;
  double cpuUs = -1;
  ReadUsage(pid, &faults, &cpuUs);
  kill(pid, SIGTERM);
  int status = 0;
  /* The sysop's screen is read to the end, so that the program is never held up by it. */
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    struct pollfd fds[2] = {{mine, POLLIN, 0}, {sysop, POLLIN, 0}};
    if (poll(fds, 2, 5) > 0) {
      char screen[65536];
      if ((fds[0].revents & POLLIN) && read(mine, screen, sizeof screen) <= 0) mine = -1;
      if ((fds[1].revents & POLLIN) && read(sysop, screen, sizeof screen) <= 0) sysop = -1;
    }
  }
  printf("exec-to-prompt-us=%.1f faults=%ld cpu-us=%.1f exit=%d\n",
         (double)(doneAt - *execAt) / 1000.0, faults, cpuUs,
         WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
