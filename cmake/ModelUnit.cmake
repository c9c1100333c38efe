# add_model_unit(<name> SOURCES <files...>)
# Builds one FMI 2.0 model unit: a shared library <name>.so that holds the
# model's code and the shared runtime and exports only the fmi2* functions.
function(add_model_unit name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/units)
  # The FMI layer is taken whole: nothing in the model references the exports.
  # (vex_fmi also comes through vex_runtime, so it is named here by file.)
  add_dependencies(${name} vex_fmi)
  target_link_libraries(${name} PRIVATE
    "-Wl,--whole-archive" "$<TARGET_FILE:vex_fmi>" "-Wl,--no-whole-archive" vex_runtime)
  target_link_options(${name} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/cmake/fmi2_exports.map
    -Wl,-Bsymbolic -Wl,--no-undefined)
  set_target_properties(${name} PROPERTIES LINK_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/fmi2_exports.map)
endfunction()
