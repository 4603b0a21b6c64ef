/* The runtime code that a program linking the reporter takes in from outside its own sources,
   in one section of its own, so that a crash report tells the runtime's frames from the
   program's by address (code_ranges.h): the C++ runtime and the compiler's support library
   when they are linked statically, and the C library's start files and static part. The
   command links the unwinder shared (libgcc_s.so.1), whose frames lie in an image of their own
   and so are never the program's; libgcc_eh.a is listed for a program linked with
   -static-libgcc. INSERT keeps the linker's default script for everything else. */
SECTIONS
{
  reporter_linked_runtime :
  {
    PROVIDE_HIDDEN(__start_reporter_linked_runtime = .);
    *libstdc??.a:*(.text .text.*)
    *libgcc.a:*(.text .text.*)
    *libgcc_eh.a:*(.text .text.*)
    *libc_nonshared.a:*(.text .text.*)
    *crt1.o(.text .text.*)
    *crti.o(.text .text.*)
    *crtn.o(.text .text.*)
    *crtbegin*.o(.text .text.*)
    *crtend*.o(.text .text.*)
    PROVIDE_HIDDEN(__stop_reporter_linked_runtime = .);
  }
}
INSERT AFTER .text;
