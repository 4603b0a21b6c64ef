// Copying a file's extended attributes (its ACL among them, "system.posix_acl_access") to the
// new file that is to take its place, so that the replacement keeps what the old file had.
#pragma once

#include <string>

#include "base/error.h"

namespace et {

// Gives the file `to` exactly the extended attributes of the file at `from` (not followed when
// it is a symbolic link) that this process can see: each one copied where its value differs,
// and those that `to` has of its own (inherited from its folder's default ACL) removed. A file
// system without extended attributes has none to copy. Fails with the step and the system's
// text ("fsetxattr security.selinux: operation not permitted"), after which `to` may hold some
// of them.
Status copyExtendedAttributes(const std::string& from, int to);

}  // namespace et
