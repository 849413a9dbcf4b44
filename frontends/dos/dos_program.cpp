// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/dos/dos_program.hpp"

#include <lz4.h>
#include <lz4hc.h>

#include <cstring>
#include <memory>

#include "image/image_format.hpp"

namespace retrace {

#ifdef RETRACE_HAVE_DOS_RUNTIME
// Builds a DOS MZ executable from an image and reads the image back out of one. Writing splits the
// image into five parts, compresses each with LZ4 behind a small size table, puts the runtime
// after them, and fills in a header whose memory figures come from the facts at the runtime's
// start. Reading finds the runtime through the header's code segment field, checks the same facts,
// and inflates the parts in the same order. Both directions share the part order, the paragraph
// rounding and the header size, so a change to one of these must be made on both sides.
extern "C" const uint8_t retrace_dos_runtime_bytes[];
extern "C" const uint8_t retrace_dos_runtime_end[];
#endif

namespace {

constexpr size_t kHeaderBytes = 32;  // an MZ header without relocations
constexpr size_t kParagraph = 16;
constexpr int kParts = 5;

// Rounds up, so a partly filled paragraph counts as a whole one: 32 bytes give 2, 33 give 3, and 0
// gives 0.
size_t paragraphs(size_t bytes) { return (bytes + kParagraph - 1) / kParagraph; }

// Overwrites two existing bytes, low byte first (0x1234 becomes 34 12); it never grows the vector.
// Bits above the sixteenth are dropped, so a caller has to check the range of its value
// beforehand.
void put16(std::vector<uint8_t>& out, size_t at, size_t value) {
    out[at] = static_cast<uint8_t>(value & 0xFF);
    out[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The facts start.S puts at the start of the near segment.
struct RuntimeFacts {
    uint16_t entry = 0;
    uint16_t stackTop = 0;
    uint16_t nearParagraphs = 0;
};

std::optional<RuntimeFacts> readFacts(const uint8_t* runtime, size_t size) {
    // The size test comes first because the 12 bytes are all read afterwards: four of signature, a
    // word that must be 1, and the three facts.
    if (size < 12 || std::memcmp(runtime, "RDOS", 4) != 0 || get16(runtime + 4) != 1) return std::nullopt;
    return RuntimeFacts{get16(runtime + 6), get16(runtime + 8), get16(runtime + 10)};
}

}  // namespace

bool haveDosRuntime() {
#ifdef RETRACE_HAVE_DOS_RUNTIME
    return true;
#else
    return false;
#endif
}

// The order here is a contract: dosProgramWith numbers its size table by it, and dosProgramImage
// lists its targets and sizes in the same order.
std::vector<std::vector<uint8_t>> dosImageParts(const IntroImage& image) {
    // A value-initialised copy: the record's few padding bytes are zero.
    auto record = std::make_unique<IntroImage>();
    *record = image;
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.get());
    std::vector<std::vector<uint8_t>> parts;
    // The first part is raw object memory, so it depends on the layout of IntroImage: everything
    // before the large blocks has to lie within the first kNearRecordBytes bytes.
    parts.emplace_back(bytes, bytes + kNearRecordBytes);
    parts.emplace_back(image.picturePixels.begin(), image.picturePixels.end());
    parts.emplace_back(image.builtInFonts.begin(), image.builtInFonts.end());
    parts.emplace_back(image.scrollText.begin(), image.scrollText.end());
    parts.emplace_back(image.musicBlock.begin(), image.musicBlock.end());
    return parts;
}

std::optional<std::string> dosProgramWith(const uint8_t* runtime, size_t runtimeBytes, const IntroImage& image,
                                          std::vector<uint8_t>& program, DosProgramSizes* sizes) {
    const std::optional<RuntimeFacts> facts = readFacts(runtime, runtimeBytes);
    if (!facts) return std::string("the DOS runtime built into this program is damaged");

    // The compressed image: a paragraph with the parts' sizes, then each part
    // from a paragraph boundary.
    std::vector<uint8_t> packed(kParagraph, 0);
    int index = 0;
    for (const std::vector<uint8_t>& part : dosImageParts(image)) {
        const int bound = LZ4_compressBound(static_cast<int>(part.size()));
        std::vector<char> out(static_cast<size_t>(bound));
        const int n = LZ4_compress_HC(reinterpret_cast<const char*>(part.data()), out.data(),
                                      static_cast<int>(part.size()), bound, LZ4HC_CLEVEL_MAX);
        // LZ4 returns 0 when it fails, and a size above 0xFFFF would not fit its 16-bit table
        // entry.
        if (n <= 0 || n > 0xFFFF) return std::string("a part of the image does not compress into one segment");
        put16(packed, static_cast<size_t>(2 * index), static_cast<size_t>(n));
        packed.insert(packed.end(), out.begin(), out.begin() + n);
        // Padding puts the next part on a paragraph boundary. A first part of 100 bytes ends at
        // 116 and is padded to 128, where the second begins; the table keeps the unpadded 100.
        packed.resize(paragraphs(packed.size()) * kParagraph, 0);
        ++index;
    }
    static_assert(kParts * 2 <= kParagraph);

    // Memory past the load module: the near segment's bss and stacks, then
    // the four blocks, each from a paragraph boundary.
    const size_t packedParagraphs = packed.size() / kParagraph;
    const size_t loadParagraphs = packedParagraphs + paragraphs(runtimeBytes);
    const size_t blockParagraphs = paragraphs(kPictureBytes) + paragraphs(kBuiltInFontCount * kBuiltInFontBytes) +
                                   paragraphs(kScrollTextBytes) + paragraphs(kMusicBlockBytes);
    const size_t needParagraphs = packedParagraphs + facts->nearParagraphs + blockParagraphs;
    // The packed image is in both sums and cancels out. With a runtime of 20000 bytes (1250
    // paragraphs) and 3000 near paragraphs, this is 1750 plus the blocks, while startParagraphs is
    // 1750 alone.
    const size_t extraParagraphs = needParagraphs - loadParagraphs;
    // The least that lets the program start: the near segment's bss and
    // stacks. It asks DOS for the rest itself (dos_main.cpp).
    const size_t startParagraphs = facts->nearParagraphs - paragraphs(runtimeBytes);
    constexpr size_t kPspParagraphs = 16;
    // The last test holds the PSP and everything after it to 0xA000 paragraphs, which is 640 KB.
    if (packedParagraphs > 0xFFFF || extraParagraphs > 0xFFFF || kPspParagraphs + needParagraphs > 0xA000)
        return std::string("the image is too large for DOS");

    // The errors above return before this point, so on failure the caller's program and sizes keep
    // their old contents.
    program.assign(kHeaderBytes, 0);
    program.insert(program.end(), packed.begin(), packed.end());
    program.insert(program.end(), runtime, runtime + runtimeBytes);
    const size_t fileBytes = program.size();
    program[0] = 'M';
    program[1] = 'Z';
    // A file of 1000 bytes gives 488 here and 2 pages below; an exact multiple of 512 gives 0,
    // which in the MZ format means a full last page.
    put16(program, 2, fileBytes % 512);                  // bytes in the last page
    put16(program, 4, (fileBytes + 511) / 512);          // pages of 512 bytes
    put16(program, 6, 0);                                // relocations
    put16(program, 8, kHeaderBytes / kParagraph);        // header paragraphs
    put16(program, 10, startParagraphs);                 // minimum allocation: enough to start
    put16(program, 12, extraParagraphs);                 // maximum: all it needs, no more
    // SS and CS get the same value because code, data and stacks share the near segment, which
    // starts right after the packed image.
    put16(program, 14, packedParagraphs);                // SS, relative to the load module
    put16(program, 16, facts->stackTop);                 // SP
    put16(program, 18, 0);                               // checksum (unused)
    put16(program, 20, facts->entry);                    // IP
    put16(program, 22, packedParagraphs);                // CS, relative to the load module
    put16(program, 24, kHeaderBytes);                    // relocation table offset
    put16(program, 26, 0);                               // overlay number
    if (sizes != nullptr) *sizes = {runtimeBytes, packed.size(), fileBytes, (kPspParagraphs + needParagraphs) * kParagraph};
    return std::nullopt;
}

std::span<const uint8_t> dosRuntime() {
#ifdef RETRACE_HAVE_DOS_RUNTIME
    return {retrace_dos_runtime_bytes, static_cast<size_t>(retrace_dos_runtime_end - retrace_dos_runtime_bytes)};
#else
    return {};
#endif
}

std::optional<std::string> dosProgram(const IntroImage& image, std::vector<uint8_t>& program, DosProgramSizes* sizes) {
    const std::span<const uint8_t> runtime = dosRuntime();
    if (runtime.empty()) {
        return std::string("this program was built without the DOS runtime (building it needs g++-multilib)");
    }
    return dosProgramWith(runtime.data(), runtime.size(), image, program, sizes);
}

std::optional<std::string> dosProgramImage(const uint8_t* file, size_t size, std::vector<uint8_t>& image) {
    // Cleared first, so the output is empty whenever an error is returned.
    image.clear();
    const auto notOurs = [] { return std::string("a DOS program that pack --dos did not write (no show behind it)"); };
    if (size < kHeaderBytes + kParagraph || file[0] != 'M' || file[1] != 'Z') return notOurs();
    if (get16(file + 8) != kHeaderBytes / kParagraph || get16(file + 6) != 0) return notOurs();
    // The compressed image lies between the header and the code segment,
    // which starts with the runtime's facts.
    const size_t packedBytes = size_t{get16(file + 22)} * kParagraph;
    // The size check above guarantees at least 48 bytes, so the subtraction cannot wrap. The 12
    // extra bytes leave room for the facts.
    if (packedBytes < kParagraph || size - kHeaderBytes < packedBytes + 12 ||
        !readFacts(file + kHeaderBytes + packedBytes, size - kHeaderBytes - packedBytes)) {
        return notOurs();
    }
    const uint8_t* packed = file + kHeaderBytes;
    auto record = std::make_unique<IntroImage>();
    uint8_t* recordBytes = reinterpret_cast<uint8_t*>(record.get());
    uint8_t* const targets[kParts] = {recordBytes, record->picturePixels.data(), record->builtInFonts.data(),
                                      record->scrollText.data(), record->musicBlock.data()};
    const size_t sizes[kParts] = {kNearRecordBytes, kPictureBytes, kBuiltInFontCount * kBuiltInFontBytes,
                                  kScrollTextBytes, kMusicBlockBytes};
    size_t at = kParagraph;
    for (int i = 0; i < kParts; ++i) {
        const size_t n = get16(packed + 2 * i);
        // Here at never exceeds packedBytes: both are whole paragraphs, and a part that passes
        // this test still ends within packedBytes after rounding up. The subtraction therefore
        // cannot wrap.
        if (packedBytes - at < n) return "part " + std::to_string(i + 1) + " of its image lies past the image";
        const int got = LZ4_decompress_safe(reinterpret_cast<const char*>(packed + at), reinterpret_cast<char*>(targets[i]),
                                            static_cast<int>(n), static_cast<int>(sizes[i]));
        // Malformed data gives a negative result and a short part a smaller one, so this one
        // comparison rejects both. The capacity passed to LZ4 keeps it from writing past the
        // target.
        if (got != static_cast<int>(sizes[i])) {
            return "part " + std::to_string(i + 1) + " of its image is damaged (it does not inflate to " +
                   std::to_string(sizes[i]) + " bytes)";
        }
        // Skips the writer's padding by the same rounding: from 16, a part of 100 bytes leads to
        // 128.
        at = paragraphs(at + n) * kParagraph;
    }
    image = encodeImage(*record);
    return std::nullopt;
}

}  // namespace retrace
