#include "reporter/proxy.h"

namespace reporter {

namespace {

// The first of the two variables that is set to something, else "".
std::string firstSet(const EnvLookup& lookup, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = lookup(name);
    if (value != nullptr && value[0] != '\0') return value;
  }
  return {};
}

}  // namespace

ProxySettings proxyFromEnvironment(const EnvLookup& lookup) {
  return ProxySettings{firstSet(lookup, "HTTPS_PROXY", "https_proxy"),
                       firstSet(lookup, "NO_PROXY", "no_proxy")};
}

}  // namespace reporter
