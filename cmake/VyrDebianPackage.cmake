# The Debian packages that `cpack` builds from the three install components:
#   libvyropcuaauth1     the shared library of the C interface
#   vyropcuaauth         the tool, its manual pages, completion and examples
#   libvyropcuaauth-dev  the static libraries, headers, the shared library's
#                        link, CMake package and pkg-config files
# Each carries the copyright file (packaging/debian/copyright, the licence of
# LICENSE) and the changelog (packaging/debian/changelog.in) in its
# documentation directory.

# Who makes the packages: their Maintainer field and the changelog's
# signature. A packager sets both (see the README).
set(PACKAGE_MAINTAINER_NAME "VyrOpcUaAuth developers" CACHE STRING
  "Name of the packages' maintainer")
set(PACKAGE_MAINTAINER_EMAIL "vyropcuaauth@example.org" CACHE STRING
  "Mail address of the packages' maintainer")
if(NOT PACKAGE_MAINTAINER_NAME MATCHES "^[^ <>,\"\n]([^<>,\"\n]*[^ <>,\"\n])?$")
  message(FATAL_ERROR
    "PACKAGE_MAINTAINER_NAME must be a name without <, >, commas, quotes or blanks around it; got '${PACKAGE_MAINTAINER_NAME}'.")
endif()
if(NOT PACKAGE_MAINTAINER_EMAIL MATCHES "^[A-Za-z0-9._%+-]+@[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)+$")
  message(FATAL_ERROR
    "PACKAGE_MAINTAINER_EMAIL must be an address user@host.domain; got '${PACKAGE_MAINTAINER_EMAIL}'.")
endif()
set(VYR_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER_NAME} <${PACKAGE_MAINTAINER_EMAIL}>")

# The changelog's newest entry is the version being built.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in" VYR_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT VYR_CHANGELOG_HEAD MATCHES "^${VYR_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR
    "packaging/debian/changelog.in must begin with an entry for ${PROJECT_VERSION}; it begins '${VYR_CHANGELOG_HEAD}'.")
endif()
configure_file("${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in"
  "${PROJECT_BINARY_DIR}/packaging/changelog.configured" @ONLY)
vyr_gzip("${PROJECT_BINARY_DIR}/packaging/changelog.gz" "${PROJECT_BINARY_DIR}/packaging/changelog.configured")

foreach(component runtime tool dev)
  if(component STREQUAL "runtime")
    set(docdir "${VYR_INSTALL_RUNTIME_DOCDIR}")
  elseif(component STREQUAL "tool")
    set(docdir "${VYR_INSTALL_DOCDIR}")
  else()
    set(docdir "${VYR_INSTALL_DEV_DOCDIR}")
  endif()
  install(FILES
    "${PROJECT_SOURCE_DIR}/packaging/debian/copyright"
    "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
    DESTINATION "${docdir}"
    COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VYR_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "VyrOpcUaAuth developers")
set(CPACK_PACKAGE_CONTACT "${VYR_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime tool dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# The shared library's package: its control files say which versions of it a
# program needs (symbols: each function and the version it came with; shlibs:
# the whole library, for tools that read no symbols) and have dpkg update the
# dynamic linker's cache through libc-bin's trigger. They are kept in
# packaging/debian/ under the package's name, as Debian's tools name them. A
# function added to the library gets a line in the symbols file with the
# version it first comes in; .ci/run checks that the installed library exports
# exactly the symbols that the file lists.
set(VYR_SONAME "libvyropcuaauth.so.${PROJECT_VERSION_MAJOR}")
set(VYR_RUNTIME_CONTROL_DIR "${PROJECT_BINARY_DIR}/packaging/${VYR_RUNTIME_PACKAGE_NAME}")
set(VYR_RUNTIME_CONTROL_FILES)
foreach(control symbols shlibs triggers)
  set(source "${PROJECT_SOURCE_DIR}/packaging/debian/${VYR_RUNTIME_PACKAGE_NAME}.${control}")
  if(NOT EXISTS "${source}")
    message(FATAL_ERROR "packaging/debian/${VYR_RUNTIME_PACKAGE_NAME}.${control} is missing: the ${control} file of the package of ${VYR_SONAME}.")
  endif()
  configure_file("${source}" "${VYR_RUNTIME_CONTROL_DIR}/${control}" COPYONLY)
  list(APPEND VYR_RUNTIME_CONTROL_FILES "${VYR_RUNTIME_CONTROL_DIR}/${control}")
endforeach()
file(STRINGS "${VYR_RUNTIME_CONTROL_DIR}/symbols" VYR_SYMBOLS_HEAD LIMIT_COUNT 1)
if(NOT VYR_SYMBOLS_HEAD STREQUAL "${VYR_SONAME} ${VYR_RUNTIME_PACKAGE_NAME} #MINVER#")
  message(FATAL_ERROR
    "packaging/debian/${VYR_RUNTIME_PACKAGE_NAME}.symbols must begin '${VYR_SONAME} ${VYR_RUNTIME_PACKAGE_NAME} #MINVER#'; it begins '${VYR_SYMBOLS_HEAD}'.")
endif()

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VYR_RUNTIME_PACKAGE_NAME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SOURCE ${VYR_PACKAGE_NAME})
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "shared library to verify logins against VyrOpcUaAuth credentials files
The C interface with which an OPC UA server, written in C, C++ or any
language that calls C functions, checks its logins against the credentials
INI file that VyrOpcUaAuth maintains: it opens the file that the server's
configuration names, verifies a user's password exactly as the tool encoded
it, and loads the file again when an administrator changed it. The password
encoding's build settings are compiled into the library, so a server agrees
with the tool of the same build.")
# The library's dependencies (libc6, libsodium23, libstdc++6, libgcc-s1) are
# found by dpkg-shlibdeps.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${VYR_RUNTIME_CONTROL_FILES}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Multi-Arch: same, and no ldconfig calls beside the trigger: CPack has no
# setting for either, so a script finishes the package once cpack built it.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/VyrDebianLibraryPackage.cmake")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${VYR_PACKAGE_NAME})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "maintains the user accounts of an OPC UA server
VyrOpcUaAuth creates, renames and deletes the users of an OPC UA server,
changes their passwords and roles (admin, operator, guest) and lists them,
in the credentials INI file that the server reads to check logins.
The package holds the tool, its manual pages, bash completion and examples.")
# The executable's library dependencies (libc6, libsodium23) are found by
# dpkg-shlibdeps.
set(CPACK_DEBIAN_TOOL_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS "bash-completion")
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS "man-db")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${VYR_DEV_PACKAGE_NAME})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_SOURCE ${VYR_PACKAGE_NAME})
# libvyropcuaauth.so links to the library of this very build. The static
# libraries need libsodium and libpwquality at link time, which the CMake
# package configuration and the pkg-config files find through pkg-config.
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "${VYR_RUNTIME_PACKAGE_NAME} (= ${PROJECT_VERSION}), libsodium-dev, libpwquality-dev, pkgconf | pkg-config")
set(CPACK_DEBIAN_DEV_DESCRIPTION "libraries to verify logins against VyrOpcUaAuth credentials files
The static libraries, headers, CMake package configuration and pkg-config
files with which an OPC UA server reads the credentials INI files that
VyrOpcUaAuth maintains and verifies a login exactly as the tool encoded
the password, and the header and link with which a program uses the C
interface of the shared library in ${VYR_RUNTIME_PACKAGE_NAME}. The password
encoding's build settings are compiled into the libraries, so a server
agrees with the tool of the same build.")
include(CPack)
