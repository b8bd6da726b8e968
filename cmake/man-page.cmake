# Writes the manual page of a program from its own --help (and, for the cli, each
# subcommand's), gzipped as Debian wants it. Run at build time by `cmake -P` with PROGRAM (the
# built executable), NAME, SUMMARY, VERSION, SUBCOMMANDS (comma-separated, may be empty) and OUT.
function(help_of out)
  execute_process(COMMAND ${PROGRAM} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status
                  ERROR_VARIABLE ignored)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${ARGN} --help exited with ${status}")
  endif()
  # Shown as it is: backslashes, minus signs and lines starting with a control character are
  # escaped for roff.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

string(TOUPPER "${NAME}" title)
help_of(usage)
set(page ".TH ${title} 1 \"\" \"${NAME} ${VERSION}\" \"User Commands\"
.SH NAME
${NAME} \\- ${SUMMARY}
.SH DESCRIPTION
.nf
${usage}.fi
")
string(REPLACE "," ";" subcommands "${SUBCOMMANDS}")
foreach(subcommand ${subcommands})
  help_of(usage ${subcommand})
  string(APPEND page ".SS ${subcommand}\n.nf\n${usage}.fi\n")
endforeach()
string(APPEND page ".SH SEE ALSO
The README in /usr/share/doc/tolvane/ tells how to set up and operate the bot.
")
get_filename_component(dir ${OUT} DIRECTORY)
get_filename_component(name ${OUT} NAME_WLE)
file(WRITE ${dir}/${name} "${page}")
file(REMOVE ${OUT})
execute_process(COMMAND gzip -9n ${dir}/${name} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "gzip ${dir}/${name} failed")
endif()
