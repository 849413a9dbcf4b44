// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/x11_facts.hpp"

#include <SDL_syswm.h>

#include "frontends/sdl/sdl_library.hpp"
#include "frontends/sdl/xlib_calls.hpp"

namespace retrace {

namespace {

// Asks the X server behind an SDL window about DRI and a window manager, over the display
// connection SDL opened. askX11 returns with every fact false when the window is not an X11 one or
// an Xlib call was not found. Past those checks known is true, and a false in the other two fields
// is a real answer.
bool hasExtension(const XlibCalls& x, Display* display, const char* name) {
    int opcode = 0;
    int event = 0;
    int error = 0;
    return x.queryExtension(display, name, &opcode, &event, &error) != 0;
}

// An EWMH window manager sets this on the root window to a window of its own.
bool hasWindowManager(const XlibCalls& x, Display* display) {
    // True here means only-if-exists: an atom that no client has made gives None, and the root
    // window need not be read.
    const Atom check = x.internAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const int status = x.getWindowProperty(display, x.defaultRootWindow(display), check, 0, 1, False, XA_WINDOW, &type,
                                           &format, &count, &after, &data);
    // A property that is not set also returns Success, with type None, so the status alone proves
    // nothing.
    const bool found = status == Success && type == XA_WINDOW && format == 32 && count == 1;
    if (data) x.free(data);
    return found;
}

}  // namespace

X11Facts askX11(SDL_Window* window) {
    X11Facts facts;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl().GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return facts;
    const XlibCalls x = findXlibCalls();
    if (!x.xlib) return facts;
    Display* display = info.info.x11.display;
    facts.known = true;
    facts.directRendering = hasExtension(x, display, "DRI3") || hasExtension(x, display, "DRI2");
    facts.windowManager = hasWindowManager(x, display);
    return facts;
}

}  // namespace retrace
