# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows program (pack --win). Where Debian's mingw-w64 cross compiler is
# installed, frontends/win/CMakeLists.txt builds retrace-player.exe beside
# retrace whenever retrace is built: the machine, the show, the scaler, the
# speaker synthesis and the lean player's commands under a Win32 front end.
# pack --win copies it as pack --exe copies the lean player. Without the
# compiler the build goes on and pack --win says so.
option(RETRACE_WIN_PROGRAM "Build the Windows program for pack --win (needs x86_64-w64-mingw32-g++-posix)" ON)
set(RETRACE_WIN_DIR ${CMAKE_CURRENT_LIST_DIR})
unset(RETRACE_WIN_BUILT)
if(RETRACE_WIN_PROGRAM)
  find_program(RETRACE_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  find_program(RETRACE_MINGW_WINDRES x86_64-w64-mingw32-windres)
  find_file(RETRACE_MINGW_ZLIB libz.a PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH)
  if(RETRACE_MINGW_CXX AND RETRACE_MINGW_WINDRES AND RETRACE_MINGW_ZLIB)
    set(RETRACE_WIN_BUILT ON)
  else()
    message(STATUS "Windows program: no x86_64-w64-mingw32-g++-posix, windres or mingw zlib "
                   "(g++-mingw-w64-x86-64-posix, binutils-mingw-w64-x86-64, libz-mingw-w64-dev); pack --win will say so")
  endif()
endif()

if(RETRACE_WIN_BUILT)
  include(ExternalProject)
  # Header-only libraries the host build uses too, found where the host compiler finds them.
  get_target_property(RETRACE_JSON_INCLUDE nlohmann_json::nlohmann_json INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(RETRACE_CLI11_INCLUDE CLI11::CLI11 INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(RETRACE_SDL_INCLUDE SDL2::SDL2 INTERFACE_INCLUDE_DIRECTORIES)
  if(NOT RETRACE_CLI11_INCLUDE)
    set(RETRACE_CLI11_INCLUDE /usr/include)
  endif()
  set(launcher)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set(launcher -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER})
  endif()
  ExternalProject_Add(retrace_win_player
    SOURCE_DIR ${RETRACE_WIN_DIR}
    BINARY_DIR ${CMAKE_BINARY_DIR}/win
    CMAKE_ARGS -G Ninja -DCMAKE_TOOLCHAIN_FILE=${RETRACE_WIN_DIR}/mingw_toolchain.cmake -DCMAKE_BUILD_TYPE=Release
               -DRETRACE_ROOT_DIR=${CMAKE_SOURCE_DIR} -DRETRACE_VERSION=${PROJECT_VERSION}
               -DRETRACE_WERROR=${RETRACE_WERROR} -DRETRACE_OUTPUT_DIR=${CMAKE_BINARY_DIR}
               "-DRETRACE_HOST_INCLUDES=${RETRACE_JSON_INCLUDE}|${RETRACE_CLI11_INCLUDE}"
               "-DRETRACE_SDL_INCLUDE=${RETRACE_SDL_INCLUDE}" ${launcher}
    LIST_SEPARATOR |
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/retrace-player.exe
    USES_TERMINAL_BUILD OFF)
  add_dependencies(retrace retrace_win_player)  # pack --win copies it
  target_compile_definitions(retrace PRIVATE RETRACE_WIN_PLAYER=1)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/retrace-player.exe DESTINATION ${CMAKE_INSTALL_LIBDIR}/retrace)
endif()
