# Warning and sanitizer flags shared by every target of the project.
add_library(vyr_compile_options INTERFACE)
target_compile_options(vyr_compile_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wformat=2
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Woverloaded-virtual>)
if(VYR_WERROR)
  target_compile_options(vyr_compile_options INTERFACE -Werror)
endif()
if(VYR_SANITIZE)
  target_compile_options(vyr_compile_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(vyr_compile_options INTERFACE -fsanitize=address,undefined)
endif()
if(VYR_SANITIZE_THREAD)
  if(VYR_SANITIZE)
    message(FATAL_ERROR "VYR_SANITIZE_THREAD and VYR_SANITIZE cannot be combined.")
  endif()
  target_compile_options(vyr_compile_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(vyr_compile_options INTERFACE -fsanitize=thread)
endif()
if(VYR_BUILD_FUZZERS)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VYR_BUILD_FUZZERS needs clang (libFuzzer); configure with the 'fuzz' preset.")
  endif()
  # Every target is instrumented for the fuzzer and checked by the
  # sanitizers; only the fuzz targets link libFuzzer's main (fuzz/).
  target_compile_options(vyr_compile_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # The macro that fuzzing builds conventionally define: code may trade a
  # guarantee that only matters to a real process for speed.
  target_compile_definitions(vyr_compile_options INTERFACE FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  target_link_options(vyr_compile_options INTERFACE -fsanitize=address,undefined)
endif()
