# Tests of the Windows program as a process, run under Wine. Included from tests/CMakeLists.txt.

# Starts a program with an exact raw command line, optionally in a window station no one sees.
add_library(kolvex_launch STATIC win/Launch.cpp)
target_link_libraries(kolvex_launch PUBLIC kolvex_engine)
target_include_directories(kolvex_launch PUBLIC win)
add_executable(launch win/launch.cpp)
target_link_libraries(launch PRIVATE kolvex_launch shell32)

# Shows what the program sees of its command line and its window station.
add_executable(probe WIN32 win/probe.cpp)
target_link_libraries(probe PRIVATE kolvex_engine)

# Stands in for kolvex.exe behind a copy of kolvex.com, and shows what it was given. The copy,
# standin.com, is made once here: tests run in parallel would each copy it over a running one.
add_executable(standin WIN32 win/standin.cpp)
target_link_libraries(standin PRIVATE kolvex_engine)
add_custom_command(TARGET standin POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:kolvex_console> $<TARGET_FILE_DIR:standin>/standin.com
    VERBATIM)
add_dependencies(standin kolvex_console)

kolvex_add_test(windows_program_tests win/program_test.cpp LIBS kolvex_launch kolvex_cli)
target_include_directories(windows_program_tests PRIVATE window)
add_dependencies(windows_program_tests kolvex kolvex_console probe launch standin)

# Under Wine only: Wine follows TZ (Windows itself does not), and script(1) gives Wine's console
# a terminal.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    return()
endif()

# The time-zone case once more in zones far to either side of UTC; Wine follows TZ.
foreach(zone Etc/GMT+11 Etc/GMT-13)
    set(name "WindowsProgram.CutoffIsTheLocalMidnightOfTheZoneItRunsIn in ${zone}")
    add_test(NAME ${name} COMMAND windows_program_tests
             --gtest_filter=WindowsProgram.CutoffIsTheLocalMidnightOfTheZoneItRunsIn)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT TZ=${zone})
endforeach()

# A day's first moment by the zone's rules, in each zone of the cases, as far as Wine has them.
foreach(zone Europe/Berlin America/Los_Angeles Australia/Sydney Australia/Lord_Howe America/Havana Asia/Kolkata)
    set(name "Age.DayStartByTheZonesRulesUnderWine in ${zone}")
    add_test(NAME ${name} COMMAND engine_tests --gtest_filter=Age.DayStartByTheZonesRulesUnderWine)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT TZ=${zone} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()

# Started from a console without standard handles, the program writes to that console, and so
# does kolvex.com, started there with the console's.
add_test(NAME windows_console
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/win/console_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE:launch> $<TARGET_FILE:kolvex> $<TARGET_FILE:kolvex_console>)

# Ctrl+C needs a console to be pressed in, which a program run here has only inside script(1).
set(name "ConsoleProgram.CtrlCIsForTheProgramToAnswer in a console")
add_test(NAME ${name}
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/win/in_console.sh ${CMAKE_CURRENT_BINARY_DIR}/ctrl-c.log
                 ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:windows_program_tests>
                 --gtest_filter=ConsoleProgram.CtrlCIsForTheProgramToAnswer)
set_tests_properties(${name} PROPERTIES FAIL_REGULAR_EXPRESSION "SKIPPED")

# "kolvex" typed at a command prompt finds kolvex.com, which the prompt waits for.
add_test(NAME windows_prompt
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/win/prompt_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                 $<TARGET_FILE_DIR:kolvex>)

# The resources of this build's kolvex.exe and kolvex.com and, when it is named, of the i686
# build's kolvex.exe, read back from the files.
set(KOLVEX_I686_PROGRAM "" CACHE FILEPATH "The i686 build's kolvex.exe, whose resources are checked too")
kolvex_add_test(windows_resources_tests win/resources_test.cpp win/PeResources.cpp LIBS version)
target_include_directories(windows_resources_tests PRIVATE ${PROJECT_SOURCE_DIR}/res ${CMAKE_BINARY_DIR}/generated)
target_compile_definitions(windows_resources_tests PRIVATE KOLVEX_PROGRAM="$<TARGET_FILE:kolvex>"
                           KOLVEX_I686_PROGRAM="${KOLVEX_I686_PROGRAM}"
                           KOLVEX_CONSOLE_PROGRAM="$<TARGET_FILE:kolvex_console>")
add_dependencies(windows_resources_tests kolvex kolvex_console)

# The window under Wine on an X server of its own (Xvfb), driven by X key and mouse events as a
# person would drive it; a helper lists the windows as Windows knows them, and pictures them.
add_executable(wintree win/wintree.cpp)
target_link_libraries(wintree PRIVATE windowscodecs ole32 uuid)
if(CMAKE_CROSSCOMPILING_EMULATOR)
    add_test(NAME windows_window
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/win/window_test.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
                     $<TARGET_FILE:kolvex> $<TARGET_FILE:wintree> ${CMAKE_CURRENT_BINARY_DIR}/artifacts)
        # It restarts the prefix's wineserver, which no other test may be using then.
    set_tests_properties(windows_window PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE)
endif()
