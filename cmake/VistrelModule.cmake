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

# The module names from common/module_names.h, the one list: VISTREL_MODULES (in load
# order) and VISTREL_<KEY>_MODULE for each (VISTREL_CORE_MODULE = tavlo_core ...).
set(vistrel_module_names_file ${PROJECT_SOURCE_DIR}/common/module_names.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vistrel_module_names_file})
file(STRINGS ${vistrel_module_names_file} vistrel_module_lines
  REGEX "^inline constexpr const char\\* [A-Z]+_MODULE = \"[a-z_]+\";$")
set(VISTREL_MODULES)
foreach(line ${vistrel_module_lines})
  string(REGEX REPLACE "^inline constexpr const char\\* ([A-Z]+)_MODULE = \"([a-z_]+)\";$" "\\1;\\2" key_name "${line}")
  list(GET key_name 0 key)
  list(GET key_name 1 name)
  set(VISTREL_${key}_MODULE ${name})
  list(APPEND VISTREL_MODULES ${name})
endforeach()
if(NOT VISTREL_MODULES)
  message(FATAL_ERROR "no module names in ${vistrel_module_names_file}")
endif()
