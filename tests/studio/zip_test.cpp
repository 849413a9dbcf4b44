// SPDX-License-Identifier: GPL-3.0-or-later
// The studio's .zip reader: archives as zip tools write them (stored and
// deflate, a comment, one top folder) give their files; a table of hostile
// and damaged archives gives one message each, naming the archive, the
// entry and what is wrong; and the project is found in them.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "frontends/studio/wasm/open_zip.hpp"
#include "frontends/studio/wasm/project_zip.hpp"
#include "image/image_format.hpp"

namespace retrace {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Negative window bits make zlib write bare deflate data, without its own header and checksum,
// which is the form a zip entry holds.
Bytes rawDeflate(const Bytes& in) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound gives the worst-case size, so one call with Z_FINISH can complete the stream.
    // The buffer is cut to the real length afterwards.
    Bytes out(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// One entry of an archive being made, with the fields a test may falsify.
struct Made {
    using Falsify = std::function<void(Bytes& local, Bytes& central)>;
    // The defaults describe an ordinary entry: method 8 is deflate, and flag 0x0800 marks the name
    // as UTF-8.
    Made(std::string n, Bytes b, uint16_t m = 8, uint16_t f = 0x0800, Falsify x = {}, std::string l = {})
        : name(std::move(n)), bytes(std::move(b)), method(m), flags(f), falsify(std::move(x)), localName(std::move(l)) {}
    std::string name;
    Bytes bytes;
    uint16_t method;
    uint16_t flags;
    Falsify falsify;        // on the headers once written
    std::string localName;  // "" for the name
};

// Zip fields are little-endian. Only the low 16 bits of v are written, so callers may pass wider
// values.
void put16(Bytes& o, uint32_t v) {
    o.push_back(static_cast<uint8_t>(v));
    o.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(Bytes& o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}
// Overwrites four bytes that must already exist; the vector does not grow.
void set32(Bytes& o, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) o[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An archive as zip tools write it, with a comment of `comment` bytes.
Bytes makeZip(const std::vector<Made>& entries, const std::string& comment = "") {
    // Local headers and data go straight to out, while the directory is gathered apart because it
    // has to follow the last entry.
    Bytes out, directory;
    for (const Made& m : entries) {
        // Any method but 8 is written as stored. A test that wants another method number patches
        // the headers later.
        const Bytes data = m.method == 8 ? rawDeflate(m.bytes) : m.bytes;
        // The checksum covers the uncompressed bytes, whichever method is used.
        const uint32_t crc = crc32Of(m.bytes.data(), m.bytes.size());
        const std::string localName = m.localName.empty() ? m.name : m.localName;
        Bytes local, central;
        // From the version needed to the sizes, both headers say the same.
        auto putEntry = [&](Bytes& header) {
            put16(header, 20);
            put16(header, m.flags);
            put16(header, m.method);
            // Time and date, both left at zero.
            put32(header, 0);
            put32(header, crc);
            put32(header, static_cast<uint32_t>(data.size()));
            put32(header, static_cast<uint32_t>(m.bytes.size()));
        };
        put32(local, 0x04034b50);
        putEntry(local);
        put16(local, static_cast<uint32_t>(localName.size()));
        put16(local, 0);
        local.insert(local.end(), localName.begin(), localName.end());
        put32(central, 0x02014b50);
        // The high byte 3 stands for Unix and the low byte 0x1E for version 3.0 of the format.
        put16(central, 0x031E);
        putEntry(central);
        put16(central, static_cast<uint32_t>(m.name.size()));
        put32(central, 0);  // extra and comment lengths
        put32(central, 0);  // disk, internal attributes
        put32(central, 0);  // external attributes
        // Where this entry's local header will start. It must be taken before the header is
        // appended to out below.
        put32(central, static_cast<uint32_t>(out.size()));
        central.insert(central.end(), m.name.begin(), m.name.end());
        // Runs when both headers are complete but not yet in the archive, so offsets count from
        // the start of each header. In the local one the method is at 8 and the CRC at 14; in the
        // central one the method is at 10, the CRC at 16, the compressed size at 20, the
        // uncompressed size at 24 and the local header offset at 42.
        if (m.falsify) m.falsify(local, central);
        out.insert(out.end(), local.begin(), local.end());
        out.insert(out.end(), data.begin(), data.end());
        directory.insert(directory.end(), central.begin(), central.end());
    }
    const size_t at = out.size();
    out.insert(out.end(), directory.begin(), directory.end());
    put32(out, 0x06054b50);
    // Two 16-bit disk numbers in one write: this disk and the one where the directory starts.
    put32(out, 0);
    // The entry count is stored twice, for this disk and for the whole archive.
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(directory.size()));
    put32(out, static_cast<uint32_t>(at));
    put16(out, static_cast<uint32_t>(comment.size()));
    out.insert(out.end(), comment.begin(), comment.end());
    return out;
}

// Turns the optional message into a string, "" for success, and names each archive p.zip, the
// prefix the expected messages start with.
std::string read(const Bytes& zip, std::vector<ZipEntry>& entries, const ZipLimits& limits = {}) {
    const auto e = readZip(zip.data(), zip.size(), "p.zip", entries, limits);
    return e ? *e : "";
}

// The comment contains PK\x05\x06, the signature of the end record, so a reader that takes the
// last such bytes in the file for the record would fail here.
TEST(StudioZip, ReadsStoredAndDeflatedEntriesBehindAComment) {
    const Bytes text = bytesOf(std::string(5000, 'a') + "the message[END]");
    const Bytes picture(64000, 7);
    const Bytes zip = makeZip({{"show/", {}, 0},
                               {"show/show.toml", bytesOf("scrollText = \"text.txt\"\n"), 0},
                               {"show/text.txt", text},
                               {"show/picture.png", picture},
                               {"show/empty.bin", {}, 0}},
                              "made by a test; PK\x05\x06 in a comment");
    std::vector<ZipEntry> entries;
    ASSERT_EQ(read(zip, entries), "");
    ASSERT_EQ(entries.size(), 4u);  // the folder is left out
    EXPECT_EQ(entries[0].name, "show/show.toml");
    EXPECT_EQ(entries[1].bytes, text);
    EXPECT_EQ(entries[2].bytes, picture);
    EXPECT_TRUE(entries[3].bytes.empty());

    ZipProject project;
    ASSERT_FALSE(zipProject(entries, "p.zip", project));
    EXPECT_EQ(project.folder, "show/");
    EXPECT_EQ(project.projectFile, "show.toml");
    // The files are keyed by their path below the project folder, hence "text.txt" and not
    // "show/text.txt".
    EXPECT_EQ(project.files.size(), 4u);
    EXPECT_EQ(project.files.at("text.txt"), text);
}

// An archive Info-ZIP's zip -r -9 made of a folder (its extra fields, the
// folder's own entry, deflate), kept as a fuzz seed.
TEST(StudioZip, ReadsWhatZipMadeOfAFolder) {
    std::FILE* f = std::fopen(RETRACE_SOURCE_DIR "/fuzz/corpus/zip/deflate_folder.zip", "rb");
    ASSERT_NE(f, nullptr);
    Bytes zip(4096);
    // Shrinks the buffer to the bytes read. A seed larger than 4096 bytes would be cut off here
    // and lose its end record.
    zip.resize(std::fread(zip.data(), 1, zip.size(), f));
    std::fclose(f);
    std::vector<ZipEntry> entries;
    ASSERT_EQ(read(zip, entries), "");
    ZipProject project;
    ASSERT_FALSE(zipProject(entries, "p.zip", project));
    EXPECT_EQ(project.folder, "myshow/");
    EXPECT_EQ(std::string(project.files.at("text.txt").begin(), project.files.at("text.txt").end()),
              "Hello [Ts 2]from a zip.   ");
}

// The studio's own export reads back as the files it was made of.
TEST(StudioZip, ReadsTheStudiosOwnExport) {
    // A map like the one in ZipProject, so the files can be compared whole: names, contents and
    // number.
    const std::map<std::string, Bytes> files = {{"show.toml", bytesOf("title = \"x\"\n")}, {"text.txt", bytesOf("hi")}};
    Bytes zip;
    ASSERT_FALSE(projectZip("My-show", files, zip));
    std::vector<ZipEntry> entries;
    ASSERT_EQ(read(zip, entries), "");
    ZipProject project;
    ASSERT_FALSE(zipProject(entries, "p.zip", project));
    EXPECT_EQ(project.files, files);
}

TEST(StudioZip, FindsTheProjectAtTheTopOrInTheOneTopFolder) {
    struct Case {
        std::vector<std::string> names;
        std::string folder, project, error;
    };
    const std::vector<Case> cases = {
        {{"show.toml", "text.txt"}, "", "show.toml", ""},
        {{"a/b/mine.toml", "a/b/text.txt", "a/b/fonts/f.psf"}, "a/b/", "mine.toml", ""},
        {{"a/show.toml", "a/other.toml", "a/text.txt"}, "a/", "show.toml", ""},
        {{"__MACOSX/a/._show.toml", "a/show.toml"}, "a/", "show.toml", ""},
        {{"a/show.toml", "b/show.toml"}, "", "", "holds no project"},
        {{"text.txt", "picture.png"}, "", "", "holds no project"},
        {{"one.toml", "two.toml"}, "", "", "holds several projects (one.toml, two.toml)"},
    };
    for (const Case& c : cases) {
        std::vector<ZipEntry> entries;
        // Each entry holds its own name as contents, as only the names matter here.
        for (const std::string& n : c.names) entries.push_back({n, bytesOf(n)});
        ZipProject project;
        const auto e = zipProject(entries, "p.zip", project);
        SCOPED_TRACE(c.names.front());
        if (!c.error.empty()) {
            ASSERT_TRUE(e);
            // Looks for the expected text anywhere in the message, so further wording may follow
            // it.
            EXPECT_NE(e->find("p.zip: " + c.error), std::string::npos) << *e;
            continue;
        }
        ASSERT_FALSE(e) << *e;
        EXPECT_EQ(project.folder, c.folder);
        EXPECT_EQ(project.projectFile, c.project);
        EXPECT_EQ(project.files.count(c.project), 1u);
    }
}

// Each case breaks one thing in an otherwise valid archive, or supplies bytes that are no archive
// at all, and expects a particular message.
TEST(StudioZip, RefusesHostileAndDamagedArchivesWithOneMessage) {
    const Bytes some = bytesOf(std::string(3000, 'x'));
    const Bytes good = makeZip({{"show.toml", some}});
    // Keeps the first bytes of the valid archive, as an interrupted download would.
    const auto cut = [&](size_t keep) { return Bytes(good.begin(), good.begin() + static_cast<long>(keep)); };
    // The local header and data of the one entry of `good` end here.
    const size_t dataEnd = good.size() - 22 - 46 - 9;
    struct Case {
        const char* what;
        Bytes zip;
        // Only the start of the message has to match, so a case may leave out its tail.
        std::string message;
        ZipLimits limits = {};
    };
    // Limits are given by position: first the number of entries, then the total of uncompressed
    // bytes. With {100, 5000}, entry a brings 3000 bytes and b would make it 6000, so the message
    // names b.
    std::vector<Case> cases = {
        {"a name with ..", makeZip({{"../evil.toml", some}}), "p.zip: ../evil.toml: a name that leaves the folder"},
        {"a name with .. inside", makeZip({{"a/../../b", some}}), "p.zip: a/../../b: a name that leaves the folder"},
        {"an absolute name", makeZip({{"/etc/passwd", some}}), "p.zip: /etc/passwd: an absolute name"},
        {"a drive", makeZip({{"C:evil", some}}), "p.zip: C:evil: a name with a drive"},
        {"a backslash", makeZip({{"a\\..\\b", some}}), "p.zip: a\\..\\b: a name with a backslash"},
        {"a control character", makeZip({{"a\nb", some}}), "p.zip: a\\x0ab: a name with a control character"},
        {"an empty name", makeZip({{"", some}}), "p.zip: : an entry without a name"},
        {"two of one name", makeZip({{"show.toml", some}, {"show.toml", some}}),
         "p.zip: show.toml: a second entry of this name"},
        {"too many entries", makeZip({{"a", {}, 0}, {"b", {}, 0}, {"c", {}, 0}}), "p.zip: more than 2 entries (3)", {2}},
        {"more than the limit in all", makeZip({{"a", some}, {"b", some}}),
         "p.zip: b: more than 5000 bytes in all, uncompressed", {100, 5000}},
        // A bomb: a megabyte of zeros in about a kilobyte, beyond the limit,
        // refused from its header before anything is inflated.
        {"a zip bomb", makeZip({{"bomb", Bytes(1u << 20, 0)}}), "p.zip: bomb: more than 65536 bytes in all", {10, 65536}},
        {"a size that lies (smaller)",
         makeZip({{"show.toml", some, 8, 0x0800, [](Bytes&, Bytes& c) { set32(c, 24, 100); }}}),
         "p.zip: show.toml: inflates to more than the 100 bytes its header gives"},
        {"a size that lies (larger)",
         makeZip({{"show.toml", some, 8, 0x0800, [](Bytes&, Bytes& c) { set32(c, 24, 4000); }}}),
         "p.zip: show.toml: inflates to 3000 bytes, not the 4000 its header gives"},
        {"stored with sizes that differ",
         makeZip({{"show.toml", some, 0, 0x0800, [](Bytes&, Bytes& c) { set32(c, 24, 2000); }}}),
         "p.zip: show.toml: stored, but its sizes differ (3000 and 2000 bytes)"},
        {"a compressed size past the end",
         makeZip({{"show.toml", some, 0, 0x0800, [](Bytes&, Bytes& c) {
                       // Both sizes get the same value, or the entry would be refused for stored
                       // sizes that differ. The limit of 1 << 32 keeps the total-size check from
                       // answering first.
                       set32(c, 20, 0x7FFFFFF0);
                       set32(c, 24, 0x7FFFFFF0);
                   }}}),
         "p.zip: show.toml: cut short (its data ends past the file)", {100, uint64_t{1} << 32}},
        {"a wrong CRC-32", makeZip({{"show.toml", some, 8, 0x0800, [](Bytes& l, Bytes& c) {
                                         // Both headers get the same wrong value, so they agree
                                         // with each other and only the data can contradict them.
                                         set32(l, 14, 1);
                                         set32(c, 16, 1);
                                     }}}),
         "p.zip: show.toml: its CRC-32 does not match its data"},
        {"encrypted", makeZip({{"show.toml", some, 0, 0x0801}}), "p.zip: show.toml: encrypted"},
        {"another method", makeZip({{"show.toml", some, 0, 0x0800, [](Bytes& l, Bytes& c) {
                                         // The low byte of the method field, at offset 8 in the
                                         // local header and 10 in the central one.
                                         l[8] = 14;
                                         c[10] = 14;
                                     }}}),
         "p.zip: show.toml: compressed with method 14"},
        {"local header naming another file", makeZip({{"show.toml", some, 8, 0x0800, {}, "evil.toml"}}),
         "p.zip: show.toml: its local header names another file"},
        {"ZIP64 sizes", makeZip({{"show.toml", some, 8, 0x0800, [](Bytes&, Bytes& c) { set32(c, 24, 0xFFFFFFFF); }}}),
         "p.zip: show.toml: ZIP64 sizes"},
        {"damaged deflate data", [&] {
             Bytes z = makeZip({{"show.toml", some}});
             // The data starts at 30 + 9 = 39, after the fixed local header and the name. Bytes 41
             // to 56 are overwritten, so both headers stay intact and the fault shows up only
             // while inflating.
             for (size_t i = 32 + 9; i < 48 + 9; ++i) z[i] = 0xFF;
             return z;
         }(),
         "p.zip: show.toml: its compressed data is damaged"},
        {"cut inside the data", cut(dataEnd - 5), "p.zip: not a zip file, or one cut short"},
        {"cut in the directory", cut(good.size() - 30), "p.zip: not a zip file, or one cut short"},
        {"nothing", {}, "p.zip: not a zip file, or one cut short"},
        {"not a zip", bytesOf(std::string(100, 'z')), "p.zip: not a zip file, or one cut short"},
        {"a directory outside the file", [&] {
             Bytes z = good;
             // The directory offset is the last field before the 2-byte comment length, so it
             // starts 6 bytes from the end when there is no comment.
             set32(z, z.size() - 6, 0x10000);
             return z;
         }(),
         "p.zip: cut short or damaged: its central directory lies outside the file"},
        {"a local header outside the file", makeZip({{"show.toml", some, 8, 0x0800, [](Bytes&, Bytes& c) {
                                                         // Offset 42 of the central header says where the
                                                         // local header starts.
                                                         set32(c, 42, 0x7FFFFFFF);
                                                     }}}),
         "p.zip: show.toml: its local header is missing"},
        {"split over disks", [&] {
             Bytes z = good;
             // Byte 4 of the end record is the low byte of this disk's number.
             z[z.size() - 22 + 4] = 1;
             return z;
         }(),
         "p.zip: an archive split over several disks"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipEntry> entries;
        const std::string message = read(c.zip, entries, c.limits);
        // rfind with position 0 tries only the very start, so this tests for a prefix.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        // A message stays on one line even when a name holds a line break, which is shown as \x0a.
        EXPECT_EQ(message.find('\n'), std::string::npos);
        // A refused archive gives no entries at all, even when the ones before the bad entry could
        // be read.
        EXPECT_TRUE(entries.empty());
    }
    std::vector<ZipEntry> entries;
    // The archive that several cases are cut or patched from reads without error, so their
    // messages come from the change made to it.
    EXPECT_EQ(read(good, entries), "");
}

}  // namespace
}  // namespace retrace
