#include "reporter/dsn.h"

#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "fmt/format.h"

namespace reporter {

namespace {

char lower(char c) {
  // ASCII only, so the result does not depend on the locale.
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// RFC 3986 scheme: a letter, then letters, digits, "+", "-" or ".".
bool isScheme(std::string_view text) {
  if (text.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(text[0])) return false;
  for (const char c : text) {
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

et::Result<Dsn> parse(std::string_view text) {
  for (const char c : text) {
    // Bytes up to and including the space, and DEL, are rejected; bytes of 0x80 and above pass
    // because of the unsigned cast.
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) {
      return et::fail("not a URL: it contains a space or a control character");
    }
  }
  const size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string_view::npos || !isScheme(text.substr(0, schemeEnd))) {
    return et::fail("not a URL");
  }
  Dsn dsn;
  for (const char c : text.substr(0, schemeEnd))
    dsn.scheme.push_back(lower(c));
  if (dsn.scheme != "http" && dsn.scheme != "https") {
    return et::fail(fmt::format("unsupported scheme \"{}\" (only http and https)", dsn.scheme));
  }

  std::string_view rest = text.substr(schemeEnd + 3);
  // Query and fragment play no part in addressing the project.
  if (const size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) {
    rest = rest.substr(0, cut);
  }
  const size_t pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  std::string_view path = pathStart == std::string_view::npos ? "" : rest.substr(pathStart);

  // The last "@" splits userinfo from host, so "a@b@h/1" gives the key "a@b".
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return et::fail("no public key");
  const std::string_view userinfo = authority.substr(0, at);
  std::string_view hostPort = authority.substr(at + 1);
  // Only the first colon separates the key from the secret: "k:s:t" gives the secret "s:t".
  const size_t colon = userinfo.find(':');
  dsn.publicKey = userinfo.substr(0, colon);
  if (colon != std::string_view::npos) dsn.secret = userinfo.substr(colon + 1);
  if (dsn.publicKey.empty()) return et::fail("no public key");

  std::string_view portText;
  bool hasPort = false;
  // A bracketed host keeps its brackets and its inner colons, so "[::1]:9000" gives the host
  // "[::1]" and the port "9000".
  if (hostPort.starts_with('[')) {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return et::fail("not a URL: unclosed \"[\" in the host");
    dsn.host = hostPort.substr(0, close + 1);
    const std::string_view after = hostPort.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return et::fail("not a URL: text after the host's \"]\"");
      hasPort = true;
      portText = after.substr(1);
    }
    if (dsn.host == "[]") return et::fail("no host");
  } else {
    const size_t portColon = hostPort.find(':');
    dsn.host = hostPort.substr(0, portColon);
    if (portColon != std::string_view::npos) {
      hasPort = true;
      portText = hostPort.substr(portColon + 1);
    }
  }
  if (dsn.host.empty()) return et::fail("no host");
  if (hasPort) {
    if (!et::isAsciiDigits(portText)) {
      return et::fail(fmt::format("port \"{}\" is not a decimal number", portText));
    }
    // Leading zeros are skipped before the range check: "0080" passes as 80 but is stored as
    // written. All zeros leave nothing, so port 0 fails. The five-digit limit is checked before
    // stoul, so a long digit run cannot overflow it.
    const std::string_view significant =
        portText.substr(std::min(portText.find_first_not_of('0'), portText.size()));
    if (significant.empty() || significant.size() > 5 ||
        std::stoul(std::string(significant)) > 65535) {
      return et::fail(fmt::format("port \"{}\" is out of range", portText));
    }
    dsn.port = portText;
  }

  // Trailing slashes are removed, so "/base/42/" gives the project "42" and the prefix "/base";
  // "/42" gives the prefix "". A path that is only slashes, or no path at all, fails below.
  while (path.ends_with('/'))
    path.remove_suffix(1);
  if (path.empty()) return et::fail("no project id: the path is empty");
  // After the trim the path is non-empty and starts with "/", so a slash is always found and the
  // project id is never empty.
  const size_t lastSlash = path.rfind('/');
  const std::string_view project = path.substr(lastSlash + 1);
  if (!et::isAsciiDigits(project)) {
    return et::fail(fmt::format("project id \"{}\" is not a decimal number", project));
  }
  dsn.projectId = project;
  dsn.pathPrefix = path.substr(0, lastSlash);
  return dsn;
}

std::string origin(const Dsn& dsn) {
  // The key and secret are left out: the origin is only the scheme, host and port.
  std::string text = dsn.scheme + "://" + dsn.host;
  if (!dsn.port.empty()) text.append(":").append(dsn.port);
  return text;
}

}  // namespace

et::Result<Dsn> parseDsn(std::string_view text) {
  et::Result<Dsn> dsn = parse(text);
  if (!dsn) return et::fail(dsn.error().within("invalid DSN"));
  return dsn;
}

std::string Dsn::publicText() const {
  // Includes the key but never the secret.
  std::string text = scheme + "://" + publicKey + "@" + host;
  if (!port.empty()) text.append(":").append(port);
  return text + pathPrefix + "/" + projectId;
}

std::string Dsn::envelopeUrl() const {
  return origin(*this) + pathPrefix + "/api/" + projectId + "/envelope/";
}

std::string authHeader(const Dsn& dsn, std::string_view client) {
  // Only the public key goes into the header; the secret is not sent.
  return fmt::format("Sentry sentry_version=7, sentry_client={}, sentry_key={}", client,
                     dsn.publicKey);
}

}  // namespace reporter
