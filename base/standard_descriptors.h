// The three standard descriptors of a process that its parent may have started with some of
// them closed. Left closed, the next descriptor the process opens (a pipe, a socket, the state
// file) would take the number 0, 1 or 2, and whatever the process then writes to standard
// output or standard error would land in it.
#pragma once

namespace et {

// Opens each of descriptors 0, 1 and 2 that is closed onto /dev/null (read and write), or,
// where /dev/null cannot be opened, onto the root folder, whose descriptor refuses every read
// and write. Call first thing in main, before anything opens a descriptor.
void openClosedStandardDescriptors();

}  // namespace et
