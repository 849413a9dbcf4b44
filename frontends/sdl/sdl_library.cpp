// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/sdl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace retrace {

namespace {

// Opens the SDL2 shared library at run time and fills a table of function pointers from it, once
// per process. loadSdl runs load under a once_flag, then hands out the table or the stored error.
// sdl() gives the same table unchecked, so it needs a successful loadSdl before it. A failed first
// try is remembered, not retried.
struct Loaded {
    SdlLibrary functions;
    bool ok = false;
    std::string error;
};

Loaded& loaded() {
    static Loaded instance;
    return instance;
}

void load(Loaded& out) {
    // RTLD_LOCAL: the library and what it pulls in stay out of the global
    // symbol scope; nothing else in the program resolves against them.
    void* handle = dlopen(kSdlLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        out.error = std::string("cannot load ") + kSdlLibraryName + " (" + (why ? why : "not found") +
                    "); install the package libsdl2-2.0-0 (Debian, Ubuntu) or SDL2 to open a window";
        return;
    }
    // Keeps the first absent name only, so the message names one function even when an old library
    // lacks several.
    std::string missing;
#define RETRACE_SDL_RESOLVE(name)                                                                  \
    out.functions.name = reinterpret_cast<decltype(&SDL_##name)>(dlsym(handle, "SDL_" #name));     \
    if (!out.functions.name && missing.empty()) missing = "SDL_" #name;
    RETRACE_SDL_FUNCTIONS(RETRACE_SDL_RESOLVE)
#undef RETRACE_SDL_RESOLVE
    out.functions.GetWindowWMInfo =
        reinterpret_cast<decltype(out.functions.GetWindowWMInfo)>(dlsym(handle, "SDL_GetWindowWMInfo"));
    if (!out.functions.GetWindowWMInfo && missing.empty()) missing = "SDL_GetWindowWMInfo";
    if (!missing.empty()) {
        out.error = std::string(kSdlLibraryName) + " has no " + missing +
                    "; install SDL 2.26 or later (package libsdl2-2.0-0) to open a window";
        // ok is still false here, so loadSdl gives nullptr instead of a table pointing into a
        // closed library.
        dlclose(handle);
        return;
    }
    out.ok = true;  // kept loaded to the end of the process
}

}  // namespace

const SdlLibrary* loadSdl(std::string* error) {
    static std::once_flag once;
    Loaded& state = loaded();
    std::call_once(once, [&state] { load(state); });
    if (!state.ok) {
        if (error) *error = state.error;
        return nullptr;
    }
    return &state.functions;
}

const SdlLibrary& sdl() { return loaded().functions; }

bool sdlIsLoaded() {
    // RTLD_NOLOAD maps nothing: a handle comes back only if the library is already there, and the
    // dlclose below drops the reference it added.
    void* handle = dlopen(kSdlLibraryName, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

}  // namespace retrace
