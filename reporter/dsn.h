// The data source name that addresses the reporting project, and the two things the client
// derives from it: the address that envelopes are posted to and the authentication header.
// Form: {scheme}://{public_key}[:{secret}]@{host}[:{port}]{path}/{project_id}
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace reporter {

struct Dsn {
  std::string scheme;      // "http" or "https", lower case
  std::string publicKey;   // never empty
  std::string secret;      // optional; parsed, never sent
  std::string host;        // as written, brackets of an IPv6 address included
  std::string port;        // decimal digits, empty when the scheme's default applies
  std::string pathPrefix;  // the path before the project id, without a final "/"; may be empty
  std::string projectId;   // decimal digits

  // The DSN as it is named in envelope headers: everything but the secret.
  std::string publicText() const;
  // {scheme}://{host}[:{port}]{path}/api/{project_id}/envelope/
  std::string envelopeUrl() const;
};

et::Result<Dsn> parseDsn(std::string_view text);

// "Sentry sentry_version=7, sentry_client=<client>, sentry_key=<public key>"
std::string authHeader(const Dsn& dsn, std::string_view client);

}  // namespace reporter
