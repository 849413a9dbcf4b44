// SPDX-License-Identifier: GPL-3.0-or-later
// The record's schema (image/image_schema.hpp) against every tool that names
// the record's fields: the image file's writer, its validator, the project's
// keys, the state JSON and the field table of docs/image-format.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/project.hpp"
#include "files/file_util.hpp"
#include "frontends/headless/headless.hpp"
#include "helpers.hpp"
#include "image/image_file.hpp"
#include "image/image_format.hpp"
#include "image/image_schema.hpp"
#include "machine/machine.hpp"

namespace retrace {
namespace {

struct Listed {
    FieldSpec spec;
    size_t offset;  // in the record
    size_t size;    // of the member
};

std::vector<Listed> listed(const IntroImage& image) {
    std::vector<Listed> out;
    const auto* base = reinterpret_cast<const unsigned char*>(&image);
    forEachImageField(image, [&](const FieldSpec& f, const auto& member) {
        out.push_back({f, static_cast<size_t>(reinterpret_cast<const unsigned char*>(&member) - base), sizeof member});
    });
    return out;
}

std::vector<std::string> namesWhere(bool (*keep)(const FieldSpec&)) {
    std::vector<std::string> out;
    IntroImage probe{};
    for (const Listed& l : listed(probe)) {
        if (keep(l.spec)) out.push_back(l.spec.name);
    }
    return out;
}

// Every member of the record is in the schema once: the members listed
// cover the record with no gap but alignment.
TEST(ImageSchema, ListsEveryMemberOfTheRecordOnce) {
    IntroImage image{};
    std::vector<Listed> fields = listed(image);
    std::sort(fields.begin(), fields.end(), [](const Listed& a, const Listed& b) { return a.offset < b.offset; });
    size_t end = 0;
    std::set<std::string> names;
    for (const Listed& f : fields) {
        EXPECT_TRUE(names.insert(f.spec.name).second) << f.spec.name;
        EXPECT_GE(f.offset, end) << f.spec.name;
        EXPECT_LT(f.offset - end, 2u) << "a member before " << f.spec.name << " is not in the schema";
        end = f.offset + f.size;
        if (f.spec.kind != FieldKind::FarPtr) {
            EXPECT_EQ(f.spec.bytes(), f.size) << f.spec.name;
        }
    }
    EXPECT_GE(end + 2, sizeof(IntroImage));
}

// The writer stores the stored fields in schema order, each at its place.
TEST(ImageSchema, TheFileStoresTheStoredFieldsEachInItsPlace) {
    std::vector<std::string> written;
    size_t bytes = 0;
    for (const StoredField& f : storedFields()) {
        written.push_back(f.name);
        bytes += f.bytes;
    }
    EXPECT_EQ(written, namesWhere([](const FieldSpec& f) { return f.stored(); }));
    EXPECT_EQ(bytes, kImagePayloadBytes);

    auto image = builtInShow();
    const std::vector<uint8_t> before = encodeImage(*image);
    IntroImage probe{};
    for (const Listed& l : listed(probe)) {
        if (!l.spec.stored()) continue;
        SCOPED_TRACE(l.spec.name);
        IntroImage changed = *image;
        reinterpret_cast<unsigned char*>(&changed)[l.offset] ^= 0x01;
        const std::vector<uint8_t> after = encodeImage(changed);
        const StoredField* f = findStoredField(l.spec.name);
        ASSERT_NE(f, nullptr);
        for (size_t i = kImageHeaderBytes; i + 4 < after.size(); ++i) {
            const bool inside = i >= f->offset && i < f->offset + f->bytes;
            if (!inside) {
                ASSERT_EQ(after[i], before[i]) << "byte " << i;
            }
        }
        EXPECT_NE(after, before);
    }
}

// A project names every setting by its key and is told that run-time state
// is not a setting; the validator judges every plain range by the field's name.
TEST(ImageSchema, ProjectsAndTheValidatorNameEverySetting) {
    test::TempDir dir;
    const auto base = builtInShow();
    IntroImage probe{};
    for (const Listed& l : listed(probe)) {
        SCOPED_TRACE(l.spec.name);
        if (l.spec.role == FieldRole::Block) continue;
        const std::string key = l.spec.role == FieldRole::Setting ? l.spec.projectKey : l.spec.name;
        const ProjectBuild build = buildProject(dir.write("p.toml", key + " = 1\n"), *base);
        std::string messages;
        for (const Finding& f : build.findings) messages += f.message + "\n";
        if (l.spec.role == FieldRole::RunTime) {
            EXPECT_NE(messages.find(key + ": is run-time state"), std::string::npos) << messages;
            continue;
        }
        EXPECT_EQ(messages.find("unknown key"), std::string::npos) << messages;
        // Every entry of the field now holds 1, low byte first in the file.
        const std::vector<uint8_t> file = encodeImage(*build.image);
        const StoredField* f = findStoredField(l.spec.name);
        ASSERT_NE(f, nullptr);
        for (size_t i = 0; i < f->bytes; i += f->element) {
            EXPECT_EQ(file[f->offset + i], 1) << "entry " << i / f->element;
            if (f->element == 2) {
                EXPECT_EQ(file[f->offset + i + 1], 0);
            }
        }
        if (l.spec.rangeChecked() && l.spec.hi < 255) {
            IntroImage outside = *base;
            reinterpret_cast<unsigned char*>(&outside)[l.offset] = static_cast<unsigned char>(l.spec.hi + 1);
            bool named = false;
            for (const ImageProblem& p : validateImage(outside)) named = named || p.field == l.spec.name;
            EXPECT_TRUE(named);
        }
    }
    const ProjectBuild unknown = buildProject(dir.write("p.toml", "bandWhy = 1\n"), *base);
    ASSERT_FALSE(unknown.findings.empty());
    EXPECT_NE(unknown.findings.front().message.find("unknown key"), std::string::npos);
}

TEST(ImageSchema, TheStateShowsTheFieldsTheSchemaPutsInIt) {
    auto image = builtInShow();
    Machine pc;
    const nlohmann::json state = nlohmann::json::parse(stateJson(*image, pc));
    std::vector<std::string> shown;
    for (const auto& item : state["image"].items()) shown.push_back(item.key());
    std::vector<std::string> expected = namesWhere([](const FieldSpec& f) { return f.inState; });
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);  // the JSON's keys come sorted
}

// docs/image-format.md carries the table the schema makes, between its two
// markers. RETRACE_UPDATE_DOCS=1 writes it there.
TEST(ImageSchema, TheFormatDocumentHasTheSchemasTable) {
    const std::string path = std::string(RETRACE_SOURCE_DIR) + "/docs/image-format.md";
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string doc = text.str();
    const std::string begin = "<!-- The table below is made from image/image_schema.hpp. -->\n";
    const std::string end = "<!-- End of the table. -->\n";
    const size_t from = doc.find(begin);
    const size_t to = doc.find(end);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string table = imageFieldTable();
    if (std::getenv("RETRACE_UPDATE_DOCS") != nullptr) {
        const std::string updated = doc.substr(0, from + begin.size()) + table + doc.substr(to);
        ASSERT_FALSE(writeFileAtomic(path, std::vector<uint8_t>(updated.begin(), updated.end())));
        return;
    }
    EXPECT_EQ(doc.substr(from + begin.size(), to - from - begin.size()), table)
        << "run RETRACE_UPDATE_DOCS=1 authoring_tests --gtest_filter=ImageSchema.* to bring the table up to date";
}

}  // namespace
}  // namespace retrace
