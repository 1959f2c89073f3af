# The command line: the switches and their table, job files and the usage, over the engine.
# Windows' kolvex.com is here too (win32.cmake builds it). Included from the top CMakeLists.txt.
add_library(kolvex_cli STATIC cli/Switches.cpp cli/JobFile.cpp cli/CommandLine.cpp)
target_include_directories(kolvex_cli PUBLIC cli)
target_link_libraries(kolvex_cli PUBLIC kolvex_engine)
