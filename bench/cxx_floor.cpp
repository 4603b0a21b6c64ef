// The floor of a run for a program built as the command must be: C++, linked as such a program
// must be for the C library of 2.34 without a runtime function of its own (the C++ runtime in
// the program, the compiler's unwinder library shared, unreferenced code dropped, PIE with
// Debian's flags), doing the work of a run in the plainest way that C++ on libyaml allows, and
// nothing more:
//
//   - one worker thread, started with every signal blocked, waiting on a pipe, as the crash
//     reporter's does;
//   - the system logger's datagram connection on /dev/log (none with --no-logger, for a host
//     where no logger listens);
//   - the hook rules read whole and parsed whole with libyaml's event parser;
//   - the runs' lock file and the state folder locked, the state read whole (made when missing)
//     and parsed the same way;
//   - for each enabled rule whose period has elapsed, one connection to the event service and
//     one length-prefixed frame of the same JSON and Base64 (names are sent as they stand);
//   - the new state stored durably: a new file beside it written and flushed, renamed over it,
//     and the folder flushed.
//
// Everything the command does beyond that (its checks of the host, its texts, its lenient
// reading of the rules, the crash reporter's hooks) is what bench/cxx_floor.sh measures as the
// command's cost above this floor. A failure ends the program with status 1 and no text.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kHooksPath = "/etc/sysconfig/harvelin/hooks.yaml";
constexpr const char* kStateDir = "/var/lib/kestrova-notifier";
constexpr const char* kStatePath = "/var/lib/kestrova-notifier/last_trigger.yaml";
constexpr const char* kStateNew = "/var/lib/kestrova-notifier/.last_trigger.yaml.new";
constexpr const char* kStateLock = "/var/lib/kestrova-notifier/.last_trigger.yaml.lock";
constexpr const char* kEventSocket = "/opt/harvelin/lib/event.sock";
constexpr const char* kDevLog = "/dev/log";
constexpr int64_t kDelaySeconds = 300;

[[noreturn]] void failed() {
  ::_exit(1);
}

int pipeRead = -1;

void* worker(void*) {
  char byte;
  while (::read(pipeRead, &byte, 1) > 0) {
  }
  return nullptr;
}

void startWorker() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) failed();
  pipeRead = fds[0];
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_attr_setsigmask_np(&attributes, &all);
  pthread_t thread;
  if (::pthread_create(&thread, &attributes, worker, nullptr) != 0) failed();
  ::pthread_attr_destroy(&attributes);
}

int connectUnix(int type, const char* path) {
  const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) failed();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(path);
  std::memcpy(address.sun_path, path, length + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address),
                static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length + 1)) != 0) {
    failed();
  }
  return fd;
}

std::string readWhole(const char* path, int flags) {
  const int fd = ::open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) failed();
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) failed();
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// Calls onValue(keys, value) for every scalar that is the value of a mapping, `keys` being the
// keys of the mappings that lead to it, outermost first.
template <typename OnValue>
void parseWhole(const std::string& text, OnValue onValue) {
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) failed();
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                               text.size());
  struct Level {
    bool mapping;
    bool atKey;
  };
  std::vector<Level> levels;
  std::vector<std::string> keys;
  // A collection that is a mapping's value ends that value: its mapping wants a key again.
  const auto valueDone = [&] {
    if (!levels.empty() && levels.back().mapping) {
      levels.back().atKey = true;
      keys.pop_back();
    }
  };
  for (bool done = false; !done;) {
    yaml_event_t event;
    if (yaml_parser_parse(&parser, &event) == 0) failed();
    switch (event.type) {
      case YAML_MAPPING_START_EVENT:
      case YAML_SEQUENCE_START_EVENT:
        levels.push_back({event.type == YAML_MAPPING_START_EVENT, true});
        break;
      case YAML_MAPPING_END_EVENT:
      case YAML_SEQUENCE_END_EVENT:
        levels.pop_back();
        valueDone();
        break;
      case YAML_SCALAR_EVENT: {
        const std::string_view value(reinterpret_cast<const char*>(event.data.scalar.value),
                                     event.data.scalar.length);
        if (levels.empty() || !levels.back().mapping) break;
        if (levels.back().atKey) {
          keys.emplace_back(value);
          levels.back().atKey = false;
        } else {
          onValue(keys, value);
          valueDone();
        }
        break;
      }
      case YAML_STREAM_END_EVENT:
        done = true;
        break;
      default:
        break;
    }
    yaml_event_delete(&event);
  }
  yaml_parser_delete(&parser);
}

