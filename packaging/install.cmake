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

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zubo30)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "ZUBO-30")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Administration of ZUBO-30 USB door controllers")
set(CPACK_PACKAGE_DESCRIPTION
    "Desktop tool for installers and building administrators: lists the attached ZUBO-30\n\
door controllers, connects to one and logs in, shows its summary and edits its iButton\n\
key list (keys added by ID or at the reader, edited, deleted, searched), writes the list into\n\
the controller, saves it to files and imports keys from them; changes the controller's master\n\
keys, password and identification name; sets its operating mode, lock times, clock, event-log\n\
option and WiFi access point; downloads, filters and exports its event log and keeps an\n\
archive of every download.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "ZUBO-30 maintainers <zubo30@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The icon and the window icon are SVG: without the Qt SVG plugins they stay blank.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6svg6")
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
