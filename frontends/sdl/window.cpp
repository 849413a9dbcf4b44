// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/sdl/window.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace retrace::window_player {

namespace {

// Caps the integer scale that fittingScale may pick for the first window size when the options
// give none, and is itself the scale when SDL cannot tell the display's usable bounds.
constexpr int kDefaultMaxScale = 3;
constexpr const char* kPausedNote = " (paused: press Pause)";

}  // namespace

// Textures belong to the renderer and the renderer draws into the window, so they go in that
// order; a texture destroyed after its renderer would be a dangling handle.
Window::~Window() {
    dropRendererTextures();
    if (renderer_) sdl().DestroyRenderer(renderer_);
    if (window_) sdl().DestroyWindow(window_);
}

// Makes the window, then settles on one way of drawing: an accelerated renderer if one is wanted
// and can be had, else the shared-memory image, else SDL's window surface. An error comes back
// only when there is no window or when all the ways tried have failed. A negative scale counts as
// 0, which means automatic.
std::string Window::open(const PlayerOptions& options, const std::string& title) {
    scale_ = std::max(0, options.scale);
    filter_ = options.filter;
    // Only the first window size uses this local value. scale_ keeps its 0, so pictureRect still
    // gets the automatic setting at each draw.
    int sizeScale = scale_;
    if (sizeScale == 0) {
        SDL_Rect usable{};
        sizeScale = sdl().GetDisplayUsableBounds(0, &usable) == 0
                        ? fittingScale(usable.w, usable.h, kDefaultMaxScale)
                        : kDefaultMaxScale;
    }
    title_ = title.empty() ? kTitle : title;
    window_ = sdl().CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                 kPictureUnitsWide * sizeScale, kPictureUnitsHigh * sizeScale,
                                 SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!window_) return sdl().GetError();
    sdl().SetWindowMinimumSize(window_, kPictureUnitsWide / 2, kPictureUnitsHigh / 2);
    sdl().StopTextInput();  // keys are mapped from key presses; no input method
    // Needs the window to exist. The answer serves twice: for the choice of renderer below and
    // later in toggleFullscreen.
    x11_ = askX11(window_);

    // The user's choice of renderer (SDL_RENDER_DRIVER) stands; "software"
    // is the window surface. Otherwise an X server without DRI has no GPU
    // to offer, which is known without starting OpenGL.
    const char* chosen = std::getenv("SDL_RENDER_DRIVER");
    // A variable that is set but empty counts as no choice. With "opengl" chosen on a server
    // without direct rendering, software stays false and the renderer is still tried.
    const bool userChose = chosen && *chosen;
    bool software = userChose ? std::strcmp(chosen, "software") == 0 : x11_.known && !x11_.directRendering;
    if (!software) {
        sdl().SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
        renderer_ = sdl().CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        if (renderer_ && !userChose && onSoftwareGl()) {
            // OpenGL drawn by the CPU costs several times the player's
            // own scaling for the same picture.
            sdl().DestroyRenderer(renderer_);
            renderer_ = nullptr;
        }
        // Reached with no renderer either because SDL could not create one or because it was just
        // dropped as CPU-drawn; both go on to the software path.
        if (!renderer_) software = true;
    }
    if (software) {
        // The window's pixels go to the display server directly, not
        // through a renderer and a texture again.
        sdl().SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        // The window surface is asked for only when the shared-memory image cannot be opened, so
        // the two are not set up side by side here.
        if (!image_.open(window_) && !sdl().GetWindowSurface(window_)) return sdl().GetError();
    }
    if (options.fullscreen) toggleFullscreen();
    sdl().ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
    return {};
}

