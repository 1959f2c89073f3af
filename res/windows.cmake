# The Windows programs' resources (main icon, manifest, version record), and what "cpack" in the
# build folder makes of them: a zip for either build, and from the 64-bit build an installer;
# the 64-bit build's "msi" target makes the MSI.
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
# manifest beside itself. kolvex.com has the same icon, manifest and version record, so Explorer
# and Task Manager name it as they name kolvex.exe.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/kolvex.rc PROPERTIES OBJECT_DEPENDS
    "${generated}/kolvex.ico;${CMAKE_CURRENT_LIST_DIR}/kolvex.exe.manifest;${CMAKE_CURRENT_LIST_DIR}/kolvex_resources.h;${generated}/kolvex_version.h")
foreach(program kolvex kolvex_console)
    target_sources(${program} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kolvex.rc ${generated}/kolvex.ico)
    target_include_directories(${program} PRIVATE ${generated} $<$<COMPILE_LANGUAGE:RC>:${CMAKE_CURRENT_LIST_DIR}>)
    # A release program is linked without symbols and without a time stamp, so the zips and the
    # installers ship the very file the build made and its tests read, the same from the same
    # sources.
    target_link_options(${program} PRIVATE $<$<CONFIG:Release>:-s> -Wl,--no-insert-timestamp)
endforeach()

# The readme for Windows users, with Windows' line ends, so that every editor shows it as it is.
configure_file(${CMAKE_CURRENT_LIST_DIR}/README-windows.txt.in ${generated}/README.txt @ONLY NEWLINE_STYLE CRLF)

# What a user gets: the two programs, the Windows readme and the licence as texts Notepad opens.
install(TARGETS kolvex kolvex_console RUNTIME DESTINATION .)
install(FILES ${generated}/README.txt DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
    set(CPACK_GENERATOR ZIP NSIS)
else()
    set(CPACK_SYSTEM_NAME win32)
    set(CPACK_GENERATOR ZIP)
endif()
# And from the 64-bit build an MSI, for deployment by group policy or Intune:
# "cmake --build build-win64 --target msi" makes kolvex-VERSION-win64.msi in the build folder,
# with wixl and msibuild (Debian's wixl and msitools).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    find_program(KOLVEX_WIXL wixl)
    find_program(KOLVEX_MSIBUILD msibuild)
    configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${generated}/LICENSE.txt COPYONLY)
    set(msi ${CMAKE_BINARY_DIR}/kolvex-${PROJECT_VERSION}-win64.msi)
    set(wxs ${CMAKE_CURRENT_LIST_DIR}/msi/kolvex.wxs)
    if(KOLVEX_WIXL AND KOLVEX_MSIBUILD)
        add_custom_command(OUTPUT ${msi}
            COMMAND ${CMAKE_COMMAND} -D WIXL=${KOLVEX_WIXL} -D MSIBUILD=${KOLVEX_MSIBUILD} -D WXS=${wxs}
                    -D MSI=${msi} -D VERSION=${PROJECT_VERSION} -D "VENDOR=Kolvex developers"
                    "-D DESCRIPTION=${PROJECT_DESCRIPTION}"
                    # Names the product line: every version's MSI has it, so a newer one
                    # replaces an older one. Never to be changed.
                    -D UPGRADE_CODE=914A0D91-421A-48FE-B141-BE1D0D3AEEEB
                    -P ${CMAKE_CURRENT_LIST_DIR}/msi/make_msi.cmake
            DEPENDS kolvex kolvex_console ${wxs} ${CMAKE_CURRENT_LIST_DIR}/msi/make_msi.cmake
                    ${generated}/kolvex.ico ${generated}/README.txt ${generated}/LICENSE.txt
            WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
        add_custom_target(msi DEPENDS ${msi})
    else()
        add_custom_target(msi COMMAND ${CMAKE_COMMAND} -E echo "The MSI needs wixl and msibuild (Debian's wixl and msitools)."
                          COMMAND ${CMAKE_COMMAND} -E false)
    endif()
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
