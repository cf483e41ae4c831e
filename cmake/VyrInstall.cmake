# Installation, in three components that become the three Debian packages:
#   runtime  the shared library of the C interface, libvyropcuaauth.so.1
#   tool     the tool with its manual pages, bash completion and examples
#   dev      the static libraries with their headers, the C interface's
#            header and the libvyropcuaauth.so link, a CMake package
#            configuration (find_package(VyrOpcUaAuth) gives
#            VyrOpcUaAuth::auth, VyrOpcUaAuth::ini, VyrOpcUaAuth::platform
#            and VyrOpcUaAuth::vyropcuaauth) and pkg-config files;
#            VyrOpcUaAuth::auth needs libsodium and libpwquality, which
#            both find through pkg-config
# `cmake --install` installs all three; `--component runtime`, `tool` or
# `dev` one of them. Manual pages are installed compressed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VYR_PACKAGE_NAME vyropcuaauth)
set(VYR_DEV_PACKAGE_NAME libvyropcuaauth-dev)
# The runtime package is named after the shared library's SONAME.
set(VYR_RUNTIME_PACKAGE_NAME libvyropcuaauth${PROJECT_VERSION_MAJOR})
set(VYR_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/VyrOpcUaAuth")
# Public headers keep their folder layout below this directory, so that a
# client writes #include "VyrOpcUaAuth/auth/CredentialStore.h" as the project itself does.
set(VYR_INSTALL_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}/VyrOpcUaAuth")
# Each package has a documentation directory of its own.
set(VYR_INSTALL_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/${VYR_PACKAGE_NAME}")
set(VYR_INSTALL_DEV_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/${VYR_DEV_PACKAGE_NAME}")
set(VYR_INSTALL_RUNTIME_DOCDIR "${CMAKE_INSTALL_DATADIR}/doc/${VYR_RUNTIME_PACKAGE_NAME}")

# vyr_gzip(output input): builds `output` as `input` compressed the way Debian
# wants it (gzip -9n: best compression, no name or time in the header, so the
# same input gives the same bytes), as part of every build.
find_program(VYR_GZIP gzip REQUIRED)
add_custom_target(vyr_compressed_files ALL)
function(vyr_gzip output input)
  string(REGEX REPLACE "\\.gz$" "" uncompressed "${output}")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -E copy "${input}" "${uncompressed}"
    COMMAND "${VYR_GZIP}" -9nf "${uncompressed}"
    DEPENDS "${input}"
    COMMENT "Compressing ${input}"
    VERBATIM)
  get_filename_component(name "${output}" NAME)
  add_custom_target(vyr_gzip_${name} DEPENDS "${output}")
  add_dependencies(vyr_compressed_files vyr_gzip_${name})
endfunction()

# --- The tool --------------------------------------------------------------
install(TARGETS VyrOpcUaAuth RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
foreach(page VyrOpcUaAuth.1 VyrOpcUaAuth-credentials.5)
  string(REGEX REPLACE "^.*\\.([0-9])$" "man\\1" section "${page}")
  vyr_gzip("${PROJECT_BINARY_DIR}/man/${page}.gz" "${PROJECT_SOURCE_DIR}/docs/man/${page}")
  install(FILES "${PROJECT_BINARY_DIR}/man/${page}.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/${section}" COMPONENT tool)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/completion/VyrOpcUaAuth.bash"
  DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions"
  RENAME VyrOpcUaAuth COMPONENT tool)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${VYR_INSTALL_DOCDIR}" COMPONENT tool)
install(FILES
  "${PROJECT_SOURCE_DIR}/examples/server.ini"
  "${PROJECT_SOURCE_DIR}/examples/users.ini"
  DESTINATION "${VYR_INSTALL_DOCDIR}/examples" COMPONENT tool)
install(FILES
  "${PROJECT_SOURCE_DIR}/examples/verify/CMakeLists.txt"
  "${PROJECT_SOURCE_DIR}/examples/verify/verify.cpp"
  DESTINATION "${VYR_INSTALL_DOCDIR}/examples/verify" COMPONENT tool)
install(FILES
  "${PROJECT_SOURCE_DIR}/examples/c-verify/CMakeLists.txt"
  "${PROJECT_SOURCE_DIR}/examples/c-verify/README.md"
  "${PROJECT_SOURCE_DIR}/examples/c-verify/verify.c"
  DESTINATION "${VYR_INSTALL_DOCDIR}/examples/c-verify" COMPONENT tool)

# --- The shared library of the C interface ------------------------------------
# libvyropcuaauth.so.1.1.0 and its SONAME link libvyropcuaauth.so.1 at run
# time; the link libvyropcuaauth.so that -lvyropcuaauth finds, with the
# header, for building. A shared library is not executable (Debian's rule).
# The CMake package configuration imports it as VyrOpcUaAuth::vyropcuaauth.
install(TARGETS vyropcuaauth
  EXPORT VyrOpcUaAuthTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
    COMPONENT runtime
    NAMELINK_COMPONENT dev
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

# --- The libraries -----------------------------------------------------------
set_target_properties(vyr_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(vyr_ini PROPERTIES EXPORT_NAME ini)
set_target_properties(vyr_auth PROPERTIES EXPORT_NAME auth)
# The headers need C++17; a client gets it through the imported targets.
target_compile_features(vyr_platform PUBLIC cxx_std_17)

install(TARGETS vyr_platform vyr_ini vyr_auth
  EXPORT VyrOpcUaAuthTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev
  INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

# The public headers, the C interface's among them: everything below
# include/VyrOpcUaAuth, and nothing else (private headers live beside their
# sources).
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/VyrOpcUaAuth/"
  DESTINATION "${VYR_INSTALL_INCLUDEDIR}"
  COMPONENT dev
  FILES_MATCHING PATTERN "*.h")
install(FILES "${VYR_BUILD_INCLUDEDIR}/VyrOpcUaAuth/Version.h" DESTINATION "${VYR_INSTALL_INCLUDEDIR}" COMPONENT dev)

install(EXPORT VyrOpcUaAuthTargets
  NAMESPACE VyrOpcUaAuth::
  DESTINATION "${VYR_INSTALL_CMAKEDIR}"
  COMPONENT dev)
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
  DESTINATION "${VYR_INSTALL_CMAKEDIR}"
  COMPONENT dev)

# pkg-config, under the project's name and under the package's lower-case
# name (pkg-config VyrOpcUaAuth, pkg-config vyropcuaauth), the same content.
# The prefix is found from the file's own place, so the file stays right
# wherever the tree is installed or unpacked. The libraries in link order, the
# one that uses the others first. The libraries are static, so every program
# that links them links libsodium and libpwquality as well: they are public
# requirements, since Requires.private would give their libraries only to
# `pkg-config --static --libs`.
file(RELATIVE_PATH VYR_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" VYR_PC_UP "${VYR_PC_UP}")
foreach(pcName VyrOpcUaAuth ${VYR_PACKAGE_NAME})
  file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/pkgconfig/${pcName}.pc" @ONLY CONTENT [=[
prefix=${pcfiledir}/@VYR_PC_UP@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: VyrOpcUaAuth
Description: Credentials files of an OPC UA server: INI library, credential store and password encoding
Version: @PROJECT_VERSION@
Requires: libsodium pwquality
Cflags: -I${includedir}
Libs: -L${libdir} -lvyr_auth -lvyr_ini -lvyr_platform
]=])
  install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${pcName}.pc"
    DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    COMPONENT dev)
endforeach()

# pkg-config for the C interface (pkg-config vyropcuaauth-c): the header and
# the shared library alone. The library carries its own dependencies, so a
# program links nothing else, and the C interface needs no C++ flags.
file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/pkgconfig/${VYR_PACKAGE_NAME}-c.pc" @ONLY CONTENT [=[
prefix=${pcfiledir}/@VYR_PC_UP@
libdir=${prefix}/@CMAKE_INSTALL_LIBDIR@
includedir=${prefix}/@CMAKE_INSTALL_INCLUDEDIR@

Name: VyrOpcUaAuth C interface
Description: Login checks of an OPC UA server against the credentials files that VyrOpcUaAuth maintains
Version: @PROJECT_VERSION@
Cflags: -I${includedir}
Libs: -L${libdir} -lvyropcuaauth
]=])
install(FILES "${PROJECT_BINARY_DIR}/pkgconfig/${VYR_PACKAGE_NAME}-c.pc"
  DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
  COMPONENT dev)
