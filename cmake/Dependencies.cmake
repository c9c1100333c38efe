# Debian-packaged dependencies.
find_package(Threads REQUIRED)
find_package(LAPACK REQUIRED)

find_path(SUNDIALS_INCLUDE_DIR cvode/cvode.h REQUIRED)
foreach(lib sundials_cvode sundials_nvecserial sundials_sunmatrixdense sundials_sunlinsoldense)
  find_library(${lib}_LIBRARY ${lib} REQUIRED)
  list(APPEND SUNDIALS_LIBRARIES ${${lib}_LIBRARY})
endforeach()
add_library(vex_sundials INTERFACE)
target_include_directories(vex_sundials INTERFACE ${SUNDIALS_INCLUDE_DIR})
target_link_libraries(vex_sundials INTERFACE ${SUNDIALS_LIBRARIES})

find_package(GTest REQUIRED)