void Window::toggleFullscreen() {
    fullscreen_ = !fullscreen_;
    // Facts that are not known (another video system, or no answer from Xlib) go to SDL's own
    // full-screen request; only a known lack of a window manager takes the manual way.
    if (x11_.known && !x11_.windowManager) {
        coverDisplay(fullscreen_);
    } else {
        sdl().SetWindowFullscreen(window_, fullscreen_ ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    }
    sdl().ShowCursor(fullscreen_ ? SDL_DISABLE : SDL_ENABLE);
}

void Window::setPaused(bool paused) {
    paused_ = paused;
    showTitle();
}

void Window::setTimeNote(const std::string& time) {
    time_ = time;
    showTitle();
}

// Takes the picture's change marks and hands them to the one drawing path chosen in open. A serial
// already drawn costs nothing unless a full draw is asked for.
void Window::draw(PublishedPicture& picture, bool full) {
    const uint64_t serial = picture.serial;
    if (serial == drawn_ && !full) return;
    RowSpan rows = picture.changed;
    if (picture.reshaped) full = true;
    // Cleared once copied to rows and full, so the next draw sees only what is marked after this
    // one.
    picture.changed = {};
    picture.reshaped = false;
    drawn_ = serial;
    if (full) rows = RowSpan{0, picture.height};
    const SourceImage source = picture.source();
    if (renderer_) {
        drawWithRenderer(source, full, rows);
    } else {
        drawOnSurface(source, full, rows);
    }
}

// False has two meanings: the present scaler still fits, or there is nothing to scale and scaler_
// may be empty. Callers therefore test for a picture themselves before they use scaler_.
bool Window::prepareScaler(const SourceImage& source, const Rect& area) {
    const bool hasPicture = source.height > 0 && area.width > 0 && area.height > 0;
    if (!hasPicture || (scaler_ && scaler_->sourceWidth() == source.width &&
                        scaler_->sourceHeight() == source.height && scaler_->width() == area.width &&
                        scaler_->height() == area.height)) {
        return false;
    }
    scaler_.emplace(source.width, source.height, area.width, area.height, filter_);
    scaler_->setStreamingStores(true);
    return true;
}

void Window::drawOnImage(const SourceImage& source, bool full, RowSpan rows) {
    int width = 0;
    int height = 0;
    sdl().GetWindowSizeInPixels(window_, &width, &height);
    if (width <= 0 || height <= 0) return;
    const Rect area = pictureRect(width, height, scale_);
    // Pixels from the old layout would remain around or under the new one, so a change of size
    // redraws everything.
    if (width != surfaceW_ || height != surfaceH_ || area.width != area_.width || area.height != area_.height)
        full = true;
    if (prepareScaler(source, area)) full = true;
    if (full) rows = RowSpan{0, source.height};
    // Left before image_.pixels, which may have to wait for the X server.
    if (!full && rows.empty()) return;
    ptrdiff_t pitch = 0;
    bool remade = false;
    uint32_t* base = image_.pixels(width, height, pitch, remade);
    if (!base) {
        // No image of this size to be had (the server's or the system's
        // shared memory ran out): SDL's window surface from now on.
        image_.close();
        // The image is closed by now, so active() is false and drawOnSurface does not come back
        // here. The new surface holds none of the picture yet, hence all rows.
        if (sdl().GetWindowSurface(window_)) drawOnSurface(source, true, RowSpan{0, source.height});
        return;
    }
    surfaceW_ = width;
    surfaceH_ = height;
    area_ = area;
    // Blackens the bars as well as the picture's area. A remade image is already black. The pitch
    // is in pixels, so pitch times height covers the whole image.
    if (full && !remade) std::fill_n(base, static_cast<size_t>(pitch) * static_cast<size_t>(height), 0u);
    std::pair<int, int> out{0, 0};
    if (source.height > 0 && area.width > 0 && area.height > 0) {
        // The output rows count from the top of the picture's area, not of the window. With area.y
        // 40 and out {100, 110}, the put below starts at row 140 and is 10 rows high.
        out = scaler_->outputRows(rows.first, rows.last);
        scaler_->scaleRows(source, base + area.y * pitch + area.x, pitch, rows.first, rows.last);
    }
    if (full) {
        image_.put(0, 0, width, height);
    } else if (out.first < out.second) {
        image_.put(area.x, area.y + out.first, area.width, out.second - out.first);
    }
}

void Window::drawOnSurface(const SourceImage& source, bool full, RowSpan rows) {
    if (image_.active()) {
        drawOnImage(source, full, rows);
        return;
    }
    // Fetched anew at each draw, because SDL may replace the surface when the window is resized. A
    // different pointer below forces a full draw, as its pixels are not the ones drawn before.
    SDL_Surface* surface = sdl().GetWindowSurface(window_);
    if (!surface || surface->w <= 0 || surface->h <= 0) return;
    int pointsW = 0;
    int pointsH = 0;
    sdl().GetWindowSize(window_, &pointsW, &pointsH);
    // scale_ counts in window points but the surface in pixels. A window 640 points wide on a
    // surface of 1280 pixels gives 2, so a scale of 3 becomes 6 pixels; an automatic 0 stays 0.
    const int pixelRatio = pointsW > 0 ? std::max(1, surface->w / pointsW) : 1;
    const Rect area = pictureRect(surface->w, surface->h, scale_ * pixelRatio);
    if (surface != surface_ || surface->w != surfaceW_ || surface->h != surfaceH_ ||
        area.width != area_.width || area.height != area_.height) {
        full = true;
    }
    surface_ = surface;
    surfaceW_ = surface->w;
    surfaceH_ = surface->h;
    area_ = area;
    // The scaler's 32-bit pixels can go straight into the surface only if red, green and blue sit
    // in the same bits there.
    const bool direct = surface->format->BytesPerPixel == 4 && surface->format->Rmask == 0xFF0000 &&
                        surface->format->Gmask == 0x00FF00 && surface->format->Bmask == 0x0000FF;
    const bool hasPicture = source.height > 0 && area.width > 0 && area.height > 0;
    if (prepareScaler(source, area)) full = true;
    if (full) rows = RowSpan{0, source.height};
    if (!full && rows.empty()) return;

    if (SDL_MUSTLOCK(surface) && sdl().LockSurface(surface) != 0) return;
    auto* base = static_cast<uint8_t*>(surface->pixels);
    const ptrdiff_t pitchBytes = surface->pitch;
    if (full) {
        // Row by row, since the pitch may be longer than the visible pixels of a row.
        for (int y = 0; y < surface->h; ++y) {
            std::memset(base + y * pitchBytes, 0, static_cast<size_t>(surface->w) * surface->format->BytesPerPixel);
        }
    }
    std::pair<int, int> out{0, 0};
    if (hasPicture) {
        out = scaler_->outputRows(rows.first, rows.last);
        if (direct) {
            auto* origin = reinterpret_cast<uint32_t*>(base + area.y * pitchBytes) + area.x;
            scaler_->scaleRows(source, origin, pitchBytes / 4, rows.first, rows.last);
        } else {
            // Another pixel format (a 16-bit display): scaled beside, then converted.
            staging_.resize(static_cast<size_t>(area.width) * static_cast<size_t>(area.height));
            // The staging buffer is laid out as the whole area, so a row keeps its place in it and
            // only the rows in out are converted.
            scaler_->scaleRows(source, staging_.data(), area.width, rows.first, rows.last);
            if (out.first < out.second) {
                uint8_t* to = base + (area.y + out.first) * pitchBytes + area.x * surface->format->BytesPerPixel;
                sdl().ConvertPixels(area.width, out.second - out.first, SDL_PIXELFORMAT_RGB888,
                                    staging_.data() + static_cast<size_t>(out.first) * area.width,
                                    area.width * 4, surface->format->format, to, surface->pitch);
            }
        }
    }
    if (SDL_MUSTLOCK(surface)) sdl().UnlockSurface(surface);
    if (full) {
        sdl().UpdateWindowSurface(window_);
    } else if (out.first < out.second) {
        const SDL_Rect changed{area.x, area.y + out.first, area.width, out.second - out.first};
        sdl().UpdateWindowSurfaceRects(window_, &changed, 1);
    }
}

void Window::drawWithRenderer(const SourceImage& source, bool full, RowSpan rows) {
    // Also keeps the divisions by source.height below from dividing by zero.
    if (source.height <= 0) return;
    if (!texture_ || textureW_ != source.width || textureH_ != source.height) {
        dropRendererTextures();
        texture_ = sdl().CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, source.width,
                                       source.height);
        if (!texture_) return;
        sdl().SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
        textureW_ = source.width;
        textureH_ = source.height;
        // A new texture's pixels are undefined until written, so all rows must be uploaded.
        full = true;
    }
    if (full) rows = RowSpan{0, source.height};
    if (!rows.empty()) {
        const SDL_Rect changed{0, rows.first, source.width, rows.last - rows.first};
        void* to = nullptr;
        int pitch = 0;
        if (sdl().LockTexture(texture_, &changed, &to, &pitch) == 0) {
            for (int y = rows.first; y < rows.last; ++y) {
                // LockTexture points at the first row of the locked rectangle, not of the texture,
                // hence y - rows.first. The pitch is SDL's and may exceed the row's own bytes.
                std::memcpy(static_cast<uint8_t*>(to) + static_cast<ptrdiff_t>(y - rows.first) * pitch, source.row(y),
                            static_cast<size_t>(source.width) * sizeof(uint32_t));
            }
            sdl().UnlockTexture(texture_);
        }
    }
    int outW = 0;
    int outH = 0;
    sdl().GetRendererOutputSize(renderer_, &outW, &outH);
    int pointsW = 0;
    int pointsH = 0;
    sdl().GetWindowSize(window_, &pointsW, &pointsH);
    const int pixelRatio = pointsW > 0 ? std::max(1, outW / pointsW) : 1;
    const Rect area = pictureRect(outW, outH, scale_ * pixelRatio);
    sdl().SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    // Few rows may have been uploaded, but the whole window is composed each time: the back
    // buffer's contents cannot be relied on after a present.
    sdl().RenderClear(renderer_);
    const SDL_Rect dest{area.x, area.y, area.width, area.height};
    SDL_Texture* shown = texture_;
    if (filter_ == ScaleFilter::Sharp) {
        // For a 320x200 picture in an area of 1000x700, kx and ky are both 3: the picture goes to
        // 960x600 first and is then stretched smoothly. An area of 960x800 gives 3 and 4 with
        // nothing left over, so the small texture is copied directly.
        const int kx = std::max(1, area.width / source.width);
        const int ky = std::max(1, area.height / source.height);
        const bool whole = area.width == kx * source.width && area.height == ky * source.height;
        if (!whole && prepareSharp(source.width * kx, source.height * ky)) {
            sdl().SetRenderTarget(renderer_, sharp_);
            sdl().RenderCopy(renderer_, texture_, nullptr, nullptr);
            // Back to the window; otherwise the final copy would draw into sharp_ itself. If
            // prepareSharp fails, the small texture is shown with nearest scaling instead.
            sdl().SetRenderTarget(renderer_, nullptr);
            shown = sharp_;
        }
    }
    sdl().RenderCopy(renderer_, shown, nullptr, &dest);
    sdl().RenderPresent(renderer_);
}

