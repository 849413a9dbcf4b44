// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/x11_image.hpp"

#include <SDL_syswm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>

#include "frontends/sdl/sdl_library.hpp"
#include "frontends/sdl/xlib_calls.hpp"

namespace retrace {

namespace {

bool attachFailed = false;
int noteAttachError(Display*, XErrorEvent*) {
    attachFailed = true;
    return 0;
}

}  // namespace

struct X11Image::Impl {
    XlibCalls x;
    Display* display = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    int completionType = -1;  // the MIT-SHM completion event's type

    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    unsigned long lastPut = 0;  // request number of the last put, 0: none waiting

    ~Impl() {
        drop();
        if (gc) x.freeGC(display, gc);
    }

    void drop() {
        if (!image) return;
        x.sync(display, False);  // the server is done with the segment
        x.shmDetach(display, &segment);
        x.sync(display, False);
        image->f.destroy_image(image);  // the structure only: the pixels are the segment's
        shmdt(segment.shmaddr);
        image = nullptr;
        segment = {};
        lastPut = 0;
    }

    bool make(int width, int height) {
        drop();
        image = x.shmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                 static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image) return false;
        const bool littleEndian = std::endian::native == std::endian::little;
        if (image->bits_per_pixel != 32 || image->red_mask != 0xFF0000 || image->green_mask != 0x00FF00 ||
            image->blue_mask != 0x0000FF || (image->byte_order == LSBFirst) != littleEndian ||
            image->bytes_per_line % 4 != 0) {
            image->f.destroy_image(image);
            image = nullptr;
            return false;
        }
        const size_t bytes = static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(height);
        segment.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            image->f.destroy_image(image);
            image = nullptr;
            return false;
        }
        void* at = shmat(segment.shmid, nullptr, 0);
        if (at == reinterpret_cast<void*>(-1)) {
            shmctl(segment.shmid, IPC_RMID, nullptr);
            image->f.destroy_image(image);
            image = nullptr;
            return false;
        }
        segment.shmaddr = static_cast<char*>(at);
        image->data = segment.shmaddr;
        segment.readOnly = False;
        // A server elsewhere cannot attach: it says so with an error, caught here.
        attachFailed = false;
        auto previous = x.setErrorHandler(&noteAttachError);
        const Status attached = x.shmAttach(display, &segment);
        x.sync(display, False);
        x.setErrorHandler(previous);
        shmctl(segment.shmid, IPC_RMID, nullptr);  // gone once both sides let go
        if (!attached || attachFailed) {
            image->f.destroy_image(image);
            shmdt(segment.shmaddr);
            image = nullptr;
            segment = {};
            return false;
        }
        return true;
    }
};

X11Image::X11Image() = default;
X11Image::~X11Image() = default;

bool X11Image::open(SDL_Window* window) {
    impl_.reset();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!sdl().GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    auto impl = std::make_unique<Impl>();
    impl->x = findXlibCalls();
    if (!impl->x.shm) return false;
    impl->display = info.info.x11.display;
    impl->window = info.info.x11.window;
    if (!impl->x.shmQuery(impl->display)) return false;
    XWindowAttributes attributes{};
    if (!impl->x.getWindowAttributes(impl->display, impl->window, &attributes)) return false;
    impl->visual = attributes.visual;
    impl->depth = attributes.depth;
    impl->completionType = impl->x.shmEventBase(impl->display) + ShmCompletion;
    impl->gc = impl->x.createGC(impl->display, impl->window, 0, nullptr);
    if (!impl->gc) return false;
    // A first image proves the server takes ours.
    if (!impl->make(std::max(attributes.width, 1), std::max(attributes.height, 1))) return false;
    impl_ = std::move(impl);
    return true;
}

bool X11Image::active() const { return impl_ != nullptr; }

void X11Image::close() { impl_.reset(); }

uint32_t* X11Image::pixels(int width, int height, ptrdiff_t& pitchPixels, bool& remade) {
    remade = false;
    if (!impl_ || width <= 0 || height <= 0) return nullptr;
    Impl& m = *impl_;
    if (!m.image || m.image->width != width || m.image->height != height) {
        if (!m.make(width, height)) return nullptr;
        std::fill_n(reinterpret_cast<uint32_t*>(m.image->data),
                    static_cast<size_t>(m.image->bytes_per_line / 4) * static_cast<size_t>(height), 0u);
        remade = true;
    } else if (m.lastPut != 0 && m.x.lastProcessed(m.display) < m.lastPut) {
        // The server may still be reading the last image: wait for it.
        m.x.sync(m.display, False);
    }
    m.lastPut = 0;
    pitchPixels = m.image->bytes_per_line / 4;
    return reinterpret_cast<uint32_t*>(m.image->data);
}

void X11Image::put(int x, int y, int width, int height) {
    if (!impl_ || !impl_->image || width <= 0 || height <= 0) return;
    Impl& m = *impl_;
    const unsigned long request = m.x.nextRequest(m.display);
    // The completion event tells the client the server has read the pixels;
    // reading it (takeCompletions, or SDL's event pump) moves the last known
    // request on.
    m.x.shmPutImage(m.display, m.window, m.gc, m.image, x, y, x, y, static_cast<unsigned>(width),
                    static_cast<unsigned>(height), True);
    m.x.flush(m.display);
    m.lastPut = request;
}

bool X11Image::takeCompletions() {
    if (!impl_) return true;
    Impl& m = *impl_;
    // One read of the connection at most; the events are then in Xlib's
    // queue, where a peek and a take need none.
    int queued = m.x.eventsQueued(m.display, QueuedAfterReading);
    for (; queued > 0; --queued) {
        XEvent event;
        m.x.peekEvent(m.display, &event);
        if (event.type != m.completionType) return true;
        m.x.nextEvent(m.display, &event);
    }
    return false;
}

}  // namespace retrace
