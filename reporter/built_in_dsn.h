// The DSN that reports go to, fixed when the program is built (the build setting
// EVENT_TRIGGERER_SENTRY_DSN); nothing at run time changes it.
#pragma once

namespace reporter {

const char* builtInDsn();

}  // namespace reporter
