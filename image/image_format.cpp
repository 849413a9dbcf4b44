// SPDX-License-Identifier: GPL-3.0-or-later
#include "image/image_format.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "image/image_schema.hpp"
#include "machine/pc_profiles.hpp"
#include "scroller/commands.hpp"

namespace retrace {

namespace {

// Visits every stored field in file order as visit(spec, data pointer);
// version 1 images end before the title, version 2 before the PC.
template <class Image, class Visit>
void forEachStoredField(Image& m, Visit&& visit, uint16_t version = kImageFormatVersion) {
    forEachImageField(m, [&](const FieldSpec& f, auto& member) {
        // Skipping by version works only while the fields newer versions add come after the older
        // ones in the file.
        if (!f.stored() || f.since > version) return;
        // Arrays hand over their first element and single integers their own address, so a visitor
        // can treat either as f.count elements in a row.
        if constexpr (requires { member.data(); }) {
            visit(f, member.data());
        } else {
            visit(f, &member);
        }
    });
}

// Where the title stops being printable UTF-8 followed by zero padding
// (npos when it is fine), with what is wrong.
size_t titleFault(const IntroImage& m, std::string& what) {
    const auto& t = m.title;
    size_t i = 0;
    while (i < t.size() && t[i] != 0) {
        const uint8_t c = t[i];
        // The lead byte tells how many continuation bytes follow: C3h has 1, E2h has 2, F0h has 3.
        // The value 9 marks bytes that cannot start a character, such as 80h or FFh.
        size_t extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (c < 0x20 || c == 0x7F) {
            what = "title: control character " + std::to_string(c);
            return i;
        }
        // C0h and C1h could only begin overlong forms of ASCII. The last test refuses a character
        // that would run past the array, and so keeps the loop below inside it.
        if (extra == 9 || (extra == 1 && c < 0xC2) || i + extra >= t.size()) {
            what = "title: not UTF-8";
            return i;
        }
        for (size_t k = 1; k <= extra; ++k) {
            // A zero byte fails here too, so a title cut in the middle of a character is refused.
            // The offset returned is that of the lead byte.
            if ((t[i + k] & 0xC0) != 0x80) {
                what = "title: not UTF-8";
                return i;
            }
        }
        i += extra + 1;
    }
    // i is at the first zero byte, or at the end when the title fills the array; a full title
    // needs no zero byte.
    for (; i < t.size(); ++i) {
        if (t[i] != 0) {
            what = "title: bytes after the zero byte that ends it";
            return i;
        }
    }
    return std::string::npos;
}

// The scroll text as the player's reader walks it (scroller/commands.hpp):
// whether it meets "[END]" before the 7000 bytes run out, and where it last
// began to read a command.
struct TextWalk {
    const IntroImage& image;
    size_t at = 0;
    bool overrun = false;
    size_t lastOpening = 0;
    std::array<uint8_t, kParameterChars + 1> parameter{};

    uint8_t read() {
        if (at >= kScrollTextBytes) {
            overrun = true;
            // The position moves on even past the end, so that unread() takes back exactly one
            // read in either case.
            ++at;
            return 0;
        }
        return image.scrollText.get(static_cast<uint16_t>(at++));
    }
    bool ended() const { return overrun; }
    void unread() { --at; }
    void store(int i, uint8_t ch) { parameter[static_cast<size_t>(i)] = ch; }
    uint16_t storedValue() const { return commands::leadingValue(parameter); }
    // read() has already stepped past the character, so its own index is at - 1: a command opened
    // at byte 40 is noted while at is 41.
    void opening() { lastOpening = at - 1; }
    // Commands are walked over, not carried out; the walk is only about where the text ends.
    void run(const CommandSpec&, const uint16_t*) {}

