#include "reporter/os_info.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace reporter {

namespace {

// A shell-style value: "quoted", 'quoted' or bare, with backslash escapes inside double quotes.
std::string unquote(std::string_view value) {
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return std::string(value);
  value = value.substr(1, value.size() - 2);
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    text.push_back(value[i]);
  }
  return text;
}

std::string readSmallFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buffer[4096];
  ssize_t n;
  while (text.size() < 65536 && (n = ::read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

void parseOsRelease(std::string_view text, OsInfo& os) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const size_t equals = line.find('=');
    if (line.starts_with('#') || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    std::string_view value = line.substr(equals + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
      value.remove_suffix(1);
    if (key == "ID") {
      os.distributionName = unquote(value);
    } else if (key == "VERSION_ID") {
      os.distributionVersion = unquote(value);
    } else if (key == "PRETTY_NAME") {
      os.distributionPrettyName = unquote(value);
    }
  }
}

void setKernel(OsInfo& os, std::string_view sysname, std::string_view release,
               std::string_view version, std::string_view machine) {
  os.name = sysname;
  os.machine = machine;
  // "6.1.0-13-amd64": the number is digits and dots; what follows a separator is the build.
  // A release that does not begin with a number is kept whole as the version.
  const size_t numberEnd = release.find_first_not_of("0123456789.");
  os.version = release.substr(0, numberEnd);
  os.build.clear();
  if (os.version.empty()) {
    os.version = release;
  } else if (numberEnd != std::string_view::npos) {
    const size_t buildStart = release.find_first_not_of("-+_.~", numberEnd);
    if (buildStart != std::string_view::npos) os.build = release.substr(buildStart);
  }
  os.kernelVersion.clear();
  for (const std::string_view part : {sysname, release, version, machine}) {
    if (part.empty()) continue;
    if (!os.kernelVersion.empty()) os.kernelVersion += ' ';
    os.kernelVersion += part;
  }
}

OsInfo readOsInfo(std::span<const char* const> osReleasePaths) {
  OsInfo os;
  utsname names{};
  if (::uname(&names) == 0)
    setKernel(os, names.sysname, names.release, names.version, names.machine);
  for (const char* path : osReleasePaths) {
    const std::string text = readSmallFile(path);
    if (text.empty()) continue;
    parseOsRelease(text, os);
    break;
  }
  return os;
}

}  // namespace reporter
