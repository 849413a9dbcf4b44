// SPDX-License-Identifier: GPL-3.0-or-later
// The keys of a project that are no field of the image: how the picture and
// the tune are read (docs/authoring.md). The project reader takes their
// names and ranges from here; the studio's settings form shows them.
#pragma once

#include <span>
#include <string_view>

#include "image/image_schema.hpp"

namespace retrace {

struct ProjectOption {
    const char* key;
    const char* after;       // the image field's project key it belongs with
    long lo = 0, hi = -1;    // a whole number in lo..hi; hi < lo: not a number
    const char* values = "";  // what it takes, as the docs say it
    const char* meaning = "";
    std::span<const ValueName> names = {};  // the words it takes, as names of their index
};

inline constexpr ValueName kPictureFitNames[] = {{0, "fit"}, {1, "fill"}, {2, "stretch"}};
inline constexpr ValueName kMusicFormatNames[] = {{0, "rtttl"}, {1, "notes"}, {2, "raw"}};

inline constexpr ProjectOption kProjectOptions[] = {
    {"pictureFit", "picture", 0, -1, "\"fit\", \"fill\" or \"stretch\"",
     "fit: the whole picture, bars in colour 0; fill: the screen covered, cut at two sides; stretch: out of "
     "proportion", kPictureFitNames},
    {"pictureColours", "picture", 1, 255, "1..255", "the palette entries a converted picture may use (default 240)"},
    {"pictureDither", "picture", 0, -1, "true, false or 0 to 1",
     "how much error diffusion the colour reduction uses (default true)"},
    {"musicFormat", "music", 0, -1, "\"rtttl\", \"notes\" or \"raw\"",
     "how the tune file is read; without it the file's extension decides", kMusicFormatNames},
    {"tuneArticulation", "music", 0, 10, "0..10",
     "a note of n ticks sounds floor(n x (10 - a) / 10) ticks, at least one (default 1)"},
};

inline const ProjectOption& projectOption(std::string_view key) {
    for (const ProjectOption& o : kProjectOptions) {
        if (key == o.key) return o;
    }
    return kProjectOptions[0];
}

}  // namespace retrace
