// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/studio/wasm/build_cache.hpp"

namespace retrace {

namespace {

// Each override looks its result up in `products` by product type, file bytes and a settings
// string, and runs the conversion in the lambda only when no entry matches. The error is stored
// beside the result, so a failed conversion is also found again and not retried. Callers get
// copies, never references into the cache.
struct PictureProduct {
    std::optional<std::string> error;
    DecodedPicture picture;
};

struct FontProduct {
    std::optional<std::string> error;
    FontFile font;
};

struct TuneProduct {
    std::optional<TuneError> error;
    MusicBlock block{};
    std::vector<TextPlace> places;
};

// A picture's messages and description name its file: the name is one of
// its settings.
std::string pictureSettings(const std::string& name, const PictureOptions& o) {
    // With fit value 0, 64 colours and dither 1, "a.png" gives "a.png\n0 64 1". An option that
    // changes the picture must be added here, or a stale one is returned.
    return name + '\n' + std::to_string(static_cast<int>(o.fit)) + ' ' + std::to_string(o.colours) + ' ' +
           std::to_string(o.dither);
}

}  // namespace

std::optional<std::string> CachingInputs::picture(const std::vector<uint8_t>& bytes, const std::string& name,
                                                  const PictureOptions& options, DecodedPicture& out) {
    const auto& p = products.get<PictureProduct>(bytes, pictureSettings(name, options), [&] {
        PictureProduct made;
        made.error = convertPicture(bytes, name, options, made.picture);
        return made;
    });
    // On an error `out` keeps what the caller had in it.
    if (!p.error) out = p.picture;
    return p.error;
}

std::optional<std::string> CachingInputs::font(const std::vector<uint8_t>& bytes, FontFormat format, FontFile& out) {
    const auto& f = products.get<FontProduct>(bytes, std::to_string(static_cast<int>(format)), [&] {
        FontProduct made;
        // The qualified call runs the base reader; an unqualified one would dispatch back to this
        // override and recurse.
        made.error = ProjectInputs::font(bytes, format, made.font);
        return made;
    });
    if (!f.error) out = f.font;
    return f.error;
}

std::optional<TuneError> CachingInputs::tune(const std::vector<uint8_t>& bytes, const std::string& format,
                                             int articulation, MusicBlock& out, std::vector<TextPlace>& notePlaces) {
    const auto& t = products.get<TuneProduct>(bytes, format + ' ' + std::to_string(articulation), [&] {
        TuneProduct made;
        made.error = ProjectInputs::tune(bytes, format, articulation, made.block, made.places);
        return made;
    });
    // Unlike picture() and font(), both outputs are overwritten even when an error is returned.
    out = t.block;
    notePlaces = t.places;
    return t.error;
}

std::shared_ptr<const ProjectSettings> CachingInputs::settings(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The product is itself a shared_ptr, so the returned copy keeps the settings alive after the
    // cache drops its entry.
    return products.get<std::shared_ptr<const ProjectSettings>>(bytes, path,
                                                                [&] { return ProjectInputs::settings(path, bytes); });
}

}  // namespace retrace
