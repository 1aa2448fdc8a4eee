# Registers one CTest test per GoogleTest suite of a test program instead of
# one per test. Each test program loads about 150 shared libraries (OpenCV,
# Qt, ICU...), so starting it costs about half a CPU-second; one start per
# suite instead of per test roughly halves the test phase's CPU. The suites
# are listed after each build (like gtest_discover_tests' POST_BUILD mode);
# run a single test with the program itself and --gtest_filter.
#
#   kelvora_gtest_suites(target ENVIRONMENT "A=1" "B=2")
#
# Tests are named program:suite (two programs may hold suites of one name).
#
# Each suite's timeout is 300 s per test it holds, at most 1800 s.
set(KELVORA_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KelvoraTestSuitesList.cmake)

function(kelvora_gtest_suites target)
  cmake_parse_arguments(ARG "" "" "ENVIRONMENT" ${ARGN})
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  # "|" separates the variables: a ";" would split the command line.
  string(JOIN "|" environment ${ARG_ENVIRONMENT})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "TEST_TARGET=${target}"
      -D "TEST_ENVIRONMENT=${environment}"
      -D "CTEST_FILE=${ctest_file}"
      -P ${KELVORA_TEST_SUITES_SCRIPT}
    BYPRODUCTS ${ctest_file}
    VERBATIM)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${ctest_file})
endfunction()
