// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/packed_show.hpp"

#include <string_view>

#include "files/file_util.hpp"
#include "files/shown_name.hpp"
#include "frontends/dos/dos_program.hpp"
#include "frontends/web/page.hpp"
#include "image/file_kind.hpp"
#include "image/standalone.hpp"

namespace retrace {

namespace {

// As large as a standalone program read as a stream may be.
constexpr size_t kMaxPackedBytes = 256u << 20;

}  // namespace

// Takes the bytes that imageBytesOf finds, and only where it finds neither a source nor an error
// asks the web page or DOS program reader. A file of any other kind goes on unchanged, so that
// imageLoadOf words the result.
ImageLoad packedShowOf(std::vector<uint8_t> file, const std::string& path) {
    const FileKind kind = fileKindOf(file);
    ImageBytes bytes = imageBytesOf(file, path);
    if (bytes.source == ImageSource::Neither && bytes.error.empty() &&
        (kind == FileKind::WebPage || kind == FileKind::DosProgram)) {
        std::vector<uint8_t> image;
        const std::optional<std::string> e =
            kind == FileKind::WebPage
                ? webPageImage(std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), image)
                : dosProgramImage(file.data(), file.size(), image);
        // The message is built from outside in: the file's name, its kind, then what the reader
        // said.
        if (e) {
            ImageLoad load;
            load.error = shownName(path) + ": " + fileKindName(kind) + ": " + *e;
            return load;
        }
        // From here the extracted image counts as a plain image file, with `where` telling
        // messages which wrapper it came out of.
        bytes.source = ImageSource::ImageFile;
        bytes.where = kind == FileKind::WebPage ? " (the page's image)" : " (the DOS program's image)";
        bytes.bytes = std::move(image);
    }
    return imageLoadOf(bytes, path, kind);
}

// Reading stops at kMaxPackedBytes; a failed open or read comes back in `error`.
ImageLoad loadPackedShow(const std::string& path) {
    std::vector<uint8_t> file;
    InputFile in;
    std::optional<std::string> e = in.open(path);
    if (!e) e = in.readAll(kMaxPackedBytes, file);
    if (e) {
        ImageLoad load;
        load.error = *e;
        return load;
    }
    return packedShowOf(std::move(file), path);
}

}  // namespace retrace
