// Any text as the built-in DSN. Parsing ends with a DSN or an "invalid DSN: ..." error; a DSN
// that parses has the parts the client relies on, and its public form parses back to the same
// parts without the secret.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "reporter/dsn.h"

namespace {

[[noreturn]] void failCheck(const char* what, std::string_view input) {
  std::fprintf(stderr, "check failed: %s\n%.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

bool decimal(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool samePublicParts(const reporter::Dsn& a, const reporter::Dsn& b) {
  return a.scheme == b.scheme && a.publicKey == b.publicKey && a.host == b.host &&
         a.port == b.port && a.pathPrefix == b.pathPrefix && a.projectId == b.projectId;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const et::Result<reporter::Dsn> dsn = reporter::parseDsn(text);
  if (!dsn) {
    if (!dsn.error().text().starts_with("invalid DSN: "))
      failCheck("the error names the DSN", text);
    return 0;
  }
  if (dsn->scheme != "http" && dsn->scheme != "https") failCheck("http or https", text);
  if (dsn->publicKey.empty()) failCheck("a public key", text);
  if (dsn->host.empty()) failCheck("a host", text);
  if (!dsn->port.empty() && !decimal(dsn->port)) failCheck("a decimal port", text);
  if (!decimal(dsn->projectId)) failCheck("a decimal project id", text);
  if (!dsn->envelopeUrl().ends_with("/api/" + dsn->projectId + "/envelope/")) {
    failCheck("the envelope address", text);
  }

  const std::string publicText = dsn->publicText();
  // Parsing the public form back also shows that it leaves the secret out.
  const et::Result<reporter::Dsn> again = reporter::parseDsn(publicText);
  if (!again) failCheck("the public form parses", publicText);
  if (!samePublicParts(*dsn, *again) || !again->secret.empty()) {
    failCheck("the public form gives the same parts", publicText);
  }
  return 0;
}
