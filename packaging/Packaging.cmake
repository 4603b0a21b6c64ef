# The Debian package and the RPM, built with `cpack -G DEB` and `cpack -G RPM` from one build
# configured with -DCMAKE_INSTALL_PREFIX=/usr (scripts/check-packaging.sh builds and checks
# both). Their dependencies come from the binaries themselves, with the libraries that only a
# crash loads named by hand; the maintainer scripts do what each family's helpers do for a
# packaged timer.

set(CPACK_PACKAGE_NAME event-triggerer)
# The build's version (Version.cmake); rpm writes a build between releases with the snapshot
# mark `^` where Debian has `+`, so that it orders after the release it follows there too.
set(CPACK_PACKAGE_VERSION ${ET_VERSION})
string(REPLACE "+" "^" CPACK_RPM_PACKAGE_VERSION ${ET_VERSION})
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
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/StripCommand.cmake
                              ${CMAKE_CURRENT_SOURCE_DIR}/RpmLayout.cmake)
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

# The RPM, for Enterprise Linux 9 and its rebuilds, and Fedora: the same programs and files,
# laid out as that family expects (RpmLayout.cmake). The package owns the state directory, so
# every installation makes it, with or without systemd; it owns neither the hooks folder nor any
# folder that the system's own packages own.
set(CPACK_ET_STATE_DIR ${ET_STATE_DIR})
set(CPACK_ET_RPM_PRESET ${CMAKE_CURRENT_SOURCE_DIR}/rpm/50-event-triggerer.preset)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_SUMMARY "Send due notifier events to the local event service")
string(REPLACE "\n.\n" "\n\n" CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_LICENSE "LicenseRef-Proprietary")
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_VENDOR "event-triggerer maintainers")
set(CPACK_PACKAGE_RELOCATABLE OFF)
# The libraries that only a crash loads (libcurl.so.4, libdw.so.1) are named here, for this
# architecture; the rest (the C library with the versions it must have, libyaml) rpmbuild finds
# in the programs and requires by their sonames.
set(CPACK_RPM_PACKAGE_REQUIRES "libcurl%{?_isa}, elfutils-libs%{?_isa}")
# An operator may give the state directory a group for monitors (event-triggerer-status(1)),
# which `rpm -V` then leaves alone; an upgrade sets the package's mode and group, and %post
# applies the operator's tmpfiles.d entry again.
set(CPACK_RPM_USER_FILELIST
    "%dir %attr(0750,root,root) %verify(not mode group) ${CPACK_ET_STATE_DIR}"
    "%license ${CMAKE_INSTALL_FULL_DATADIR}/licenses/${CPACK_PACKAGE_NAME}/copyright")
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/sbin /usr/libexec /usr/lib/systemd /usr/lib/systemd/system /usr/lib/systemd/system-preset
    /usr/lib/tmpfiles.d /usr/share/man /usr/share/man/man1 /usr/share/man/man8
    /usr/share/bash-completion /usr/share/bash-completion/completions /usr/share/licenses /var /var/lib)
set(CPACK_RPM_POST_INSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/rpm/post)
set(CPACK_RPM_PRE_UNINSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/rpm/preun)
set(CPACK_RPM_POST_UNINSTALL_SCRIPT_FILE ${CMAKE_CURRENT_SOURCE_DIR}/rpm/postun)
# The programs are already stripped as they must be (StripCommand.cmake): rpmbuild's own
# stripping, and the links under /usr/lib/.build-id that belong with a debuginfo package, are
# left out; the debug files go to the reporting service instead.
set(CPACK_RPM_SPEC_MORE_DEFINE
    "%define packager ${ET_PACKAGE_MAINTAINER}\n%define __os_install_post %{nil}\n%define _build_id_links none")
# The history, from CHANGELOG.md as the Debian package's.
et_changelog(rpm ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog -v rpm_release=${CPACK_RPM_PACKAGE_RELEASE})
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog)

set(CPACK_GENERATOR DEB)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
