# vistrel_gtest(<name> LABEL <label> SOURCES ... [LIBS ...] [TIMEOUT s])
# One GoogleTest executable per module. Tests find generated media through
# VISTREL_FIXTURE_DIR (a cache inside the build tree) and the built modules
# through VISTREL_BIN_DIR.
function(vistrel_gtest name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vistrel_test_support GTest::gtest GTest::gtest_main ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
  set_tests_properties(${name} PROPERTIES
    LABELS "${T_LABEL}"
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "VISTREL_FIXTURE_DIR=${CMAKE_BINARY_DIR}/fixtures;VISTREL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VISTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
