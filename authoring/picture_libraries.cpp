// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/picture_libraries.hpp"

#include <dlfcn.h>

namespace retrace {

// The decoder (stb) and the quantiser (libimagequant, with its OpenMP
// runtime) are loaded when a picture is first converted, not mapped at every
// start of the program.
const PictureLibraries& pictureLibraries() {
    static const PictureLibraries loaded = [] {
        PictureLibraries f;
        auto open = [&f](const char* name, const char* package) -> void* {
            void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (!handle && f.error.empty()) {
                const char* why = dlerror();
                f.error = std::string("cannot load ") + name + " (" + (why ? why : "not found") +
                          "); install the package " + package + " to convert pictures";
            }
            return handle;  // kept loaded to the end of the process
        };
        auto resolve = [&f](void* handle, const char* library, const char* name) -> void* {
            void* function = handle ? dlsym(handle, name) : nullptr;
            if (handle && !function && f.error.empty()) f.error = std::string(library) + " has no " + name;
            return function;
        };
        constexpr const char* kStb = "libstb.so.0";
        constexpr const char* kLiq = "libimagequant.so.0";
        void* stb = open(kStb, "libstb0");
        void* liq = open(kLiq, "libimagequant0");
#define RETRACE_PICTURE_RESOLVE_STB(name) f.name = reinterpret_cast<decltype(&::name)>(resolve(stb, kStb, #name));
#define RETRACE_PICTURE_RESOLVE_LIQ(name) f.name = reinterpret_cast<decltype(&::name)>(resolve(liq, kLiq, #name));
        RETRACE_STB_FUNCTIONS(RETRACE_PICTURE_RESOLVE_STB)
        RETRACE_LIQ_FUNCTIONS(RETRACE_PICTURE_RESOLVE_LIQ)
#undef RETRACE_PICTURE_RESOLVE_STB
#undef RETRACE_PICTURE_RESOLVE_LIQ
        return f;
    }();
    return loaded;
}

}  // namespace retrace
