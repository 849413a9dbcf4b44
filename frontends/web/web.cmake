# SPDX-License-Identifier: GPL-3.0-or-later
# The web player. Where em++ is found, the show's sources are compiled to
# WebAssembly into one script (the wasm inside as base64), the script is put
# into page.html, and the page is built into the program as data, so that
# `pack --html` needs no emscripten. Without em++, `pack --html` says so.
option(RETRACE_WEB_PLAYER "Build the web player for pack --html (needs em++)" ON)
if(RETRACE_WEB_PLAYER)
  find_program(RETRACE_EMXX em++)
else()
  unset(RETRACE_EMXX)
  unset(RETRACE_EMXX CACHE)
endif()
set(RETRACE_WEB_DIR ${CMAKE_CURRENT_LIST_DIR})
# A page with its WebAssembly inside: SOURCES compiled by em++ with FLAGS into
# SCRIPT (one script, the wasm in it as base64), put into TEMPLATE at its
# <!--retrace:player--> marker as PAGE. The web player's page and the
# studio's are made so.
function(retrace_wasm_page)
  cmake_parse_arguments(W "" "SCRIPT;PAGE;TEMPLATE;WHAT" "FLAGS;SOURCES;DEPENDS" ${ARGN})
  get_filename_component(dir ${W_SCRIPT} DIRECTORY)
  add_custom_command(
    OUTPUT ${W_SCRIPT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${RETRACE_EMXX} ${W_FLAGS} ${W_SOURCES} -o ${W_SCRIPT}
    DEPENDS ${W_SOURCES} ${W_DEPENDS}
    COMMENT "Compiling ${W_WHAT} (em++)"
    VERBATIM)
  add_custom_command(
    OUTPUT ${W_PAGE}
    COMMAND ${CMAKE_COMMAND} -DTEMPLATE=${W_TEMPLATE} -DSCRIPT=${W_SCRIPT} -DOUTPUT=${W_PAGE}
            -P ${RETRACE_WEB_DIR}/make_page.cmake
    DEPENDS ${W_SCRIPT} ${W_TEMPLATE} ${RETRACE_WEB_DIR}/make_page.cmake
    COMMENT "Putting ${W_WHAT} into its page"
    VERBATIM)
endfunction()
set(RETRACE_ROOT_DIR ${CMAKE_CURRENT_LIST_DIR}/../..)
add_library(retrace_web_page STATIC ${RETRACE_WEB_DIR}/page.cpp)
target_include_directories(retrace_web_page PUBLIC ${RETRACE_ROOT_DIR})
if(RETRACE_EMXX)
  retrace_folder_sources(RETRACE_WEB_SOURCES ${RETRACE_SHOW_FOLDERS} player frontends/scaler frontends/web/wasm)
  list(APPEND RETRACE_WEB_SOURCES ${RETRACE_IMAGE_FORMAT_SOURCES} ${RETRACE_ROOT_DIR}/audio/speaker_synth.cpp)
  file(GLOB RETRACE_WEB_HEADERS CONFIGURE_DEPENDS
    ${RETRACE_ROOT_DIR}/machine/*.hpp ${RETRACE_ROOT_DIR}/image/*.hpp ${RETRACE_ROOT_DIR}/show/*.hpp
    ${RETRACE_ROOT_DIR}/scroller/*.hpp ${RETRACE_ROOT_DIR}/palette/*.hpp ${RETRACE_ROOT_DIR}/transitions/*.hpp
    ${RETRACE_ROOT_DIR}/music/*.hpp ${RETRACE_ROOT_DIR}/helpers/*.hpp ${RETRACE_ROOT_DIR}/player/*.hpp
    ${RETRACE_ROOT_DIR}/audio/*.hpp ${RETRACE_ROOT_DIR}/authoring/*.hpp
    ${RETRACE_ROOT_DIR}/frontends/scaler/scaler.hpp
    ${RETRACE_WEB_DIR}/wasm/zlib_shim/*.h)
  set(RETRACE_WEB_OUT ${CMAKE_BINARY_DIR}/web)
  set(RETRACE_WEB_FLAGS -std=c++20 -O2 -I${RETRACE_ROOT_DIR} -I${RETRACE_WEB_DIR}/wasm/zlib_shim
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
      -Wno-shorten-64-to-32 -msimd128 -msse2
      -sASYNCIFY -sASYNCIFY_STACK_SIZE=65536 "-sASYNCIFY_IMPORTS=['jsWaitForStart','jsWaitForFrame']" -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=web
      -sSINGLE_FILE=1 -sEXIT_RUNTIME=0 -sFILESYSTEM=0 -sTEXTDECODER=2 --closure=0)
  retrace_wasm_page(WHAT "the web player" SCRIPT ${RETRACE_WEB_OUT}/player.js PAGE ${RETRACE_WEB_OUT}/page.html
                    TEMPLATE ${RETRACE_WEB_DIR}/page.html FLAGS ${RETRACE_WEB_FLAGS} SOURCES ${RETRACE_WEB_SOURCES}
                    DEPENDS ${RETRACE_WEB_HEADERS} ${RETRACE_WEB_DIR}/web.cmake)
  enable_language(ASM)
  retrace_embed_file(retrace_web_page retrace_web_page ${RETRACE_WEB_OUT}/page.html)
  target_compile_definitions(retrace_web_page PRIVATE RETRACE_HAVE_WEB_PAGE)
  add_custom_target(retrace_web DEPENDS ${RETRACE_WEB_OUT}/page.html)
  add_dependencies(retrace_web_page retrace_web)
endif()
target_link_libraries(retrace PRIVATE retrace_web_page)  # pack --html