    // True when "[END]" is met inside the text.
    bool reachesEnd() {
        for (;;) {
            const uint8_t ch = read();
            // The loop leaves only on kEndMarker, so overrun decides whether the marker was met
            // inside the text or after it had run out.
            if (readCommands(*this, ch) == kEndMarker) return !overrun;
        }
    }
};

// Low byte first, whatever the host's byte order: 1234h is stored as 34 12.
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

std::string hex32(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

size_t offsetOf(const std::string& field, size_t index = 0) {
    const StoredField* f = findStoredField(field);
    // The index counts elements, not bytes: entry 3 of a field with two-byte elements lies 6 bytes
    // in. An unknown name gives 0 rather than an error, so a misspelt field would point at the
    // start of the file.
    return f == nullptr ? 0 : f->offset + index * f->element;
}

}  // namespace

const std::vector<StoredField>& storedFields() {
    // Built on the first call and kept for the life of the program. Offsets are a running sum over
    // the same walk that encodeImage and decodeImage use, so the three agree as long as they share
    // it.
    static const std::vector<StoredField> fields = [] {
        std::vector<StoredField> out;
        IntroImage probe{};
        size_t offset = kImageHeaderBytes;
        forEachStoredField(probe, [&](const FieldSpec& f, void*) {
            out.push_back({f.name, offset, f.bytes(), f.elementBytes()});
            offset += f.bytes();
        });
        return out;
    }();
    return fields;
}

const StoredField* findStoredField(const std::string& name) {
    for (const StoredField& f : storedFields()) {
        // The pointer goes into the static table and stays valid.
        if (f.name == name) return &f;
    }
    return nullptr;
}

uint32_t crc32Of(const uint8_t* data, size_t size) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (size > 0) {
        // zlib takes the length as a uInt, so large data goes in pieces of up to 1 GiB, each call
        // continuing from the last checksum. No data gives 0.
        const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
        crc = crc32(crc, data, chunk);
        data += chunk;
        size -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

std::vector<uint8_t> encodeImage(const IntroImage& image) {
    std::vector<uint8_t> out;
    out.reserve(kImageFileBytes);
    // The header is the magic at byte 0, the version at 8, the flags at 10 and the payload size at
    // 12, the places decodeImage reads them from.
    out.insert(out.end(), kImageMagic, kImageMagic + 8);
    put16(out, kImageFormatVersion);
    put16(out, 0);
    put32(out, static_cast<uint32_t>(kImagePayloadBytes));
    forEachStoredField(image, [&](const FieldSpec& f, const void* data) {
        // Two-byte elements go through put16 for a fixed byte order; single bytes have none and
        // are copied as a block.
        if (f.elementBytes() == 2) {
            const auto* v = static_cast<const uint16_t*>(data);
            for (size_t i = 0; i < f.count; ++i) put16(out, v[i]);
        } else {
            const auto* v = static_cast<const uint8_t*>(data);
            out.insert(out.end(), v, v + f.count);
        }
    });
    // The checksum covers everything written so far, header included, so it must be the last thing
    // added.
    put32(out, crc32Of(out.data(), out.size()));
    return out;
}

std::vector<ImageProblem> validateImage(const IntroImage& m) {
    std::vector<ImageProblem> problems;
    // The 0 is the place within the scroll text, which only the scrollText problem below fills in.
    // related names the other settings that take part in the conflict.
    auto add = [&](const std::string& field, size_t byte, std::string message, std::vector<std::string> related = {}) {
        problems.push_back({field, byte, 0, std::move(message), std::move(related)});
    };
    auto range = [&](const std::string& field, long value, long lo, long hi) {
        if (value < lo || value > hi) {
            add(field, offsetOf(field),
                field + " " + std::to_string(value) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
        }
    };

    const char* components[3] = {"red", "green", "blue"};
    for (int i = 0; i < kPaletteBytes; ++i) {
        // DAC components have 6 bits. Index 47 is colour 15, blue, as 47 / 3 is 15 with 2 left
        // over. Only the first bad component is reported.
        if (m.picturePalette[i] > 63) {
            add("picturePalette", offsetOf("picturePalette", i),
                "picturePalette colour " + std::to_string(i / 3) + ": " + components[i % 3] + " " +
                    std::to_string(m.picturePalette[i]) + " is above 63");
            break;
        }
    }

    TextWalk walk{m};
    if (!walk.reachesEnd()) {
        // The text has no single faulty byte when it lacks its end, so the problem points at the
        // last command the reader began.
        const size_t at = walk.lastOpening;
        problems.push_back({"scrollText", offsetOf("scrollText", at), at,
                            "scrollText: the reader runs past the end of the 7000 bytes without meeting \"[END]\"",
                            {}});
    }

    const uint16_t noteCount = musicBlockNotes(m);
    // The count is tested before it drives the loop, which would otherwise index past the notes
    // the block can hold.
    if (noteCount > kMaxNotes) {
        add("musicBlock", offsetOf("musicBlock", 20),
            "musicBlock: note count " + std::to_string(noteCount) + " is above " + std::to_string(kMaxNotes));
    } else {
        for (int i = 0; i < noteCount; ++i) {
            const size_t at = static_cast<size_t>(kMusicHeaderBytes + 4 * i);
            const uint8_t octave = m.musicBlock[at];
            // The second byte packs two values: 53h is semitone 4 with articulation 3. An upper
            // half of 0 gives -1. Octave and articulation are tested only for semitones 0 to 11,
            // the duration for every note reached; the first bad note ends the loop.
            const int semitone = (m.musicBlock[at + 1] >> 4) - 1;
            const int articulation = m.musicBlock[at + 1] & 0x0F;
            const uint16_t duration = get16(&m.musicBlock[at + 2]);
            const std::string note = "musicBlock: note " + std::to_string(i) + ": ";
            if (semitone >= 0 && semitone < 12 && octave > 8) {
                add("musicBlock", offsetOf("musicBlock", at), note + "octave " + std::to_string(octave) + " is above 8");
                break;
            }
            if (semitone >= 0 && semitone < 12 && articulation > 10) {
                add("musicBlock", offsetOf("musicBlock", at + 1),
                    note + "articulation " + std::to_string(articulation) + " is above 10");
                break;
            }
            if (duration > 12287) {
                add("musicBlock", offsetOf("musicBlock", at + 2),
                    note + "duration " + std::to_string(duration) + " is above 12287");
                break;
            }
        }
    }

    // The settings whose valid values are a plain range (image/image_schema.hpp).
    forEachImageField(m, [&](const FieldSpec& f, const auto& member) {
        // Array members are dropped at compile time, since range() takes one number; they have
        // their own tests in this function.
        if constexpr (std::is_integral_v<std::remove_cvref_t<decltype(member)>>) {
            if (f.role == FieldRole::Setting && f.rangeChecked()) range(f.name, member, f.lo, f.hi);
        }
    });

    // The required order is bandTop < bandY < bandBottom, compared only when bandY and bandBottom
    // are within these limits. With all three at 100, both tests report.
    if (m.bandY <= 165 && m.bandBottom <= 166) {
        if (m.bandTop >= m.bandY) {
            add("bandTop", offsetOf("bandTop"),
                "bandTop " + std::to_string(m.bandTop) + " is not below bandY " + std::to_string(m.bandY), {"bandY"});
        }
        if (m.bandBottom <= m.bandY) {
            add("bandBottom", offsetOf("bandBottom"),
                "bandBottom " + std::to_string(m.bandBottom) + " is not above bandY " + std::to_string(m.bandY),
                {"bandY"});
        }
    }
    // A clipRight outside 1..320 is reported alone, without comparing clipLeft to it. The
    // narrowest window that passes is one column, such as 0 and 1.
    if (m.clipRight > 320 || m.clipRight < 1) {
        range("clipRight", m.clipRight, 1, 320);
    } else if (m.clipLeft >= m.clipRight) {
        add("clipLeft", offsetOf("clipLeft"),
            "clipLeft " + std::to_string(m.clipLeft) + " is not below clipRight " + std::to_string(m.clipRight),
            {"clipRight"});
    }

    for (int f = 0; f < 3; ++f) {
        // Only the low byte counts, so 0100h is refused like 0.
        if ((m.fontRomSelectors[f] & 0xFF) == 0) {
            add("fontRomSelectors", offsetOf("fontRomSelectors", f),
                "fontRomSelectors entry " + std::to_string(f) +
                    " is 0: only fonts 3 to 7 can use the built-in fonts");
        }
    }
    for (int f = 0; f < kFontNumbers; ++f) {
        if (m.fontHeights[f] < 1 || m.fontHeights[f] > 32) {
            add("fontHeights", offsetOf("fontHeights", f),
                "fontHeights entry " + std::to_string(f) + ": " + std::to_string(m.fontHeights[f]) +
                    " is outside 1..32");
        }
    }
    // fontNumber is tested before it is used as an index. Heights above 32 were reported by the
    // loop above, which leaves 17 to 32 for this test.
    if (m.doubleHeight != 0 && m.fontNumber < kFontNumbers && m.fontHeights[m.fontNumber] <= 32 &&
        m.fontHeights[m.fontNumber] > 16) {
        add("fontHeights", offsetOf("fontHeights", m.fontNumber),
            "fontHeights entry " + std::to_string(m.fontNumber) + ": font " + std::to_string(m.fontNumber) + " is " +
                std::to_string(m.fontHeights[m.fontNumber]) +
                " rows high and is drawn in double height (at most 16 rows)",
            {"doubleHeight", "fontNumber"});
    }
    if (m.scrollStep != 2 && m.scrollStep != 4 && m.scrollStep != 8) {
        add("scrollStep", offsetOf("scrollStep"), "scrollStep " + std::to_string(m.scrollStep) + " is not 2, 4 or 8");
    }
    std::string titleProblem;
    const size_t titleAt = titleFault(m, titleProblem);
    if (titleAt != std::string::npos) add("title", offsetOf("title", titleAt), titleProblem);
    std::string pc = showPc(m);
    const size_t pcEnd = pc.size();
    // The lookup needs the name as stored, so it comes before the loop that replaces unprintable
    // characters for the message. An empty name is accepted.
    const bool known = pc.empty() || pcProfile(pc);
    for (char& c : pc) {
        if (c < 0x20 || c > 0x7E) c = '?';  // shown, not passed on
    }
    // What follows the name must be zero. An unknown name is reported first, so pc yields one
    // problem at most.
    const bool padded = std::all_of(m.pc.begin() + static_cast<long>(pcEnd), m.pc.end(), [](uint8_t c) { return c == 0; });
    if (!known) {
        add("pc", offsetOf("pc"), "pc: \"" + pc + "\" is not a PC; one of " + pcNames());
    } else if (!padded) {
        add("pc", offsetOf("pc", pcEnd), "pc: bytes after the zero byte that ends it");
    }
    return problems;
}

// Checks run from the outside in: magic, header, version, sizes, checksum, then values. Each one
// makes the reads after it possible, so their order matters. The first failure ends the decoding
// with a null image.
DecodeResult decodeImage(const uint8_t* data, size_t size, bool checkValues) {
    DecodeResult r;
    auto fail = [&](size_t byte, const std::string& message) {
        r.error = "byte " + std::to_string(byte) + ": " + message;
        return std::move(r);
    };
    if (size < 8 || std::memcmp(data, kImageMagic, 8) != 0) {
        // A short input that agrees with the magic so far is called truncated, and one that
        // differs is called no image. The size == 0 test comes first so that memcmp is not given
        // an empty input's pointer.
        if (size < 8 && (size == 0 || std::memcmp(data, kImageMagic, size) == 0)) {
            return fail(size, "truncated: the file has " + std::to_string(size) + " bytes, an image " +
                                  std::to_string(kImageFileBytes));
        }
        return fail(0, "not a content image (no \"RTRCIMG\" magic)");
    }
    if (size < kImageHeaderBytes) {
        return fail(size, "truncated: the file has " + std::to_string(size) + " bytes, an image " +
                              std::to_string(kImageFileBytes));
    }
    const uint16_t version = get16(data + 8);
    if (version < 1 || version > kImageFormatVersion) {
        return fail(8, "format version " + std::to_string(version) + "; this program reads versions 1 to " +
                           std::to_string(kImageFormatVersion));
    }
    // The version was limited above, so the last branch stands for the current one.
    const size_t payloadBytes = version == 1   ? kImageV1PayloadBytes
                                : version == 2 ? kImageV2PayloadBytes
                                               : kImagePayloadBytes;
    const size_t fileBytes = kImageHeaderBytes + payloadBytes + 4;
    const uint16_t flags = get16(data + 10);
    if (flags != 0) return fail(10, "flags " + std::to_string(flags) + " are not 0");
    const uint32_t payload = get32(data + 12);
    if (payload != payloadBytes) {
        return fail(12, "payload size " + std::to_string(payload) + "; version " + std::to_string(version) +
                            " has " + std::to_string(payloadBytes));
    }
    if (size < fileBytes) {
        return fail(size, "truncated: the file has " + std::to_string(size) + " bytes, an image " +
                              std::to_string(fileBytes));
    }
    if (size > fileBytes) {
        // The size must match exactly; with 3 bytes too many, the message points at the first of
        // them.
        return fail(fileBytes, std::to_string(size - fileBytes) + " bytes after the end of the image");
    }
    const size_t crcAt = fileBytes - 4;
    const uint32_t stored = get32(data + crcAt);
    const uint32_t actual = crc32Of(data, crcAt);
    if (stored != actual) {
        return fail(crcAt, "checksum " + hex32(stored) + " does not match the contents (" + hex32(actual) +
                               "): the file is damaged");
    }
    auto image = std::make_unique<IntroImage>();
    // Fields that the file's version lacks are not visited below and keep these values; for
    // version 1 that includes the title and the PC.
    setAsBuiltSettings(*image);
    size_t at = kImageHeaderBytes;
    forEachStoredField(*image, [&](const FieldSpec& f, void* dest) {
        if (f.elementBytes() == 2) {
            auto* v = static_cast<uint16_t*>(dest);
            for (size_t i = 0; i < f.count; ++i) v[i] = get16(data + at + 2 * i);
        } else {
            std::memcpy(dest, data + at, f.count);
        }
        // Moves on by the same f.bytes() that storedFields() adds up, so the offsets in messages
        // match the places read here.
        at += f.bytes();
    }, version);
    // With checkValues off, an image with values out of range is returned as it is, and the caller
    // has to deal with them. Otherwise the first problem in validateImage's order becomes the
    // message.
    const auto problems = checkValues ? validateImage(*image) : std::vector<ImageProblem>{};
    if (!problems.empty()) {
        const ImageProblem& p = problems.front();
        r.error = "byte " + std::to_string(p.byte) + " (" + p.field + "): " + p.message;
        return r;
    }
    r.image = std::move(image);
    r.version = version;
    return r;
}

namespace {

const char* typeText(const FieldSpec& f, std::string& buffer) {
    const char* unit = f.kind == FieldKind::U8    ? "u8"
                       : f.kind == FieldKind::I8  ? "i8"
                       : f.kind == FieldKind::U16 ? "u16"
                       : f.kind == FieldKind::I16 ? "i16"
                       : f.kind == FieldKind::FarPtr ? "segment:offset"
                                                  : "bytes";
    if (f.kind == FieldKind::Bytes) {
        buffer = std::to_string(f.count) + " bytes";
    } else if (f.count == 1) {
        buffer = unit;
    } else {
        buffer = std::to_string(f.count) + " × " + unit;
    }
    // The pointer is into the caller's buffer and lasts only until that string changes;
    // imageFieldTable uses the buffer itself.
    return buffer.c_str();
}

}  // namespace

std::string imageFieldTable() {
    std::string out = "| Offset | Bytes | Field | Type | Checked on loading | Project key |\n|---|---|---|---|---|---|\n";
    std::string runTime;
    IntroImage probe{};
    // Walks all the fields, not just the stored ones, because run-time fields are gathered for the
    // closing sentence.
    forEachImageField(probe, [&](const FieldSpec& f, const auto&) {
        std::string type;
        typeText(f, type);
        if (!f.stored()) {
            runTime += (runTime.empty() ? "`" : ", `") + std::string(f.name) + "` (" + type + ")";
            return;
        }
        // Used without a null test, so each field that counts as stored must also be in
        // storedFields().
        const StoredField* stored = findStoredField(f.name);
        const std::string key = f.projectKey == nullptr ? "" : "`" + std::string(f.projectKey) + "`";
        out += "| " + std::to_string(stored->offset) + " | " + std::to_string(stored->bytes) + " | `" + f.name +
               "` | " + type + " | " + f.checked + " | " + key + " |\n";
    });
    out += "\nRun-time state and work buffers, never stored: " + runTime + ".\n";
    return out;
}

}  // namespace retrace
