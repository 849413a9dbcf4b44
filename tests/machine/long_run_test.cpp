// SPDX-License-Identifier: GPL-3.0-or-later
// Long runs of the stored show against references made by an earlier build
// of the machine (tests/fixtures/long_run/make_references.py says how): the
// state and the last picture must stay the same byte for byte, whichever
// refreshes are drawn.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "image/image_file.hpp"
#include "frontends/headless/headless.hpp"
#include "machine/machine.hpp"

namespace retrace {
namespace {

const std::string kFixtures = std::string(RETRACE_SOURCE_DIR) + "/tests/fixtures/long_run/";

nlohmann::json readJson(const std::string& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in) << path;
    std::stringstream text;
    text << in.rdbuf();
    return nlohmann::json::parse(text.str());
}

struct LongRun {
    const char* name;  // the reference files
    int8_t start, intro, exit;
    double until;
    std::optional<double> keyAt;
    std::optional<uint64_t> passes;
};

class LongRunTable : public ::testing::TestWithParam<LongRun> {};

// Every key of the reference has the same value in the state; the state may
// have keys the reference does not (fields added since).
void expectSameAsReference(const nlohmann::json& reference, const nlohmann::json& state, const std::string& where) {
    for (auto it = reference.begin(); it != reference.end(); ++it) {
        ASSERT_TRUE(state.contains(it.key())) << where << it.key();
        if (it->is_object()) expectSameAsReference(*it, state[it.key()], where + it.key() + ".");
        else EXPECT_EQ(state[it.key()], *it) << where << it.key();
    }
}

TEST_P(LongRunTable, StateAndPictureAreAsTheReferenceHasThem) {
    const LongRun& c = GetParam();
    const nlohmann::json reference = readJson(kFixtures + c.name + ".json");
    const nlohmann::json picture = readJson(kFixtures + "pictures.json")[c.name];
    for (PictureDemand demand : {PictureDemand::LastOnly, PictureDemand::None, PictureDemand::Every}) {
        SCOPED_TRACE(demand == PictureDemand::None ? "None" : demand == PictureDemand::LastOnly ? "LastOnly" : "Every");
        ImageLoad load = loadImageFile(kFixtures + "show.img");
        ASSERT_TRUE(load.image) << load.error;
        load.image->startTransition = c.start;
        load.image->introTransition = c.intro;
        load.image->exitTransition = c.exit;
        RenderOptions options;
        options.untilSeconds = c.until;
        if (c.keyAt) options.keyAtSeconds = {*c.keyAt};
        options.passes = c.passes;
        options.picture = demand;
        Machine pc(options.profile);
        runHeadless(*load.image, pc, options);
        expectSameAsReference(reference, nlohmann::json::parse(stateJson(*load.image, pc)), "");
        if (demand == PictureDemand::None) continue;
        Picture24 shown = viewerPicture(pc.lastFrame());
        EXPECT_EQ(shown.width, picture["width"].get<int>());
        EXPECT_EQ(shown.height, picture["height"].get<int>());
        EXPECT_EQ(sha256Hex(shown.rgb.data(), shown.rgb.size()), picture["sha256"].get<std::string>());
        if (pc.lastFrame().mode == 3) {
            // The references predate the cursor's blink rate: their last text
            // screen falls where both rates show the cursor alike.
            const uint64_t n = pc.lastFrame().number;
            ASSERT_EQ((n / 16) % 2, (n / 8) % 2) << "pick a run whose last text refresh both rates agree on";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shows, LongRunTable,
    ::testing::Values(LongRun{"as_built_exit", 1, 9, 10, 120, 100, {}}, LongRun{"as_built_running", 1, 9, 10, 60, {}, {}},
                      LongRun{"as_built_passes", 1, 9, 10, 60, {}, 301}, LongRun{"s2_i5_e7", 2, 5, 7, 16, 12, {}},
                      LongRun{"s3_i1_e4", 3, 1, 4, 19, 15, {}}, LongRun{"s0_i8_e2", 0, 8, 2, 13, 10, {}},
                      LongRun{"s1_i3_e6", 1, 3, 6, 16, 14, {}}, LongRun{"s0_i0_e8", 0, 0, 8, 7, 5, {}},
                      LongRun{"s2_i2_e3", 2, 2, 3, 13, 10, {}}, LongRun{"s3_i4_e5", 3, 4, 5, 15.5, 14, {}},
                      LongRun{"s1_i6_e1", 1, 6, 1, 13, 10, {}}, LongRun{"s0_i7_e9", 0, 7, 9, 10.5, 10, {}},
                      LongRun{"s3_i9_e0", 3, 9, 0, 8.005, 8, {}}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace retrace
