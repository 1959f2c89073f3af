# Tests of the window, its rules and the program. Included from tests/CMakeLists.txt.
if(NOT TARGET kolvex)
    return()
endif()

# The program as a separate process, without a display.
kolvex_add_test(program_tests window/program_test.cpp fixture/ProgramFixture.cpp ${KOLVEX_FIXTURE})
target_compile_definitions(program_tests PRIVATE KOLVEX_BINARY="$<TARGET_FILE:kolvex>"
                                                  KOLVEX_VERSION="${PROJECT_VERSION}")
target_link_libraries(program_tests PRIVATE kolvex_cli)
add_dependencies(program_tests kolvex)

if(NOT TARGET kolvex_window)
    return()
endif()
find_package(Qt6 REQUIRED COMPONENTS Gui Test Widgets)

# The real window on Qt's offscreen platform.
kolvex_add_test(window_tests window/form_test.cpp window/WindowFixture.cpp ${KOLVEX_FIXTURE}
                LIBS kolvex_window Qt6::Test)

# The program on a real X server (Xvfb), driven by X key and mouse events.
find_package(X11 REQUIRED)
add_executable(kolvex_xhelper window/xhelper.cpp)
target_link_libraries(kolvex_xhelper PRIVATE Qt6::Gui X11::X11)
add_test(NAME window_on_x_server
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window/x_session.sh
                 $<TARGET_FILE:kolvex> $<TARGET_FILE:kolvex_xhelper>
                 ${CMAKE_CURRENT_BINARY_DIR}/artifacts)
set_tests_properties(window_on_x_server PROPERTIES TIMEOUT 180)

# What "cmake --install" puts where, checked in a scratch prefix.
add_test(NAME install_tree
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_tree PROPERTIES TIMEOUT 120)
