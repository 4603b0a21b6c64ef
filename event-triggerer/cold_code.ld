/* The command's code that a run which neither fails nor crashes never executes, in a section
   of its own behind the code of every run: the crash report's assembly (its JSON, the stack
   walk, the HTTP transport, the images and the system's details), fmt's formatting, which only
   a line of the log or an error text reaches, and the JSON library. The kernel maps a program's
   code in blocks of many pages around each page first executed, so a run whose code lies
   together maps fewer such blocks. Only the placement changes. INSERT keeps the linker's
   default script for everything else. */
SECTIONS
{
  event_triggerer_cold_code :
  {
    *libreporter_core.a:code_ranges.cpp.o(.text .text.*)
    *libreporter_core.a:debug_images.cpp.o(.text .text.*)
    *libreporter_core.a:event.cpp.o(.text .text.*)
    *libreporter_core.a:http_transport.cpp.o(.text .text.*)
    *libreporter_core.a:os_info.cpp.o(.text .text.*)
    *libreporter_core.a:proxy.cpp.o(.text .text.*)
    *libreporter_core.a:shared_library.cpp.o(.text .text.*)
    *libreporter_core.a:stack_walk.cpp.o(.text .text.*)
    *(.text.*3fmt2v9* .text.*nlohmann*)
  }
}
INSERT AFTER .text;
