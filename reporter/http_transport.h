// One HTTP(S) POST through libcurl, which is loaded the first time a report is sent: a run
// that never crashes never maps it nor the TLS stack it pulls in. TLS peers are verified
// against the system's certificate store; redirects are not followed.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "reporter/proxy.h"

namespace reporter {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  ProxySettings proxy;  // applied as given; libcurl's own reading of the environment is off
  long timeoutMs = 0;   // the whole request, connection included
  std::string userAgent;
};

// The response's status code, or an error when no response arrived.
et::Result<long> postRequest(const HttpRequest& request);

}  // namespace reporter
