// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "authoring/png_picture.hpp"
#include "authoring/text_codec.hpp"
#include "authoring/tune.hpp"

namespace retrace {
namespace {

// A minimal PNG writer for test pictures of any size and colour type.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    // The length field counts the data alone, without the type or the checksum, and goes out with
    // its highest byte first as PNG requires. For 300 bytes of data it is 0, 0, 1, 44.
    const uint32_t n = static_cast<uint32_t>(data.size());
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    // PNG's checksum covers the type and the data but not the length, so these two are joined in
    // their own buffer before the CRC is taken.
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    const uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
}

// rows: unfiltered pixel bytes of each row as the PNG stores them.
std::vector<uint8_t> makePng(uint32_t w, uint32_t h, uint8_t depth, uint8_t colourType,
                             const std::vector<uint8_t>& rows, const std::vector<uint8_t>& palette = {}) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int i = 3; i >= 0; --i) ihdr.push_back(static_cast<uint8_t>(v >> (8 * i)));
    // After depth and colour type come compression method, filter method and interlace, all 0:
    // deflate, the standard filters, no interlacing.
    ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, 0});
    chunk(out, "IHDR", ihdr);
    if (!palette.empty()) chunk(out, "PLTE", palette);
    // The row size comes from the data, so h must not be 0 and rows must hold whole rows. At 4
    // bits a pixel, 32000 bytes over 200 rows give 160 bytes a row for 320 pixels.
    const size_t rowBytes = rows.size() / h;
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; ++y) {
        // Each stored row starts with its filter number. 0 means unfiltered, so the bytes after it
        // are the pixels themselves.
        raw.push_back(0);
        raw.insert(raw.end(), rows.begin() + static_cast<long>(y * rowBytes), rows.begin() + static_cast<long>((y + 1) * rowBytes));
    }
    // size goes in as the room available and comes out as the length really used. Without the
    // resize below, the IDAT chunk would carry unused bytes after the compressed stream.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(size);
    compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(size);
    chunk(out, "IDAT", packed);
    chunk(out, "IEND", {});
    return out;
}

TEST(Picture, PaletteIndicesAreKeptAndColoursLoseTheirTwoLowBits) {
    std::vector<uint8_t> rows(320 * 200);
    // 320 is not a multiple of 251, so each row starts 69 values after the one above, and a
    // decoder that mixed up rows would be noticed. Most of these indices lie past the three
    // palette entries given and must still be kept.
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i % 251);
    std::vector<uint8_t> palette(3 * 3, 0);
    palette = {255, 128, 3, 4, 7, 252, 0, 0, 0};  // three entries: the rest is black
    PictureData out;
    ASSERT_FALSE(decodePicturePng(makePng(320, 200, 8, 3, rows, palette), out));
    EXPECT_EQ(std::vector<uint8_t>(out.pixels.begin(), out.pixels.end()), rows);
    // Components go from 8 to 6 bits by dropping the two low bits: 255 becomes 63, 128 becomes 32,
    // 3 becomes 0, 4 becomes 1 and 252 becomes 63.
    EXPECT_EQ(out.palette[0], 63);
    EXPECT_EQ(out.palette[1], 32);
    EXPECT_EQ(out.palette[2], 0);
    EXPECT_EQ(out.palette[3], 1);
    EXPECT_EQ(out.palette[5], 63);
    // The last component of entry 255, far past the end of the short palette.
    EXPECT_EQ(out.palette[767], 0);

    // Written back and read again: the same picture.
    PictureData again;
    // This holds only if the encoder widens each 6-bit component to an 8-bit value whose upper six
    // bits are the same.
    ASSERT_FALSE(decodePicturePng(encodePicturePng(out), again));
    EXPECT_EQ(again.palette, out.palette);
    EXPECT_EQ(again.pixels, out.pixels);
}

TEST(Picture, FourBitPicturesKeepTheirIndices) {
    // Two pixels share a byte, the left one in the high four bits, so 0x1E is index 1 and then
    // index 14.
    std::vector<uint8_t> rows(160 * 200);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(0x1E);  // pixels 1, 14
    std::vector<uint8_t> palette(16 * 3, 40);
    PictureData out;
    ASSERT_FALSE(decodePicturePng(makePng(320, 200, 4, 3, rows, palette), out));
    EXPECT_EQ(out.pixels[0], 1);
    EXPECT_EQ(out.pixels[1], 14);
    // Entry 15 is the last one given, with 40 reduced to 10. Entry 16 is the first one the file
    // leaves out, and it reads as black.
    EXPECT_EQ(out.palette[3 * 15], 10);
    EXPECT_EQ(out.palette[3 * 16], 0);
}

