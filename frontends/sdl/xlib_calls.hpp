// SPDX-License-Identifier: GPL-3.0-or-later
// The Xlib and MIT-SHM calls the player makes, taken from the libraries SDL's
// X11 driver has already mapped (never loaded here).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

namespace retrace {

struct XlibCalls {
    decltype(&XQueryExtension) queryExtension = nullptr;
    decltype(&XInternAtom) internAtom = nullptr;
    decltype(&XGetWindowProperty) getWindowProperty = nullptr;
    decltype(&XDefaultRootWindow) defaultRootWindow = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype(&XCreateGC) createGC = nullptr;
    decltype(&XFreeGC) freeGC = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XNextRequest) nextRequest = nullptr;
    decltype(&XLastKnownRequestProcessed) lastProcessed = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;
    decltype(&XEventsQueued) eventsQueued = nullptr;
    decltype(&XPeekEvent) peekEvent = nullptr;
    decltype(&XNextEvent) nextEvent = nullptr;
    bool xlib = false;  // every Xlib call above was found

    decltype(&XShmQueryExtension) shmQuery = nullptr;
    decltype(&XShmCreateImage) shmCreateImage = nullptr;
    decltype(&XShmAttach) shmAttach = nullptr;
    decltype(&XShmDetach) shmDetach = nullptr;
    decltype(&XShmPutImage) shmPutImage = nullptr;
    decltype(&XShmGetEventBase) shmEventBase = nullptr;
    bool shm = false;  // and the MIT-SHM ones
};

// Looked up now: call it once SDL has opened an X11 window.
XlibCalls findXlibCalls();

}  // namespace retrace
