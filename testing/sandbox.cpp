#include "testing/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "base/base64.h"
#include "nlohmann/json.hpp"
#include "testing/sockets.h"

namespace et::test {

namespace fs = std::filesystem;

extern "C" char** environ;

std::string installedBinary() {
  if (const char* path = ::getenv("ET_INSTALLED_BINARY")) return path;
  return ET_INSTALLED_BINARY;
}

std::string installedStatusBinary() {
  if (const char* path = ::getenv("ET_INSTALLED_STATUS_BINARY")) return path;
  return ET_INSTALLED_STATUS_BINARY;
}

namespace {

// `text` as one word of a shell command.
std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace

std::vector<std::string> RunResult::errLines() const {
  static const std::regex header(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    lines.push_back(std::regex_search(line, m, header) ? line.substr(m.length()) : line);
  }
  return lines;
}

Sandbox::Sandbox() : root_(dir_.path()) {
  for (const char* dir : {"etc_up/sysconfig/harvelin", "opt_lib", "state", "dev", "run"}) {
    fs::create_directories(root_ + "/" + dir);
  }
  fs::permissions(root_ + "/state", fs::perms(0755));
}

Sandbox::~Sandbox() = default;

std::string Sandbox::hooksPath() const {
  return root_ + "/etc_up/sysconfig/harvelin/hooks.yaml";
}
std::string Sandbox::stateDir() const {
  return root_ + "/state";
}
std::string Sandbox::statePath() const {
  return root_ + "/state/last_trigger.yaml";
}
std::string Sandbox::socketPath() const {
  return root_ + "/opt_lib/event.sock";
}
std::string Sandbox::devLogPath() const {
  return root_ + "/dev/log";
}
std::string Sandbox::runDir() const {
  return root_ + "/run";
}

// The body of `unshare -m`: the mounts of the private namespace, made by the scripts' namespace
// library (scripts/lib/namespace.sh), then the command itself.
std::string Sandbox::script(int id) const {
  const std::string T = root_;
  const std::string n = std::to_string(id);
  std::ostringstream s;
  s << "set -e\n"
    << ". '" << ET_NAMESPACE_LIB
    << "'\n"
    // Each run gets its own copy of the upper layer: overlay mounts must not share one.
    << "cp -a " << T << "/etc_up " << T << "/etc_up." << n << "\n"
    << "ns_lay_over " << T << " --etc-upper " << T << "/etc_up." << n << " --dev-scratch " << T
    << "/newdev." << n;
  if (!withStateDir) {
    s << " --no-state-dir";
  } else if (fullStateDirBytes) {
    s << " --state-full " << *fullStateDirBytes;
  } else if (readOnlyStateDir) {
    s << " --state-ro";
  }
  if (withRunDir) s << " --run-dir " << runDir();
  if (withDevLog) s << " --dev-log " << devLogPath();
  s << "\n";
  if (cpu) s << "taskset -p -c " << *cpu << " $$ >/dev/null\n";
  s << "set +e\n";
  const std::string out = T + "/out." + std::to_string(id);
  const std::string err = T + "/err." + std::to_string(id);
  // Made here, so that a run whose own descriptors go elsewhere still leaves both.
  s << ": >" << out << "; : >" << err << "\n";
  if (fileSizeLimitKb) s << "ulimit -f " << *fileSizeLimitKb << "\n";
  std::string binary;
  for (const std::string& word : wrapper) {
    binary += shellQuoted(word);
    binary += ' ';
  }
  binary += program.empty() ? installedBinary() : program;
  for (const std::string& arg : args) {
    binary += ' ';
    binary += shellQuoted(arg);
  }
  std::string command;
  if (measureRss) {
    command = "/usr/bin/time -f '%e %M' -o " + T + "/rss." + std::to_string(id) + " " + binary;
  } else if (withoutCapabilities) {
    // A second shell, started without capabilities, gives the command its argv0.
    command = "/bin/bash -c 'exec -a \"$0\" \"$@\"' '" + argv0 + "' " + binary;
  } else if (program.empty() && wrapper.empty()) {
    command = "-a '" + argv0 + "' " + binary;
  } else {
    command = binary;
  }
  if (withoutCapabilities) command = "setpriv --bounding-set=-all --inh-caps=-all -- " + command;
  const std::string run = "exec " + command + " " + redirections.value_or(">" + out + " 2>" + err);
  if (fullStateDirBytes && withStateDir) {
    // Run in a subshell so that the state can be copied back once the command is done.
    s << "(" << run << ")\nrc=$?\n"
      << "rm -f \"$ET_STATE_DIR/.filler\"\n"
      << "find " << T << "/state -mindepth 1 -delete\n"
      << "cp -a \"$ET_STATE_DIR/.\" " << T << "/state/\n"
      << "exit $rc\n";
  } else {
    s << run << "\n";
  }
  return s.str();
}

pid_t Sandbox::start(const std::map<std::string, std::string>& env) {
  const int id = runs_++;
  const std::string text = script(id);
  std::vector<std::string> envStrings = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const auto& [k, v] : env)
    envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : envStrings)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {"unshare", "-m", "--propagation", "private", "/bin/bash",
                                   "-c",      text};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string setupLog = root_ + "/setup." + std::to_string(id);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, setupLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  if (inheritedFd >= 0) posix_spawn_file_actions_adddup2(&actions, inheritedFd, 9);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, "/usr/bin/unshare", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("posix_spawn: ") + std::strerror(rc));
  runIds_[pid] = id;
  started_[pid] = std::chrono::steady_clock::now();
  return pid;
}

