// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows program takes only the names of keys from SDL's headers (the
// key map's SDL_Scancode, SDL_Keymod), never its library. Debian's headers
// carry the build configuration of its Linux library, which these headers
// look for here; what they need of it is the C headers they may include.
#pragma once
#include "SDL_platform.h"
#define HAVE_STDINT_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STDARG_H 1
