// The floor of a run: a statically linked program that makes the system calls of a typical run
// of event-triggerer, in the same order and with the same flags, and nothing else. What it
// costs as a whole process is what the machine needs for a run at all; bench/run.sh times the
// command beside it.
//
//   floor typical   the logger's connect, both files read, one connection and frame for each
//                   of the four pairs of the typical rules, the state rewritten
//   floor startup   the calls on files alone: both files read and the state rewritten
//
// The frames carry the same bytes as the command's (the times of the window aside), built with
// the clock read per pair as the command does; the state text written is as long as the one
// the command writes for the typical state.
#define _GNU_SOURCE
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#define HOOKS_PATH "/etc/sysconfig/harvelin/hooks.yaml"
#define STATE_DIR "/var/lib/kestrova-notifier"
#define STATE_PATH STATE_DIR "/last_trigger.yaml"
#define STATE_NEW STATE_DIR "/.last_trigger.yaml.new"
#define STATE_LOCK STATE_DIR "/.last_trigger.yaml.lock"
#define EVENT_SOCKET "/opt/harvelin/lib/event.sock"
#define DEV_LOG "/dev/log"

static char buffer[16384];

static void readWhole(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) _exit(1);
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
}

static int connectUnix(int type, const char* path) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) _exit(1);
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  const size_t length = strlen(path);
  memcpy(address.sun_path, path, length + 1);
  if (connect(fd, (struct sockaddr*)&address,
              (socklen_t)(offsetof(struct sockaddr_un, sun_path) + length + 1)) != 0) {
    _exit(1);
  }
  return fd;
}

static size_t base64(const char* in, size_t size, char* out) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  size_t n = 0;
  for (size_t i = 0; i < size; i += 3) {
    const uint32_t b0 = (unsigned char)in[i];
    const uint32_t b1 = i + 1 < size ? (unsigned char)in[i + 1] : 0;
    const uint32_t b2 = i + 2 < size ? (unsigned char)in[i + 2] : 0;
    const uint32_t v = b0 << 16 | b1 << 8 | b2;
    out[n++] = alphabet[v >> 18 & 63];
    out[n++] = alphabet[v >> 12 & 63];
    out[n++] = i + 1 < size ? alphabet[v >> 6 & 63] : '=';
    out[n++] = i + 2 < size ? alphabet[v & 63] : '=';
  }
  return n;
}

static void sendFrame(const char* event, const char* target) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const long long end = (long long)now.tv_sec - 300;
  char body[256], encoded[512], frame[1024];
  const int bodySize = snprintf(
      body, sizeof body, "{\"period_finished\":%lld,\"period_started\":%lld,\"target\":\"%s\"}",
      end, end - 599, target);
  const size_t encodedSize = base64(body, (size_t)bodySize, encoded);
  const int size =
      snprintf(frame + 4, sizeof frame - 4, "{\"event_id\":\"%s\",\"user\":\"\",\"body\":\"%.*s\"}",
               event, (int)encodedSize, encoded);
  frame[0] = 0;
  frame[1] = 0;
  frame[2] = (char)(size >> 8);
  frame[3] = (char)size;

  const int fd = connectUnix(SOCK_STREAM | SOCK_NONBLOCK, EVENT_SOCKET);
  if (send(fd, frame, (size_t)size + 4, MSG_NOSIGNAL) != size + 4) _exit(1);
  close(fd);
}

static const char kState[] =
    "REALTIME_MALWARE_FOUND:\n  ADMIN: 1700000000\n  SCRIPT: 1700000000\n"
    "SCRIPT_BLOCKED:\n  ADMIN: 1700000000\n  SCRIPT: 1700000000\n";

static void rewriteState(void) {
  struct stat old;
  if (stat(STATE_PATH, &old) != 0) _exit(1);
  int fd = open(STATE_NEW, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) _exit(1);
  struct stat now;
  if (fstat(fd, &now) != 0 || fchmod(fd, old.st_mode & 07777) != 0) _exit(1);
  if (write(fd, kState, sizeof kState - 1) != sizeof kState - 1 || fsync(fd) != 0) _exit(1);
  if (rename(STATE_NEW, STATE_PATH) != 0) _exit(1);
  close(fd);
  fd = open(STATE_DIR, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || fsync(fd) != 0) _exit(1);
  close(fd);
}

int main(int argc, char** argv) {
  const int typical = argc > 1 && strcmp(argv[1], "typical") == 0;
  umask(027);
  if (typical) connectUnix(SOCK_DGRAM, DEV_LOG);
  readWhole(HOOKS_PATH, O_RDONLY);
  const int dir = open(STATE_DIR, O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  const int lock = open(STATE_LOCK, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (dir < 0 || lock < 0 || flock(lock, LOCK_EX) != 0 || flock(dir, LOCK_EX) != 0) _exit(1);
  readWhole(STATE_PATH, O_RDONLY | O_CREAT);
  if (typical) {
    sendFrame("REALTIME_MALWARE_FOUND", "ADMIN");
    sendFrame("REALTIME_MALWARE_FOUND", "SCRIPT");
    sendFrame("SCRIPT_BLOCKED", "ADMIN");
    sendFrame("SCRIPT_BLOCKED", "SCRIPT");
  }
  rewriteState();
  return 0;
}
