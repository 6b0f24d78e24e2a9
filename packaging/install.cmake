# Installation and the Debian package: the program, its udev rule, desktop entry, icon and
# AppStream metainfo.

include(GNUInstallDirs)

set(_pkg ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS zubo30 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# udev reads lib/udev/rules.d under the prefix, never lib/<multiarch>.
install(FILES ${_pkg}/70-zubo30.rules DESTINATION lib/udev/rules.d)
install(FILES ${_pkg}/org.zubo30.admin.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/resources/zubo30.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${_pkg}/org.zubo30.admin.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The package's name, not the project's: Debian looks for usr/share/doc/<package>.
set(_docdir ${CMAKE_INSTALL_DATADIR}/doc/zubo30)
install(FILES ${_pkg}/copyright DESTINATION ${_docdir})

# The changelog's newest entry names the version being built, so the two cannot drift apart.
file(STRINGS ${_pkg}/changelog _changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." _version_pattern "${PROJECT_VERSION}")
if(NOT _changelog_head MATCHES "^zubo30 \\(${_version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry is not version ${PROJECT_VERSION}")
endif()

# Debian wants the manual page and the changelog compressed; -n keeps the name and time out of
# the archive, so that the same sources give the same package.
find_program(ZUBO_GZIP gzip REQUIRED)
set(_gz_files)
foreach(pair "zubo30.1|zubo30.1.gz" "changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 _in)
  list(GET pair 1 _out)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/packaging/${_out}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
                     COMMAND ${ZUBO_GZIP} -9nc ${_pkg}/${_in} > ${CMAKE_BINARY_DIR}/packaging/${_out}
                     DEPENDS ${_pkg}/${_in}
                     COMMENT "Compressing ${_in}")
  list(APPEND _gz_files ${CMAKE_BINARY_DIR}/packaging/${_out})
endforeach()
add_custom_target(zubo30-package-docs ALL DEPENDS ${_gz_files})
install(FILES ${CMAKE_BINARY_DIR}/packaging/zubo30.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_BINARY_DIR}/packaging/changelog.gz DESTINATION ${_docdir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zubo30)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZUBO-30")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Administration of ZUBO-30 USB door controllers")
# Lines stay under 80 columns with the leading blank Debian adds.
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop tool for installers and building administrators. It lists the\n\
attached ZUBO-30 door controllers, connects to one and logs in, shows its\n\
summary and edits its iButton key list (keys added by ID or at the reader,\n\
edited, deleted, searched), writes the list into the controller, saves it to\n\
files and imports keys from them.\n\
.\n\
It also changes the controller's master keys, password and identification\n\
name; sets its operating mode, lock times, clock, event-log option and Wi-Fi\n\
access point; downloads, filters and exports its event log and keeps an\n\
archive of every download. All texts are in Serbian (Latin script).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZUBO-30 maintainers <zubo30@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The icon and the window icon are SVG: without the Qt SVG plugins they stay blank. The
# PostgreSQL driver is needed only for a shared register on a server.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6, libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_pkg}/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# dpkg-shlibdeps (dpkg-dev) works out the library dependencies; without it the package still
# builds, with the Debian 12 names written out.
find_program(ZUBO_DPKG_SHLIBDEPS dpkg-shlibdeps)
# The event archive's SQLite driver is a Qt plugin, which the library scan cannot see.
if(ZUBO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
else()
  message(STATUS "dpkg-shlibdeps not found (install dpkg-dev): package dependencies written out")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libqt6widgets6 (>= 6.4), libqt6gui6 (>= 6.4), libqt6network6 (>= 6.4), libqt6sql6 (>= 6.4), libqt6sql6-sqlite, libqt6core6 (>= 6.4), libhidapi-hidraw0, libudev1, libstdc++6, libc6")
endif()

include(CPack)
