#include "reporter/reporter.h"

namespace reporter {

namespace {
bool enabled = false;
}  // namespace

void Init(std::string_view) {}

void Enable() { enabled = true; }

void CapturePanic() {}

Armed::Armed() {}
Armed::~Armed() { CapturePanic(); }

}  // namespace reporter
