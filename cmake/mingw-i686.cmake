# Cross build for 32-bit Windows with MinGW-w64 (Debian's i686 packages).
# The posix thread model gives the C++ threading library GoogleTest needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TAVISTO_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVISTO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVISTO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVISTO_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVISTO_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program runs on a bare Windows: no MinGW runtime DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# ctest, try_run and gtest_discover_tests start the programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run)
