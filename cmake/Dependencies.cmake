# Debian-packaged dependencies.
find_package(Threads REQUIRED)
find_package(LAPACK REQUIRED)
# The tests and benchmarks need GoogleTest, which the main job
# (scripts/run.sh: the units, their packages and vexsim) does not: AUTO
# builds them when it is installed, ON requires it (scripts/test.sh).
set(VEX_TESTS AUTO CACHE STRING "Build the tests and benchmarks: ON, OFF or AUTO (when GoogleTest is installed)")
if(VEX_TESTS STREQUAL "AUTO")
  find_package(GTest)
  set(VEX_BUILD_TESTS ${GTest_FOUND})
  if(NOT GTest_FOUND)
    message(STATUS "GoogleTest is not installed: no tests (scripts/install-deps.sh all installs it)")
  endif()
elseif(VEX_TESTS)
  find_package(GTest REQUIRED)
  set(VEX_BUILD_TESTS ON)
else()
  set(VEX_BUILD_TESTS OFF)
endif()

# A model unit is handed on to machines without this project's build
# dependencies: its shared library links CVODE, LAPACK, BLAS and the C++
# run-time statically, so that it needs nothing but glibc, and the
# version script keeps every symbol of theirs inside it. A unit sets the
# target property VEX_SELF_CONTAINED (add_model_unit does); everything else
# links Debian's shared libraries. Sanitizer and fuzz builds keep the shared
# ones for the units too: their run-times must see every allocation and
# thread of the C++ run-time.
set(VEX_SELF_CONTAINED_UNITS OFF)
if(NOT VEX_SANITIZE AND NOT VEX_TSAN AND NOT VEX_FUZZ)
  set(VEX_SELF_CONTAINED_UNITS ON)
endif()
set(_self_contained "$<BOOL:$<TARGET_PROPERTY:VEX_SELF_CONTAINED>>")

# Links <static> into a self-contained unit, <shared> into everything else.
function(vex_link_either target static shared)
  foreach(lib ${static})
    target_link_libraries(${target} INTERFACE "$<${_self_contained}:${lib}>")
  endforeach()
  foreach(lib ${shared})
    target_link_libraries(${target} INTERFACE "$<$<NOT:${_self_contained}>:${lib}>")
  endforeach()
endfunction()

# CVODE for the units: Debian's source package of the installed SUNDIALS,
# whose upstream archive is the one recorded in cmake/sundials-source.txt,
# built with optimisation and position-independent by scripts/build-deps.sh,
# with the fixes of cmake/sundials-alloc-failures.patch. It runs at every
# configure and rebuilds only when the version, the fixes, the compiler or
# the flags changed; lib/ and include/ lead to the build in use. The runtime's CVODE code compiles against that copy's own headers
# (VEX_UNIT_SUNDIALS_INCLUDE_DIR); vexsim and the tests against Debian's,
# whose shared libraries the tests link: both must be one SUNDIALS version.
# A target that sets the property VEX_OPTIMISED_CVODE links this copy too
# where there is one: vexsim, whose Model Exchange spends its time in CVODE,
# which Debian compiles without optimisation.
set(VEX_DEPS_DIR ${PROJECT_SOURCE_DIR}/.deps CACHE PATH
    "Where the libraries that the model units link statically are built")
set(_sundials_parts cvode nvecserial sunmatrixdense sunlinsoldense)
set(_sundials_static "")
if(VEX_SELF_CONTAINED_UNITS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env CC=${CMAKE_C_COMPILER}
                          bash ${PROJECT_SOURCE_DIR}/scripts/build-deps.sh ${VEX_DEPS_DIR}
                  RESULT_VARIABLE _deps_result)
  if(NOT _deps_result EQUAL 0)
    message(FATAL_ERROR "scripts/build-deps.sh ${VEX_DEPS_DIR} failed (see its message above)")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${PROJECT_SOURCE_DIR}/scripts/build-deps.sh ${PROJECT_SOURCE_DIR}/cmake/sundials-source.txt
               ${PROJECT_SOURCE_DIR}/cmake/sundials-alloc-failures.patch)
  foreach(part ${_sundials_parts})
    list(APPEND _sundials_static ${VEX_DEPS_DIR}/lib/libsundials_${part}.a)
  endforeach()
  # The dense solver needs the dense matrix, everything the generic vector
  # and matrix code that each archive carries: one group resolves them all.
  set(_sundials_static "-Wl,--start-group" ${_sundials_static} "-Wl,--end-group")
  set(VEX_UNIT_SUNDIALS_INCLUDE_DIR ${VEX_DEPS_DIR}/include)
