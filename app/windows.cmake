# The Windows program. Included from the top CMakeLists.txt. It has no window yet: it runs as
# the Linux build does without a display (unattended runs, and status 2 for the rest).
add_executable(kolvex WIN32 kolvex.cpp)
target_include_directories(kolvex PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(kolvex PRIVATE kolvex_rules)
