/*
 * Hands out the report DSN given by ET_SENTRY_DSN at build time.
 */
#include "reporter/built_in_dsn.h"

#ifndef ET_SENTRY_DSN
#error "ET_SENTRY_DSN must be defined by the build"
#endif

namespace reporter {

const char* builtInDsn() {
  return ET_SENTRY_DSN;
}

}  // namespace reporter
