# Installation and packaging: the tool with its manual pages, bash completion
# and examples; the libraries with their headers, a CMake package
# configuration (find_package(VyrOpcUaAuth) gives VyrOpcUaAuth::auth,
# VyrOpcUaAuth::ini and VyrOpcUaAuth::platform) and a pkg-config file; and the
# Debian package that `cpack -G DEB` builds from all of it.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VYR_PACKAGE_NAME vyropcuaauth)
set(VYR_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/VyrOpcUaAuth")
# Public headers keep their folder layout below this directory, so that a
# client writes #include "VyrOpcUaAuth/auth/CredentialStore.h" as the project itself does.
set(VYR_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/VyrOpcUaAuth")
set(VYR_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/${VYR_PACKAGE_NAME}")

# --- The tool --------------------------------------------------------------
install(TARGETS VyrOpcUaAuth RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES "${PROJECT_SOURCE_DIR}/docs/man/VyrOpcUaAuth.1"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES "${PROJECT_SOURCE_DIR}/docs/man/VyrOpcUaAuth-credentials.5"
  DESTINATION "${CMAKE_INSTALL_MANDIR}/man5")
install(FILES "${PROJECT_SOURCE_DIR}/completion/VyrOpcUaAuth.bash"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
  RENAME VyrOpcUaAuth)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${VYR_INSTALL_DOCDIR}")
install(FILES
  "${PROJECT_SOURCE_DIR}/examples/server.ini"
  "${PROJECT_SOURCE_DIR}/examples/users.ini"
  DESTINATION "${VYR_INSTALL_DOCDIR}/examples")
install(FILES
  "${PROJECT_SOURCE_DIR}/examples/verify/CMakeLists.txt"
  "${PROJECT_SOURCE_DIR}/examples/verify/verify.cpp"
  DESTINATION "${VYR_INSTALL_DOCDIR}/examples/verify")

# --- The libraries -----------------------------------------------------------
set_target_properties(vyr_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(vyr_ini PROPERTIES EXPORT_NAME ini)
set_target_properties(vyr_auth PROPERTIES EXPORT_NAME auth)
# The headers need C++17; a client gets it through the imported targets.
target_compile_features(vyr_platform PUBLIC cxx_std_17)

install(TARGETS vyr_platform vyr_ini vyr_auth
  EXPORT VyrOpcUaAuthTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

# Every header of the three library folders is public except the loader's
# internal index, which only ini/IniManager.cpp includes, the registry of
# temporary names, which only platform/OSFile.cpp includes, and the encoding
# with a pepper of the caller's, which only vyr_auth and its tests use.
foreach(folder platform ini auth)
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/${folder}/"
    DESTINATION "${VYR_INSTALL_INCLUDEDIR}/${folder}"
    FILES_MATCHING PATTERN "*.h"
    PATTERN "LoadIndex.h" EXCLUDE
    PATTERN "TemporaryNames.h" EXCLUDE
    PATTERN "PasswordEncoding.h" EXCLUDE)
endforeach()
install(FILES "${VYR_BUILD_INCLUDEDIR}/VyrOpcUaAuth/Version.h" DESTINATION "${VYR_INSTALL_INCLUDEDIR}")

install(EXPORT VyrOpcUaAuthTargets
  NAMESPACE VyrOpcUaAuth::
  DESTINATION "${VYR_INSTALL_CMAKEDIR}")
configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/VyrOpcUaAuthConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/VyrOpcUaAuthConfig.cmake"
  INSTALL_DESTINATION "${VYR_INSTALL_CMAKEDIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/VyrOpcUaAuthConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/VyrOpcUaAuthConfig.cmake"
  "${PROJECT_BINARY_DIR}/VyrOpcUaAuthConfigVersion.cmake"
  DESTINATION "${VYR_INSTALL_CMAKEDIR}")

# pkg-config: the prefix is found from the file's own place, so the file
# stays right wherever the tree is installed or unpacked. The libraries in
# link order, the one that uses the others first.
file(RELATIVE_PATH VYR_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" VYR_PC_UP "${VYR_PC_UP}")
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/VyrOpcUaAuth.pc" @ONLY CONTENT [=[
prefix=${pcfiledir}/@VYR_PC_UP@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: VyrOpcUaAuth
Description: Credentials files of an OPC UA server: INI library, credential store and password encoding
Version: @PROJECT_VERSION@
Cflags: -I${includedir}
Libs: -L${libdir} -lvyr_auth -lvyr_ini -lvyr_platform
]=])
install(FILES "${PROJECT_BINARY_DIR}/VyrOpcUaAuth.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

# --- The Debian package ------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${VYR_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "Vyr")
set(CPACK_PACKAGE_CONTACT "VyrOpcUaAuth maintainers <vyropcuaauth@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "maintains the user accounts of an OPC UA server")
set(CPACK_PACKAGE_DESCRIPTION
  "VyrOpcUaAuth creates, renames and deletes the users of an OPC UA server,
changes their passwords and roles (admin, operator, guest) and lists them,
in the credentials INI file that the server reads to check logins.
The package also holds the static libraries, headers, CMake package
configuration and pkg-config file with which a server verifies logins
against the same files.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The executable's library dependencies (libc6, libstdc++6, libgcc-s1) are
# found by dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, man-db")
include(CPack)
