// SPDX-License-Identifier: GPL-3.0-or-later
// The DOS program's start after start.S: the image into memory, then the
// show. Memory, in paragraphs from the PSP:
//   PSP (10h) | compressed image | near segment: code, data, bss, stacks |
//   picturePixels | builtInFonts | scrollText | musicBlock
// The MZ header (dos_program.cpp) asks for all of it as the maximum
// allocation but only for the near segment's bss and stacks as the minimum,
// so DOS loads the program wherever it can start. The program then asks DOS
// for the whole block (INT 21h function 4Ah) before it touches anything,
// and where DOS cannot give it says in one line how much it needs and ends
// with exit code 1.
//
// The compressed image (dos_program.cpp writes it): one paragraph holding
// the compressed size of each of five parts as 16-bit words, then the parts,
// each from a paragraph boundary and each one LZ4 block: the record up to
// the large blocks (kNearRecordBytes), then the four blocks in record order.
#include <cstddef>
#include <cstdint>

#include "image/intro_image.hpp"
#include "lz4_block.hpp"
#include "machine/machine.hpp"
#include "machine/real_mode.hpp"
#include "show/driver.hpp"

extern "C" {
// The compiler calls these for block moves; near memory only (DS = ES).
void* memcpy(void* to, const void* from, size_t n) {
    retrace::real::nearMove(retrace::real::nearOffset(to), retrace::real::nearOffset(from), static_cast<uint16_t>(n));
    return to;
}
void* memmove(void* to, const void* from, size_t n) {
    const uint16_t t = retrace::real::nearOffset(to);
    const uint16_t f = retrace::real::nearOffset(from);
    if (t <= f || t >= f + n) {
        retrace::real::nearMove(t, f, static_cast<uint16_t>(n));
    } else if (n != 0) {
        const uint16_t ds = retrace::real::dataSegment();
        retrace::real::farCopyDown(ds, static_cast<uint16_t>(t + n - 1), ds, static_cast<uint16_t>(f + n - 1),
                                   static_cast<uint16_t>(n));
    }
    return to;
}
void* memset(void* to, int value, size_t n) {
    retrace::real::farFill(retrace::real::dataSegment(), retrace::real::nearOffset(to), static_cast<uint8_t>(value),
                           static_cast<uint16_t>(n));
    return to;
}
}

extern "C" void tickStub();
extern "C" void breakStub();

namespace retrace {

static_assert(sizeof(IntroImage) == kNearRecordBytes + 4 * sizeof(uint16_t), "the near record, then four segments");

namespace {
// The record's storage, zero in bss: its bytes come from the compressed
// image, which holds every field's starting value, so no constructor runs
// (a constructed record would need its 24 KiB of starting values twice).
alignas(IntroImage) uint8_t g_record[sizeof(IntroImage)];
NativeHandler g_tickHandler = nullptr;
void* g_tickContext = nullptr;

constexpr int kParts = 5;
constexpr uint16_t kParagraph = 16;
constexpr uint8_t kBreakVector = 0x23;

// The decoder's view of memory: the real PC's, through real_mode.hpp.
struct RealMemory {
    uint8_t read(uint16_t segment, uint16_t offset) const { return real::farRead(segment, offset); }
    void copy(uint16_t target, uint16_t to, uint16_t source, uint16_t from, uint16_t count) const {
        real::farCopy(target, to, source, from, count);
    }
};

uint16_t paragraphs(uint32_t bytes) { return static_cast<uint16_t>((bytes + kParagraph - 1) / kParagraph); }

// INT 21h function 4Ah: the memory block at `block` resized to `size`
// paragraphs. False when DOS cannot; `largest` is then the most it could give.
bool dosResizeBlock(uint16_t block, uint16_t size, uint16_t& largest) {
    uint16_t ax = 0x4A00, bx = size;
    uint8_t failed;
    asm volatile("pushw %%es\n\tmovw %w3, %%es\n\tint $0x21\n\tpopw %%es\n\tsetc %2"
                 : "+a"(ax), "+b"(bx), "=q"(failed)
                 : "r"(block)
                 : "memory", "cc");
    largest = bx;
    return failed == 0;
}

void putText(Machine& pc, const char* text) {
    for (; *text != 0; ++text) pc.dosPutChar(static_cast<uint8_t>(*text));
}

void putNumber(Machine& pc, uint32_t n) {
    char digits[12];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0) pc.dosPutChar(static_cast<uint8_t>(digits[--count]));
}

uint32_t kibOf(uint32_t paragraphCount) { return (paragraphCount * uint32_t{kParagraph} + 1023) / 1024; }

template <std::size_t N>
uint16_t placeBlock(FarBytes<N>& block, uint16_t segment) {
    block.place(segment);
    return static_cast<uint16_t>(segment + paragraphs(N));
}
}  // namespace

