# The window's rules without any toolkit: a native window can share them, tests drive them
# through a fake window, and the fuzzers feed them command lines. Included from the top
# CMakeLists.txt.
add_library(kolvex_rules STATIC app/FormLogic.cpp app/Switches.cpp app/JobFile.cpp app/Listing.cpp app/HeadlessForm.cpp)
target_include_directories(kolvex_rules PUBLIC app)
target_link_libraries(kolvex_rules PUBLIC kolvex_engine)
