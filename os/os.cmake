# The OS layer: one header, os.h, one implementation file per platform, the rules both share,
# and UTF-16 and WTF-8 for Windows names. It sees nothing above it: its include path is its own
# folder alone. Included from the top CMakeLists.txt.
if(WIN32)
    set(KOLVEX_OS_SOURCE os/os_win32.cpp)
else()
    set(KOLVEX_OS_SOURCE os/os_posix.cpp)
endif()
add_library(kolvex_os STATIC ${KOLVEX_OS_SOURCE} os/os_rules.cpp os/Wtf8.cpp)
target_include_directories(kolvex_os PUBLIC os)
if(WIN32)
    # NtCreateFile: opening a child relative to its folder's handle.
    target_link_libraries(kolvex_os PUBLIC ntdll)
endif()
