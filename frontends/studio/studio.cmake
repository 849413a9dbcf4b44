# SPDX-License-Identifier: GPL-3.0-or-later
# The studio (retrace studio, docs/studio.md). Where em++ is found (as for the
# web player), the project reader, the checker and the writers of the image
# and the page are compiled to WebAssembly into one script, put into
# studio.html and built into the program as data; the build also leaves the
# studio as retrace-studio.html beside the program.
set(RETRACE_STUDIO_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(retrace_studio STATIC ${RETRACE_STUDIO_DIR}/studio.cpp)
target_include_directories(retrace_studio PUBLIC ${RETRACE_ROOT_DIR})
target_link_libraries(retrace_studio PUBLIC retrace_web_page retrace_authoring retrace_dos_program)
# What the studio's builds keep for the next, compiled natively too for its tests.
add_library(retrace_studio_cache STATIC ${RETRACE_STUDIO_DIR}/wasm/build_cache.cpp)
target_include_directories(retrace_studio_cache PUBLIC ${RETRACE_ROOT_DIR})
target_link_libraries(retrace_studio_cache PUBLIC retrace_authoring)
# The studio's reader and writer of .zip files, also built for the host (its
# tests and its fuzz harness), with the system's zlib there.
add_library(retrace_studio_zip STATIC ${RETRACE_STUDIO_DIR}/wasm/open_zip.cpp ${RETRACE_STUDIO_DIR}/wasm/project_zip.cpp)
target_include_directories(retrace_studio_zip PUBLIC ${RETRACE_ROOT_DIR})
target_link_libraries(retrace_studio_zip PUBLIC retrace_image ZLIB::ZLIB)
# The players the studio carries for its program downloads, compressed with
# LZ4 (Debian's, linked statically as for pack --dos).
find_library(RETRACE_LIBLZ4_STATIC liblz4.a REQUIRED)
target_link_libraries(retrace_studio PRIVATE ${RETRACE_LIBLZ4_STATIC})
target_compile_definitions(retrace_studio PRIVATE $<$<TARGET_EXISTS:retrace_win_player>:RETRACE_WIN_PLAYER=1>)
if(RETRACE_EMXX)
  # The project reader's header-only libraries, alone (not the whole of /usr/include).
  set(RETRACE_STUDIO_OUT ${CMAKE_BINARY_DIR}/studio)
  set(RETRACE_STUDIO_INCLUDE ${RETRACE_STUDIO_OUT}/include)
  find_path(RETRACE_TOML_DIR toml++/toml.h REQUIRED)
  find_path(RETRACE_STB_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)
  file(MAKE_DIRECTORY ${RETRACE_STUDIO_INCLUDE})
  file(CREATE_LINK ${RETRACE_TOML_DIR}/toml++ ${RETRACE_STUDIO_INCLUDE}/toml++ SYMBOLIC)
  foreach(header ${RETRACE_STB_DIR}/stb_image.h ${RETRACE_STB_DIR}/stb_image_resize.h)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${RETRACE_STUDIO_INCLUDE}/${name} SYMBOLIC)
  endforeach()
  # LZ4's own source at the version of Debian's liblz4-dev (third_party/lz4/,
  # BSD-2-Clause), compiled only here, for the DOS program's image: the same
  # compressor as pack --dos links, so the same bytes. Compiled as C with its
  # own flags.
  get_filename_component(emscripten_dir ${RETRACE_EMXX} DIRECTORY)
  find_program(RETRACE_EMCC emcc HINTS ${emscripten_dir} REQUIRED)
  set(RETRACE_STUDIO_LZ4 ${RETRACE_ROOT_DIR}/third_party/lz4)
  # C sources of third_party/ compiled with emcc, each with its own flags,
  # into objects for the studio's link: retrace_studio_c_objects(VAR DIR
  # FLAGS... SOURCES... DEPENDS...) sets VAR to the objects.
  function(retrace_studio_c_objects var dir)
    cmake_parse_arguments(C "" "" "FLAGS;SOURCES;DEPENDS" ${ARGN})
    get_filename_component(library ${dir} NAME)
    set(objects)
    foreach(name ${C_SOURCES})
      set(object ${RETRACE_STUDIO_OUT}/${library}/${name}.o)
      add_custom_command(
        OUTPUT ${object}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${RETRACE_STUDIO_OUT}/${library}
        COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${RETRACE_EMCC} ${C_FLAGS} -c ${dir}/${name}.c
                -o ${object}
        DEPENDS ${dir}/${name}.c ${C_DEPENDS}
        COMMENT "Compiling ${library}'s ${name}.c for the studio (emcc)"
        VERBATIM)
      list(APPEND objects ${object})
    endforeach()
    set(${var} ${objects} PARENT_SCOPE)
  endfunction()
  # The version a header's #defines give (one quoted string, or numbers
  # joined by dots), the vendored one against the system's (the library the
  # host build links), and a warning saying what may differ when they do:
  # retrace_studio_same_version(WHAT VENDORED_HEADER SYSTEM_HEADER CONSEQUENCE DEFINE...).
  function(retrace_studio_same_version what vendored system consequence)
    foreach(header ${vendored} ${system})
      set(parts)
      foreach(define ${ARGN})
        file(STRINGS ${header} line REGEX "^#define ${define} +(\"[^\"]+\"|[0-9]+)")
        string(REGEX REPLACE "^#define ${define} +\"?([^\" ]+).*" "\\1" part "${line}")
        if(part STREQUAL "")
          set(parts "")
          break()
        endif()
        list(APPEND parts "${part}")
      endforeach()
      list(JOIN parts "." version)
      list(APPEND versions "${version}")
    endforeach()
    list(GET versions 0 ours)
    list(GET versions -1 theirs)
    get_filename_component(folder ${vendored} DIRECTORY)
    get_filename_component(folder ${folder} NAME)
    if(NOT ours STREQUAL theirs OR ours STREQUAL "")
      message(WARNING "third_party/${folder} is ${what} ${ours}, the system's is ${theirs}: ${consequence} "
                      "(third_party/${folder}/README.md)")
    endif()
  endfunction()
  # LZ4's, against the liblz4 that pack --dos links.
  find_path(RETRACE_SYSTEM_LZ4_DIR lz4.h NO_CMAKE_PATH REQUIRED)
  retrace_studio_same_version(LZ4 ${RETRACE_STUDIO_LZ4}/lz4.h ${RETRACE_SYSTEM_LZ4_DIR}/lz4.h
                              "the studio's DOS program may differ from pack --dos"
                              LZ4_VERSION_MAJOR LZ4_VERSION_MINOR LZ4_VERSION_RELEASE)
  retrace_studio_c_objects(RETRACE_STUDIO_LZ4_OBJECTS ${RETRACE_STUDIO_LZ4} FLAGS -std=c99 -O2 SOURCES lz4 lz4hc
                           DEPENDS ${RETRACE_STUDIO_LZ4}/lz4.c ${RETRACE_STUDIO_LZ4}/lz4.h ${RETRACE_STUDIO_LZ4}/lz4hc.h)
  # zlib and libpng as Debian ships them (third_party/zlib/, third_party/libpng/,
  # their licences there): the PNG reader and writer of authoring/png_picture.cpp
  # and the inflate and deflate of the studio's other readers and writers. The
  # system's are what the host build links; the versions must agree so that a
  # PNG the studio writes is the bytes retrace writes.
  set(RETRACE_STUDIO_ZLIB ${RETRACE_ROOT_DIR}/third_party/zlib)
  set(RETRACE_STUDIO_PNG ${RETRACE_ROOT_DIR}/third_party/libpng)
  find_path(RETRACE_SYSTEM_ZLIB_DIR zlib.h NO_CMAKE_PATH REQUIRED)
  find_path(RETRACE_SYSTEM_PNG_DIR png.h PATH_SUFFIXES libpng16 NO_CMAKE_PATH REQUIRED)
  retrace_studio_same_version(zlib ${RETRACE_STUDIO_ZLIB}/zlib.h ${RETRACE_SYSTEM_ZLIB_DIR}/zlib.h
                              "the studio may give other bytes than retrace" ZLIB_VERSION)
  retrace_studio_same_version(libpng ${RETRACE_STUDIO_PNG}/png.h ${RETRACE_SYSTEM_PNG_DIR}/png.h
                              "the studio may give other bytes than retrace" PNG_LIBPNG_VER_STRING)
  file(GLOB zlib_headers ${RETRACE_STUDIO_ZLIB}/*.h)
  retrace_studio_c_objects(RETRACE_STUDIO_ZLIB_OBJECTS ${RETRACE_STUDIO_ZLIB} FLAGS -std=c99 -O2
                           SOURCES adler32 crc32 deflate inffast inflate inftrees trees zutil DEPENDS ${zlib_headers})
  file(GLOB png_headers ${RETRACE_STUDIO_PNG}/*.h)
  retrace_studio_c_objects(RETRACE_STUDIO_PNG_OBJECTS ${RETRACE_STUDIO_PNG} FLAGS -std=c99 -O2 -I${RETRACE_STUDIO_ZLIB}
                           SOURCES png pngerror pngget pngmem pngpread pngread pngrio pngrtran pngrutil pngset pngtrans
                                   pngwio pngwrite pngwtran pngwutil
                           DEPENDS ${png_headers} ${zlib_headers})
  # libimagequant as Debian ships it (third_party/libimagequant/, GPL-3.0-or-later),
  # for authoring/picture.cpp's conversion, which `retrace` makes with Debian's
  # libimagequant.so.0 (and stb's libstb.so.0; stb is compiled from its
  # headers in frontends/studio/wasm/picture_libraries.cpp). Debian builds it
  # with its SSE code (-DUSE_SSE=1 -msse), -O3 -DNDEBUG: so here, its SSE
  # through WebAssembly's SIMD, which adds the colour differences in the
  # same order as there; without OpenMP, whose sums give the same for any
  # number of threads; and its qsort is glibc's merge sort
  # (frontends/studio/wasm/picture_sort.cpp), on which ties between palette
  # entries depend.
  set(RETRACE_STUDIO_LIQ ${RETRACE_ROOT_DIR}/third_party/libimagequant)
  find_path(RETRACE_SYSTEM_LIQ_DIR libimagequant.h NO_CMAKE_PATH REQUIRED)
  retrace_studio_same_version(libimagequant ${RETRACE_STUDIO_LIQ}/libimagequant.h
                              ${RETRACE_SYSTEM_LIQ_DIR}/libimagequant.h "the studio may give other bytes than retrace"
                              LIQ_VERSION_STRING)
  file(GLOB liq_headers ${RETRACE_STUDIO_LIQ}/*.h)
  retrace_studio_c_objects(RETRACE_STUDIO_LIQ_OBJECTS ${RETRACE_STUDIO_LIQ}
                           FLAGS -std=c99 -O3 -DNDEBUG -DUSE_SSE=1 -msse -msimd128 -Wno-unknown-pragmas
                                 -Dqsort=retrace_merge_qsort
                           SOURCES blur kmeans libimagequant mediancut mempool nearest pam DEPENDS ${liq_headers})
  # giflib's own source at the version of Debian's libgif-dev (third_party/giflib/,
  # MIT), compiled only here, for the GIF export: the same encoder as render's
  # codec module links, so the same bytes.
  set(RETRACE_STUDIO_GIFLIB ${RETRACE_ROOT_DIR}/third_party/giflib)
  find_path(RETRACE_SYSTEM_GIF_DIR gif_lib.h NO_CMAKE_PATH REQUIRED)
  retrace_studio_same_version(giflib ${RETRACE_STUDIO_GIFLIB}/gif_lib.h ${RETRACE_SYSTEM_GIF_DIR}/gif_lib.h
                              "the studio's GIF may differ from render's" GIFLIB_MAJOR GIFLIB_MINOR GIFLIB_RELEASE)
  retrace_studio_c_objects(RETRACE_STUDIO_GIFLIB_OBJECTS ${RETRACE_STUDIO_GIFLIB} FLAGS -std=gnu99 -O2
                           SOURCES egif_lib gifalloc gif_err gif_hash openbsd-reallocarray
                           DEPENDS ${RETRACE_STUDIO_GIFLIB}/gif_lib.h ${RETRACE_STUDIO_GIFLIB}/gif_lib_private.h
                                   ${RETRACE_STUDIO_GIFLIB}/gif_hash.h)
  find_path(RETRACE_CLI11_DIR CLI/CLI.hpp REQUIRED)
  file(CREATE_LINK ${RETRACE_CLI11_DIR}/CLI ${RETRACE_STUDIO_INCLUDE}/CLI SYMBOLIC)
  retrace_folder_sources(RETRACE_STUDIO_SOURCES ${RETRACE_SHOW_FOLDERS} files frontends/studio/wasm)
  # The files of a program that runs on a host: the signal clean-up lists
  # the process's descriptors.
  list(FILTER RETRACE_STUDIO_SOURCES EXCLUDE REGEX "/files/signal_cleanup\\.cpp$")
  list(APPEND RETRACE_STUDIO_SOURCES
    ${RETRACE_IMAGE_FORMAT_SOURCES}
    ${RETRACE_ROOT_DIR}/image/file_kind.cpp
    ${RETRACE_ROOT_DIR}/image/image_bytes.cpp
    ${RETRACE_ROOT_DIR}/authoring/packed_show.cpp
    ${RETRACE_ROOT_DIR}/authoring/project.cpp
    ${RETRACE_ROOT_DIR}/authoring/suggestions.cpp
    ${RETRACE_ROOT_DIR}/authoring/picture.cpp
    ${RETRACE_ROOT_DIR}/authoring/script_check.cpp
    ${RETRACE_ROOT_DIR}/authoring/text_codec.cpp
    ${RETRACE_ROOT_DIR}/authoring/tune.cpp
    ${RETRACE_ROOT_DIR}/authoring/font_file.cpp
    ${RETRACE_ROOT_DIR}/authoring/png_picture.cpp
    ${RETRACE_WEB_DIR}/page.cpp
    ${RETRACE_ROOT_DIR}/frontends/dos/dos_program.cpp
    ${RETRACE_ROOT_DIR}/image/standalone.cpp
    ${RETRACE_ROOT_DIR}/frontends/headless/headless_run.cpp
    ${RETRACE_ROOT_DIR}/player/seek.cpp
    ${RETRACE_ROOT_DIR}/player/prompt.cpp
    ${RETRACE_ROOT_DIR}/frontends/scaler/scaler.cpp
    ${RETRACE_ROOT_DIR}/frontends/capture/picture_sizes.cpp
    ${RETRACE_ROOT_DIR}/frontends/capture/gif_frames.cpp
    ${RETRACE_ROOT_DIR}/frontends/capture/gif_recording.cpp
    ${RETRACE_ROOT_DIR}/frontends/capture/codecs/gif_encoder.cpp
    ${RETRACE_ROOT_DIR}/app/run_limits.cpp
    ${RETRACE_ROOT_DIR}/audio/speaker_synth.cpp
    ${RETRACE_ROOT_DIR}/frontends/capture/pictures.cpp
    ${RETRACE_STUDIO_LZ4_OBJECTS} ${RETRACE_STUDIO_ZLIB_OBJECTS} ${RETRACE_STUDIO_PNG_OBJECTS}
    ${RETRACE_STUDIO_GIFLIB_OBJECTS} ${RETRACE_STUDIO_LIQ_OBJECTS})
  file(GLOB RETRACE_STUDIO_HEADERS CONFIGURE_DEPENDS
    ${RETRACE_ROOT_DIR}/machine/*.hpp ${RETRACE_ROOT_DIR}/image/*.hpp ${RETRACE_ROOT_DIR}/show/*.hpp
    ${RETRACE_ROOT_DIR}/scroller/*.hpp ${RETRACE_ROOT_DIR}/palette/*.hpp ${RETRACE_ROOT_DIR}/transitions/*.hpp
    ${RETRACE_ROOT_DIR}/music/*.hpp ${RETRACE_ROOT_DIR}/helpers/*.hpp ${RETRACE_ROOT_DIR}/files/*.hpp
    ${RETRACE_ROOT_DIR}/authoring/*.hpp ${RETRACE_ROOT_DIR}/player/seek.hpp ${RETRACE_ROOT_DIR}/player/prompt.hpp
    ${RETRACE_ROOT_DIR}/frontends/capture/*.hpp
    ${RETRACE_ROOT_DIR}/frontends/capture/codecs/*.hpp ${RETRACE_ROOT_DIR}/frontends/headless/*.hpp
    ${RETRACE_ROOT_DIR}/frontends/scaler/*.hpp ${RETRACE_ROOT_DIR}/app/run_limits.hpp
    ${RETRACE_WEB_DIR}/page.hpp ${RETRACE_ROOT_DIR}/frontends/dos/dos_program.hpp)
  set(RETRACE_STUDIO_FLAGS -std=c++20 -O2 -fexceptions -I${RETRACE_ROOT_DIR}
      -isystem ${RETRACE_STUDIO_INCLUDE} -isystem ${RETRACE_STUDIO_LZ4} -isystem ${RETRACE_STUDIO_ZLIB}
      -isystem ${RETRACE_STUDIO_PNG} -isystem ${RETRACE_STUDIO_LIQ} -isystem ${RETRACE_STUDIO_GIFLIB} -DRETRACE_WEB_PAGE_GIVEN
      -Wall -Wextra -Wpedantic -Wshadow -Wno-sign-conversion -Werror
      -sALLOW_MEMORY_GROWTH=1 -sENVIRONMENT=web -sSINGLE_FILE=1 -sEXIT_RUNTIME=0 -sFILESYSTEM=0 -sTEXTDECODER=2
      "-sEXPORTED_FUNCTIONS=['_main','_malloc','_free']" "-sEXPORTED_RUNTIME_METHODS=['UTF8ToString']" --closure=0)
  retrace_wasm_page(WHAT "the studio" SCRIPT ${RETRACE_STUDIO_OUT}/studio.js PAGE ${RETRACE_STUDIO_OUT}/studio.html
                    TEMPLATE ${RETRACE_STUDIO_DIR}/studio.html FLAGS ${RETRACE_STUDIO_FLAGS}
                    SOURCES ${RETRACE_STUDIO_SOURCES} DEPENDS ${RETRACE_STUDIO_HEADERS} ${zlib_headers} ${png_headers} ${liq_headers}
                              ${RETRACE_STUDIO_DIR}/studio.cmake)
  retrace_embed_file(retrace_studio retrace_studio_page ${RETRACE_STUDIO_OUT}/studio.html)
  target_compile_definitions(retrace_studio PRIVATE RETRACE_HAVE_STUDIO)
  add_custom_target(retrace_studio_module DEPENDS ${RETRACE_STUDIO_OUT}/studio.html)
  add_dependencies(retrace_studio retrace_studio_module)
  # The studio as `retrace studio -o` writes it, for opening straight from the build.
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/retrace-studio.html
    COMMAND $<TARGET_FILE:retrace> studio -o ${CMAKE_BINARY_DIR}/retrace-studio.html
    DEPENDS retrace retrace-player $<$<TARGET_EXISTS:retrace_win_player>:${CMAKE_BINARY_DIR}/retrace-player.exe>
    COMMENT "Writing retrace-studio.html"
    VERBATIM)
  add_custom_target(retrace_studio_html ALL DEPENDS ${CMAKE_BINARY_DIR}/retrace-studio.html)
endif()
target_link_libraries(retrace PRIVATE retrace_studio)  # retrace studio
