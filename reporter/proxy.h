// Which proxy a report goes through. The environment decides, and the transport sets the
// result explicitly so that no other rule (such as libcurl's own reading of the environment)
// applies: HTTPS_PROXY, else https_proxy when HTTPS_PROXY is unset or empty; hosts listed in
// NO_PROXY, else no_proxy, are reached directly.
#pragma once

#include <functional>
#include <string>

namespace reporter {

struct ProxySettings {
  std::string proxy;    // empty: connect directly
  std::string noProxy;  // comma-separated hosts reached directly, "*" for all; may be empty
};

// `lookup` returns a variable's value, or nullptr when it is unset.
using EnvLookup = std::function<const char*(const char*)>;

ProxySettings proxyFromEnvironment(const EnvLookup& lookup);

}  // namespace reporter
