// SPDX-License-Identifier: GPL-3.0-or-later
// The functions of the picture decoder (stb) and the quantiser
// (libimagequant) that authoring/picture.cpp calls, reached through one
// table: loaded at the first conversion in the program
// (authoring/picture_libraries.cpp), linked in the studio's WebAssembly
// (frontends/studio/wasm/picture_libraries.cpp).
#pragma once

#include <libimagequant.h>
#include <stb_image.h>
#include <stb_image_resize.h>

#include <string>

namespace retrace {

#define RETRACE_STB_FUNCTIONS(X) \
    X(stbi_load_from_memory)     \
    X(stbi_failure_reason)       \
    X(stbi_image_free)           \
    X(stbir_resize_uint8)
#define RETRACE_LIQ_FUNCTIONS(X)  \
    X(liq_attr_create)            \
    X(liq_attr_destroy)           \
    X(liq_set_max_colors)         \
    X(liq_set_min_posterization)  \
    X(liq_image_create_rgba)      \
    X(liq_image_destroy)          \
    X(liq_image_quantize)         \
    X(liq_set_dithering_level)    \
    X(liq_write_remapped_image)   \
    X(liq_get_palette)            \
    X(liq_result_destroy)

struct PictureLibraries {
#define RETRACE_PICTURE_MEMBER(name) decltype(&::name) name = nullptr;
    RETRACE_STB_FUNCTIONS(RETRACE_PICTURE_MEMBER)
    RETRACE_LIQ_FUNCTIONS(RETRACE_PICTURE_MEMBER)
#undef RETRACE_PICTURE_MEMBER
    std::string error;  // empty when every function was found
};

// The table, made at the first call; its error says what is missing.
const PictureLibraries& pictureLibraries();

}  // namespace retrace
