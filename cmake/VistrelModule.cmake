# vistrel_module(<target> SOURCES ... [LIBS ...])
# A companion module: a shared library beside the executable that exports one
# descriptor (see common/tavlo_module.h). Installed into lib/vistrel.
function(vistrel_module target)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  add_library(${target} SHARED ${M_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC tavlo_common ${M_PUBLIC_LIBS} PRIVATE ${M_LIBS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET default)
  # Installed beside the other modules; "$ORIGIN" finds the ones it links.
  install(TARGETS ${target} LIBRARY DESTINATION ${VISTREL_INSTALL_MODDIR})
endfunction()
