// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/xlib_calls.hpp"

#include <dlfcn.h>

namespace retrace {

namespace {

// Calls looked up in one library; `all` says whether every one was found.
struct Lookup {
    void* handle;
    bool all = true;

    // F is deduced from the field passed in, so each symbol is cast to that field's own type. One
    // miss leaves null there and keeps all false for the rest of this library.
    template <typename F>
    void operator()(const char* name, F& to) {
        to = reinterpret_cast<F>(dlsym(handle, name));
        all = all && to != nullptr;
    }
};

}  // namespace

XlibCalls findXlibCalls() {
    XlibCalls x;
    // Gives a handle only when libX11 is already mapped; otherwise the Xlib pointers stay null and
    // xlib stays false.
    if (void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) {
        Lookup take{x11};
        take("XQueryExtension", x.queryExtension);
        take("XInternAtom", x.internAtom);
        take("XGetWindowProperty", x.getWindowProperty);
        take("XDefaultRootWindow", x.defaultRootWindow);
        take("XFree", x.free);
        take("XGetWindowAttributes", x.getWindowAttributes);
        take("XCreateGC", x.createGC);
        take("XFreeGC", x.freeGC);
        take("XSync", x.sync);
        take("XFlush", x.flush);
        take("XNextRequest", x.nextRequest);
        take("XLastKnownRequestProcessed", x.lastProcessed);
        take("XSetErrorHandler", x.setErrorHandler);
        take("XEventsQueued", x.eventsQueued);
        take("XPeekEvent", x.peekEvent);
        take("XNextEvent", x.nextEvent);
        dlclose(x11);  // still held by SDL
        x.xlib = take.all;
    }
    if (void* xext = dlopen("libXext.so.6", RTLD_NOW | RTLD_NOLOAD)) {
        // A fresh Lookup, so its all counts the libXext names alone.
        Lookup take{xext};
        take("XShmQueryExtension", x.shmQuery);
        take("XShmCreateImage", x.shmCreateImage);
        take("XShmAttach", x.shmAttach);
        take("XShmDetach", x.shmDetach);
        take("XShmPutImage", x.shmPutImage);
        take("XShmGetEventBase", x.shmEventBase);
        dlclose(xext);
        // With the six XShm calls found but one Xlib call missing, shm is still false. Testing shm
        // alone therefore covers both sets, as X11Image::open does.
        x.shm = x.xlib && take.all;
    }
    return x;
}

}  // namespace retrace
