#include "testing/sandbox.h"

#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <sstream>

#include "base/clock.h"
#include "testing/pattern.h"
#include "testing/process.h"

namespace et::test {

namespace fs = std::filesystem;

std::string installedBinary() {
  if (const char* path = ::getenv("ET_INSTALLED_BINARY")) return path;
  return ET_INSTALLED_BINARY;
}

std::string stagedBinary() {
  return ET_INSTALLED_BINARY;
}

std::string installedCommandPath() {
  return ET_INSTALLED_COMMAND;
}

std::string installedStatusBinary() {
  if (const char* path = ::getenv("ET_INSTALLED_STATUS_BINARY")) return path;
  return ET_INSTALLED_STATUS_BINARY;
}

int64_t expectedTs() {
  // The command reads CLOCK_REALTIME itself; time(2) may lag it by a second (a coarser clock).
  return realClock().sec - 300;
}

namespace {

// Appends a space and `word`, quoted as one word of a shell command, to `command`.
void appendWord(std::string& command, const std::string& word) {
  command += " '";
  for (const char c : word) {
    if (c == '\'') {
      command += "'\\''";
    } else {
      command += c;
    }
  }
  command += '\'';
}

std::string installedPath(Program program) {
  return program == Program::Command ? installedBinary() : installedStatusBinary();
}

std::string packagedPath(Program program) {
  return program == Program::Command ? "/usr/sbin/event-triggerer"
                                     : "/usr/bin/event-triggerer-status";
}

}  // namespace

std::vector<std::string> RunResult::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    const std::optional<size_t> header =
        matchAtStart(line, R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    lines.push_back(header ? line.substr(*header) : line);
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
std::string Sandbox::lockPath() const {
  return root_ + "/state/.last_trigger.yaml.lock";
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

// The script that the private namespace runs: its mounts, made by the scripts' namespace
// library (scripts/lib/namespace.sh), the run's conditions, then the program, from the outside
// in: setpriv (without capabilities, or as another user), then what `start` names, then the
// program.
std::string Sandbox::script(const Invocation& run, int id) const {
  const std::string T = root_;
  const std::string n = std::to_string(id);
  const StateDir& stateDir = mounts.stateDir;
  std::ostringstream s;
  s << "set -e\n"
    << ". '" << ET_NAMESPACE_LIB
    << "'\n"
    // Each run gets its own copy of the upper layer: overlay mounts must not share one.
    << "cp -a " << T << "/etc_up " << T << "/etc_up." << n << "\n"
    << "ns_lay_over " << T << " --etc-upper " << T << "/etc_up." << n << " --dev-scratch " << T
    << "/newdev." << n;
  switch (stateDir.kind()) {
    case StateDir::Kind::Present:
      break;
    case StateDir::Kind::Missing:
      s << " --no-state-dir";
      break;
    case StateDir::Kind::ReadOnly:
      s << " --state-ro";
      break;
    case StateDir::Kind::Full:
      s << " --state-full " << stateDir.bytes();
      break;
  }
  if (mounts.runDir) s << " --run-dir " << runDir();
  if (mounts.devLog) s << " --dev-log " << devLogPath();
  if (mounts.stateFileFrom) s << " --state-file " << *mounts.stateFileFrom;
  for (const std::string& dir : mounts.readOnly)
    s << " --read-only " << dir;
  switch (mounts.packagedCommand) {
    case Mounts::PackagedCommand::Host:
      break;
    case Mounts::PackagedCommand::Installed:
      s << " --command " << stagedBinary() << ' ' << installedCommandPath();
      break;
    case Mounts::PackagedCommand::Missing:
      s << " --no-command " << installedCommandPath();
      break;
  }
  s << "\n";
  if (run.cpu) s << "taskset -p -c " << *run.cpu << " $$ >/dev/null\n";
  s << "set +e\n";
  const std::string out = T + "/out." + n;
  const std::string err = T + "/err." + n;
  // Made here, so that a run whose own descriptors go elsewhere still leaves both.
  s << ": >" << out << "; : >" << err << "\n";
  if (run.fileSizeLimitKb) s << "ulimit -f " << *run.fileSizeLimitKb << "\n";

  std::string exec = "exec";
  const bool setpriv = run.withoutCapabilities || run.user.has_value();
  if (setpriv) exec += " setpriv";
  if (run.withoutCapabilities) exec += " --bounding-set=-all --inh-caps=-all";
  if (const std::optional<User>& user = run.user) {
    exec += " --reuid=" + std::to_string(user->uid) + " --regid=" + std::to_string(user->gid);
    if (user->groups.empty()) {
      exec += " --clear-groups";
    } else {
      exec += " --groups=";
      for (size_t i = 0; i < user->groups.size(); ++i)
        exec += (i == 0 ? "" : ",") + std::to_string(user->groups[i]);
    }
  }
  if (setpriv) exec += " --";
  if (const auto* direct = std::get_if<Direct>(&run.start)) {
    // setpriv cannot give a program its argv0: a second shell, started by it, does.
    exec += setpriv ? " /bin/bash -c 'exec -a \"$0\" \"$@\"'" : " -a";
    appendWord(exec, direct->argv0.value_or(packagedPath(run.program)));
  } else if (const auto* wrapped = std::get_if<Wrapped>(&run.start)) {
    for (const std::string& word : wrapped->wrapper)
      appendWord(exec, word);
  } else {
    exec += " /usr/bin/time -f '%e %M' -o " + T + "/rss." + n;
  }
  appendWord(exec, installedPath(run.program));
  for (const std::string& arg : run.args)
    appendWord(exec, arg);
  exec += ' ';
  exec += run.redirections.value_or(">" + out + " 2>" + err);
  if (stateDir.kind() == StateDir::Kind::Full) {
    // Run in a subshell so that the state can be copied back once the program is done.
    s << "(" << exec << ")\nrc=$?\n"
      << "rm -f \"$ET_STATE_DIR/.filler\"\n"
      << "find " << T << "/state -mindepth 1 -delete\n"
      << "cp -a \"$ET_STATE_DIR/.\" " << T << "/state/\n"
      << "exit $rc\n";
  } else {
    s << exec << "\n";
  }
  return s.str();
}

pid_t Sandbox::start(const Invocation& invocation) {
  const int id = runs_++;
  std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (const auto& [k, v] : invocation.env)
    env.push_back(k + "=" + v);
  const pid_t pid = startInMountNamespace(
      script(invocation, id), env, root_ + "/setup." + std::to_string(id), invocation.inheritedFd);
  started_[pid] = {id, std::chrono::steady_clock::now(), invocation.timeoutMs};
  return pid;
}

RunResult Sandbox::finish(pid_t pid) {
  const Started started = started_.at(pid);
  started_.erase(pid);
  RunResult r;
  r.status = waitUntil(pid, started.at + std::chrono::milliseconds(started.timeoutMs));
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started.at).count();
  const std::string n = std::to_string(started.id);
  const std::string err = root_ + "/err." + n;
  if (!exists(err)) {
    r.status = -1;
    r.err = "sandbox setup failed: " + readFile(root_ + "/setup." + n);
    return r;
  }
  r.out = readFile(root_ + "/out." + n);
  // The last line of time's report holds the seconds and the peak in KiB; a line before it may
  // tell how the program ended.
  if (const std::string rss = root_ + "/rss." + n; exists(rss)) {
    const std::string report = readFile(rss);
    const size_t last =
        report.size() < 2 ? std::string::npos : report.rfind('\n', report.size() - 2);
    std::istringstream(report.substr(last == std::string::npos ? 0 : last + 1)) >>
        r.commandSeconds >> r.peakRssKb;
  }
  r.err = readFile(err);
  return r;
}

RunResult Sandbox::run(const Invocation& invocation) {
  return finish(start(invocation));
}

RunResult Sandbox::runStatus(std::vector<std::string> args, Environment env) {
  return run({.program = Program::Status, .args = std::move(args), .env = std::move(env)});
}

}  // namespace et::test