endif()

find_path(SUNDIALS_INCLUDE_DIR cvode/cvode.h REQUIRED)
set(SUNDIALS_LIBRARIES "")
foreach(part ${_sundials_parts})
  find_library(sundials_${part}_LIBRARY sundials_${part} REQUIRED)
  list(APPEND SUNDIALS_LIBRARIES ${sundials_${part}_LIBRARY})
endforeach()
add_library(vex_sundials INTERFACE)
target_include_directories(vex_sundials INTERFACE ${SUNDIALS_INCLUDE_DIR})
if(VEX_UNIT_SUNDIALS_INCLUDE_DIR)
  foreach(dir ${SUNDIALS_INCLUDE_DIR} ${VEX_UNIT_SUNDIALS_INCLUDE_DIR})
    file(STRINGS ${dir}/sundials/sundials_config.h _line REGEX "^#define SUNDIALS_VERSION \"")
    string(REGEX REPLACE ".*\"(.*)\".*" "\\1" _version "${_line}")
    list(APPEND _sundials_versions "${_version}")
  endforeach()
  list(GET _sundials_versions 0 _system_version)
  list(GET _sundials_versions 1 _unit_version)
  if(NOT _system_version STREQUAL _unit_version OR _system_version STREQUAL "")
    message(FATAL_ERROR "The units' CVODE (${VEX_DEPS_DIR}) is SUNDIALS ${_unit_version}, the system's "
                        "(${SUNDIALS_INCLUDE_DIR}) ${_system_version}: they must be one version")
  endif()
  message(STATUS "The units' CVODE: SUNDIALS ${_unit_version} in ${VEX_DEPS_DIR}, as the system's")
endif()
if(VEX_SELF_CONTAINED_UNITS)
  set(_static_cvode "$<OR:${_self_contained},$<BOOL:$<TARGET_PROPERTY:VEX_OPTIMISED_CVODE>>>")
else()
  set(_static_cvode "${_self_contained}")
endif()
foreach(lib ${_sundials_static})
  target_link_libraries(vex_sundials INTERFACE "$<${_static_cvode}:${lib}>")
endforeach()
foreach(lib ${SUNDIALS_LIBRARIES})
  target_link_libraries(vex_sundials INTERFACE "$<$<NOT:${_static_cvode}>:${lib}>")
endforeach()

# LAPACK and BLAS: for the units the reference implementations' static
# libraries (whatever BLAS the machine's alternatives select for the shared
# ones). The routines the units call use nothing of the Fortran run-time.
add_library(vex_lapack INTERFACE)
set(_lapack_static "")
if(VEX_SELF_CONTAINED_UNITS)
  find_file(VEX_REFERENCE_LAPACK liblapack.a PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/lapack
            NO_DEFAULT_PATH REQUIRED)
  find_file(VEX_REFERENCE_BLAS libblas.a PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/blas
            NO_DEFAULT_PATH REQUIRED)
  set(_lapack_static ${VEX_REFERENCE_LAPACK} ${VEX_REFERENCE_BLAS} m)
  # What a self-contained unit links ahead of the static libraries, so that
  # theirs is never taken: LAPACK's error handler, the two C library
  # functions newer than glibc 2.34 that the static C++ run-time and
  # unwinder call, and the release of the run-time's exception pool at
  # unload (see add_model_unit).
  file(GLOB _unit_link_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/source/unit_link/*.cpp)
  add_library(vex_unit_link OBJECT ${_unit_link_sources})
  target_link_libraries(vex_unit_link PRIVATE vex_support)
endif()
vex_link_either(vex_lapack "${_lapack_static}" "${LAPACK_LIBRARIES}")

# matio reads the MAT table files (versions 4 and 5).
find_path(MATIO_INCLUDE_DIR matio.h REQUIRED)
find_library(MATIO_LIBRARY matio REQUIRED)
add_library(vex_matio INTERFACE)
target_include_directories(vex_matio INTERFACE ${MATIO_INCLUDE_DIR})
target_link_libraries(vex_matio INTERFACE ${MATIO_LIBRARY})
