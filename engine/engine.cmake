# The engine: a job, its walk, the selection, the actions, the run and what it tells, over the
# OS layer and nothing else. No window and no command line in it: the program, the windows, the
# tests and the bench link against it. Included from the top CMakeLists.txt.
add_library(kolvex_engine STATIC
    engine/PathPattern.cpp
    engine/Age.cpp
    engine/Size.cpp
    engine/QvStringManip.cpp
    engine/QvFileManip.cpp
    engine/FileSelection.cpp
    engine/Selection.cpp
    engine/Retention.cpp
    engine/Threshold.cpp
    engine/Space.cpp
    engine/Walk.cpp
    engine/Actor.cpp
    engine/SweepFolder.cpp
    engine/Listing.cpp
    engine/Event.cpp
    engine/Output.cpp
    engine/Run.cpp
    engine/Undo.cpp)
target_include_directories(kolvex_engine PUBLIC engine)
target_link_libraries(kolvex_engine PUBLIC kolvex_os)
