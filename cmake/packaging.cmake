# Installation (cmake --install build [--strip]) and the Debian package (make package).
include(GNUInstallDirs)

install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tolvane-server)
  install(TARGETS tolvane-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/tolvane.json
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/nginx/tolvane.conf
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME nginx-site.conf)
install(CODE "
  set(TOLVANE_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(TOLVANE_STAGE \"${CMAKE_BINARY_DIR}/packaging\")
  set(TOLVANE_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(TOLVANE_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
  include(\"${CMAKE_SOURCE_DIR}/cmake/install-files.cmake\")
")

# The package installs below /usr and /etc; DESTDIR staging keeps the install-time prefix
# /usr, which the units are written with.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VENDOR tolvane)
set(CPACK_PACKAGE_CONTACT "tolvane maintainers <root@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Colombo Stock Exchange market data for subscribers of a Telegram bot")
set(CPACK_PACKAGE_DESCRIPTION
    "tolvane collects publicly available market data from the web API of the
Colombo Stock Exchange and distributes it through a Telegram bot: the
command-line tool tolvane, run by systemd timers, and the webhook server
tolvane-server, started by its socket behind a TLS reverse proxy.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries linked at build time are found by dpkg-shlibdeps; libcurl is opened at run time,
# where no tool can see it, adduser runs in postinst, and the charts' font is found by
# fontconfig at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88.1), adduser, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
