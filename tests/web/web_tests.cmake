# SPDX-License-Identifier: GPL-3.0-or-later
# The web page in headless Chromium and the standalone program under Xvfb
# (node scripts; puppeteer-core from `npm ci` in this folder).
find_program(RETRACE_NODE node)
if(RETRACE_NODE AND RETRACE_EMXX)
  add_test(NAME WebPage.PlaysInHeadlessChromium
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/page_test.js $<TARGET_FILE:retrace>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(WebPage.PlaysInHeadlessChromium PROPERTIES TIMEOUT 180)
endif()
if(RETRACE_NODE)
  add_test(NAME Standalone.RunsWithAnEmptyEnvironment
           COMMAND ${RETRACE_NODE} ${CMAKE_CURRENT_LIST_DIR}/standalone_test.js $<TARGET_FILE:retrace>
                   $<$<BOOL:${RETRACE_SANITIZE}>:--sanitized>
           WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(Standalone.RunsWithAnEmptyEnvironment PROPERTIES TIMEOUT 180)
endif()
