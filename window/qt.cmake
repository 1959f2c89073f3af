# The window, its rules and the program. Included from the top CMakeLists.txt. With
# -DKOLVEX_WINDOW=OFF only the program is built, and nothing of Qt is looked for.
if(KOLVEX_WINDOW)
    find_package(Qt6 REQUIRED COMPONENTS Widgets)

    # The engine and the rules go into the window module as well as into the program.
    set_target_properties(kolvex_os kolvex_engine kolvex_cli kolvex_rules PROPERTIES POSITION_INDEPENDENT_CODE ON)

    # The Qt window; the window tests link it directly.
    add_library(kolvex_window STATIC window/testnewkolvex.cpp window/testnewkolvex.h)
    set_target_properties(kolvex_window PROPERTIES AUTOMOC ON POSITION_INDEPENDENT_CODE ON)
    target_link_libraries(kolvex_window PUBLIC kolvex_rules Qt6::Widgets)

    # The window as the module the program loads when there is a display. It keeps its own copy
    # of the rules and the engine and shows the program nothing but its entry point, so the two
    # never bind to each other's symbols.
    add_library(kolvex_window_module MODULE window/WindowModule.cpp res/kolvex.qrc)
    set_target_properties(kolvex_window_module PROPERTIES
        OUTPUT_NAME kolvex-window PREFIX "" AUTORCC ON
        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    target_include_directories(kolvex_window_module PRIVATE ${CMAKE_BINARY_DIR}/generated)
    target_link_libraries(kolvex_window_module PRIVATE kolvex_window)
    target_link_options(kolvex_window_module PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
endif()

# The program links no toolkit: a run without a display loads nothing of Qt, X11 or OpenGL.
add_executable(kolvex kolvex.cpp)
target_include_directories(kolvex PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(kolvex PRIVATE kolvex_rules ${CMAKE_DL_LIBS})
if(KOLVEX_WINDOW)
    # Built together, so that a test of the program on a display finds the window beside it.
    add_dependencies(kolvex kolvex_window_module)
endif()
