# Run while installing (install.cmake includes it in an install(CODE)): the units name the
# program and the jobs' folder where this install puts them, from the prefix installed to, which
# "cmake --install --prefix" may make another than the one configured. The folders are made
# full as GNUInstallDirs makes them: /usr gives /usr/bin/kolvex and /etc/kolvex, as the package
# has them; /usr/local gives /usr/local/bin/kolvex and /usr/local/etc/kolvex, leaving /etc alone.
# Set by the caller: kolvex_units_from, kolvex_units_to (a scratch folder), kolvex_bindir and
# kolvex_sysconfdir (GNUInstallDirs' relative folders, or absolute ones if so configured).
# The prefix without its trailing separators: "" for "/".
string(REGEX REPLACE "/+$" "" kolvex_prefix "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${kolvex_bindir}")
    set(kolvex_full_bindir "${kolvex_bindir}")
else()
    set(kolvex_full_bindir "${kolvex_prefix}/${kolvex_bindir}")
endif()
if(IS_ABSOLUTE "${kolvex_sysconfdir}")
    set(kolvex_full_sysconfdir "${kolvex_sysconfdir}")
elseif(kolvex_prefix STREQUAL "" OR kolvex_prefix STREQUAL "/usr")
    set(kolvex_full_sysconfdir "/${kolvex_sysconfdir}")
elseif(kolvex_prefix MATCHES "^/opt/(.*)")
    set(kolvex_full_sysconfdir "/${kolvex_sysconfdir}/opt/${CMAKE_MATCH_1}")
else()
    set(kolvex_full_sysconfdir "${kolvex_prefix}/${kolvex_sysconfdir}")
endif()
set(KOLVEX_PROGRAM "${kolvex_full_bindir}/kolvex")
set(KOLVEX_JOBS "${kolvex_full_sysconfdir}/kolvex")
foreach(kolvex_unit kolvex@.service kolvex@.timer)
    configure_file("${kolvex_units_from}/${kolvex_unit}.in" "${kolvex_units_to}/${kolvex_unit}" @ONLY)
endforeach()
# Where systemd looks for the units of what is installed below the prefix (/usr/lib/systemd/system,
# /usr/local/lib/systemd/system); file(INSTALL) honours DESTDIR and lists them as installed.
file(INSTALL "${kolvex_units_to}/kolvex@.service" "${kolvex_units_to}/kolvex@.timer"
     DESTINATION "${kolvex_prefix}/lib/systemd/system")
file(MAKE_DIRECTORY "$ENV{DESTDIR}${KOLVEX_JOBS}")
