// The ELF modules loaded in this process, with the GNU build ids that let a server holding our
// debug files symbolicate a report. Read from the loader's own list (dl_iterate_phdr) and the
// note segments already mapped, so no file is opened and no library is loaded.
#pragma once

#include <string>
#include <vector>

#include "reporter/event.h"

namespace reporter {

// The path of the running program, as the system names it; empty when it cannot say.
std::string programPath();

// `programPath` names the main program, which the loader lists without a name.
std::vector<DebugImage> loadedImages(const std::string& programPath);

}  // namespace reporter
