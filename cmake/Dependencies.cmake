# Debian-packaged dependencies.
find_package(Threads REQUIRED)
find_package(LAPACK REQUIRED)
find_package(GTest REQUIRED)

# A model unit is handed on to machines without this project's build
# dependencies: its shared library links CVODE, LAPACK, BLAS and the Fortran
# and C++ run-times statically, so that it needs nothing but glibc, and the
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

# CVODE for the units: Debian's source package of the installed version built
# with optimisation and position-independent (scripts/build-deps.sh), once
# per checkout.
set(VEX_DEPS_DIR ${PROJECT_SOURCE_DIR}/.deps CACHE PATH
    "Where the libraries that the model units link statically are built")
set(_sundials_parts cvode nvecserial sunmatrixdense sunlinsoldense)
set(_sundials_static "")
if(VEX_SELF_CONTAINED_UNITS)
  foreach(part ${_sundials_parts})
    if(NOT EXISTS ${VEX_DEPS_DIR}/lib/libsundials_${part}.a)
      message(STATUS "Building the units' static dependencies in ${VEX_DEPS_DIR}")
      execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/build-deps.sh ${VEX_DEPS_DIR}
                      RESULT_VARIABLE _deps_result)
      if(NOT _deps_result EQUAL 0)
        message(FATAL_ERROR "scripts/build-deps.sh failed (${_deps_result})")
      endif()
      break()
    endif()
  endforeach()
  foreach(part ${_sundials_parts})
    list(APPEND _sundials_static ${VEX_DEPS_DIR}/lib/libsundials_${part}.a)
  endforeach()
  # The dense solver needs the dense matrix, everything the generic vector
  # and matrix code that each archive carries: one group resolves them all.
  set(_sundials_static "-Wl,--start-group" ${_sundials_static} "-Wl,--end-group")
endif()

find_path(SUNDIALS_INCLUDE_DIR cvode/cvode.h REQUIRED)
set(SUNDIALS_LIBRARIES "")
foreach(part ${_sundials_parts})
  find_library(sundials_${part}_LIBRARY sundials_${part} REQUIRED)
  list(APPEND SUNDIALS_LIBRARIES ${sundials_${part}_LIBRARY})
endforeach()
add_library(vex_sundials INTERFACE)
target_include_directories(vex_sundials INTERFACE ${SUNDIALS_INCLUDE_DIR})
vex_link_either(vex_sundials "${_sundials_static}" "${SUNDIALS_LIBRARIES}")

# LAPACK and BLAS: for the units the reference implementations' static
# libraries (whatever BLAS the machine's alternatives select for the shared
# ones), with the Fortran run-time they call.
add_library(vex_lapack INTERFACE)
set(_lapack_static "")
if(VEX_SELF_CONTAINED_UNITS)
  find_file(VEX_REFERENCE_LAPACK liblapack.a PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/lapack
            NO_DEFAULT_PATH REQUIRED)
  find_file(VEX_REFERENCE_BLAS libblas.a PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/blas
            NO_DEFAULT_PATH REQUIRED)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgfortran.a
                  OUTPUT_VARIABLE VEX_GFORTRAN_STATIC OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libquadmath.a
                  OUTPUT_VARIABLE VEX_QUADMATH_STATIC OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${VEX_GFORTRAN_STATIC}" OR NOT IS_ABSOLUTE "${VEX_QUADMATH_STATIC}")
    message(FATAL_ERROR "libgfortran.a or libquadmath.a not found (package libgfortran-12-dev)")
  endif()
  # Their error handler is the unit's own (source/unit_link/xerbla.cpp): an
  # object ahead of the archives, so that theirs is never taken.
  add_library(vex_xerbla OBJECT ${PROJECT_SOURCE_DIR}/source/unit_link/xerbla.cpp)
  set(_lapack_static $<TARGET_OBJECTS:vex_xerbla> ${VEX_REFERENCE_LAPACK} ${VEX_REFERENCE_BLAS} ${VEX_GFORTRAN_STATIC}
                     ${VEX_QUADMATH_STATIC} m)
endif()
vex_link_either(vex_lapack "${_lapack_static}" "${LAPACK_LIBRARIES}")

# matio reads the MAT table files (versions 4 and 5).
find_path(MATIO_INCLUDE_DIR matio.h REQUIRED)
find_library(MATIO_LIBRARY matio REQUIRED)
add_library(vex_matio INTERFACE)
target_include_directories(vex_matio INTERFACE ${MATIO_INCLUDE_DIR})
target_link_libraries(vex_matio INTERFACE ${MATIO_LIBRARY})