bool Window::prepareSharp(int width, int height) {
    if (sharp_ && sharpW_ == width && sharpH_ == height) return true;
    if (sharp_) sdl().DestroyTexture(sharp_);
    sharp_ = sdl().CreateTexture(renderer_, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_TARGET, width, height);
    // sharp_ is null here, so the stale sizes do not matter: the next call tries again.
    if (!sharp_) return false;
    sdl().SetTextureScaleMode(sharp_, SDL_ScaleModeLinear);
    sharpW_ = width;
    sharpH_ = height;
    return true;
}

// Leaves null handles and zero sizes, so it can be called repeatedly and the next draw makes the
// textures anew.
void Window::dropRendererTextures() {
    if (texture_) sdl().DestroyTexture(texture_);
    if (sharp_) sdl().DestroyTexture(sharp_);
    texture_ = nullptr;
    sharp_ = nullptr;
    textureW_ = textureH_ = sharpW_ = sharpH_ = 0;
}

// Relies on the OpenGL context the new renderer has made current, so open calls it straight after
// CreateRenderer. Whenever the question cannot be answered the result is false and the renderer is
// kept.
bool Window::onSoftwareGl() const {
    SDL_RendererInfo info{};
    // Comparing six characters also accepts SDL's "opengles" and "opengles2".
    if (sdl().GetRendererInfo(renderer_, &info) != 0 || !info.name || std::strncmp(info.name, "opengl", 6) != 0) {
        return false;
    }
    using GetString = const unsigned char* (*)(unsigned);
    constexpr unsigned kGlRenderer = 0x1F01;
    const auto getString = reinterpret_cast<GetString>(sdl().GL_GetProcAddress("glGetString"));
    if (!getString) return false;
    const auto* name = reinterpret_cast<const char*>(getString(kGlRenderer));
    if (!name) return false;
    const std::string renderer = name;
    return renderer.find("llvmpipe") != std::string::npos || renderer.find("softpipe") != std::string::npos ||
           renderer.find("Software Rasterizer") != std::string::npos;
}