int64_t number(std::string_view text) {
  int64_t value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

struct Rule {
  std::string event, target;
  int64_t period = 0;
  bool enabled = true;
};

struct Stored {
  std::string event, target;
  int64_t time = 0;
};

std::vector<Rule> parseRules(const std::string& text) {
  std::vector<Rule> rules;
  parseWhole(text, [&](const std::vector<std::string>& keys, std::string_view value) {
    if (keys.size() != 4 || keys[0] != "rules") return;
    if (rules.empty() || rules.back().event != keys[1] || rules.back().target != keys[2]) {
      rules.push_back({keys[1], keys[2]});
    }
    if (keys[3] == "period") rules.back().period = number(value);
    if (keys[3] == "enabled") rules.back().enabled = value == "true";
  });
  return rules;
}

std::vector<Stored> parseState(const std::string& text) {
  std::vector<Stored> state;
  parseWhole(text, [&](const std::vector<std::string>& keys, std::string_view value) {
    if (keys.size() == 2) state.push_back({keys[0], keys[1], number(value)});
  });
  return state;
}

void appendNumber(std::string& out, int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void appendBase64(std::string& out, std::string_view in) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < in.size(); i += 3) {
    const uint32_t b0 = static_cast<unsigned char>(in[i]);
    const uint32_t b1 = i + 1 < in.size() ? static_cast<unsigned char>(in[i + 1]) : 0;
    const uint32_t b2 = i + 2 < in.size() ? static_cast<unsigned char>(in[i + 2]) : 0;
    const uint32_t v = b0 << 16 | b1 << 8 | b2;
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(i + 1 < in.size() ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back(i + 2 < in.size() ? kAlphabet[v & 63] : '=');
  }
}

void sendFrame(const Rule& rule, int64_t start, int64_t end) {
  std::string body = R"({"period_finished":)";
  appendNumber(body, end);
  body.append(R"(,"period_started":)");
  appendNumber(body, start);
  body.append(R"(,"target":")").append(rule.target).append(R"("})");
  std::string frame(4, '\0');
  frame.append(R"({"event_id":")").append(rule.event).append(R"(","user":"","body":")");
  appendBase64(frame, body);
  frame.append(R"("})");
  const size_t size = frame.size() - 4;
  for (int k = 0; k < 4; ++k)
    frame[static_cast<size_t>(k)] = static_cast<char>(size >> (8 * (3 - k)) & 0xFF);

  const int fd = connectUnix(SOCK_STREAM, kEventSocket);
  if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
    failed();
  }
  ::close(fd);
}

void store(std::vector<Stored>& state, int folder) {
  std::sort(state.begin(), state.end(), [](const Stored& a, const Stored& b) {
    return a.event != b.event ? a.event < b.event : a.target < b.target;
  });
  std::string text;
  for (size_t i = 0; i < state.size(); ++i) {
    if (i == 0 || state[i].event != state[i - 1].event) text.append(state[i].event).append(":\n");
    text.append("  ").append(state[i].target).append(": ");
    appendNumber(text, state[i].time);
    text.push_back('\n');
  }
  const int fd = ::open(kStateNew, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) failed();
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) failed();
  if (::fsync(fd) != 0 || ::rename(kStateNew, kStatePath) != 0) failed();
  ::close(fd);
  if (::fsync(folder) != 0) failed();
}

}  // namespace

int main(int argc, char** argv) {
  const bool logger = !(argc > 1 && std::strcmp(argv[1], "--no-logger") == 0);
  ::umask(027);
  startWorker();
  if (logger) connectUnix(SOCK_DGRAM, kDevLog);
  const std::vector<Rule> rules = parseRules(readWhole(kHooksPath, O_RDONLY));

  const int folder = ::open(kStateDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int lock = ::open(kStateLock, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (folder < 0 || lock < 0 || ::flock(lock, LOCK_EX) != 0 || ::flock(folder, LOCK_EX) != 0) {
    failed();
  }
  std::vector<Stored> state = parseState(readWhole(kStatePath, O_RDONLY | O_CREAT));

  for (const Rule& rule : rules) {
    if (!rule.enabled) continue;
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const int64_t end = static_cast<int64_t>(now.tv_sec) - kDelaySeconds;
    auto stored = std::find_if(state.begin(), state.end(), [&](const Stored& s) {
      return s.event == rule.event && s.target == rule.target;
    });
    const int64_t last = stored != state.end() ? stored->time : 0;
    if (end < last + rule.period) continue;
    sendFrame(rule, last != 0 ? last + 1 : end - rule.period + 1, end);
    if (stored != state.end()) {
      stored->time = end;
    } else {
      state.push_back({rule.event, rule.target, end});
    }
  }
  store(state, folder);
  return 0;
}
