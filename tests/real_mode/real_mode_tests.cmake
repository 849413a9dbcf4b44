# SPDX-License-Identifier: GPL-3.0-or-later
# The DOS program's own machine code on an emulated 386 (libunicorn): the
# program pack --dos writes, and a probe of the real-mode accessors built
# with the runtime's compiler and flags. Without libunicorn the tests that
# need it skip; without the cross compiler, those of the probe do.
pkg_check_modules(UNICORN IMPORTED_TARGET unicorn)
if(TARGET real_mode_tests AND UNICORN_FOUND)
  target_link_libraries(real_mode_tests PRIVATE PkgConfig::UNICORN)
  target_compile_definitions(real_mode_tests PRIVATE RETRACE_HAVE_UNICORN)
  if(RETRACE_DOS_CXX)
    set(probe_dir ${CMAKE_BINARY_DIR}/dos/probe)
    set(probe_source ${CMAKE_CURRENT_LIST_DIR}/probe/accessor_probe.cpp)
    set(probe_script ${CMAKE_CURRENT_LIST_DIR}/probe/probe.ld)
    add_custom_command(
      OUTPUT ${probe_dir}/accessor_probe.bin
      COMMAND ${CMAKE_COMMAND} -E make_directory ${probe_dir}
      COMMAND ${RETRACE_DOS_CXX} ${RETRACE_DOS_FLAGS} -c ${probe_source} -o ${probe_dir}/accessor_probe.o
      COMMAND ${RETRACE_DOS_LD} -m elf_i386 --no-warn-rwx-segments -T ${probe_script}
              -o ${probe_dir}/accessor_probe.elf ${probe_dir}/accessor_probe.o
      COMMAND ${RETRACE_DOS_OBJCOPY} -O binary ${probe_dir}/accessor_probe.elf ${probe_dir}/accessor_probe.bin
      DEPENDS ${probe_source} ${probe_script} ${RETRACE_DOS_HEADERS}
      COMMENT "Building the real-mode accessor probe"
      VERBATIM)
    add_custom_target(retrace_accessor_probe DEPENDS ${probe_dir}/accessor_probe.bin)
    add_dependencies(real_mode_tests retrace_accessor_probe)
    target_compile_definitions(real_mode_tests PRIVATE RETRACE_ACCESSOR_PROBE="${probe_dir}/accessor_probe.bin")
  endif()
endif()
