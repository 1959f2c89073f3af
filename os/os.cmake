# The OS layer: one header, os.h; each platform's files by concern in a folder of its own, with
# a private header for what they share (posix/posix.h, win32/win32.h); the rules both share; and
# UTF-16 and WTF-8 for Windows names. It sees nothing above it: its include path is its own
# folder alone. Included from the top CMakeLists.txt.
if(WIN32)
    set(KOLVEX_OS_PLATFORM win32)
    set(KOLVEX_OS_SOURCES copies errors folders handles locks owners process trash wholefiles)
else()
    set(KOLVEX_OS_PLATFORM posix)
    set(KOLVEX_OS_SOURCES attributes copies errors folders locks owners process trash wholefiles)
endif()
list(TRANSFORM KOLVEX_OS_SOURCES PREPEND os/${KOLVEX_OS_PLATFORM}/)
list(TRANSFORM KOLVEX_OS_SOURCES APPEND .cpp)
add_library(kolvex_os STATIC ${KOLVEX_OS_SOURCES} os/os_rules.cpp os/Wtf8.cpp)
target_include_directories(kolvex_os PUBLIC os)
if(WIN32)
    # NtCreateFile: opening a child relative to its folder's handle.
    # The Recycle Bin: the shell's file operation (ole32, shell32, uuid).
    target_link_libraries(kolvex_os PUBLIC ntdll ole32 shell32 uuid)
endif()
