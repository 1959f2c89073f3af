# The window's rules without any toolkit (FormLogic), and the same fields with no window for runs
# without a display (HeadlessForm): the Qt window and the Win32 one share them, tests drive them
# through a fake window, and the fuzzers feed them command lines. Included from the top
# CMakeLists.txt.
add_library(kolvex_rules STATIC window/FormLogic.cpp window/HeadlessForm.cpp)
target_include_directories(kolvex_rules PUBLIC window)
target_link_libraries(kolvex_rules PUBLIC kolvex_cli)
