/* The runtime code that a program linking the reporter takes in from outside its own sources,
   in one section of its own, so that a crash report tells the runtime's frames from the
   program's by address (code_ranges.h): the C++ runtime, the compiler's support library and
   its unwinder (libgcc_eh.a) when they are linked statically, as the programs link them, and
   the C library's start files and static part. A program that links the unwinder shared
   (libgcc_s.so.1) has its frames in an image of their own, which are never the program's.
   INSERT keeps the linker's default script for everything else. */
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
