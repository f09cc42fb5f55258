# SPDX-License-Identifier: BSD-2-Clause
# The Debian packages, split as Debian splits a library: sornel (the program
# and sornel(1)), libsornel1 (the shared library alone, in the multiarch
# libdir), libsornel-dev (the header, the static library, the .so link,
# the pkg-config file, the CMake package and sornel(3)) and, where the
# Python module is built (with Debian's /usr/bin/python3), python3-sornel
# (the package sornel in /usr/lib/python3/dist-packages, the coder compiled
# in). Made by `cmake --build BUILD --target package` in a build configured
# with -DSORNEL_DEBIAN=ON, which puts the .deb files in BUILD.

if(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  message(FATAL_ERROR "the packages need the multiarch libdir lib/${CMAKE_LIBRARY_ARCHITECTURE}, "
                      "not CMAKE_INSTALL_LIBDIR=${CMAKE_INSTALL_LIBDIR}")
endif()
# dpkg-shlibdeps (dpkg-dev) computes the Depends from the libraries each
# package's binaries link, among the files that cpack picks out with file;
# gzip compresses the manual pages and changelogs.
find_program(SORNEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(SORNEL_FILE file)
find_program(SORNEL_GZIP gzip)
if(NOT SORNEL_DPKG_SHLIBDEPS OR NOT SORNEL_FILE OR NOT SORNEL_GZIP)
  message(FATAL_ERROR "the Debian packages need dpkg-shlibdeps, file and gzip "
                      "(on Debian: apt-get install dpkg-dev file gzip)")
endif()

# The Debian revision comes from the changelog's latest entry, whose upstream
# version must be the project's.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/changelog" SORNEL_CHANGELOG_TOP REGEX "^[^# ]" LIMIT_COUNT 1)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/changelog")
if(NOT SORNEL_CHANGELOG_TOP MATCHES "^sornel \\(${PROJECT_VERSION}-([0-9]+)\\) ")
  message(FATAL_ERROR "packaging/changelog must begin with an entry for ${PROJECT_VERSION}-N, "
                      "not \"${SORNEL_CHANGELOG_TOP}\"")
endif()
set(SORNEL_DEBIAN_REVISION ${CMAKE_MATCH_1})

set(SORNEL_PACKAGE_CONTACT "Sornel maintainers <maintainers@users.noreply.c-seed-64040ed1.example>"
    CACHE STRING "The Maintainer of the Debian packages")
set(SORNEL_RUNTIME_PACKAGE libsornel${PROJECT_VERSION_MAJOR})

# Every package's manual pages and changelog are compressed with gzip -9n
# (no name or time stamp in the header, so the same sources give the same
# bytes), and each package holds the copyright file in its doc folder.
set(SORNEL_DEBIAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/debian)
set(SORNEL_DEBIAN_FILES "")
function(sornel_gzip source target)
  add_custom_command(OUTPUT ${SORNEL_DEBIAN_DIR}/${target}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${SORNEL_DEBIAN_DIR}/${target}
    COMMAND ${SORNEL_GZIP} -9nf ${SORNEL_DEBIAN_DIR}/${target}
    DEPENDS ${source} VERBATIM)
  set(SORNEL_DEBIAN_FILES ${SORNEL_DEBIAN_FILES} ${SORNEL_DEBIAN_DIR}/${target}.gz PARENT_SCOPE)
endfunction()
sornel_gzip(${PROJECT_SOURCE_DIR}/man/sornel.1 sornel.1)
sornel_gzip(${PROJECT_SOURCE_DIR}/man/sornel.3 sornel.3)
sornel_gzip(${CMAKE_CURRENT_LIST_DIR}/changelog changelog.Debian)
add_custom_target(sornel_debian_files ALL DEPENDS ${SORNEL_DEBIAN_FILES})

install(FILES ${SORNEL_DEBIAN_DIR}/sornel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES ${SORNEL_DEBIAN_DIR}/sornel.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT development)
set(SORNEL_DEBIAN_COMPONENTS program:sornel runtime:${SORNEL_RUNTIME_PACKAGE} development:libsornel-dev)
if(TARGET sornel_python)
  list(APPEND SORNEL_DEBIAN_COMPONENTS python:python3-sornel)
endif()
foreach(component_package IN LISTS SORNEL_DEBIAN_COMPONENTS)
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${SORNEL_DEBIAN_DIR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
  # Its lintian overrides, each with its reason.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program runtime development)
if(TARGET sornel_python)
  list(APPEND CPACK_COMPONENTS_ALL python)
endif()
set(CPACK_PACKAGE_NAME sornel)
set(CPACK_PACKAGE_VENDOR Sornel)
# Each package's description is its own, summary line included: an empty
# common summary keeps cpack from putting the project's in front of it.
# cpack indents the lines of the long description and marks the empty one.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "${SORNEL_PACKAGE_CONTACT}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SORNEL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE sornel)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME sornel)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION "compresses small text files and inflates them back
Sornel compresses one file of up to 32767 bytes into a smaller file, coding
every byte by its frequency, and inflates such a file back into exactly the
bytes it was made from. The program asks for the two file names.")
# The program links the static library, so it depends on the C library
# alone: it starts without loading libsornel, and a fix to the coder comes in
# the same release of both packages.

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${SORNEL_RUNTIME_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "C library that compresses small texts in memory
libsornel compresses texts of up to 32767 bytes into the Sornel format and
inflates them back, in memory, through a C interface whose calls allocate
nothing and may run in parallel on separate contexts.

This package holds the shared library.")
# The shlibs file says that a program built against this version runs with
# it and every later 1.x, and the trigger renews the loader's cache (the
# maintainer scripts that cpack would write call ldconfig instead).
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/without_ldconfig_scripts.cmake)

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libsornel-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "C library that compresses small texts in memory (development files)
libsornel compresses texts of up to 32767 bytes into the Sornel format and
inflates them back, in memory, through a C interface whose calls allocate
nothing and may run in parallel on separate contexts.

This package holds the header, the static library, the pkg-config file, the
CMake package and the manual page sornel(3).")
# The .so link leads to the shared library of this very version.
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-sornel)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Python 3 module that compresses small texts in memory
The module sornel compresses texts of up to 32767 bytes into the Sornel
format and inflates them back, in memory: compress and decompress for one
record, compress_many and decompress_many for many records on threads of
their own. Its files are those of the sornel program.

The coder is compiled into the module, which needs no libsornel1.")
# One build for every Python 3 from 3.8 on (the stable ABI). The maintainer
# scripts compile the package's Python files when it is installed and
# remove the compiled files before it is removed, as Debian's Python
# packages do.
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3 (>= 3.8)")
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/python3-sornel/postinst
    ${CMAKE_CURRENT_LIST_DIR}/python3-sornel/prerm)
set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
