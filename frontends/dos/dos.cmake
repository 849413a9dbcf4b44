# SPDX-License-Identifier: GPL-3.0-or-later
# The DOS runtime. Where g++ can build for real mode (-m16, with
# g++-multilib's 32-bit headers), the show's own sources are compiled against
# the real-PC machine side in frontends/dos/runtime/ (found first on the
# include path), linked with start.S into one flat near segment, and built
# into `retrace` as data, so that `pack --dos` needs no cross compiler.
# Without it, `pack --dos` says so.
option(RETRACE_DOS_PROGRAM "Build the DOS runtime for pack --dos (needs g++ -m16, g++-multilib)" ON)
set(RETRACE_DOS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(RETRACE_ROOT_DIR ${CMAKE_CURRENT_LIST_DIR}/../..)
find_package(PkgConfig REQUIRED)
# The image's compressor, linked statically: only pack --dos uses it, so
# other commands do not map it at start.
pkg_check_modules(LZ4 REQUIRED liblz4)
find_library(RETRACE_LIBLZ4_STATIC liblz4.a REQUIRED)
add_library(retrace_dos_program STATIC ${RETRACE_DOS_DIR}/dos_program.cpp)
target_include_directories(retrace_dos_program PUBLIC ${RETRACE_ROOT_DIR})
target_include_directories(retrace_dos_program SYSTEM PRIVATE ${LZ4_INCLUDE_DIRS})
target_link_libraries(retrace_dos_program PUBLIC retrace_image PRIVATE ${RETRACE_LIBLZ4_STATIC})

unset(RETRACE_DOS_CXX)
if(RETRACE_DOS_PROGRAM)
  find_program(RETRACE_DOS_GXX NAMES g++)
  find_program(RETRACE_DOS_LD NAMES ld.bfd ld)
  find_program(RETRACE_DOS_OBJCOPY NAMES objcopy)
  if(RETRACE_DOS_GXX AND RETRACE_DOS_LD AND RETRACE_DOS_OBJCOPY)
    set(probe ${CMAKE_BINARY_DIR}/dos/probe.cpp)
    file(WRITE ${probe} "#include <cstdint>\nstd::uint16_t f(std::uint16_t x) { return x; }\n")
    execute_process(COMMAND ${RETRACE_DOS_GXX} -m16 -march=i386 -std=c++20 -ffreestanding -fsyntax-only ${probe}
                    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(RETRACE_DOS_CXX ${RETRACE_DOS_GXX})
    else()
      message(STATUS "DOS runtime: g++ -m16 cannot build (install g++-multilib); pack --dos will say so")
    endif()
  endif()
endif()

if(RETRACE_DOS_CXX)
  set(RETRACE_DOS_OUT ${CMAKE_BINARY_DIR}/dos)
  file(GLOB RETRACE_DOS_SHOW_SOURCES CONFIGURE_DEPENDS
    ${RETRACE_ROOT_DIR}/show/*.cpp ${RETRACE_ROOT_DIR}/scroller/*.cpp ${RETRACE_ROOT_DIR}/palette/*.cpp
    ${RETRACE_ROOT_DIR}/transitions/*.cpp ${RETRACE_ROOT_DIR}/music/*.cpp ${RETRACE_ROOT_DIR}/helpers/*.cpp
    ${RETRACE_DOS_DIR}/runtime/*.cpp)
  file(GLOB RETRACE_DOS_HEADERS CONFIGURE_DEPENDS
    ${RETRACE_ROOT_DIR}/show/*.hpp ${RETRACE_ROOT_DIR}/scroller/*.hpp ${RETRACE_ROOT_DIR}/palette/*.hpp
    ${RETRACE_ROOT_DIR}/transitions/*.hpp ${RETRACE_ROOT_DIR}/music/*.hpp ${RETRACE_ROOT_DIR}/helpers/*.hpp ${RETRACE_ROOT_DIR}/image/*.hpp
    ${RETRACE_ROOT_DIR}/machine/*.hpp ${RETRACE_DOS_DIR}/runtime/*.hpp ${RETRACE_DOS_DIR}/runtime/machine/*.hpp)
  # Warnings as errors here too. No exceptions, RTTI, unwind tables, heap or
  # start files: nothing of the host's C++ runtime is linked in.
  set(RETRACE_DOS_FLAGS -m16 -march=i386 -std=c++20 -Os -ffreestanding -fno-exceptions -fno-rtti
      -fno-asynchronous-unwind-tables -fno-pic -fno-stack-protector -fno-threadsafe-statics -fno-common
      -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
      -I${RETRACE_DOS_DIR}/runtime -I${RETRACE_ROOT_DIR})
  set(RETRACE_DOS_OBJECTS)
  foreach(source ${RETRACE_DOS_SHOW_SOURCES})
    file(RELATIVE_PATH rel ${RETRACE_ROOT_DIR} ${source})
    string(REPLACE "/" "_" name ${rel})
    set(object ${RETRACE_DOS_OUT}/${name}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${RETRACE_DOS_OUT}
      COMMAND ${RETRACE_DOS_CXX} ${RETRACE_DOS_FLAGS} -c ${source} -o ${object}
      DEPENDS ${source} ${RETRACE_DOS_HEADERS} ${RETRACE_DOS_DIR}/dos.cmake
      COMMENT "Compiling ${rel} for real mode"
      VERBATIM)
    list(APPEND RETRACE_DOS_OBJECTS ${object})
  endforeach()
  set(start_object ${RETRACE_DOS_OUT}/start.o)
  add_custom_command(
    OUTPUT ${start_object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${RETRACE_DOS_OUT}
    COMMAND ${RETRACE_DOS_CXX} -m16 -c ${RETRACE_DOS_DIR}/runtime/start.S -o ${start_object}
    DEPENDS ${RETRACE_DOS_DIR}/runtime/start.S
    COMMENT "Assembling the DOS start-up"
    VERBATIM)
  set(RETRACE_DOS_RUNTIME ${RETRACE_DOS_OUT}/runtime.bin)
  add_custom_command(
    OUTPUT ${RETRACE_DOS_RUNTIME} ${RETRACE_DOS_OUT}/runtime.elf
    COMMAND ${RETRACE_DOS_LD} -m elf_i386 --no-warn-rwx-segments -T ${RETRACE_DOS_DIR}/runtime/runtime.ld
            -o ${RETRACE_DOS_OUT}/runtime.elf ${start_object} ${RETRACE_DOS_OBJECTS}
    COMMAND ${RETRACE_DOS_OBJCOPY} -O binary ${RETRACE_DOS_OUT}/runtime.elf ${RETRACE_DOS_RUNTIME}
    DEPENDS ${start_object} ${RETRACE_DOS_OBJECTS} ${RETRACE_DOS_DIR}/runtime/runtime.ld
    COMMENT "Linking the DOS runtime"
    VERBATIM)
  enable_language(ASM)
  retrace_embed_file(retrace_dos_program retrace_dos_runtime ${RETRACE_DOS_RUNTIME})
  target_compile_definitions(retrace_dos_program PRIVATE RETRACE_HAVE_DOS_RUNTIME)
  add_custom_target(retrace_dos_runtime DEPENDS ${RETRACE_DOS_RUNTIME})
  add_dependencies(retrace_dos_program retrace_dos_runtime)
endif()
target_link_libraries(retrace PRIVATE retrace_dos_program)  # pack --dos
