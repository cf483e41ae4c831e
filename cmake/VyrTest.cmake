# vyr_add_test(NAME source... [LIBS lib...] [LABELS label...])
# Builds one GoogleTest executable and registers its tests with CTest.
include(GoogleTest)
function(vyr_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} vyr_test_support GTest::gtest_main vyr_compile_options)
  # A hung test fails instead of stalling the run. An empty LABELS value
  # would vanish from the list and take TIMEOUT as the label.
  set(properties TIMEOUT 600)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES ${properties}
    DISCOVERY_TIMEOUT 60)
endfunction()
