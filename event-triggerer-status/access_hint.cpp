#include "event-triggerer-status/access_hint.h"

#include <errno.h>

#include "fmt/format.h"

namespace et {
namespace {

// Where the two ways of reading the state are set out.
constexpr std::string_view kManual = "see MONITORING in event-triggerer-status's manual";

}  // namespace

std::string accessHint(const std::optional<struct stat>& state) {
  const mode_t mode = state ? state->st_mode & 07777 : 0;
  if (state && (mode & S_IRUSR) != 0 && (mode & S_IRGRP) == 0) {
    // Most likely a state that a run made anew, where the group's way had one readable by the
    // group.
    return fmt::format(
        "; the state's mode {:04o} keeps its group out: chmod {:04o} it for a check by a member "
        "of its group, or run the check through sudo ({})",
        mode, mode | S_IRGRP, kManual);
  }
  return fmt::format(
      "; let the check read the state as a member of its group, or through sudo ({})", kManual);
}

std::string accessHint(std::string_view path, const Error& error) {
  if (error.errnum() != EACCES) return {};
  struct stat st;
  const std::string file(path);
  return accessHint(::stat(file.c_str(), &st) == 0 ? std::optional<struct stat>(st) : std::nullopt);
}

}  // namespace et
