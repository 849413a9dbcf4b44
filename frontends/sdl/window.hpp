// SPDX-License-Identifier: GPL-3.0-or-later
// The window player's window and what draws into it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frontends/scaler/scaler.hpp"
#include "player/window_player.hpp"
#include "frontends/sdl/player_state.hpp"
#include "frontends/sdl/sdl_library.hpp"
#include "frontends/sdl/x11_facts.hpp"
#include "frontends/sdl/x11_image.hpp"

namespace retrace::window_player {

constexpr const char* kTitle = "Retrace";

// The window and what draws into it: either the window surface, into which
// the player scales the picture itself, or an SDL renderer on a GPU.
class Window {
public:
    ~Window();

    // Gives an error message, empty on success.
    std::string open(const PlayerOptions& options, const std::string& title);

    void toggleFullscreen();

    void setPaused(bool paused);

    // The emulated time in the title ("" for none).
    void setTimeNote(const std::string& time);

    bool behind(const PublishedPicture& picture) const { return picture.serial != drawn_; }

    // False when the X server has sent nothing since the last look but the
    // window image's completions: SDL's event pump would find no event.
    bool eventsWaiting() { return image_.takeCompletions(); }

    // A new show in the same window: everything is drawn again.
    void restart() { drawn_ = 0; }

    // Shows what changed since the last draw. full: draw the whole window
    // again (it was resized, exposed or toggled). The picture is scaled
    // straight from the machine's frame.
    void draw(PublishedPicture& picture, bool full);

private:
    // The scaler for this picture in this area; true when it is new (the
    // picture is drawn whole).
    bool prepareScaler(const SourceImage& source, const Rect& area);

    // The player's own shared-memory image: as the window surface, without
    // waiting for the X server after each update.
    void drawOnImage(const SourceImage& source, bool full, RowSpan rows);

    // The window surface: scaled by the player into the window's pixels,
    // only the changed rows sent on, the bars filled only when the size or
    // the picture's shape changed. The surface is the size actually drawn on.
    void drawOnSurface(const SourceImage& source, bool full, RowSpan rows);

    // A GPU renderer: the picture stays a small texture (only changed rows
    // uploaded) and the GPU scales it. Sharp: nearest to the largest integer
    // multiple in a texture of its own, then smoothly to the window, which
    // blends at most one line between two rows.
    void drawWithRenderer(const SourceImage& source, bool full, RowSpan rows);

    bool prepareSharp(int width, int height);

    void dropRendererTextures();

    // An OpenGL renderer on a rasteriser without a GPU (Mesa's llvmpipe and
    // softpipe), asked only where the X server offers direct rendering.
    bool onSoftwareGl() const;

    // Without a window manager nobody acts on SDL's full-screen request: the
    // window itself is moved over the whole display, and back.
    void coverDisplay(bool cover);

    void showTitle();

    SDL_Window* window_ = nullptr;
    std::string title_ = kTitle;
    std::string time_;
    bool paused_ = false;
    SDL_Renderer* renderer_ = nullptr;
    X11Facts x11_;
    int scale_ = 0;
    ScaleFilter filter_ = ScaleFilter::Sharp;
    bool fullscreen_ = false;
    SDL_Rect windowed_{};

    uint64_t drawn_ = 0;     // the shared picture's serial last drawn

    // window surface, or the player's own image of the window
    X11Image image_;
    SDL_Surface* surface_ = nullptr;
    int surfaceW_ = 0;
    int surfaceH_ = 0;
    Rect area_;
    std::optional<Scaler> scaler_;
    std::vector<uint32_t> staging_;

    // GPU renderer
    SDL_Texture* texture_ = nullptr;
    SDL_Texture* sharp_ = nullptr;
    int textureW_ = 0;
    int textureH_ = 0;
    int sharpW_ = 0;
    int sharpH_ = 0;
};

}  // namespace retrace::window_player
