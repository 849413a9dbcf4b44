// SPDX-License-Identifier: GPL-3.0-or-later
// The whole show through runIntro: start, intro and exit transitions as the
// viewer sees them, and the pacing of the main loop, on emulated time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "show/driver.hpp"
#include "palette/show_bench.hpp"

namespace retrace {
namespace {

constexpr Keystroke kEnter{0x0D, 0x1C};
constexpr Picos kSecond = kPicosPerSecond;

std::unique_ptr<IntroImage> asBuiltShow() {
    auto image = std::make_unique<IntroImage>();
    setAsBuiltSettings(*image);
    test::fillTestPicture(*image);
    const char text[] = "RETRACE SCROLLS ITS MESSAGE THROUGH THE PICTURE     [END]";
    std::memcpy(image->scrollText.data(), text, sizeof text - 1);
    scrambleCredit(*image, "RETRACE TEST CREDIT LINE........................................", 0x5A);
    return image;
}

// What one refresh showed.
struct Seen {
    Picos time;
    uint8_t mode;
    int dacSum;
    bool dacIsPicturePalette;
    bool pictureAboveBand;   // rows 0 to 149 hold the picture
    uint64_t bandHash;       // rows 150 to 199 of the screen
    uint64_t passes;
};

std::vector<Seen> watchShow(IntroImage& image, Machine& pc) {
    std::vector<Seen> seen;
    test::RefreshWatcher watcher([&](const Frame&) {
        Seen s{pc.now(), pc.mode(), test::dacSum(pc.dac()), false, false, 0, pc.passes()};
        if (s.mode == 0x13) {
            const auto dac = pc.dac();
            s.dacIsPicturePalette = std::equal(dac.begin(), dac.end(), image.picturePalette.begin());
            const auto screen = pc.screenBytes();
            s.pictureAboveBand = std::equal(screen.begin(), screen.begin() + 150 * 320, image.picturePixels.begin());
            uint64_t h = 1469598103934665603ull;
            for (int i = 150 * 320; i < kPictureBytes; ++i) h = (h ^ screen[i]) * 1099511628211ull;
            s.bandHash = h;
        }
        seen.push_back(s);
    });
    pc.setObserver(&watcher);
    try {
        runIntro(image, pc);
    } catch (MachineHalted&) {
    }
    pc.setObserver(nullptr);
    return seen;
}

TEST(AsBuiltShow, FadesTheTextOutThePictureInAndOutWhileTheMessageScrolls) {
    auto image = asBuiltShow();
    const auto pictureCopy = image->picturePixels;
    Machine pc;
    pc.bootToDos("RETRACE");
    const Picos keyAt = 4 * kSecond;
    pc.scheduleKey(keyAt, kEnter);
    pc.haltAt(12 * kSecond);
    const auto seen = watchShow(*image, pc);

    ASSERT_TRUE(pc.exited());
    EXPECT_EQ(pc.exitCode(), 0);
    EXPECT_EQ(pc.mode(), 3);
    EXPECT_EQ(pc.textRows()[0].substr(0, 7), "RETRACE");

    // 1. The text screen fades to black, one step a refresh.
    auto firstGraphics = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.mode == 0x13; });
    ASSERT_NE(firstGraphics, seen.end());
    std::vector<Seen> text(seen.begin(), firstGraphics);
    ASSERT_GE(text.size(), 60u);
    EXPECT_GT(text.front().dacSum, 0);
    EXPECT_EQ(text.back().dacSum, 0);
    for (size_t i = 1; i < text.size(); ++i) EXPECT_LE(text[i].dacSum, text[i - 1].dacSum);

    // 2. The picture fades in from black: copied under a black palette, the
    // palette climbs, and the picture palette is reached before the key.
    std::vector<Seen> graphics(firstGraphics, seen.end());
    graphics.erase(std::find_if(graphics.begin(), graphics.end(), [](const Seen& s) { return s.mode != 0x13; }),
                   graphics.end());
    auto reached = std::find_if(graphics.begin(), graphics.end(), [](const Seen& s) { return s.dacIsPicturePalette; });
    ASSERT_NE(reached, graphics.end());
    EXPECT_LT(reached->time, keyAt);
    EXPECT_TRUE(std::any_of(graphics.begin(), reached, [](const Seen& s) { return s.dacSum == 0; }));
    EXPECT_TRUE(reached->pictureAboveBand);
    for (auto it = graphics.begin() + 1; it <= reached; ++it) EXPECT_GE(it->dacSum, (it - 1)->dacSum);
    EXPECT_GE(reached - graphics.begin(), 63);

