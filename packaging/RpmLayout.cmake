# Run by cpack after it has installed the package's files into its staging folder, for the RPM
# alone: the files laid out as the Red Hat family expects them, from the same install as the
# Debian package. The units get this package's preset beside them; the licence goes to
# /usr/share/licenses, and the history, which the RPM carries as its changelog, leaves the doc
# folder; the state directory is made, for the package to own.
if(NOT CPACK_GENERATOR STREQUAL "RPM")
  return()
endif()
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(prefix "${root}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${prefix}/share/doc/${CPACK_PACKAGE_NAME}")

# Folders made here get the usual mode, whatever the umask of the build.
function(et_folder dir)
  file(MAKE_DIRECTORY "${dir}")
  file(CHMOD "${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                  WORLD_READ WORLD_EXECUTE)
endfunction()

et_folder("${root}/usr/lib/systemd/system-preset")
file(COPY "${CPACK_ET_RPM_PRESET}" DESTINATION "${root}/usr/lib/systemd/system-preset"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

et_folder("${prefix}/share/licenses/${CPACK_PACKAGE_NAME}")
file(RENAME "${doc}/copyright" "${prefix}/share/licenses/${CPACK_PACKAGE_NAME}/copyright")
file(REMOVE "${doc}/changelog.gz")

et_folder("${root}${CPACK_ET_STATE_DIR}")
