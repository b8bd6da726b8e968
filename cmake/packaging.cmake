# Installation (cmake --install build [--strip]) and the Debian package (make package).
include(GNUInstallDirs)

install(TARGETS tolvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET tolvane-server)
  install(TARGETS tolvane-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# Where the programs look for it: lib/tolvane beside their bin (src/chart/chart.cpp).
install(TARGETS tolvane-chart LIBRARY DESTINATION lib/tolvane)
# A stripped install drops the compiler's version notes as well, as dh_strip does.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    file(GLOB programs \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/tolvane*\")
    foreach(program \${programs})
      execute_process(COMMAND ${CMAKE_OBJCOPY} --remove-section=.comment \${program}
                      RESULT_VARIABLE status)
      if(NOT status EQUAL 0)
        message(FATAL_ERROR \"objcopy failed on \${program}\")
      endif()
    endforeach()
  endif()
")
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Who answers for the package: -DTOLVANE_MAINTAINER="Name <address>", else the DEBFULLNAME and
# DEBEMAIL that Debian's own tools read, else a placeholder that says it is one.
set(TOLVANE_MAINTAINER "" CACHE STRING "Maintainer of the Debian package: \"Name <address>\"")
if(TOLVANE_MAINTAINER)
  set(maintainer "${TOLVANE_MAINTAINER}")
elseif(DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
  string(STRIP "${maintainer}" maintainer)
else()
  set(maintainer "tolvane maintainers <maintainers@tolvane.example.org>")
endif()

# A manual page per program, made from its own help when it is built.
set(man_dir ${CMAKE_BINARY_DIR}/man)
set(man_pages)
foreach(program tolvane tolvane-server)
  if(NOT TARGET ${program})
    continue()
  endif()
  if(program STREQUAL tolvane)
    set(summary "Colombo Stock Exchange market data for the subscribers of a Telegram bot")
    set(subcommands "get-daily-price,get-monthly-data,get-intraday-data,update,notrading,\
trading-day,webhook,settings")
  else()
    set(summary "the webhook server of the tolvane Telegram bot")
    set(subcommands "")
  endif()
  add_custom_command(
    OUTPUT ${man_dir}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
            "-DSUMMARY=${summary}" -DVERSION=${PROJECT_VERSION} "-DSUBCOMMANDS=${subcommands}"
            -DOUT=${man_dir}/${program}.1.gz -P ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    DEPENDS ${program} ${CMAKE_SOURCE_DIR}/cmake/man-page.cmake
    VERBATIM
    COMMENT "Manual page of ${program}")
  list(APPEND man_pages ${man_dir}/${program}.1.gz)
endforeach()
add_custom_target(man-pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What Debian asks of every package's documentation: the copyright, the changelog (gzipped,
# naming this version), and the reasons for the few checks the package departs from.
configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog.Debian @ONLY)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
  COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/debian/changelog.Debian
  DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian
  COMMENT "Debian changelog")
add_custom_target(debian-changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright
              ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tolvane)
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
set(CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${maintainer}")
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
# The README's backup step uses sqlite3's .backup.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sqlite3")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm ${CMAKE_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
