# Installing puts the program, its window module, desktop entry, icons, manual page and shell
# completion where a Linux system looks for them; "cpack" in the build folder packs the same
# tree for Debian, with /usr as its prefix, as two packages: kolvex, which servers install and
# which needs no window toolkit, and kolvex-gui, the window. Included from the top CMakeLists.txt.
if(NOT TARGET kolvex)
    return()
endif()
include(GNUInstallDirs)

set(KOLVEX_PACKAGE_CONTACT "Kolvex developers <kolvex@example.org>"
    CACHE STRING "Maintainer named in the Debian package")
set(KOLVEX_DEBIAN_REVISION 1)
set(KOLVEX_DEBIAN_VERSION ${PROJECT_VERSION}-${KOLVEX_DEBIAN_REVISION})

# Debian wants the manual page and the changelog compressed, and without a time stamp, so that
# the same sources give the same package.
set(generated ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kolvex.1.in ${generated}/kolvex.1 @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.Debian.in ${generated}/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${generated}/kolvex.1.gz ${generated}/changelog.Debian.gz
    COMMAND gzip -9nkf ${generated}/kolvex.1 ${generated}/changelog.Debian
    DEPENDS ${generated}/kolvex.1 ${generated}/changelog.Debian)
add_custom_target(kolvex_compressed ALL DEPENDS ${generated}/kolvex.1.gz ${generated}/changelog.Debian.gz)

# kolvex: the program, with everything a run without a window needs.
install(TARGETS kolvex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT base)
install(FILES ${generated}/kolvex.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT base)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/kolvex.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kolvex
        COMPONENT base)

# A job file runs daily once its timer is enabled ("systemctl enable --now kolvex@NAME.timer"
# for SYSCONFDIR/kolvex/NAME.job). The units are made while installing, from the prefix given
# then, and go where systemd looks for the units of what is installed below it; the jobs' folder
# is made beside the install, so one into /usr/local leaves /etc alone (systemd/units.cmake).
install(CODE "
    set(kolvex_units_from \"${CMAKE_CURRENT_LIST_DIR}/systemd\")
    set(kolvex_units_to \"${CMAKE_BINARY_DIR}/generated/systemd\")
    set(kolvex_bindir \"${CMAKE_INSTALL_BINDIR}\")
    set(kolvex_sysconfdir \"${CMAKE_INSTALL_SYSCONFDIR}\")
    include(\"${CMAKE_CURRENT_LIST_DIR}/systemd/units.cmake\")
" COMPONENT base)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/example.job DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kolvex/examples
        RENAME weblogs.job COMPONENT base)

# /var/log/kolvex is the package's own: root's records kept out of reach of the group that may
# write /var/log on some systems, so that an undo reads them. Only the package's prefix makes it.
install(CODE [[
    if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
        file(MAKE_DIRECTORY "$ENV{DESTDIR}/var/log/kolvex")
    endif()
]] COMPONENT base)

set(KOLVEX_COMPONENTS base)
if(TARGET kolvex_window_module)
    list(APPEND KOLVEX_COMPONENTS gui)
    # kolvex-gui: the window, found by the program at this place relative to its own.
    install(TARGETS kolvex_window_module LIBRARY DESTINATION lib/kolvex
            PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT gui)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/kolvex.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/kolvex.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/kolvex.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps COMPONENT gui)

    install(FILES ${CMAKE_CURRENT_LIST_DIR}/kolvex-gui.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME kolvex-gui COMPONENT gui)
endif()

foreach(component ${KOLVEX_COMPONENTS})
    set(package kolvex)
    if(component STREQUAL gui)
        set(package kolvex-gui)
    endif()
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${generated}/changelog.Debian.gz
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${KOLVEX_COMPONENTS})
set(CPACK_PACKAGE_NAME kolvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description below starts with its own summary line; a shared one would be put
# in front of both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT ${KOLVEX_PACKAGE_CONTACT})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KOLVEX_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_SOURCE kolvex)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The libraries each package's files link against, with the versions this build needs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_BASE_PACKAGE_NAME kolvex)
set(CPACK_DEBIAN_BASE_DESCRIPTION
"move, copy or delete the files of a folder tree by age
Kolvex walks a folder tree and moves, copies or deletes every file that is
older (or newer) than a number of days, optionally only files with given
extensions, recreating the sub-folders at the destination. It runs unattended
from cron jobs and systemd timers, with exit statuses that tell a failed or
partial run from a good one, and a preview (/list) that shows what a run would
do without changing anything. A job can be kept in a file of its own
(/etc/kolvex/NAME.job), and the timer kolvex@NAME.timer runs it daily.
.
This package needs no window toolkit. Install kolvex-gui for the window.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME kolvex-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "kolvex (= ${KOLVEX_DEBIAN_VERSION})")
set(CPACK_DEBIAN_GUI_DESCRIPTION
"window for kolvex, the file aging tool
Kolvex moves, copies or deletes the files of a folder tree that are older (or
newer) than a number of days. This package adds its window, with the desktop
entry and icons: with a display, the kolvex command opens it.")

# Up to 1.2.0.2 one package, kolvex, held the program and the window; its desktop entry and
# icons now belong to kolvex-gui. The new kolvex simply upgrades the old one: a relation of a
# package with itself is no use to dpkg.
set(CPACK_DEBIAN_GUI_PACKAGE_REPLACES "kolvex (<< ${KOLVEX_DEBIAN_VERSION})")
set(CPACK_DEBIAN_GUI_PACKAGE_BREAKS "kolvex (<< ${KOLVEX_DEBIAN_VERSION})")
include(CPack)
