// Crash reporting compiled out (ET_CRASH_REPORTING=OFF): the same surface, doing nothing, so
// that the cost of reporting can be measured against a build without it.
#include "reporter/reporter.h"

namespace reporter {

void Init(std::string_view) {}
void Enable() {}
void CapturePanic() {}
Armed::Armed() {}
Armed::~Armed() {}

}  // namespace reporter
