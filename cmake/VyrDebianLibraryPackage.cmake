# Run by cpack after it has built the packages (CPACK_POST_BUILD_SCRIPTS, set
# in VyrDebianPackage.cmake): gives the shared library's package what CPack
# has no setting for.
#   Multi-Arch: same  the library of several architectures installs side by
#                     side: its files lie in the architecture's library
#                     directory, or are the same bytes on every architecture
#                     (copyright, changelog).
#   no ldconfig calls CPack writes a postinst and a postrm that run ldconfig
#                     for a library below /usr/lib; the package's triggers
#                     file already has dpkg update the linker's cache once,
#                     the way Debian asks for.
# The package is unpacked and built again with dpkg-deb; its files and their
# checksums stay as CPack made them. Any other maintainer script stops the
# build, so that nothing but these calls is ever dropped.
find_program(VYR_DPKG_DEB dpkg-deb REQUIRED)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name "${package}" NAME)
  if(NOT name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_[^/]*\\.deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${VYR_DPKG_DEB}" --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)

  foreach(script preinst postinst prerm postrm)
    if(NOT EXISTS "${tree}/DEBIAN/${script}")
      continue()
    endif()
    file(STRINGS "${tree}/DEBIAN/${script}" lines)
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|[ \t]*ldconfig|fi)?$")
        message(FATAL_ERROR "${name}: the ${script} script does more than run ldconfig ('${line}'); it is not CPack's and is not dropped.")
      endif()
    endforeach()
    file(REMOVE "${tree}/DEBIAN/${script}")
  endforeach()

  file(READ "${tree}/DEBIAN/control" control)
  if(control MATCHES "(^|\n)Multi-Arch:")
    message(FATAL_ERROR "${name}: the control file has a Multi-Arch field already.")
  endif()
  string(STRIP "${control}" control)
  file(WRITE "${tree}/DEBIAN/control" "${control}\nMulti-Arch: same\n")

  execute_process(COMMAND "${VYR_DPKG_DEB}" --root-owner-group --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
