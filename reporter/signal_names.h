// The names by which a crash report tells a fatal signal and its cause: the signal's name and
// short description, the name of its si_code, and whether that code is a fault's.
#pragma once

#include <string_view>

namespace reporter {

// The name and the short description of a fatal signal: "SIGSEGV", "Segfault".
std::string_view signalName(int signal);
std::string_view signalDescription(int signal);

// The name of a signal's si_code ("SEGV_MAPERR", "SI_USER"); empty when it has none.
std::string_view signalCodeName(int signal, int code);

// Whether a signal with this si_code was raised by the kernel for a faulting instruction, so
// that its si_addr is the fault's address; false for anything sent by a process or a timer.
bool isFaultCode(int code);

}  // namespace reporter
