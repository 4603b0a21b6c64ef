// Times whole processes side by side. Runs inside a private mount namespace in which the
// command's fixed paths are laid over (bench/run.sh sets it up), and stands in for the peers of
// a run: it listens on the event socket and binds a datagram socket on /dev/log, and between
// two runs it drains both, checking that the run sent the frames it should and logged nothing.
// Before each run it puts a fresh copy of the state template in place, so every run starts from
// the same state. With --no-logger nothing listens on /dev/log, so the runs find no logger and
// would log to standard error, which must then stay empty.
//
// The commands take turns, one run each, so that a change in the machine's load falls on all
// of them alike. One line per timed run goes to standard output:
//   NAME WALL_NS CPU_NS MAXRSS_KIB MINOR_FAULTS CONTEXT_SWITCHES
// CPU time, peak resident size, page faults and context switches (voluntary and involuntary)
// come from wait4 for the child alone.
//
// Every run must end with exit status 0, or with the status that --exit gives for its NAME (a
// check that warns, say).
//
// Usage: process_timer [--runs N] [--warmup N] [--frames N] [--state TEMPLATE] [--no-logger]
//                      [--exit NAME=STATUS]...
//                      -- NAME PROGRAM [ARG...] [-- NAME PROGRAM [ARG...]]...
//
// Built statically and kept small: the peak resident size that the kernel reports for a child
// counts the image it had before exec, which is this program's.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define EVENT_SOCKET "/opt/harvelin/lib/event.sock"
#define DEV_LOG "/dev/log"
#define STATE_PATH "/var/lib/kestrova-notifier/last_trigger.yaml"
#define STDERR_PATH "/run/process-timer.stderr"
#define MAX_COMMANDS 8

extern char** environ;

struct command {
  const char* name;
  char** argv;
  int exitStatus;  // that each of its runs must end with
};

static void die(const char* what) {
  fprintf(stderr, "process_timer: %s: %s\n", what, strerror(errno));
  exit(2);
}

static int64_t nowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static int64_t timevalNs(struct timeval t) {
  return (int64_t)t.tv_sec * 1000000000 + (int64_t)t.tv_usec * 1000;
}

static int bindUnix(int type, const char* path) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) die("socket");
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  unlink(path);
  if (bind(fd, (struct sockaddr*)&address, sizeof address) != 0) die(path);
  if (type == SOCK_STREAM && listen(fd, 1024) != 0) die("listen");
  return fd;
}

// Reads every connection that the last run left waiting; returns how many carried one whole
// frame (a four-byte big-endian length and exactly that many bytes). -1 for a malformed one.
static int drainFrames(int listener) {
  int frames = 0;
  for (;;) {
    const int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return frames;
      die("accept");
    }
    // The run has ended, so each connection holds all it will ever hold and reads to its end.
    static unsigned char buffer[1 << 16];
    size_t got = 0;
    for (;;) {
      const ssize_t n = read(fd, buffer + got, sizeof buffer - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += (size_t)n;
      if (got == sizeof buffer) break;
    }
    close(fd);
    const uint32_t length = got >= 4 ? ((uint32_t)buffer[0] << 24 | (uint32_t)buffer[1] << 16 |
                                        (uint32_t)buffer[2] << 8 | buffer[3])
                                     : 0;
    if (got < 4 || length != got - 4) return -1;
    ++frames;
  }
}

// Returns the number of lines the last run sent to the logger, printing them.
static int drainLog(int fd) {
  int lines = 0;
  char line[8192];
  for (;;) {
    const ssize_t n = recv(fd, line, sizeof line - 1, 0);
    if (n < 0) return lines;
    line[n] = '\0';
    fprintf(stderr, "process_timer: logged: %s\n", line);
    ++lines;
  }
}

static void copyFile(const char* from, const char* to) {
  unlink(to);
  const int in = open(from, O_RDONLY | O_CLOEXEC);
  if (in < 0) die(from);
  const int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) die(to);
  struct stat st;
  if (fstat(in, &st) != 0) die("fstat");
  for (off_t left = st.st_size; left > 0;) {
    const ssize_t n = sendfile(out, in, NULL, (size_t)left);
    if (n <= 0) die("sendfile");
    left -= n;
  }
  close(in);
  close(out);
}

static off_t stderrSize(int errFd) {
  struct stat st;
  if (fstat(errFd, &st) != 0) die("fstat");
  return st.st_size;
}

static void showStderr(void) {
  char text[4096];
  const int fd = open(STDERR_PATH, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n > 0) fprintf(stderr, "%.*s", (int)n, text);
}

struct sample {
  int64_t wallNs, cpuNs;
  long maxRssKib;
  long minorFaults;
  long contextSwitches;
};

