# vistrel_gtest(<name> LABEL <label> SOURCES ... [LIBS ...] [TIMEOUT s] [SHARDS n])
# One GoogleTest executable per module. Tests find generated media through
# VISTREL_FIXTURE_DIR (a cache inside the build tree) and the built modules
# through VISTREL_BIN_DIR.
function(vistrel_gtest name)
  cmake_parse_arguments(T "" "LABEL;TIMEOUT;SHARDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vistrel_test_support GTest::gtest GTest::gtest_main ${T_LIBS})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 900)
  endif()
  set(environment "VISTREL_FIXTURE_DIR=${CMAKE_BINARY_DIR}/fixtures;VISTREL_BIN_DIR=${CMAKE_BINARY_DIR}/bin;VISTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  # A long suite runs as several processes, each a share of its tests (GoogleTest's
  # own sharding), so ctest can spread it over the cores and each share keeps its
  # own time limit.
  if(NOT T_SHARDS OR T_SHARDS LESS 2)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${environment}")
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(test ${name}_${number}of${T_SHARDS})
    add_test(NAME ${test} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${test} PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
