# SPDX-License-Identifier: GPL-3.0-or-later
# `cmake --install build --prefix P`: P/bin/retrace, its codec module, the
# lean player and the Windows program (where built) in P/lib/retrace (found from the program's own folder, see
# files/program_path.hpp), the manual page made from the program's --help,
# bash completion, and the guides in P/share/doc/retrace. The web player is
# built into retrace itself. The target retrace_installable builds every
# file the install takes (tools/run.sh builds it).
install(TARGETS retrace RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS retrace_codecs LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/retrace)
# The lean player is copied by pack --exe, whole: installed as built (already
# stripped), never stripped or relinked by the install.
install(PROGRAMS $<TARGET_FILE:retrace-player> DESTINATION ${CMAKE_INSTALL_LIBDIR}/retrace)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/retrace.bash-completion DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME retrace)

find_program(RETRACE_HELP2MAN help2man)
if(RETRACE_HELP2MAN)
  set(RETRACE_MAN_PAGE ${CMAKE_BINARY_DIR}/retrace.1)
  add_custom_command(
    OUTPUT ${RETRACE_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:retrace> -DHELP2MAN=${RETRACE_HELP2MAN}
            -DOUTPUT=${RETRACE_MAN_PAGE} -P ${CMAKE_CURRENT_LIST_DIR}/make_man_page.cmake
    DEPENDS retrace ${CMAKE_CURRENT_LIST_DIR}/make_man_page.cmake
    COMMENT "Writing the manual page from retrace --help (help2man)"
    VERBATIM)
  add_custom_target(retrace_man_page ALL DEPENDS ${RETRACE_MAN_PAGE})
  install(FILES ${RETRACE_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
else()
  message(WARNING "help2man not found: the install has no manual page")
endif()
install(DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/../docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_CURRENT_LIST_DIR}/../README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

add_custom_target(retrace_installable)
add_dependencies(retrace_installable retrace retrace_codecs retrace-player)
if(TARGET retrace_man_page)
  add_dependencies(retrace_installable retrace_man_page)
endif()
if(TARGET retrace_win_player)
  add_dependencies(retrace_installable retrace_win_player)  # the Windows program (frontends/win/win.cmake)
endif()
