#include "event-triggerer-status/store_time.h"

#include <sys/stat.h>

#include <string>
#include <utility>

#include "base/path.h"

namespace et {

Result<StateRead> readStateAndStoreTime(std::string_view path) {
  Result<std::optional<StoredState>> read = readLastTriggerIfPresent(path);
  if (!read) return fail(read.error());
  StateRead out;
  if (read->has_value()) {
    out.state = std::move((*read)->state);
    // The file's modification time or, where a run was stopped between preparing its store
    // and committing it, the time of the store before, which the file's journal keeps.
    out.store.stored = (*read)->lastStore().sec;
    return out;
  }
  // A run that finds no state file makes one as it reads it, right after the hooks file: while
  // there is none, no run has got that far since the folder last changed.
  const std::string folder(dirName(path));
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) out.store.folderChanged = st.st_mtim.tv_sec;
  return out;
}

}  // namespace et
