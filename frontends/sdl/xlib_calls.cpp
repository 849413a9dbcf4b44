// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/xlib_calls.hpp"

#include <dlfcn.h>

namespace retrace {

namespace {

template <typename F>
void take(void* handle, const char* name, F& to) {
    to = reinterpret_cast<F>(dlsym(handle, name));
}

}  // namespace

XlibCalls findXlibCalls() {
    XlibCalls x;
    if (void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) {
        take(x11, "XQueryExtension", x.queryExtension);
        take(x11, "XInternAtom", x.internAtom);
        take(x11, "XGetWindowProperty", x.getWindowProperty);
        take(x11, "XDefaultRootWindow", x.defaultRootWindow);
        take(x11, "XFree", x.free);
        take(x11, "XGetWindowAttributes", x.getWindowAttributes);
        take(x11, "XCreateGC", x.createGC);
        take(x11, "XFreeGC", x.freeGC);
        take(x11, "XSync", x.sync);
        take(x11, "XFlush", x.flush);
        take(x11, "XNextRequest", x.nextRequest);
        take(x11, "XLastKnownRequestProcessed", x.lastProcessed);
        take(x11, "XSetErrorHandler", x.setErrorHandler);
        take(x11, "XEventsQueued", x.eventsQueued);
        take(x11, "XPeekEvent", x.peekEvent);
        take(x11, "XNextEvent", x.nextEvent);
        dlclose(x11);  // still held by SDL
        x.xlib = x.queryExtension && x.internAtom && x.getWindowProperty && x.defaultRootWindow && x.free &&
                 x.getWindowAttributes && x.createGC && x.freeGC && x.sync && x.flush && x.nextRequest &&
                 x.lastProcessed && x.setErrorHandler && x.eventsQueued && x.peekEvent && x.nextEvent;
    }
    if (void* xext = dlopen("libXext.so.6", RTLD_NOW | RTLD_NOLOAD)) {
        take(xext, "XShmQueryExtension", x.shmQuery);
        take(xext, "XShmCreateImage", x.shmCreateImage);
        take(xext, "XShmAttach", x.shmAttach);
        take(xext, "XShmDetach", x.shmDetach);
        take(xext, "XShmPutImage", x.shmPutImage);
        take(xext, "XShmGetEventBase", x.shmEventBase);
        dlclose(xext);
        x.shm = x.xlib && x.shmQuery && x.shmCreateImage && x.shmAttach && x.shmDetach && x.shmPutImage && x.shmEventBase;
    }
    return x;
}

}  // namespace retrace
