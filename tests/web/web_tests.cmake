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
  add_test(NAME WebStudio.ChecksPlaysAndExports
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/studio_test.js $<TARGET_FILE:retrace>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(WebStudio.ChecksPlaysAndExports PROPERTIES TIMEOUT 180 LABELS realtime)
  add_test(NAME WebStudio.OpensPicturesAsRetraceConvertsThem
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/studio_pictures_test.js $<TARGET_FILE:retrace>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(WebStudio.OpensPicturesAsRetraceConvertsThem PROPERTIES TIMEOUT 180 LABELS realtime)
  add_test(NAME WebStudio.EditsRestartThePageWithoutReloading
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/studio_rebuild_test.js $<TARGET_FILE:retrace>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(WebStudio.EditsRestartThePageWithoutReloading PROPERTIES TIMEOUT 180 LABELS realtime)
  add_test(NAME WebStudio.OpensProjectsAndRefusesHostileFiles
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/studio_open_test.js $<TARGET_FILE:retrace>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(WebStudio.OpensProjectsAndRefusesHostileFiles PROPERTIES TIMEOUT 180 LABELS realtime)
  add_test(NAME WebStudio.SettingsFormAndKeyboard
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/studio_form_test.js $<TARGET_FILE:retrace>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(WebStudio.SettingsFormAndKeyboard PROPERTIES TIMEOUT 180 LABELS realtime)
  add_test(NAME WebStudio.ExportsProgramsAndPictures
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/studio_exports_test.js $<TARGET_FILE:retrace>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(WebStudio.ExportsProgramsAndPictures PROPERTIES TIMEOUT 240 LABELS realtime)
  add_test(NAME WebStudio.KeepsTheWork
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/studio_keep_test.js $<TARGET_FILE:retrace>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(WebStudio.KeepsTheWork PROPERTIES TIMEOUT 180 LABELS realtime)
endif()
if(RETRACE_NODE)
  add_test(NAME Standalone.RunsWithAnEmptyEnvironment
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/standalone_test.js $<TARGET_FILE:retrace>
                   $<$<BOOL:${RETRACE_SANITIZE}>:--sanitized>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(Standalone.RunsWithAnEmptyEnvironment PROPERTIES TIMEOUT 180)
endif()