FarPtr Machine::nativeHandlerAddress(NativeHandler handler, void* context) {
    g_tickHandler = handler;
    g_tickContext = context;
    return {real::nearOffset(reinterpret_cast<const void*>(&tickStub)), real::codeSegment()};
}

}  // namespace retrace

extern "C" void runTickHandler() {
    if (retrace::g_tickHandler != nullptr) retrace::g_tickHandler(retrace::g_tickContext);
}

extern "C" uint8_t __near_paragraphs[];  // a linker symbol: its address is the count

extern "C" [[noreturn]] void dosMain(uint32_t psp) {
    using namespace retrace;
    Machine pc;
    const auto packed = static_cast<uint16_t>(psp + kParagraph);   // the load module's start
    const uint16_t near = real::codeSegment();

    // The blocks' segments, after the near segment with its bss and stacks.
    IntroImage& image = *reinterpret_cast<IntroImage*>(g_record);
    uint16_t segment = static_cast<uint16_t>(near + real::nearOffset(__near_paragraphs));
    segment = placeBlock(image.picturePixels, segment);
    segment = placeBlock(image.builtInFonts, segment);
    segment = placeBlock(image.scrollText, segment);
    segment = placeBlock(image.musicBlock, segment);

    // The whole block from the PSP up, before anything is changed.
    const auto need = static_cast<uint16_t>(segment - psp);
    if (uint16_t largest = 0; !dosResizeBlock(static_cast<uint16_t>(psp), need, largest)) {
        putText(pc, "This program needs ");
        putNumber(pc, kibOf(need));
        putText(pc, " KiB of free conventional memory; DOS has ");
        putNumber(pc, kibOf(largest));
        putText(pc, " KiB for it.\r\n");
        pc.dosExit(1);
    }

    uint16_t sizes[kParts];
    for (int i = 0; i < kParts; ++i) sizes[i] = real::farReadWord(packed, static_cast<uint16_t>(2 * i));
    const struct {
        uint16_t segment;
        uint16_t offset;
        uint32_t bytes;
    } parts[kParts] = {
        {near, real::nearOffset(&image), kNearRecordBytes},
        {image.picturePixels.segment(), 0, image.picturePixels.size()},
        {image.builtInFonts.segment(), 0, image.builtInFonts.size()},
        {image.scrollText.segment(), 0, image.scrollText.size()},
        {image.musicBlock.segment(), 0, image.musicBlock.size()},
    };
    uint16_t from = static_cast<uint16_t>(packed + 1);
    RealMemory memory;
    for (int i = 0; i < kParts; ++i) {
        decodeLz4Block(memory, from, sizes[i], parts[i].segment, parts[i].offset, parts[i].bytes);
        from = static_cast<uint16_t>(from + paragraphs(sizes[i]));
    }

    pc.dosSetVector(kBreakVector, {real::nearOffset(reinterpret_cast<const void*>(&breakStub)), near});
    runIntro(image, pc);  // ends the program through pc.dosExit
    pc.dosExit(0);
}
