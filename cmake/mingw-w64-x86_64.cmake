# Cross-building the 64-bit Windows program on Linux with Debian's mingw-w64 (the posix-thread
# compilers, whose C++ runtime has std::thread and std::mutex):
#   cmake -S . -B build-win64 --toolchain cmake/mingw-w64-x86_64.cmake
set(KOLVEX_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-common.cmake)
