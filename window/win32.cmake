# The Windows program, its window linked in: Win32 itself, no toolkit. Included from the top
# CMakeLists.txt. Where no one can see a window it runs as the Linux build does without a
# display (unattended runs, and status 2 for the rest).
add_executable(kolvex WIN32 kolvex.cpp window/Win32Form.cpp window/Win32Form.h)
target_include_directories(kolvex PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(kolvex PRIVATE kolvex_rules comctl32)

# kolvex.com beside it: the console program that a command prompt or PowerShell finds first when
# "kolvex" is typed there. It starts kolvex.exe and waits for it, so the prompt gets the exit
# status and the output before its next prompt.
add_executable(kolvex_console cli/ConsoleLauncher.cpp)
set_target_properties(kolvex_console PROPERTIES OUTPUT_NAME kolvex SUFFIX .com)
