/*
 * Builds the fatal line for a hooks or state file that cannot be read or decoded, naming the path
 * only when the error text lacks it.
 */
#include "event-triggerer-status/read_error.h"

namespace et {
namespace {

std::string problem(std::string_view what, std::string_view path, const Error& error) {
  std::string line(what);
  line += ": ";
  if (isDecodingError(error)) line.append(path).append(": ");
  line += error.text();
  return line;
}

}  // namespace

bool isDecodingError(const Error& error) {
  const std::string_view text = error.text();
  // Input errors come from reading the file and already name it, so they are not counted as
  // decoding errors.
  return text == "EOF" || (text.starts_with("yaml: ") && !text.starts_with("yaml: input error: "));
}

std::string hooksProblem(std::string_view path, const Error& error) {
  return problem("error while reading notifier config", path, error);
}

std::string stateProblem(std::string_view path, const Error& error) {
  return problem("error while reading last trigger file", path, error);
}

}  // namespace et
