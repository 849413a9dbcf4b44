// SPDX-License-Identifier: GPL-3.0-or-later
// The window's pixels as an X11 shared-memory image the player writes and
// sends itself. SDL's window surface is the same kind of image, but SDL waits
// for the X server after every update (a round trip); here the server's
// completion event is only looked for before the image is written again,
// 14 ms later, by which time it has long come. The image takes its own
// completion events off the connection, so that a refresh on which the X
// server sent nothing else needs no event pump of SDL's.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace retrace {

class X11Image {
public:
    X11Image();
    ~X11Image();
    X11Image(const X11Image&) = delete;
    X11Image& operator=(const X11Image&) = delete;

    // False when the window is not on a local X server with shared memory in
    // 32-bit 0x00RRGGBB pixels; the player then uses SDL's window surface.
    bool open(SDL_Window* window);
    bool active() const;
    // Gives the image up: the player goes on with SDL's window surface.
    void close();

    // An image of width x height pixels to write into, once the server has
    // read the last one sent; made anew (black) when the size changed, which
    // `remade` says. Null when none can be made.
    uint32_t* pixels(int width, int height, ptrdiff_t& pitchPixels, bool& remade);
    // Sends that rectangle of the image to the window.
    void put(int x, int y, int width, int height);
    // Reads what the X server has sent, without waiting, and takes the
    // image's completion events out of the queue. True when other events
    // wait there (for SDL's event pump); always true without an image.
    bool takeCompletions();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace retrace
