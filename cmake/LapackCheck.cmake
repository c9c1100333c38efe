# The linear-system solver uses LAPACK's deprecated routines dgeqpf, dtzrqf
# and dlatzm besides the current ones: make sure the LAPACK found provides
# them (Debian's liblapack does), so a missing one fails at configure time
# rather than at link time of a model unit. The integrators' dense solver
# (source/linsol) adds dgetf2.
include_guard(GLOBAL)
include(CheckFunctionExists)
include(CMakePushCheckState)
cmake_push_check_state(RESET)
set(CMAKE_REQUIRED_LIBRARIES ${LAPACK_LIBRARIES})
set(CMAKE_REQUIRED_QUIET ON)
foreach(_routine dgeequ dlaqge dgetrf dgetf2 dgetrs dlange dgecon dgeqpf dlaic1 dtzrqf dorm2r dtrsm
                 dlatzm dgemv dcopy)
  check_function_exists(${_routine}_ VEX_LAPACK_HAS_${_routine})
  if(NOT VEX_LAPACK_HAS_${_routine})
    message(FATAL_ERROR "LAPACK/BLAS routine ${_routine} not found in ${LAPACK_LIBRARIES}; "
                        "the linear-system solver needs LAPACK with its deprecated routines")
  endif()
endforeach()
cmake_pop_check_state()
