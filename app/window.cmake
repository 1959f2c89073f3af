# The window, its rules and the program. Included from the top CMakeLists.txt.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

# Version record, from the project's own version and names.
configure_file(${CMAKE_CURRENT_LIST_DIR}/../res/kolvex_version.h.in
               ${CMAKE_BINARY_DIR}/generated/kolvex_version.h @ONLY)

# The Qt window.
add_library(kolvex_window STATIC app/testnewkolvex.cpp app/testnewkolvex.h)
set_target_properties(kolvex_window PROPERTIES AUTOMOC ON)
target_link_libraries(kolvex_window PUBLIC kolvex_rules Qt6::Widgets)

add_executable(kolvex kolvex.cpp res/kolvex.qrc)
set_target_properties(kolvex PROPERTIES AUTORCC ON)
target_include_directories(kolvex PRIVATE ${CMAKE_BINARY_DIR}/generated)
target_link_libraries(kolvex PRIVATE kolvex_window)
