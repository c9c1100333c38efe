# add_model_unit(<name> SOURCES <files...> [VARIABLES <variables.def>]
#                [DEPENDENCIES <dependencies.def>] [TLS_DESCRIPTORS])
#
# Builds one FMI 2.0 model unit from the model's sources and the shared
# runtime:
# - <name>_objects: the model's code as an OBJECT library (tests link it to
#   call the model's functions or look inside an instance);
# - <name>: the shared library <build>/units/<name>.so, exporting only the
#   fmi2* functions;
# - with VARIABLES: from the variable table (the GUID read from the model's
#   sources, the value-reference encoding from the runtime's header) the
#   model description, the header <lowercase name>_variables.h that names
#   each variable's reference for tests (target <name>_variables; namespace
#   <lowercase name>), the source of the start arrays that modelDeclare
#   copies (compiled into the unit; declared in that header), and the
#   package <build>/fmus/<name>.fmu (target <name>_fmu, which the main job's
#   target vex_main_job builds);
# - with DEPENDENCIES (beside VARIABLES): the states and inputs each
#   derivative depends on, published in the model description.
function(add_model_unit name)
  cmake_parse_arguments(ARG "TLS_DESCRIPTORS" "VARIABLES;DEPENDENCIES" "SOURCES" ${ARGN})
  add_library(${name}_objects OBJECT ${ARG_SOURCES})
  target_link_libraries(${name}_objects PUBLIC vex_runtime)
  target_include_directories(${name}_objects PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name}_objects PRIVATE ${VEX_UNIT_OPTIMIZATION})
  # With TLS_DESCRIPTORS model code reaches its thread-local storage through
  # TLS descriptors. Model code asks for the thread's context in every
  # function frame and statement; in a library opened with dlopen an access
  # of the default dialect is a call to __tls_get_addr, a descriptor access
  # an indirect call that preserves all registers (about 5 % of a Korbisan2
  # evaluation); and as the library's thread-local block is small
  # (threadTextBuffer), the loader places it in its static TLS when it has
  # room, where the call is two instructions (another 5 %). A unit with few
  # model statements per call gains nothing (Vantrel's communication points
  # measured 4 % slower with it). The runtime keeps the default dialect and
  # claims each thread's storage before model code runs
  # (claimThreadStorage), so the descriptors' first use on a thread, which
  # older C libraries run without saving vector registers, never happens
  # inside model code. Sanitizer builds keep the default: their run-time
  # libraries follow thread-local storage through __tls_get_addr.
  if(ARG_TLS_DESCRIPTORS AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND NOT VEX_SANITIZE AND NOT VEX_TSAN
     AND NOT VEX_FUZZ)
    target_compile_options(${name}_objects PRIVATE -mtls-dialect=gnu2)
  endif()

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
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
  # Needs nothing but glibc (see Dependencies.cmake): the static libraries come
  # through the runtime's links; the C++ run-time is linked statically too, and
  # a library nothing calls into (the thread and dl stubs) is not recorded.
  if(VEX_SELF_CONTAINED_UNITS)
    set_target_properties(${name} PROPERTIES VEX_SELF_CONTAINED ON)
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:vex_unit_link>)
    # The C++ run-time's own objects refer to __cxa_pure_virtual weakly: with
    # no strong reference its object would stay out, and a host's definition
    # would be bound in its place.
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed
                        -Wl,--undefined=__cxa_pure_virtual)
  endif()

  if(NOT ARG_VARIABLES)
    return()
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  set(_table ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_VARIABLES})
  set(_stage ${PROJECT_BINARY_DIR}/fmus/${name})
  set(_description ${_stage}/modelDescription.xml)
  set(_fmu ${PROJECT_BINARY_DIR}/fmus/${name}.fmu)
  set(_generator ${PROJECT_SOURCE_DIR}/tools/modeldesc/generate.py)
  set(_reference_header ${PROJECT_SOURCE_DIR}/include/vex/value_reference.h)
  string(TOLOWER ${name} _lower)
  set(_variables_dir ${PROJECT_BINARY_DIR}/generated/${_lower})
  set(_variables_header ${_variables_dir}/${_lower}_variables.h)
  set(_starts_source ${_variables_dir}/${_lower}_starts.cpp)
  set(_sources "")
  foreach(s ${ARG_SOURCES})
    list(APPEND _sources ${CMAKE_CURRENT_SOURCE_DIR}/${s})
  endforeach()
  set(_dependency_arguments "")
  set(_dependency_table "")
  if(ARG_DEPENDENCIES)
    set(_dependency_table ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DEPENDENCIES})
    set(_dependency_arguments --dependencies ${_dependency_table})
  endif()

  add_custom_command(OUTPUT ${_description} ${_variables_header} ${_starts_source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage} ${_variables_dir}
    COMMAND Python3::Interpreter ${_generator} --table ${_table}
            --guid-source ${_sources} --reference-header ${_reference_header}
            --output ${_description} --header ${_variables_header} --namespace ${_lower}
            --starts ${_starts_source} ${_dependency_arguments}
    DEPENDS ${_generator} ${_reference_header} ${_table} ${_dependency_table} ${_sources}
    COMMENT "Generating the model description and variable references of ${name}"
    VERBATIM)

  add_custom_target(${name}_variables_header DEPENDS ${_variables_header} ${_starts_source})
  add_library(${name}_variables INTERFACE)
  target_include_directories(${name}_variables INTERFACE ${_variables_dir})
  target_include_directories(${name}_variables INTERFACE ${PROJECT_SOURCE_DIR}/include)
  add_dependencies(${name}_variables ${name}_variables_header)
  # The start arrays belong to the model's code: modelDeclare copies them.
  target_sources(${name}_objects PRIVATE ${_starts_source})
  target_link_libraries(${name}_objects PUBLIC ${name}_variables)

  # The package: modelDescription.xml, binaries/linux64/<name>.so and an
  # empty resources/ folder (zip keeps empty folders as their own entries).
  add_custom_command(OUTPUT ${_fmu}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}/binaries ${_stage}/resources ${_fmu}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/binaries/linux64 ${_stage}/resources
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${name}> ${_stage}/binaries/linux64/${name}.so
    COMMAND ${CMAKE_COMMAND} -E tar cf ${_fmu} --format=zip modelDescription.xml binaries resources
    WORKING_DIRECTORY ${_stage}
    DEPENDS ${name} ${_description}
    COMMENT "Packaging ${name}.fmu"
    VERBATIM)
  add_custom_target(${name}_fmu ALL DEPENDS ${_fmu})
  set_property(GLOBAL APPEND PROPERTY VEX_UNIT_PACKAGES ${name}_fmu)
  # One generator run writes both files: the header's target runs it first,
  # so that the package never runs it a second time in parallel.
  add_dependencies(${name}_fmu ${name}_variables_header)
endfunction()
