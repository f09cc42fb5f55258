# SPDX-License-Identifier: BSD-2-Clause
# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS). For a
# shared library under /usr/lib, cpack adds a postinst and a postrm that call
# ldconfig, and no setting turns them off; Debian renews the loader's cache
# by the ldconfig trigger that the package declares instead (its triggers
# file), so the two scripts are taken out of the shared library's package.
find_program(SORNEL_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${deb}" NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${SORNEL_DPKG_DEB} --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  execute_process(COMMAND ${SORNEL_DPKG_DEB} --root-owner-group --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
