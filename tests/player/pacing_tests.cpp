// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <tuple>

#include "player/pacing.hpp"

namespace retrace {
namespace {

constexpr Picos kMs = kPicosPerSecond / 1000;
constexpr int64_t kNsPerMs = 1'000'000;

TEST(Pacer, SleepsWhileTheEmulationIsAheadOfTheHost) {
    Pacer pacer;
    pacer.anchor(3 * kPicosPerSecond, 50 * kNanosPerSecond);
    // One refresh of emulated time done after 2 ms of host time: sleep the rest.
    const Picos refresh = 14'268'000'000;  // 14.268 ms
    EXPECT_EQ(pacer.sleepNs(3 * kPicosPerSecond + refresh, 50 * kNanosPerSecond + 2 * kNsPerMs),
              14'268'000 - 2 * kNsPerMs);
    // Exactly due: no sleep.
    EXPECT_EQ(pacer.sleepNs(3 * kPicosPerSecond + refresh, 50 * kNanosPerSecond + 14'268'000), 0);
}

TEST(Pacer, DueTimesDoNotDriftOverALongRun) {
    Pacer pacer;
    pacer.anchor(kPicosPerSecond, 7 * kNanosPerSecond);
    // Each due time comes from the emulated time itself, not from summed
    // sleeps: after an hour it is still exact to the nanosecond.
    const Picos hourLater = kPicosPerSecond + 3600 * kPicosPerSecond + 123'456;
    EXPECT_EQ(pacer.dueNs(hourLater), 7 * kNanosPerSecond + 3600 * kNanosPerSecond + 123);
}

TEST(Pacer, ShortLagIsMadeUpAndLongLagIsGivenUp) {
    Pacer pacer;
    pacer.anchor(0, 0);
    // 50 ms behind: no sleep, and the next refreshes run at once to catch up.
    EXPECT_EQ(pacer.sleepNs(100 * kMs, 150 * kNsPerMs), 0);
    EXPECT_EQ(pacer.sleepNs(110 * kMs, 150 * kNsPerMs), 0);
    // Stopped for a second: the emulation goes on from here at the host's pace.
    EXPECT_EQ(pacer.sleepNs(120 * kMs, 1150 * kNsPerMs), 0);
    EXPECT_EQ(pacer.sleepNs(134 * kMs, 1150 * kNsPerMs), 14 * kNsPerMs);
}

TEST(Pacer, APlayerMayGiveUpLagLater) {
    // The web page's pacer keeps 250 ms of lag that the window's gives up.
    Pacer pacer(250 * kNsPerMs);
    pacer.anchor(0, 0);
    EXPECT_EQ(pacer.sleepNs(0, 240 * kNsPerMs), 0);
    EXPECT_EQ(pacer.sleepNs(250 * kMs, 240 * kNsPerMs), 10 * kNsPerMs);  // still on the first anchor
    EXPECT_EQ(pacer.sleepNs(250 * kMs, 510 * kNsPerMs), 0);             // 260 ms behind: given up
    EXPECT_EQ(pacer.sleepNs(260 * kMs, 510 * kNsPerMs), 10 * kNsPerMs);
}

TEST(Pacer, ShiftMovesTheDueTimes) {
    Pacer pacer;
    pacer.anchor(0, 0);
    pacer.shift(7'000);
    EXPECT_EQ(pacer.sleepNs(10 * kMs, 0), 10 * kNsPerMs + 7'000);
    pacer.shift(-14'000);
    EXPECT_EQ(pacer.sleepNs(10 * kMs, 0), 10 * kNsPerMs - 7'000);
}

TEST(AudioQueuePolicy, PadsWhenLowDropsWhenHighNudgesBetween) {
    const AudioQueuePolicy policy;
    const int batch = 685;  // one refresh at 48 kHz

    // Empty or nearly dry: fill up to the target ahead of the new samples.
    auto plan = policy.plan(0, batch);
    EXPECT_EQ(plan.padSamples, policy.targetSamples);
    EXPECT_EQ(plan.dropSamples, 0);
    plan = policy.plan(policy.lowSamples - 1, batch);
    EXPECT_EQ(plan.padSamples, policy.targetSamples - policy.lowSamples + 1);

    // Too much waiting: leave out new samples, at most the whole batch.
    plan = policy.plan(policy.highSamples + 1, batch);
    EXPECT_EQ(plan.padSamples, 0);
    EXPECT_EQ(plan.dropSamples, batch);
    plan = policy.plan(policy.highSamples + 1, 100'000);
    EXPECT_EQ(plan.dropSamples, policy.highSamples + 1 - policy.targetSamples);

    // At the target nothing changes.
    plan = policy.plan(policy.targetSamples, batch);
    EXPECT_EQ(plan.padSamples, 0);
    EXPECT_EQ(plan.dropSamples, 0);
    EXPECT_EQ(plan.nudgeNs, 0);

    // Queue above the target: the sound card is behind, so the emulation
    // waits longer; below: it waits less. 240 samples = 5 ms.
    plan = policy.plan(policy.targetSamples + 240, batch);
    EXPECT_EQ(plan.nudgeNs, 5 * kNsPerMs / policy.nudgeDivisor);
    plan = policy.plan(policy.targetSamples - 240, batch);
    EXPECT_EQ(plan.nudgeNs, -5 * kNsPerMs / policy.nudgeDivisor);

    // A large error is corrected no faster than the clamp.
    plan = policy.plan(policy.highSamples, batch);
    EXPECT_EQ(plan.nudgeNs, policy.maxNudgeNs);
}

TEST(AudioQueuePolicy, NudgesKeepTheQueueAgainstAFastSoundCard) {
    // A card that plays 0.03 % fast against the host clock drains the queue;
    // the nudges take the emulation along so the queue settles, unpadded.
    const AudioQueuePolicy policy;
    Pacer pacer;
    pacer.anchor(0, 0);
    const Picos refresh = 14'268'000'000;
    double queued = policy.targetSamples;
    int pads = 0;
    int64_t host = 0;
    const double produced = static_cast<double>(refresh) * 48000 / kPicosPerSecond;
    for (int n = 1; n <= 70 * 600; ++n) {
        // A refresh of samples goes in; the emulation then sleeps until the
        // refresh is due while the card plays.
        const auto plan = policy.plan(static_cast<int>(queued), static_cast<int>(produced));
        pads += plan.padSamples > 0;
        queued += plan.padSamples + produced - plan.dropSamples;
        pacer.shift(plan.nudgeNs);
        const int64_t due = std::max(host, pacer.dueNs(n * refresh));
        queued -= static_cast<double>(due - host) * 48000 * 1.0003 / kNanosPerSecond;
        host = due;
    }
    // Ten minutes at 0.03 % would be 180 ms of drift; the queue instead
    // settles a little below the target (offset = drift x nudgeDivisor).
    EXPECT_EQ(pads, 0);
    EXPECT_NEAR(queued, policy.targetSamples, 300);
    EXPECT_GT(queued, policy.lowSamples + 512);
}

std::tuple<int, int, int, int> corners(const Rect& r) { return {r.x, r.y, r.width, r.height}; }

struct RectCase {
    int outW;
    int outH;
    int scale;
    Rect expected;
};

TEST(PictureRect, FitsFourThreeOrTheIntegerScale) {
    const RectCase cases[] = {
        {960, 720, 0, {0, 0, 960, 720}},
        {1920, 1080, 0, {240, 0, 1440, 1080}},   // pillar-boxed
        {800, 800, 0, {0, 100, 800, 600}},       // letter-boxed
        {1000, 800, 2, {180, 160, 640, 480}},    // scale 2, centred
        {1920, 1080, 4, {320, 60, 1280, 960}},
        {700, 500, 3, {30, 10, 640, 480}},       // 3 does not fit: 2
        {200, 100, 1, {33, 0, 133, 100}},        // not even 1: fit
        {0, 0, 0, {}},                           // minimised
    };
    for (const RectCase& c : cases) {
        EXPECT_EQ(corners(pictureRect(c.outW, c.outH, c.scale)), corners(c.expected))
            << c.outW << "x" << c.outH << " scale " << c.scale;
    }
}

TEST(PictureRect, StaysInsideTheOutputAtFourThree) {
    for (int outW = 100; outW <= 2000; outW += 37) {
        for (int outH = 100; outH <= 1500; outH += 41) {
            const Rect r = pictureRect(outW, outH, 0);
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.x + r.width, outW);
            EXPECT_LE(r.y + r.height, outH);
            EXPECT_LE(std::abs(r.width * 3 - r.height * 4), 4) << r.width << "x" << r.height;
            // It touches two opposite sides.
            EXPECT_TRUE(r.width >= outW - 1 || r.height >= outH - 1) << outW << "x" << outH;
        }
    }
}

TEST(FittingScale, TakesTheLargestWindowInNinetyPerCentOfTheScreen) {
    EXPECT_EQ(fittingScale(1920, 1080, 3), 3);  // 4 would fit; capped
    EXPECT_EQ(fittingScale(1920, 1080, 8), 4);
    EXPECT_EQ(fittingScale(1366, 768, 3), 2);
    EXPECT_EQ(fittingScale(640, 480, 3), 1);
    EXPECT_EQ(fittingScale(300, 200, 3), 1);    // never below 1
}

}  // namespace
}  // namespace retrace
