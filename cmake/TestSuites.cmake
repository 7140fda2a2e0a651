# Registers a gtest program's tests with ctest a suite at a time: each suite
# runs in one process (its fixture's server and application started once),
# a long one in parts of a few tests each, so that two cores stay busy.
# The suites are listed after each build, as gtest_discover_tests lists
# single tests.
#
#   discover_test_suites(target [PROPERTIES name value ...])
function(discover_test_suites target)
  cmake_parse_arguments(ARG "" "" "PROPERTIES" ${ARGN})
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}"
      -D "EXECUTABLE=$<TARGET_FILE:${target}>"
      -D "WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
      -D "CTEST_FILE=${ctest_file}"
      -D "PROPERTIES=${ARG_PROPERTIES}"
      -P "${CMAKE_SOURCE_DIR}/cmake/TestSuitesAdd.cmake"
    BYPRODUCTS "${ctest_file}"
    VERBATIM)
  # ctest stops at an include it cannot find: a program not built yet shows
  # as one failing entry instead.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  file(WRITE "${include_file}"
    "if(EXISTS \"${ctest_file}\")\n"
    "  include(\"${ctest_file}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
