# Cross-building the 32-bit Windows program on Linux with Debian's mingw-w64 (the posix-thread
# compilers): cmake -S . -B build-win32 --toolchain cmake/mingw-w64-i686.cmake
set(KOLVEX_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
