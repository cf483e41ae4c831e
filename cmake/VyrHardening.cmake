# Hardening of the release and package builds (VYR_HARDEN, set by their
# presets): fortified C library calls where the code is optimised, a stack
# protector, position-independent executables, and relocations made read-only
# and bound at start-up. The flags reach every target of the project through
# vyr_compile_options; a client of the installed libraries chooses its own.
if(NOT VYR_HARDEN)
  return()
endif()
if(VYR_SANITIZE OR VYR_BUILD_FUZZERS)
  message(FATAL_ERROR "VYR_HARDEN is for release builds; configure sanitizer and fuzzer builds without it.")
endif()

include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE VYR_PIE_OUTPUT LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "VYR_HARDEN needs position-independent executables, which this toolchain cannot link:\n${VYR_PIE_OUTPUT}")
endif()
# Executables are linked as PIE because CMAKE_POSITION_INDEPENDENT_CODE is on.

target_compile_options(vyr_compile_options INTERFACE
  -fstack-protector-strong
  # _FORTIFY_SOURCE works only in optimised code; a toolchain that defines
  # it already gets this level instead of a redefinition warning.
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE>
  $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-D_FORTIFY_SOURCE=2>)
target_link_options(vyr_compile_options INTERFACE LINKER:-z,relro LINKER:-z,now)
