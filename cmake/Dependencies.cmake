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

# matio reads the MAT table files (versions 4 and 5).
find_path(MATIO_INCLUDE_DIR matio.h REQUIRED)
find_library(MATIO_LIBRARY matio REQUIRED)
add_library(vex_matio INTERFACE)
target_include_directories(vex_matio INTERFACE ${MATIO_INCLUDE_DIR})
target_link_libraries(vex_matio INTERFACE ${MATIO_LIBRARY})
