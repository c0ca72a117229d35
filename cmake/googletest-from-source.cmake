# GoogleTest for the cross build: the packaged libraries are Linux ones, so build
# Debian's sources (package googletest) with the cross compiler. Gives the same
# GTest::gtest, GTest::gtest_main and GTest::gmock targets as find_package(GTest).
set(TAVISTO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${TAVISTO_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${TAVISTO_GOOGLETEST_SOURCE}: install the googletest package (scripts/setup does).")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
# SYSTEM: our warning flags are for our code, not for GoogleTest's headers.
add_subdirectory(${TAVISTO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
