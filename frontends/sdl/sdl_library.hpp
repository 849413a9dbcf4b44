// SPDX-License-Identifier: GPL-3.0-or-later
// SDL2, loaded into the process only when a window or a sound device is
// wanted: the headless commands never map it and the ~50 libraries it
// depends on. The headers give the types and constants; every call goes
// through the table below.
#pragma once

#include <SDL.h>

#include <string>

namespace retrace {

#define RETRACE_SDL_FUNCTIONS(X) \
    X(Init)                      \
    X(Quit)                      \
    X(InitSubSystem)             \
    X(QuitSubSystem)             \
    X(GetError)                  \
    X(SetHint)                   \
    X(GetCurrentVideoDriver)     \
    X(GetDisplayUsableBounds)    \
    X(CreateWindow)              \
    X(DestroyWindow)             \
    X(SetWindowMinimumSize)      \
    X(SetWindowFullscreen)       \
    X(SetWindowTitle)            \
    X(GetWindowSize)             \
    X(SetWindowSize)             \
    X(GetWindowPosition)         \
    X(SetWindowPosition)         \
    X(RaiseWindow)               \
    X(GetWindowDisplayIndex)     \
    X(GetDisplayBounds)          \
    X(GetWindowSizeInPixels)     \
    X(GetWindowSurface)          \
    X(UpdateWindowSurface)       \
    X(UpdateWindowSurfaceRects)  \
    X(LockSurface)               \
    X(UnlockSurface)             \
    X(ConvertPixels)             \
    X(StopTextInput)             \
    X(ShowCursor)                \
    X(CreateRenderer)            \
    X(DestroyRenderer)           \
    X(GetRendererInfo)           \
    X(GetRendererOutputSize)     \
    X(SetRenderTarget)           \
    X(SetRenderDrawColor)        \
    X(RenderClear)               \
    X(RenderCopy)                \
    X(RenderPresent)             \
    X(CreateTexture)             \
    X(DestroyTexture)            \
    X(LockTexture)               \
    X(UnlockTexture)             \
    X(SetTextureScaleMode)       \
    X(GL_GetProcAddress)         \
    X(OpenAudioDevice)           \
    X(CloseAudioDevice)          \
    X(PauseAudioDevice)          \
    X(QueueAudio)                \
    X(ClearQueuedAudio)          \
    X(GetQueuedAudioSize)        \
    X(PushEvent)                 \
    X(PollEvent)                 \
    X(WaitEventTimeout)

// The SDL functions the player calls, by their names without the SDL_ prefix.
struct SdlLibrary {
#define RETRACE_SDL_MEMBER(name) decltype(&SDL_##name) name = nullptr;
    RETRACE_SDL_FUNCTIONS(RETRACE_SDL_MEMBER)
#undef RETRACE_SDL_MEMBER
    // Declared by SDL_syswm.h, which brings in the platforms' window headers.
    SDL_bool(SDLCALL* GetWindowWMInfo)(SDL_Window* window, struct SDL_SysWMinfo* info) = nullptr;
};

// The library's file name, as the runtime linker finds it.
inline constexpr const char* kSdlLibraryName = "libSDL2-2.0.so.0";

// Loads SDL2 on first use (thread-safe) and gives its functions, or nullptr
// with `error` saying what is missing and which package provides it.
const SdlLibrary* loadSdl(std::string* error = nullptr);

// The loaded library; only after loadSdl has succeeded.
const SdlLibrary& sdl();

// True when SDL2 has been mapped into this process (by anyone).
bool sdlIsLoaded();

}  // namespace retrace
