// SPDX-License-Identifier: GPL-3.0-or-later
// The named PCs: what each charges, and the names that are none.
#include <gtest/gtest.h>

#include "machine/pc_profiles.hpp"

namespace retrace {
namespace {

struct Named {
    const char* name;
    int64_t instructionFemtos;
    Picos portRead;   // an IN
    Picos portWrite;  // an OUT
    Picos videoByte;
};

// The period PCs: clocks per instruction over the clock; DOSBox: 1/N ms a
// cycle, an IN 1 + N/1024 cycles, an OUT 1 + N/1365 (its I/O delay).
constexpr Named kNamed[] = {
    {"instant", 0, 600'000, 600'000, 200'000},
    {"386sx-16", 312'500'000, 600'000, 600'000, 200'000},
    {"386dx-33", 135'001'350, 600'000, 600'000, 200'000},
    {"486dx-33", 60'000'600, 600'000, 600'000, 200'000},
    {"486dx2-66", 29'999'850, 300'000, 300'000, 60'000},
    {"pentium-100", 12'000'000, 250'000, 250'000, 40'000},
    {"dosbox:3000", 333'333'333, 999'999, 999'999, 333'333},
    {"dosbox:40000", 25'000'000, 1'000'000, 750'000, 25'000},
};

TEST(PcProfiles, EachNamedPcChargesItsFigures) {
    for (const Named& n : kNamed) {
        const std::optional<TimingProfile> p = pcProfile(n.name);
        ASSERT_TRUE(p) << n.name;
        EXPECT_EQ(p->instructionFemtos, n.instructionFemtos) << n.name;
        EXPECT_EQ(p->portRead != 0 ? p->portRead : p->portAccess, n.portRead) << n.name;
        EXPECT_EQ(p->portWrite != 0 ? p->portWrite : p->portAccess, n.portWrite) << n.name;
        EXPECT_EQ(p->videoMemoryByte, n.videoByte) << n.name;
    }
}

TEST(PcProfiles, NamesThatAreNoPc) {
    for (const char* name : {"", "386", "486DX2-66", "dosbox:", "dosbox:99", "dosbox:10000001", "dosbox:+3000",
                             "dosbox:3000x", "dosbox:-3000", " instant"}) {
        EXPECT_FALSE(pcProfile(name)) << '"' << name << '"';
    }
}

TEST(PcProfiles, TheOptionThenTheSettingThenTheDefault) {
    std::string chosen;
    EXPECT_TRUE(choosePc("dosbox:3000", "386sx-16", &chosen));
    EXPECT_EQ(chosen, "dosbox:3000");
    EXPECT_TRUE(choosePc("", "386sx-16", &chosen));
    EXPECT_EQ(chosen, "386sx-16");
    EXPECT_TRUE(choosePc("", "", &chosen));
    EXPECT_EQ(chosen, kDefaultPc);
    EXPECT_FALSE(choosePc("8086", "", &chosen));
}

}  // namespace
}  // namespace retrace
