# What `cmake --install` puts where, and the Debian package CPack makes of it:
#   cmake --build build --target package     ->  build/package/quorlet_<version>_<arch>.deb
# See docs/install.md.
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/DebianVersion.cmake)

# The programs users run. Each is installed under bin/ with its manual page man/<name>.1; a new
# program is one more name here and its page in man/.
set(QUORLET_PACKAGED_PROGRAMS quorlet quorlet-merge quorlet-plan)

set(_man_pages "")
foreach(_program IN LISTS QUORLET_PACKAGED_PROGRAMS)
  set(_page ${CMAKE_SOURCE_DIR}/man/${_program}.1)
  if(NOT EXISTS ${_page})
    message(FATAL_ERROR "man/${_program}.1 is missing: every packaged program has a manual page")
  endif()
  install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Compressed as Debian's policy asks (-n: no name or time stamp, so the same page gives the
  # same bytes).
  set(_gz ${CMAKE_BINARY_DIR}/man/${_program}.1.gz)
  add_custom_command(OUTPUT ${_gz}
    COMMAND ${CMAKE_COMMAND} -E copy ${_page} ${CMAKE_BINARY_DIR}/man/${_program}.1
    COMMAND gzip -9nf ${CMAKE_BINARY_DIR}/man/${_program}.1
    DEPENDS ${_page} VERBATIM)
  list(APPEND _man_pages ${_gz})
endforeach()
add_custom_target(quorlet_man_pages ALL DEPENDS ${_man_pages})
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The README and the whole of docs/, as they are when the package is made (pages added to docs/
# later are installed without touching this file). README.md links docs/NAME.md, so the folder
# keeps its name beside it.
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# The package. CPack installs the rules above under /usr and makes one .deb.
quorlet_debian_version(QUORLET_DEBIAN_VERSION "${QUORLET_VERSION}" "${PROJECT_VERSION}")
set(QUORLET_PACKAGE_MAINTAINER "Quorlet maintainers <maintainers@quorlet.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorlet)
set(CPACK_PACKAGE_VERSION ${QUORLET_DEBIAN_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_VERSION ${QUORLET_DEBIAN_VERSION})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUORLET_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "proves that two Amazon DynamoDB tables hold the same data
Quorlet checks that two tables have the same key schema, scans one in parallel
segments at a bounded request rate, looks every item up in the other, compares
them, repeats this through every local secondary index and writes every
difference, missing item and failed lookup into a JSON report. It only reads.
quorlet-merge merges the reports of the workers of a check split into slices
(Kubernetes Indexed Jobs, AWS Batch array jobs). quorlet-plan estimates the read
units, time and cost of a check from the tables' descriptions before it runs.")
# The libraries come from the programs themselves (dpkg-shlibdeps). The CA certificates do not:
# libcurl only recommends them, and without them no HTTPS endpoint can be verified.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ca-certificates")
include(CPack)

add_test(NAME install_debian_version
         COMMAND ${CMAKE_COMMAND} -P ${CMAKE_SOURCE_DIR}/tests/install/debian-version.cmake)
set_tests_properties(install_debian_version PROPERTIES LABELS unit)