static struct sample runOnce(const struct command* c, int errFd) {
  if (ftruncate(errFd, 0) != 0) die("ftruncate");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);

  struct sample s;
  const int64_t start = nowNs();
  pid_t pid;
  const int rc = posix_spawn(&pid, c->argv[0], &actions, NULL, c->argv, environ);
  if (rc != 0) {
    errno = rc;
    die(c->argv[0]);
  }
  int status;
  struct rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) die("wait4");
  }
  s.wallNs = nowNs() - start;
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != c->exitStatus) {
    fprintf(stderr, "process_timer: %s ended with status %d\n", c->name, status);
    showStderr();
    exit(2);
  }
  s.cpuNs = timevalNs(usage.ru_utime) + timevalNs(usage.ru_stime);
  s.maxRssKib = usage.ru_maxrss;
  s.minorFaults = usage.ru_minflt;
  s.contextSwitches = usage.ru_nvcsw + usage.ru_nivcsw;
  return s;
}

int main(int argc, char** argv) {
  int runs = 20, warmup = 3, frames = 0, withLogger = 1;
  const char* stateTemplate = NULL;
  const char* exits[MAX_COMMANDS];  // "NAME=STATUS"
  int exitCount = 0;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i += 2) {
    if (strcmp(argv[i], "--no-logger") == 0) {
      withLogger = 0;
      --i;  // an option without a value
      continue;
    }
    if (i + 1 >= argc) break;
    if (strcmp(argv[i], "--runs") == 0) {
      runs = atoi(argv[i + 1]);
    } else if (strcmp(argv[i], "--warmup") == 0) {
      warmup = atoi(argv[i + 1]);
    } else if (strcmp(argv[i], "--frames") == 0) {
      frames = atoi(argv[i + 1]);
    } else if (strcmp(argv[i], "--state") == 0) {
      stateTemplate = argv[i + 1];
    } else if (strcmp(argv[i], "--exit") == 0 && exitCount < MAX_COMMANDS) {
      exits[exitCount++] = argv[i + 1];
    } else {
      break;
    }
  }
  struct command commands[MAX_COMMANDS];
  int count = 0;
  while (i < argc && strcmp(argv[i], "--") == 0) {
    argv[i++] = NULL;  // ends the previous command's argument vector
    if (i + 1 >= argc || count == MAX_COMMANDS) break;
    commands[count].name = argv[i++];
    commands[count].argv = &argv[i];
    commands[count].exitStatus = 0;
    const size_t length = strlen(commands[count].name);
    for (int e = 0; e < exitCount; ++e) {
      if (strncmp(exits[e], commands[count].name, length) == 0 && exits[e][length] == '=') {
        commands[count].exitStatus = atoi(exits[e] + length + 1);
      }
    }
    ++count;
    while (i < argc && strcmp(argv[i], "--") != 0)
      ++i;
  }
  if (count == 0 || i != argc) {
    fprintf(stderr,
            "usage: process_timer [--runs N] [--warmup N] [--frames N] [--state TEMPLATE]"
            " [--no-logger]\n"
            "                     [--exit NAME=STATUS]... -- NAME PROGRAM [ARG...]"
            " [-- NAME PROGRAM [ARG...]]...\n");
    return 2;
  }

  const int listener = bindUnix(SOCK_STREAM, EVENT_SOCKET);
  const int logger = withLogger ? bindUnix(SOCK_DGRAM, DEV_LOG) : -1;
  const int errFd = open(STDERR_PATH, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (errFd < 0) die(STDERR_PATH);

  for (int round = 0; round < warmup + runs; ++round) {
    for (int k = 0; k < count; ++k) {
      if (stateTemplate != NULL) copyFile(stateTemplate, STATE_PATH);
      const struct sample s = runOnce(&commands[k], errFd);
      const int sent = drainFrames(listener);
      if (sent != frames) {
        fprintf(stderr, "process_timer: %s sent %d frames, not %d\n", commands[k].name, sent,
                frames);
        showStderr();
        return 2;
      }
      if (withLogger ? drainLog(logger) != 0 : stderrSize(errFd) != 0) {
        fprintf(stderr, "process_timer: %s logged, a healthy run does not\n", commands[k].name);
        showStderr();
        return 2;
      }
      if (round >= warmup) {
        printf("%s %lld %lld %ld %ld %ld\n", commands[k].name, (long long)s.wallNs,
               (long long)s.cpuNs, s.maxRssKib, s.minorFaults, s.contextSwitches);
      }
    }
  }
  unlink(EVENT_SOCKET);
  if (withLogger) unlink(DEV_LOG);
  return 0;
}
