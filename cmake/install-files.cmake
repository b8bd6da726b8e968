# Runs at install time (cmake --install, cpack), so the units and the settings file name the
# paths of the prefix actually installed to: /usr/bin and /etc for a package, /usr/local/bin and
# /usr/local/etc for a hand install. Set by the caller: TOLVANE_SOURCE_DIR, TOLVANE_STAGE,
# TOLVANE_BINDIR, TOLVANE_DOCDIR (the last two relative to the prefix).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconfdir /etc)
  # The package owns the state directory; postinst hands it to the user tolvane.
  file(MAKE_DIRECTORY "$ENV{DESTDIR}/var/lib/tolvane")
else()
  set(sysconfdir ${CMAKE_INSTALL_PREFIX}/etc)
endif()
set(bindir ${CMAKE_INSTALL_PREFIX}/${TOLVANE_BINDIR})
set(docdir ${CMAKE_INSTALL_PREFIX}/${TOLVANE_DOCDIR})

# One staging folder per destination: installs to different places may run at once.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(stage ${TOLVANE_STAGE}/systemd-${destination})
file(GLOB units ${TOLVANE_SOURCE_DIR}/packaging/systemd/tolvane-*)
set(configured)
foreach(unit ${units})
  get_filename_component(name ${unit} NAME)
  configure_file(${unit} ${stage}/${name} @ONLY)
  list(APPEND configured ${stage}/${name})
endforeach()
file(INSTALL ${configured} DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/system
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The settings hold the bot's token: root only until the package's postinst (or the operator)
# gives the group tolvane read access. An operator's own file is never overwritten.
set(settings ${sysconfdir}/tolvane.json)
if(EXISTS "$ENV{DESTDIR}${settings}")
  message(STATUS "Keeping: $ENV{DESTDIR}${settings}")
else()
  file(INSTALL ${TOLVANE_SOURCE_DIR}/packaging/tolvane.json DESTINATION ${sysconfdir}
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
endif()