TEST(Picture, WrongPicturesAreErrorsThatSayWhatIsWrong) {
    std::vector<uint8_t> rgbFew(320 * 200 * 3, 0);
    // A step of 6 bytes is two RGB pixels, so red 200 alternates with black.
    for (size_t i = 0; i < rgbFew.size(); i += 6) rgbFew[i] = 200;  // two colours
    std::vector<uint8_t> rgbMany(320 * 200 * 3, 0);
    // The pixel number is split over red and green, which makes all 64000 colours different: pixel
    // 300 is (44, 1, 0).
    for (size_t i = 0; i < rgbMany.size() / 3; ++i) {
        rgbMany[3 * i] = static_cast<uint8_t>(i);
        rgbMany[3 * i + 1] = static_cast<uint8_t>(i >> 8);
    }
    const std::vector<uint8_t> palette(768, 0);
    // Only the first half of this picture is used below. Its signature survives the cut, so the
    // decoder has to call it damaged and not foreign.
    std::vector<uint8_t> good = makePng(320, 200, 8, 3, std::vector<uint8_t>(320 * 200, 1), palette);
    struct Case {
        std::vector<uint8_t> png;
        const char* message;
    };
    const std::vector<Case> cases = {
        {makePng(319, 200, 8, 3, std::vector<uint8_t>(319 * 200), palette), "319x200 pixels; the picture must be 320x200"},
        {makePng(320, 240, 8, 3, std::vector<uint8_t>(320 * 240), palette), "320x240 pixels"},
        {makePng(320, 200, 8, 2, rgbFew), "true colour (2 colours); save it as a palettized"},
        {makePng(320, 200, 8, 2, rgbMany), "true colour with more than 256 colours (64000)"},
        {makePng(320, 200, 8, 0, std::vector<uint8_t>(320 * 200, 9)), "grey-scale (1 colours)"},
        {std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), "damaged PNG"},
        {std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, "not a PNG file"},
    };
    for (const Case& c : cases) {
        PictureData out;
        const auto e = decodePicturePng(c.png, out);
        ASSERT_TRUE(e) << c.message;
        EXPECT_NE(e->find(c.message), std::string::npos) << *e;
    }
}

TEST(Text, Utf8BecomesCodePage437AndLineBreaksBecomeSpaces) {
    Cp437Text out;
    // The literal is split after the byte order mark because the A that follows is a hex digit and
    // would be read as part of the escape. The mark yields no byte, CR LF yields one space, and a
    // lone CR counts as a break too.
    ASSERT_FALSE(utf8ToCp437("\xEF\xBB\xBF" "A\xC3\xA9\r\nB\nC\u2591\rD\n\n", out));
    const std::vector<uint8_t> expected = {'A', 0x82, ' ', 'B', ' ', 'C', 0xB0, ' ', 'D'};
    EXPECT_EQ(out.bytes, expected);
    // places runs parallel to bytes: entry i tells where output byte i came from in the source
    // text.
    ASSERT_EQ(out.places.size(), expected.size());
    EXPECT_EQ(out.places[3].line, 2);
    EXPECT_EQ(out.places[3].column, 1);
    EXPECT_EQ(out.places[6].line, 3);
    EXPECT_EQ(out.places[6].column, 2);
    EXPECT_EQ(out.end.line, 4);  // the first of the dropped final breaks
}

TEST(Text, EveryByteSurvivesTheTripThroughUtf8) {
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
    Cp437Text out;
    // Bytes 10 and 13 are the delicate ones. They must be written as characters other than real
    // line breaks, or they would come back as spaces.
    ASSERT_FALSE(utf8ToCp437(cp437ToUtf8(all.data(), all.size()), out));
    EXPECT_EQ(out.bytes, all);
}

TEST(Text, UnmappableAndInvalidCharactersAreErrorsAtLineAndColumn) {
    Cp437Text out;
    auto e = utf8ToCp437("ok\nab\xE2\x82\xAC", out);  // the euro sign
    ASSERT_TRUE(e);
    EXPECT_EQ(e->place.line, 2);
    EXPECT_EQ(e->place.column, 3);
    EXPECT_NE(e->message.find("U+20AC"), std::string::npos) << e->message;
    // The text ends after the lead byte of a two-byte character, and the error points at that
    // byte, column 4.
    e = utf8ToCp437("abc\xC3", out);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->place.column, 4);
    EXPECT_NE(e->message.find("not valid UTF-8"), std::string::npos);
    e = utf8ToCp437("\xED\xA0\x80", out);  // a surrogate
    ASSERT_TRUE(e);
}

struct Record {
    uint8_t octave, pitch;
    uint16_t duration;
};
// Unpacks the note records of a music block: a little-endian count in bytes 20 and 21, then four
// bytes a note from byte 36, with the duration low byte first. The count is used as it stands, so
// it must fit the block.
std::vector<Record> records(const MusicBlock& b) {
    std::vector<Record> out;
    const int count = b[20] | (b[21] << 8);
    for (int i = 0; i < count; ++i) {
        const uint8_t* r = b.data() + 36 + 4 * i;
        out.push_back({r[0], r[1], static_cast<uint16_t>(r[2] | (r[3] << 8))});
    }
    return out;
}

