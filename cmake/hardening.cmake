# The compiler and linker hardening Debian builds its packages with (dpkg-buildflags, all
# hardening features: fortify, stack protector, format checks, relro, bind-now), for the
# optimised build. Debug information and the file prefix map are left out: the package strips
# the programs, and a flag naming the source directory would keep worktrees from sharing
# ccache's objects.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(DPKG_BUILDFLAGS AND CMAKE_BUILD_TYPE STREQUAL "Release")
  set(hardening_flags)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^(-g|-O[0-9s]?|-ffile-prefix-map=.*)$")
    list(JOIN flags " " flags)
    set(hardening_${kind} "${flags}")
  endforeach()
  string(APPEND CMAKE_CXX_FLAGS_RELEASE " ${hardening_CPPFLAGS} ${hardening_CXXFLAGS}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS_RELEASE " ${hardening_LDFLAGS}")
endif()
