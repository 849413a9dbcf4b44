// SPDX-License-Identifier: GPL-3.0-or-later
// The picture decoder and the quantiser linked into the studio's WebAssembly,
// so that authoring/picture.cpp converts a picture there as in `retrace`:
// stb's reader and resizer compiled here from the system's headers (the
// version of libstb0, none of their options set, as Debian builds
// libstb.so.0), libimagequant from third_party/libimagequant/.
#include "authoring/picture_libraries.hpp"

// The definitions, after the declarations the table's header gave.
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb_image.h>
#include <stb_image_resize.h>

namespace retrace {

const PictureLibraries& pictureLibraries() {
    static const PictureLibraries linked = [] {
        PictureLibraries f;
#define RETRACE_PICTURE_LINKED(name) f.name = &::name;
        RETRACE_STB_FUNCTIONS(RETRACE_PICTURE_LINKED)
        RETRACE_LIQ_FUNCTIONS(RETRACE_PICTURE_LINKED)
#undef RETRACE_PICTURE_LINKED
        return f;
    }();
    return linked;
}

}  // namespace retrace
