# SPDX-License-Identifier: GPL-3.0-or-later
# The web page in headless Chromium and the standalone program under Xvfb
# (node scripts; puppeteer-core from `npm ci` in this folder). The browser
# tests run in real time, so one build configuration runs them
# (RETRACE_REALTIME_TESTS off in the others, or left out by their label).
find_program(RETRACE_NODE node)
if(RETRACE_NODE AND RETRACE_EMXX AND RETRACE_REALTIME_TESTS)
  add_test(NAME WebPage.PlaysInHeadlessChromium
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/page_test.js $<TARGET_FILE:retrace>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(WebPage.PlaysInHeadlessChromium PROPERTIES TIMEOUT 180 LABELS realtime)
  foreach(part IN ITEMS drawing sound still keys phone)
    add_test(NAME WebPage.Behaviour.${part}
             COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/page_behaviour_test.js $<TARGET_FILE:retrace> ${part}
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(WebPage.Behaviour.${part} PROPERTIES TIMEOUT 180 LABELS realtime)
  endforeach()
  # The studio's tests: name, script, timeout (s).
  foreach(studio_test IN ITEMS
          "ChecksPlaysAndExports studio_test.js 180"
          "OpensPicturesAsRetraceConvertsThem studio_pictures_test.js 180"
          "EditsRestartThePageWithoutReloading studio_rebuild_test.js 180"
          "OpensProjectsAndRefusesHostileFiles studio_open_test.js 180"
          "SettingsFormAndKeyboard studio_form_test.js 180"
          "ExportsProgramsAndPictures studio_exports_test.js 240"
          "KeepsTheWork studio_keep_test.js 180")
    separate_arguments(studio_test)
    list(GET studio_test 0 name)
    list(GET studio_test 1 script)
    list(GET studio_test 2 timeout)
    add_test(NAME WebStudio.${name}
             COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/${script} $<TARGET_FILE:retrace>
             WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(WebStudio.${name} PROPERTIES TIMEOUT ${timeout} LABELS realtime)
  endforeach()
endif()
if(RETRACE_NODE)
  add_test(NAME Standalone.RunsWithAnEmptyEnvironment
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/standalone_test.js $<TARGET_FILE:retrace>
                   $<$<BOOL:${RETRACE_SANITIZE}>:--sanitized>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(Standalone.RunsWithAnEmptyEnvironment PROPERTIES TIMEOUT 180)
endif()