RunResult Sandbox::finish(pid_t pid, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int wstatus = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &wstatus, 0);
      break;
    }
    ::usleep(1000);
  }
  const int id = runIds_[pid];
  runIds_.erase(pid);
  RunResult r;
  r.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_[pid]).count();
  started_.erase(pid);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  const std::string err = root_ + "/err." + std::to_string(id);
  if (!exists(err)) {
    r.status = -1;
    r.err = "sandbox setup failed: " + readFile(root_ + "/setup." + std::to_string(id));
    return r;
  }
  r.out = readFile(root_ + "/out." + std::to_string(id));
  // The last line of time's report holds the seconds and the peak in KiB; a line before it may
  // tell how the command ended.
  if (const std::string rss = root_ + "/rss." + std::to_string(id); exists(rss)) {
    const std::string report = readFile(rss);
    const size_t last =
        report.size() < 2 ? std::string::npos : report.rfind('\n', report.size() - 2);
    std::istringstream(report.substr(last == std::string::npos ? 0 : last + 1)) >>
        r.commandSeconds >> r.peakRssKb;
  }
  r.err = readFile(err);
  return r;
}

RunResult Sandbox::run(const std::map<std::string, std::string>& env, int timeoutMs) {
  return finish(start(env), timeoutMs);
}

Frame decodeFrame(const std::string& bytes) {
  Frame f;
  if (bytes.size() < 4) return f;
  f.length = (static_cast<uint32_t>(static_cast<unsigned char>(bytes[0])) << 24) |
             (static_cast<uint32_t>(static_cast<unsigned char>(bytes[1])) << 16) |
             (static_cast<uint32_t>(static_cast<unsigned char>(bytes[2])) << 8) |
             static_cast<uint32_t>(static_cast<unsigned char>(bytes[3]));
  f.message = bytes.substr(4);
  if (f.length != f.message.size()) return f;
  try {
    const auto message = nlohmann::json::parse(f.message);
    f.event = message.at("event_id").get<std::string>();
    f.user = message.at("user").get<std::string>();
    std::optional<std::string> body64 = decodeBase64(message.at("body").get<std::string>());
    if (!body64) return f;
    f.body = std::move(*body64);
    const auto body = nlohmann::json::parse(f.body);
    f.target = body.at("target").get<std::string>();
    f.periodStarted = body.at("period_started").get<int64_t>();
    f.periodFinished = body.at("period_finished").get<int64_t>();
    f.wellFormed = true;
  } catch (const std::exception&) {
  }
  return f;
}

bool runAheadOn(std::thread& thread, int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  sched_param param{};
  param.sched_priority = 1;
  return ::pthread_setaffinity_np(thread.native_handle(), sizeof set, &set) == 0 &&
         ::pthread_setschedparam(thread.native_handle(), SCHED_FIFO, &param) == 0;
}

EventSink::EventSink(std::string path, Mode mode) : path_(std::move(path)), mode_(mode) {
  ::unlink(path_.c_str());
  listenFd_ = bindUnixSocket(path_, SOCK_STREAM, mode == Mode::NoAccept ? 0 : 64);
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
  if (mode_ != Mode::NoAccept) thread_ = std::thread([this] { serve(); });
}

EventSink::~EventSink() {
  (void)!::write(stopPipe_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  for (int fd : held_)
    ::close(fd);
  ::close(listenFd_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  ::unlink(path_.c_str());
}

void EventSink::serve() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    switch (mode_) {
      case Mode::Read: {
        std::string data = readToEnd(fd);
        ::close(fd);
        const std::lock_guard lock(mutex_);
        raw_.push_back(std::move(data));
        break;
      }
      case Mode::NeverRead:
        held_.push_back(fd);
        break;
      case Mode::Close:
      case Mode::NoAccept:
        ::close(fd);
        break;
    }
  }
}

std::vector<Frame> EventSink::frames(size_t atLeast, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (raw_.size() >= atLeast || std::chrono::steady_clock::now() > deadline) {
        std::vector<Frame> out;
        for (const auto& r : raw_)
          out.push_back(decodeFrame(r));
        return out;
      }
    }
    ::usleep(1000);
  }
}

std::vector<Frame> EventSink::drainPending() {
  std::vector<Frame> out;
  ::fcntl(listenFd_, F_SETFL, O_NONBLOCK);
  for (;;) {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) break;
    out.push_back(decodeFrame(readToEnd(fd)));
    ::close(fd);
  }
  return out;
}

}  // namespace et::test
