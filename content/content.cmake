# The show as built: content/show.toml is packed at build time by a small
# host tool into generated/builtin_show_data.cpp, which becomes part of
# retrace_image (image/builtin_show.cpp decodes it). The packer is
# built from the sources that do not refer to the packed bytes.
retrace_folder_sources(RETRACE_PACKER_SOURCES files)
list(APPEND RETRACE_PACKER_SOURCES ${RETRACE_IMAGE_FORMAT_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/../tools/pack_show.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../image/file_kind.cpp     # a project of another kind is named
  ${CMAKE_CURRENT_LIST_DIR}/../authoring/png_picture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../authoring/picture.cpp    # projects read pictures
  ${CMAKE_CURRENT_LIST_DIR}/../authoring/picture_libraries.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../authoring/font_file.cpp  # and fonts through these
  ${CMAKE_CURRENT_LIST_DIR}/../authoring/project.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../authoring/script_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../authoring/suggestions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../authoring/text_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../authoring/tune.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../machine/cp437.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../machine/pc_profiles.cpp)
add_executable(retrace_packer ${RETRACE_PACKER_SOURCES})
target_include_directories(retrace_packer PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(retrace_packer PRIVATE PkgConfig::TOMLPP PNG::PNG ZLIB::ZLIB retrace_picture_headers ${CMAKE_DL_LIBS})

set(RETRACE_BUILTIN_SHOW_CPP ${CMAKE_BINARY_DIR}/generated/builtin_show_data.cpp)
set(RETRACE_BUILTIN_SHOW_IMAGE ${CMAKE_BINARY_DIR}/generated/builtin_show.rtrc)
file(GLOB RETRACE_CONTENT_FILES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*)
add_custom_command(
  OUTPUT ${RETRACE_BUILTIN_SHOW_CPP} ${RETRACE_BUILTIN_SHOW_IMAGE}
  COMMAND retrace_packer ${CMAKE_CURRENT_LIST_DIR}/show.toml ${RETRACE_BUILTIN_SHOW_CPP} ${RETRACE_BUILTIN_SHOW_IMAGE}
  DEPENDS retrace_packer ${RETRACE_CONTENT_FILES}
  COMMENT "Packing the show as built (content/show.toml)"
  VERBATIM)
target_sources(retrace_image PRIVATE ${RETRACE_BUILTIN_SHOW_CPP})