void Window::coverDisplay(bool cover) {
    if (cover) {
        // The place and size are stored before the move, as the way back has no other source for
        // them.
        sdl().GetWindowPosition(window_, &windowed_.x, &windowed_.y);
        sdl().GetWindowSize(window_, &windowed_.w, &windowed_.h);
        SDL_Rect bounds{};
        // SDL gives a negative index on failure, which becomes display 0.
        const int display = std::max(0, sdl().GetWindowDisplayIndex(window_));
        if (sdl().GetDisplayBounds(display, &bounds) != 0) return;
        sdl().SetWindowPosition(window_, bounds.x, bounds.y);
        sdl().SetWindowSize(window_, bounds.w, bounds.h);
        sdl().RaiseWindow(window_);
    } else if (windowed_.w > 0) {
        sdl().SetWindowSize(window_, windowed_.w, windowed_.h);
        sdl().SetWindowPosition(window_, windowed_.x, windowed_.y);
    }
}

// Rebuilt from its parts each time, so the notes do not pile up. With a time of "1:05" while
// paused, the default title reads "Retrace at 1:05 (paused: press Pause)".
void Window::showTitle() {
    std::string title = title_;
    if (!time_.empty()) title += " at " + time_;
    if (paused_) title += kPausedNote;
    sdl().SetWindowTitle(window_, title.c_str());
}
}  // namespace retrace::window_player