    // 3. The show runs: the message moves through the band.
    // The exit begins after the last pass.
    std::vector<Seen> show, exitFade;
    for (auto it = reached; it != graphics.end(); ++it) {
        (it->passes == pc.passes() && it->time >= keyAt ? exitFade : show).push_back(*it);
    }
    ASSERT_GT(show.size(), 20u);
    int bandChanges = 0;
    for (size_t i = 1; i < show.size(); ++i) bandChanges += show[i].bandHash != show[i - 1].bandHash;
    EXPECT_GT(bandChanges, static_cast<int>(show.size()) / 4);

    // 4. On the key the picture is kept and darkens to black while the band
    // still changes; the main loop has stopped counting passes.
    ASSERT_GE(exitFade.size(), 63u);
    EXPECT_EQ(exitFade.back().dacSum, 0);
    int darker = 0, exitBandChanges = 0;
    for (size_t i = 1; i < exitFade.size(); ++i) {
        EXPECT_LE(exitFade[i].dacSum, exitFade[i - 1].dacSum);  // cycling only moves colours
        darker += exitFade[i].dacSum < exitFade[i - 1].dacSum;
        exitBandChanges += exitFade[i].bandHash != exitFade[i - 1].bandHash;
        EXPECT_TRUE(exitFade[i].pictureAboveBand);
        EXPECT_EQ(exitFade[i].passes, exitFade[0].passes);
    }
    EXPECT_GT(darker, 50);
    EXPECT_GT(exitBandChanges, 30);
    EXPECT_EQ(image->picturePixels, pictureCopy);
}

// Refreshes per main-loop pass, measured between pass 100 and pass 300.
double refreshesPerPass(IntroImage& image) {
    Machine pc;
    pc.bootToDos("RETRACE");
    pc.setPassLimit(300);
    pc.haltAt(60 * kSecond);
    uint64_t refreshesAt100 = 0;
    uint64_t refreshesAt300 = 0;
    test::RefreshWatcher watcher([&](const Frame&) {
        if (pc.passes() < 100) refreshesAt100 = pc.refreshes();
        if (pc.passes() < 300) refreshesAt300 = pc.refreshes();
    });
    pc.setObserver(&watcher);
    try {
        runIntro(image, pc);
    } catch (MachineHalted&) {
    }
    pc.setObserver(nullptr);
    EXPECT_GE(pc.passes(), 299u);
    return static_cast<double>(refreshesAt300 - refreshesAt100) / 200.0;
}

TEST(ShowPacing, TheAsBuiltShowTakesTwoRefreshesAPass) {
    auto image = asBuiltShow();
    EXPECT_NEAR(refreshesPerPass(*image), 2.0, 0.02);
}

TEST(ShowPacing, AShowWithLittleWorkBeforeTheCopyTakesOneRefreshAPass) {
    auto image = asBuiltShow();
    test::allSlotsOff(*image);
    EXPECT_NEAR(refreshesPerPass(*image), 1.0, 0.02);
}

TEST(ShowTransitions, SettingsOutsideTheTablesRunTheFallbacks) {
    auto image = asBuiltShow();
    image->startTransition = 9;   // nothing
    image->introTransition = 10;  // the fade-in
    image->exitTransition = -3;   // the instant clear to colour 0
    Machine pc;
    pc.bootToDos("RETRACE");
    const auto textDac = pc.dac();
    pc.scheduleKey(3 * kSecond, kEnter);
    pc.haltAt(10 * kSecond);
    const auto seen = watchShow(*image, pc);
    ASSERT_TRUE(pc.exited());

    auto firstGraphics = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.mode == 0x13; });
    ASSERT_NE(firstGraphics, seen.end());
    EXPECT_EQ(firstGraphics[-1].dacSum, test::dacSum(textDac));
    auto lastGraphics = std::find_if(firstGraphics, seen.end(), [](const Seen& s) { return s.mode != 0x13; }) - 1;
    EXPECT_TRUE(std::any_of(firstGraphics, lastGraphics, [](const Seen& s) { return s.dacSum == 0; }));
    EXPECT_TRUE(std::any_of(firstGraphics, lastGraphics, [](const Seen& s) { return s.dacIsPicturePalette; }));
    // The exit cleared the picture and drew colour 0 at once: one refresh at most.
    EXPECT_TRUE(std::all_of(image->picturePixels.begin(), image->picturePixels.end(), [](uint8_t p) { return p == 0; }));
    EXPECT_LE(lastGraphics->time - 3 * kSecond, kSecond / 10);
}

}  // namespace
}  // namespace retrace
