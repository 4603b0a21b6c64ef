# Run by cpack after it has installed the package's files into its staging folder: each program
# is stripped there with its function names kept (packaging/strip-command.sh), and its debug
# file is written beside the package, in CPACK_ET_DEBUG_DIR.
foreach(program IN LISTS CPACK_ET_PROGRAMS)
  set(file "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${program}")
  execute_process(COMMAND bash "${CPACK_ET_STRIP_SCRIPT}" "${file}" "${file}"
                          "${CPACK_ET_DEBUG_DIR}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "strip-command.sh ${file}: ${failed}")
  endif()
endforeach()
