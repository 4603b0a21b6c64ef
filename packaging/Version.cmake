# The build's version, ET_VERSION, which the packages, the status program's --version and the
# manual pages carry. A release is the version in the file VERSION, X.Y.Z, on the commit that
# set it there and dated its entry in CHANGELOG.md (CONTRIBUTING.md, "Releases"); every later
# commit builds X.Y.Z+N.gHHHHHHH, N the commits since that one and HHHHHHH the first seven
# digits of its own hash. A descendant has more commits since the release than each of its
# ancestors, so it orders higher under both `dpkg --compare-versions` and rpm's ordering (where
# the RPM writes the `+` as `^`, the snapshot mark of rpm 4.16 and later), after X.Y.Z and
# before the next release; and a clean clone of the same commit builds the same version. Commit
# dates take no part: they need not grow along the history.
#
# Without the history that this needs (a source tarball, a shallow clone) the configure fails
# unless the version is given: -DET_VERSION=X.Y.Z or X.Y.Z+SUFFIX, X.Y.Z being VERSION's (kept
# in the build folder's cache, as any -D is, until -UET_VERSION).
# ET_VERSION_TIME is the time that a build's own changelog entry carries: the commit's, or,
# for a given version, SOURCE_DATE_EPOCH when set.

string(REPLACE "." "\\." release_pattern "${PROJECT_VERSION}")
if(DEFINED CACHE{ET_VERSION} AND NOT "$CACHE{ET_VERSION}" STREQUAL "")
  if(NOT "$CACHE{ET_VERSION}" MATCHES "^${release_pattern}(\\+[0-9A-Za-z.]+)?$")
    message(FATAL_ERROR "ET_VERSION=$CACHE{ET_VERSION}: a version is ${PROJECT_VERSION} "
                        "(the file VERSION) or ${PROJECT_VERSION}+ letters, digits and dots")
  endif()
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(ET_VERSION_TIME $ENV{SOURCE_DATE_EPOCH})
  else()
    string(TIMESTAMP ET_VERSION_TIME "%s" UTC)
  endif()
  message(STATUS "Version ${ET_VERSION} (given)")
  return()
endif()

find_package(Git QUIET)
set(no_history "the build's version comes from the git history of ${PROJECT_SOURCE_DIR}")
set(no_history_help "clone the repository whole, or give the version: -DET_VERSION=X.Y.Z")
# et_git(VARIABLE ARG...): the output of git ARG..., stripped; a failure ends the configure.
function(et_git variable)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} ${ARGN}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE failed
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "${no_history}, and git ${ARGN} failed: ${err}\n${no_history_help}")
  endif()
  set(${variable} "${out}" PARENT_SCOPE)
endfunction()

if(NOT GIT_FOUND)
  message(FATAL_ERROR "${no_history}, and git is not installed\n${no_history_help}")
endif()
# A tree unpacked inside some other repository is not a checkout of its own.
execute_process(COMMAND ${GIT_EXECUTABLE} -C ${PROJECT_SOURCE_DIR} rev-parse --show-toplevel
                OUTPUT_VARIABLE top ERROR_QUIET RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REAL_PATH "${PROJECT_SOURCE_DIR}" source_dir)
if(NOT failed)
  file(REAL_PATH "${top}" top)
endif()
if(failed OR NOT top STREQUAL source_dir)
  message(FATAL_ERROR "${no_history}, which is no git checkout\n${no_history_help}")
endif()
et_git(shallow rev-parse --is-shallow-repository)
if(shallow STREQUAL "true")
  message(FATAL_ERROR "${no_history}, which is a shallow clone: the commits since the "
                      "release cannot be counted\n${no_history_help}")
endif()
et_git(changed status --porcelain -- VERSION)
et_git(release_commit log -1 --format=%H -- VERSION)
if(NOT changed STREQUAL "" OR release_commit STREQUAL "")
  message(FATAL_ERROR "VERSION is not committed as it stands: the build's version counts the "
                      "commits since the one that set it")
endif()
et_git(since rev-list --count ${release_commit}..HEAD)
et_git(head rev-parse HEAD)
et_git(ET_VERSION_TIME log -1 --format=%ct HEAD)
# The release's own commit is the one that sets VERSION and dates its entry in CHANGELOG.md
# (CONTRIBUTING.md, "Releases"); a commit that sets VERSION otherwise builds
# X.Y.Z+0.gHHHHHHH.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md newest REGEX "^## " LIMIT_COUNT 1)
if(since EQUAL 0 AND newest MATCHES "^## ${release_pattern} \\([0-9-]+\\)$")
  set(ET_VERSION ${PROJECT_VERSION})
else()
  string(SUBSTRING ${head} 0 7 short)
  set(ET_VERSION ${PROJECT_VERSION}+${since}.g${short})
endif()
message(STATUS "Version ${ET_VERSION}")

# A new commit, a checkout or a change of VERSION configures the build again at its next run.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/VERSION)
et_git(ref rev-parse --symbolic-full-name HEAD)
foreach(name HEAD ${ref} packed-refs)
  et_git(path rev-parse --path-format=absolute --git-path ${name})
  if(EXISTS ${path})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
  endif()
endforeach()
