# The window's rules without any toolkit (FormLogic), which the Qt window and the Win32 one share
# and tests drive through a fake window; and the runs without a display (Headless). Included from
# the top CMakeLists.txt.
add_library(kolvex_rules STATIC window/FormLogic.cpp window/Headless.cpp)
target_include_directories(kolvex_rules PUBLIC window)
target_link_libraries(kolvex_rules PUBLIC kolvex_cli)
