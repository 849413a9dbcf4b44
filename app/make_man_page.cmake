# SPDX-License-Identifier: GPL-3.0-or-later
# retrace.1 from the program's own help: the top level through help2man, each
# command's --help as a section of its own (an include file help2man reads).
# Run as cmake -DPROGRAM=... -DHELP2MAN=... -DOUTPUT=... -P make_man_page.cmake.
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE top RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed")
endif()
# The command names: the lines of the Subcommands: list.
string(REGEX REPLACE ".*\nSubcommands:\n" "" list "${top}")
string(REGEX REPLACE "\n\n.*" "" list "${list}")
string(REGEX MATCHALL "(^|\n)  [a-z]+" names "${list}")
set(include "[COMMANDS]\n")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  execute_process(COMMAND ${PROGRAM} ${name} --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${name} --help failed")
  endif()
  # The window's keys close every help; the page says them once, above.
  string(REGEX REPLACE "\n\nKeys in the window:.*" "\n" help "${help}")
  string(REPLACE "\\" "\\\\" help "${help}")
  string(APPEND include ".TP\n.B retrace ${name}\n.nf\n${help}\n.fi\n")
endforeach()
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(WRITE ${dir}/retrace-man-include.h2m "${include}")
execute_process(
  COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
          "--name=a faithful intro player for a VGA PC with a PC speaker"
          --include=${dir}/retrace-man-include.h2m --output=${OUTPUT} ${PROGRAM}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${PROGRAM}")
endif()
