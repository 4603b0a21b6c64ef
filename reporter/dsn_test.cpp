#include "reporter/dsn.h"

#include <gtest/gtest.h>

namespace reporter {
namespace {

struct Valid {
  const char* text;
  const char* scheme;
  const char* host;
  const char* port;
  const char* projectId;
  const char* envelopeUrl;
  const char* publicText;
};

TEST(Dsn, ParsesEveryPartAndDerivesTheEnvelopeAddress) {
  const Valid cases[] = {
      {"https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/6", "https",
       "o1.ingest.example.com", "", "6", "https://o1.ingest.example.com/api/6/envelope/",
       "https://0123456789abcdef0123456789abcdef@o1.ingest.example.com/6"},
      {"http://key@127.0.0.1:9000/42", "http", "127.0.0.1", "9000", "42",
       "http://127.0.0.1:9000/api/42/envelope/", "http://key@127.0.0.1:9000/42"},
      // Scheme case, a secret (kept out of the public text), a path prefix, a final "/",
      // query and fragment.
      {"HTTPS://key:secret@host/prefix/deep/7/?x=1#f", "https", "host", "", "7",
       "https://host/prefix/deep/api/7/envelope/", "https://key@host/prefix/deep/7"},
      {"https://key@[::1]:8443/3", "https", "[::1]", "8443", "3",
       "https://[::1]:8443/api/3/envelope/", "https://key@[::1]:8443/3"},
  };
  for (const Valid& c : cases) {
    SCOPED_TRACE(c.text);
    const et::Result<Dsn> dsn = parseDsn(c.text);
    ASSERT_TRUE(dsn) << dsn.error().text();
    EXPECT_EQ(dsn->scheme, c.scheme);
    EXPECT_EQ(dsn->host, c.host);
    EXPECT_EQ(dsn->port, c.port);
    EXPECT_EQ(dsn->projectId, c.projectId);
    EXPECT_EQ(dsn->envelopeUrl(), c.envelopeUrl);
    EXPECT_EQ(dsn->publicText(), c.publicText);
  }
}

TEST(Dsn, KeepsTheKeyAndSecretApart) {
  const et::Result<Dsn> dsn = parseDsn("https://public:secret@host/1");
  ASSERT_TRUE(dsn);
  EXPECT_EQ(dsn->publicKey, "public");
  EXPECT_EQ(dsn->secret, "secret");
  EXPECT_EQ(authHeader(*dsn, "client/1.2"),
            "Sentry sentry_version=7, sentry_client=client/1.2, sentry_key=public");
}

TEST(Dsn, NamesEachFault) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "invalid DSN: not a URL"},
      {"key@host/1", "invalid DSN: not a URL"},
      {"https://key@ho st/1", "invalid DSN: not a URL: it contains a space or a control character"},
      {"ftp://key@host/1", "invalid DSN: unsupported scheme \"ftp\" (only http and https)"},
      {"https://host/1234567", "invalid DSN: no public key"},
      {"https://:secret@host/1", "invalid DSN: no public key"},
      {"https://key@/1", "invalid DSN: no host"},
      {"https://key@", "invalid DSN: no host"},
      {"https://key@[]:80/1", "invalid DSN: no host"},
      {"https://key@[::1/1", "invalid DSN: not a URL: unclosed \"[\" in the host"},
      {"https://key@h:x/1", "invalid DSN: port \"x\" is not a decimal number"},
      {"https://key@h:/1", "invalid DSN: port \"\" is not a decimal number"},
      {"https://key@h:-1/1", "invalid DSN: port \"-1\" is not a decimal number"},
      {"https://key@h:65536/1", "invalid DSN: port \"65536\" is out of range"},
      {"https://key@h:0/1", "invalid DSN: port \"0\" is out of range"},
      {"https://key@sentry.io", "invalid DSN: no project id: the path is empty"},
      {"https://key@h/", "invalid DSN: no project id: the path is empty"},
      {"https://key@h/abc", "invalid DSN: project id \"abc\" is not a decimal number"},
      {"https://key@h/6/x", "invalid DSN: project id \"x\" is not a decimal number"},
      {"https://key@h/-6", "invalid DSN: project id \"-6\" is not a decimal number"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const et::Result<Dsn> dsn = parseDsn(text);
    ASSERT_FALSE(dsn);
    EXPECT_EQ(dsn.error().text(), error);
  }
}

}  // namespace
}  // namespace reporter
