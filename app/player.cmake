# SPDX-License-Identifier: GPL-3.0-or-later
# The lean player that `pack --exe` writes: the machine, the show, the window
# player and headless rendering, without the authoring tools and without a
# show of its own (it plays the image appended to it, or says there is none). It needs no
# shared library beyond the C library's own: SDL2 is loaded at run time when
# a window opens; libstdc++ and libgcc are linked in and the program is stripped.
# Whole folders, compiled here with RETRACE_LEAN_PLAYER: the window and
# headless players and what every player shares, the content image (without
# a show as built), the files.
retrace_folder_sources(RETRACE_PLAYER_SOURCES frontends/sdl frontends/scaler frontends/headless player image files audio)
list(APPEND RETRACE_PLAYER_SOURCES ${CMAKE_CURRENT_LIST_DIR}/player_main.cpp ${CMAKE_CURRENT_LIST_DIR}/run_limits.cpp
     ${CMAKE_CURRENT_LIST_DIR}/run_outputs.cpp ${CMAKE_CURRENT_LIST_DIR}/command_line.cpp)
add_executable(retrace-player ${RETRACE_PLAYER_SOURCES})
target_include_directories(retrace-player PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_definitions(retrace-player PRIVATE RETRACE_LEAN_PLAYER RETRACE_VERSION="${PROJECT_VERSION}"
                           RETRACE_COMPANION_DIR="${RETRACE_COMPANION_DIR}")
find_library(RETRACE_LIBZ_STATIC libz.a REQUIRED)
target_include_directories(retrace-player PRIVATE ${NETTLE_INCLUDE_DIRS})
target_include_directories(retrace-player SYSTEM PRIVATE $<TARGET_PROPERTY:SDL2::SDL2,INTERFACE_INCLUDE_DIRECTORIES>
                           ${SNDFILE_INCLUDE_DIRS})
target_link_libraries(retrace-player PRIVATE retrace_show ${CMAKE_DL_LIBS} CLI11::CLI11 nlohmann_json::nlohmann_json
                      ${RETRACE_LIBZ_STATIC} ${RETRACE_LIBNETTLE_STATIC})
target_compile_options(retrace-player PRIVATE -ffunction-sections -fdata-sections)
if(NOT RETRACE_SANITIZE)
  # The sanitizer runtimes want the shared libstdc++; sanitizer builds keep it.
  target_link_options(retrace-player PRIVATE -static-libstdc++ -static-libgcc -s -Wl,--gc-sections -Wl,--as-needed)
endif()
set_target_properties(retrace-player PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
add_dependencies(retrace retrace-player)  # pack --exe copies it
