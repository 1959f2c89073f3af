# The Windows program's resources (main icon, manifest, version record), and what "cpack" in the
# build folder makes of it: a zip for either build, and from the 64-bit build an installer.
# Included from the top CMakeLists.txt.
if(NOT TARGET kolvex)
    return()
endif()
set(generated ${CMAKE_BINARY_DIR}/generated)

# The main icon, drawn from the artwork at the sizes Windows asks for: 16 and 32 pixels in
# lists and title bars, 48 in Explorer, 256 for large icons (kept as PNG, as Windows Vista and
# later read it; the smaller ones as bitmaps, which every reader of icons knows).
find_program(KOLVEX_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(KOLVEX_ICOTOOL icotool REQUIRED)
set(KOLVEX_ICON_SIZES 16 32 48 256)
set(artwork ${CMAKE_CURRENT_LIST_DIR}/kolvex.svg)
set(drawn)
foreach(size ${KOLVEX_ICON_SIZES})
    set(png ${generated}/icon/kolvex-${size}.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icon
        COMMAND ${KOLVEX_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${artwork}
        DEPENDS ${artwork} VERBATIM)
    list(APPEND drawn ${png})
endforeach()
list(POP_BACK drawn large)
add_custom_command(OUTPUT ${generated}/kolvex.ico
    COMMAND ${KOLVEX_ICOTOOL} -c -o ${generated}/kolvex.ico ${drawn} --raw=${large}
    DEPENDS ${drawn} ${large} VERBATIM)

# The resource script finds the icon and the version header among the generated files and the
# manifest beside itself.
target_sources(kolvex PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kolvex.rc ${generated}/kolvex.ico)
target_include_directories(kolvex PRIVATE $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_LIST_DIR}>)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/kolvex.rc PROPERTIES OBJECT_DEPENDS
    "${generated}/kolvex.ico;${CMAKE_CURRENT_LIST_DIR}/kolvex.exe.manifest;${CMAKE_CURRENT_LIST_DIR}/kolvex_resources.h;${generated}/kolvex_version.h")

# A release program is linked without symbols and without a time stamp, so the zips and the
# installer ship the very file the build made and its tests read, the same from the same sources.
target_link_options(kolvex PRIVATE $<$<CONFIG:Release>:-s> -Wl,--no-insert-timestamp)

# What a user gets: the program, and the README and licence as texts Notepad opens.
install(TARGETS kolvex RUNTIME DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . RENAME README.txt)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
    set(CPACK_GENERATOR ZIP NSIS)
else()
    set(CPACK_SYSTEM_NAME win32)
    set(CPACK_GENERATOR ZIP)
endif()
set(CPACK_PACKAGE_NAME kolvex)
set(CPACK_PACKAGE_VENDOR "Kolvex developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# kolvex-1.2.0.2-win64.zip holds one folder of that name with the three files (an archive's
# default, which the installer does without).

# The installer, from the project's own template (res/nsis/NSIS.template.in): CPack's stock one
# makes makensis warn, and this one lets no warning through. The program goes to a folder named
# Kolvex, whatever the version, so that a scheduled task can name it for good.
set(CPACK_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR}/nsis)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/nsis/cpack_options.cmake)
set(CPACK_PACKAGE_INSTALL_DIRECTORY Kolvex)
set(CPACK_NSIS_PACKAGE_NAME Kolvex)
set(CPACK_NSIS_COMPRESSOR lzma)
set(CPACK_KOLVEX_ICON ${generated}/kolvex.ico)
set(CPACK_KOLVEX_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_KOLVEX_DESCRIPTION ${PROJECT_DESCRIPTION})
include(CPack)
