# The Debian package, built with `cpack -G DEB` from a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr (scripts/check-packaging.sh builds and checks it). Its
# dependencies come from the binary itself; the maintainer scripts do what Debian's helpers do
# for a packaged timer.

# The package version is the project's; the Debian changelog must name it first.
file(STRINGS ${CMAKE_CURRENT_SOURCE_DIR}/debian/changelog ET_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT ET_CHANGELOG_TOP MATCHES "^event-triggerer \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not begin with version ${PROJECT_VERSION}")
endif()

set(ET_PACKAGE_MAINTAINER
    "event-triggerer maintainers <maintainers@users.noreply.c-seed-794c08fe.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME event-triggerer)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${ET_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send due notifier events to the local event service")
# The extended description as Debian shows it: lines of at most 80 characters.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
       "event-triggerer makes one pass over the notifier's hook rules each time it"
       "is started. For every supported, enabled event and target whose period has"
       "elapsed it sends one message to the local event service, naming a time"
       "window that joins the previous one without gap or overlap, and then stores"
       "the trigger state."
       "."
       "A systemd timer starts it every minute in a sandboxed service; it can run"
       "from cron as well. It logs to the system logger and reports crashes to a"
       "Sentry service.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# The package carries both programs stripped but for a compressed table of their function
# names, which the command's crash reports need (and gdb and systemd-coredump read for either);
# their debug files, named by build id, are written to debug/ in the build folder for the
# reporting service (StripCommand.cmake).
set(CPACK_STRIP_FILES OFF)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/StripCommand.cmake)
set(CPACK_ET_STRIP_SCRIPT ${CMAKE_CURRENT_SOURCE_DIR}/strip-command.sh)
set(CPACK_ET_PROGRAMS ${CMAKE_INSTALL_SBINDIR}/event-triggerer ${CMAKE_INSTALL_BINDIR}/event-triggerer-status)
set(CPACK_ET_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)
# Directories made by the install get the usual mode whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The HTTPS client and the unwinder for crash reports are loaded only when a crash is reported,
# so the binary does not name them and shlibdeps cannot find them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4, libdw1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