TEST(Tune, RtttlNotesBecomeRecords) {
    MusicBlock b{};
    ASSERT_FALSE(parseRtttl("Test tune:d=4,o=5,b=120:8c,4e.,p,c#6,b7,a4", 1, b));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 9), "Test tune");
    const auto r = records(b);
    ASSERT_EQ(r.size(), 6u);
    // A quarter lasts 0.5 s; ticks are rounded on the running total.
    EXPECT_EQ(r[0].octave, 4);        // C5
    EXPECT_EQ(r[0].pitch, 0x11);      // semitone 0, articulation 1
    EXPECT_EQ(r[0].duration, 5 * 48); // 0.25 s: 4.55 ticks
    EXPECT_EQ(r[1].pitch, 0x51);      // E, dotted: 0.75 s
    // Durations are in 48ths of a tick. The running total reaches 1.0 s, 18.2 ticks, rounded to
    // 18; the first note took 5 of them, so 13 remain.
    EXPECT_EQ(r[1].duration, 13 * 48);
    EXPECT_EQ(r[2].octave, 0);        // pause: a rest
    EXPECT_EQ(r[2].pitch, 0x00);
    EXPECT_EQ(r[2].duration, 9 * 48);
    EXPECT_EQ(r[3].octave, 5);        // C#6
    EXPECT_EQ(r[3].pitch, 0x21);
    EXPECT_EQ(r[4].octave, 6);        // B7
    EXPECT_EQ(r[4].pitch, 0xC1);
    EXPECT_EQ(r[5].octave, 3);        // A4: the player's 440 Hz
    EXPECT_EQ(r[5].pitch, 0xA1);
}

TEST(Tune, RtttlDefaultsWhenKeysAreAbsent) {
    MusicBlock b{};
    ASSERT_FALSE(parseRtttl("x::c,2d.", 0, b));
    const auto r = records(b);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].octave, 5);            // o=6
    EXPECT_EQ(r[0].pitch, 0x10);
    EXPECT_EQ(r[0].duration, 17 * 48);    // b=63, d=4: 0.952 s, 17.3 ticks
    EXPECT_EQ(r[1].duration, 52 * 48);  // a dotted half on top: 3.810 s, 69.4 ticks in all
}

TEST(Tune, BadTunesAreErrorsAtLineAndColumn) {
    struct Case {
        const char* text;
        int line, column;
        const char* message;
    };
    // Columns count from 1, and a fault at the end of the text lies one past it: "no colon" has 8
    // characters and fails at column 9. A whole note at one beat a minute lasts 240 s, over 4000
    // ticks.
    const Case cases[] = {
        {"x:d=3:c", 1, 5, "duration 3"},
        {"x:o=6:c,\n 8z", 2, 3, "\"z\" is not a note"},
        {"x:d=4:c;d", 1, 8, "expected \",\""},
        {"x:q=4:c", 1, 3, "unknown default"},
        {"no colon", 1, 9, "no \":\""},
        {"x:b=1:1c", 1, 7, "at most 255"},
        {"x::c10", 1, 5, "octave 10"},
    };
    for (const Case& c : cases) {
        MusicBlock b{};
        const auto e = parseRtttl(c.text, 1, b);
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(e->place.line, c.line) << c.text;
        EXPECT_EQ(e->place.column, c.column) << c.text;
        EXPECT_NE(e->message.find(c.message), std::string::npos) << c.text << ": " << e->message;
    }
}

TEST(Tune, NoteListsGiveExactRecords) {
    MusicBlock b{};
    // A duration is in 48ths of a tick, or in whole ticks with a t, so 10t equals 480. Where the
    // third number is absent, as for C9, the articulation passed in applies.
    ASSERT_FALSE(parseNoteList("; a tune\nA4 480 0\nR 10t\nBb2 12287 10 ; last\nC9 1t\n", 1, b));
    const auto r = records(b);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].octave, 3);
    EXPECT_EQ(r[0].pitch, 0xA0);
    EXPECT_EQ(r[0].duration, 480);
    EXPECT_EQ(r[1].pitch, 0);
    EXPECT_EQ(r[1].duration, 480);
    EXPECT_EQ(r[2].octave, 1);
    // B flat is semitone 10, stored as 11 in the high half, with articulation 10 in the low half.
    EXPECT_EQ(r[2].pitch, 0xBA);
    EXPECT_EQ(r[2].duration, 12287);
    EXPECT_EQ(r[3].octave, 8);
    EXPECT_EQ(r[3].pitch, 0x11);

    auto e = parseNoteList("A4 480\nA4 12288\n", 1, b);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->place.line, 2);
    EXPECT_EQ(e->place.column, 4);
    // B sharp 9 would be the C above B9, one semitone past the range.
    e = parseNoteList("B#9 4", 1, b);
    ASSERT_TRUE(e);
    EXPECT_NE(e->message.find("outside C1..B9"), std::string::npos);
}

}  // namespace
}  // namespace retrace
