// Test support: putting a test's own thread ahead of the program under test, so that the test
// can act between two steps of it. The program is kept on one CPU (Invocation::cpu of the sandbox);
// a thread of the test, moved to real-time priority on the same CPU, then runs as soon as the
// program wakes it (a connection, a datagram) and the program goes on only once the thread
// waits again. Where the system refuses real-time priority the test skips.
#pragma once

#include <thread>

namespace et::test {

// Moves `thread` to real-time priority on `cpu`. False when the system refuses.
bool runAheadOn(std::thread& thread, int cpu);

}  // namespace et::test
