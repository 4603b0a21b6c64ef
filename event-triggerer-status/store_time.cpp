#include "event-triggerer-status/store_time.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "base/path.h"

namespace et {
namespace {

// The folder's birth time, where its file system keeps one. Some report 0 for folders made
// before they kept it (or by an image builder that wrote none), which is no birth at all.
std::optional<int64_t> birthOf(const struct statx& st) {
  if ((st.stx_mask & STATX_BTIME) == 0 || st.stx_btime.tv_sec <= 0) return std::nullopt;
  return st.stx_btime.tv_sec;
}

// Takes the program's install as the mark when it came after `store`'s.
void laterOfInstall(StoreTime& store, std::string_view installedProgram) {
  const std::string program(installedProgram);
  struct stat installed;
  if (::stat(program.c_str(), &installed) == 0 &&
      (!store.noStateSince || installed.st_ctim.tv_sec > *store.noStateSince)) {
    store.noStateSince = installed.st_ctim.tv_sec;
    store.noStateSource = NoStateSince::ProgramInstall;
  }
}

}  // namespace

Result<StateRead> readStateAndStoreTime(std::string_view path, std::string_view installedProgram) {
  Result<std::optional<StoredState>> read = readLastTriggerIfPresent(path);
  if (!read) return fail(read.error());
  StateRead out;
  StoreTime& store = out.store;
  if (read->has_value()) {
    const StoredState& file = **read;
    out.state = std::move((*read)->state);
    if (file.empty) {
      // Made empty, and no run has stored a state in it since.
      store.noStateSince = file.lastStore().sec;
      store.noStateSource = NoStateSince::StateFileMade;
      laterOfInstall(store, installedProgram);
      return out;
    }
    // The file's modification time or, where a run was stopped between preparing its store
    // and committing it, the time of the store before, which the file's journal keeps.
    store.stored = file.lastStore().sec;
    return out;
  }
  // A run that finds no state file makes one as it reads it, right after the hooks file: while
  // there is none, no run has got that far since the folder was made, nor since the program
  // was installed, which other files written into the folder change neither of.
  const std::string folder(dirName(path));
  struct statx st;
  if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_MTIME | STATX_BTIME, &st) == 0) {
    if ((st.stx_mask & STATX_MTIME) != 0) store.folderChanged = st.stx_mtime.tv_sec;
    store.noStateSince = birthOf(st);
  }
  laterOfInstall(store, installedProgram);
  return out;
}

}  // namespace et
