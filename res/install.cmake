# Installing puts the program, its desktop entry, icon and manual page where a Linux system looks
# for them; "cpack -G DEB" in the build folder packs the same tree for Debian, with /usr as its
# prefix. Included from the top CMakeLists.txt.
if(NOT TARGET kolvex)
    return()
endif()
include(GNUInstallDirs)

configure_file(${CMAKE_CURRENT_LIST_DIR}/kolvex.1.in ${CMAKE_BINARY_DIR}/generated/kolvex.1 @ONLY)

install(TARGETS kolvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kolvex.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kolvex.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kolvex.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
install(FILES ${CMAKE_BINARY_DIR}/generated/kolvex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(KOLVEX_PACKAGE_CONTACT "Kolvex developers <kolvex@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kolvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KOLVEX_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "move, copy or delete the files of a folder tree by age")
set(CPACK_PACKAGE_DESCRIPTION
    "Kolvex walks a folder tree and moves, copies or deletes every file that is older (or newer)
than a number of days, optionally only files with given extensions, recreating the
sub-folders at the destination. It has one small window and an unattended mode for cron
jobs and systemd timers, with exit statuses that tell a failed or partial run from a good
one, and a preview (/list) that shows what a run would do without changing anything.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The Qt and C++ libraries it links against, with the versions this build needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
