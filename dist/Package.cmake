# The Debian package, made by CPack from the install rules: ./tevrano.sh package.
set(TEVRANO_PACKAGE_MAINTAINER "The Tevrano developers <tevrano@example.org>"
    CACHE STRING "The Maintainer field of the Debian package: a name and an e-mail address")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tevrano)
set(CPACK_PACKAGE_VENDOR "The Tevrano developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TEVRANO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "feeds the PC's data to a microcontroller over a serial line")
set(CPACK_PACKAGE_DESCRIPTION
    "Tevrano sends information about this PC to a microcontroller, for
example a board that drives a small display: the date and the time, ping
round-trips, hardware sensor readings from the kernel's hardware monitoring,
and the state of any media player that speaks MPRIS. A line script, edited
in the window, runs on a timer and sends its lines to the board; the board
can send requests of its own, which Tevrano answers. It runs as a window
or, without a display, as a systemd user service.")
# The package is staged through DESTDIR with the prefix /usr itself, so that
# what the install writes at install time (the unit's ExecStart) names /usr,
# whatever CMAKE_INSTALL_PREFIX the build tree has.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TEVRANO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/tevrano/tevrano")
# The Qt libraries the program links become the dependencies.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window font at its own pixel sizes, and the scalable face of other scales.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wine, fonts-liberation")
# sensors-detect finds and loads the drivers of the board's sensor chips. The
# window runs on every Wayland desktop through XWayland with Qt's own xcb
# plugin; Debian ships Qt's native Wayland plugin only in qt6-wayland, which
# brings the compositor library and with it QML and Quick (19 MB), which a
# widgets program never uses: suggested, not recommended.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "lm-sensors, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
