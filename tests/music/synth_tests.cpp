// SPDX-License-Identifier: GPL-3.0-or-later
// The speaker sound: band-limited samples from timer channel 2 and port 61h.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "frontends/headless/headless.hpp"
#include "image/intro_image.hpp"
#include "machine/machine.hpp"
#include "helpers/video_ops.hpp"
#include "music/player.hpp"

namespace retrace {
namespace {

constexpr int kRate = kAudioSampleRate;

Picos micros(int64_t us) { return us * 1'000'000; }
Picos millis(int64_t ms) { return ms * 1'000'000'000; }
size_t sampleAt(Picos t) { return static_cast<size_t>(t / 1'000'000 * kRate / 1'000'000); }

// A tone as the player starts and stops it: reload, then both gate bits.
void addTone(std::vector<SpeakerEvent>& events, Picos on, Picos off, uint32_t divisor) {
    events.push_back({on, divisor, false, false});
    events.push_back({on + micros(2), divisor, true, true});
    events.push_back({off, divisor, false, false});
}

std::vector<int16_t> renderAll(const std::vector<SpeakerEvent>& events, Picos end, bool response = true) {
    SpeakerSynth synth(kRate, response);
    synth.addEvents(events);
    std::vector<int16_t> out;
    synth.render(end, out);
    return out;
}

// Magnitude spectrum of n samples from `first` (n a power of two), Blackman-Harris
// window (sidelobes below -92 dB), bin k at k * rate / n hertz.
std::vector<double> spectrum(const std::vector<int16_t>& x, size_t first, size_t n) {
    std::vector<std::complex<double>> a(n);
    for (size_t i = 0; i < n; ++i) {
        const double p = 2.0 * std::numbers::pi * double(i) / double(n - 1);
        const double w = 0.35875 - 0.48829 * std::cos(p) + 0.14128 * std::cos(2 * p) - 0.01168 * std::cos(3 * p);
        a[i] = w * x.at(first + i);
    }
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi / double(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; ++k) {
                const auto u = a[i + k];
                const auto v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
    std::vector<double> magnitude(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) magnitude[k] = std::abs(a[k]);
    return magnitude;
}

constexpr size_t kFftSize = 16384;
size_t binOf(double hertz) { return static_cast<size_t>(std::lround(hertz * kFftSize / kRate)); }
double maxIn(const std::vector<double>& m, double fromHz, double toHz) {
    double best = 0;
    for (size_t k = binOf(fromHz); k <= std::min(binOf(toHz), m.size() - 1); ++k) best = std::max(best, m[k]);
    return best;
}
double energyIn(const std::vector<double>& m, double fromHz, double toHz) {
    double sum = 0;
    for (size_t k = binOf(fromHz); k <= std::min(binOf(toHz), m.size() - 1); ++k) sum += m[k] * m[k];
    return sum;
}
double decibels(double ratio) { return 20.0 * std::log10(ratio); }

// Frequency from the rising zero crossings of samples [first, last), interpolated.
double measuredHertz(const std::vector<int16_t>& x, size_t first, size_t last) {
    double firstCrossing = -1, lastCrossing = -1;
    int crossings = 0;
    for (size_t i = first + 1; i < last; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (firstCrossing < 0) firstCrossing = t;
            lastCrossing = t;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * kRate / (lastCrossing - firstCrossing);
}

int peak(const std::vector<int16_t>& x, size_t first, size_t last) {
    int best = 0;
    for (size_t i = first; i < std::min(last, x.size()); ++i) best = std::max(best, std::abs(int{x[i]}));
    return best;
}

TEST(SpeakerSynth, FundamentalOfA440Note) {
    std::vector<SpeakerEvent> events;
    addTone(events, millis(10), millis(1010), 2711);
    const auto out = renderAll(events, millis(1100));
    const double hz = measuredHertz(out, sampleAt(millis(200)), sampleAt(millis(1000)));
    EXPECT_NEAR(hz, 440.0, 440.0 * 0.005);
    EXPECT_NEAR(hz, double(kPitHz) / 2711, 0.05);  // 440.126 Hz exactly as the timer divides
}

TEST(SpeakerSynth, HighestNoteDoesNotAliasIntoTheAudibleBand) {
    // Divisor 75: 15909 Hz. Its harmonics fold back to 273 Hz, 818 Hz, ... in
    // a sampled square wave; band-limited steps leave them far down.
    std::vector<SpeakerEvent> events;
    addTone(events, millis(5), millis(900), 75);
    for (bool response : {false, true}) {
        SCOPED_TRACE(response ? "speaker response" : "cone level");
        const auto out = renderAll(events, millis(950), response);
        const auto m = spectrum(out, sampleAt(millis(100)), kFftSize);
        const double fundamental = maxIn(m, 15800, 16000);
        const double alias = std::max(maxIn(m, 40, 15000), maxIn(m, 16600, 24000));
        // Raw, the aliases sit near -113 dB; through the speaker's low-pass the
        // fundamental loses 20 dB and the rest is the 16-bit floor.
        EXPECT_LT(decibels(alias / fundamental), response ? -60.0 : -90.0);
    }
}

TEST(SpeakerSynth, NoEnergyNearTheTopOfTheBandFromTonesAndTheirStartsAndStops) {
    // A 440 Hz tone switched on and off ten times a second at arbitrary phases.
    std::vector<SpeakerEvent> events;
    for (int i = 0; i < 10; ++i) addTone(events, millis(100 * i) + micros(37 * i), millis(100 * i + 53), 2711);
    const auto out = renderAll(events, millis(1000));
    const auto m = spectrum(out, 0, kFftSize);
    const double fundamental = maxIn(m, 430, 450);
    EXPECT_LT(10.0 * std::log10(energyIn(m, 20000, 24000) / (fundamental * fundamental)), -70.0);

    // The bare cone level too: the square wave's own harmonics reach 20 kHz,
    // the step leaves nothing above the pass band that could fold back.
    const auto raw = renderAll(events, millis(1000), false);
    const auto r = spectrum(raw, 0, kFftSize);
    EXPECT_LT(10.0 * std::log10(energyIn(r, 22500, 24000) / (maxIn(r, 430, 450) * maxIn(r, 430, 450))), -80.0);
}

TEST(SpeakerSynth, SilentWhereTheSpeakerIsOff) {
    std::vector<SpeakerEvent> events;
    addTone(events, millis(100), millis(300), 2711);
    addTone(events, millis(600), millis(700), 75);
    const auto out = renderAll(events, millis(1000));
    ASSERT_EQ(out.size(), sampleAt(millis(1000)) + 1);
    const auto silent = [&](Picos from, Picos to) {
        return std::all_of(out.begin() + long(sampleAt(from)), out.begin() + long(sampleAt(to)),
                           [](int16_t s) { return s == 0; });
    };
    EXPECT_TRUE(silent(0, millis(100)));
    EXPECT_GT(peak(out, sampleAt(millis(150)), sampleAt(millis(300))), 2000);
    EXPECT_TRUE(silent(millis(400), millis(600)));
    EXPECT_GT(peak(out, sampleAt(millis(620)), sampleAt(millis(700))), 100);
    EXPECT_TRUE(silent(millis(800), millis(1000)));
}

TEST(SpeakerSynth, ModerateLevelWithoutClipping) {
    for (uint32_t divisor : {65536u, 36156u, 2711u, 298u, 75u, 40u, 2u}) {
        SCOPED_TRACE(divisor);
        std::vector<SpeakerEvent> events;
        addTone(events, millis(10), millis(210), divisor);
        addTone(events, millis(210) + micros(500), millis(400), divisor);
        const auto out = renderAll(events, millis(500));
        EXPECT_LT(peak(out, 0, out.size()), 28000);
    }
    std::vector<SpeakerEvent> events;
    addTone(events, millis(10), millis(500), 2711);
    const auto out = renderAll(events, millis(500));
    const int steady = peak(out, sampleAt(millis(300)), sampleAt(millis(500)));
    EXPECT_GT(steady, 6000);
    EXPECT_LT(steady, 14000);
}

TEST(SpeakerSynth, ConeFollowsTheModeThreeSquareWave) {
    // Divisor 65536: 18.2 Hz, high for the first 27.46 ms after a reload or
    // gate-on, then low. Read from the bare cone level, away from edges
    // (the step is centred 32 samples, 0.67 ms, after the edge).
    const uint32_t slow = 65536;
    std::vector<SpeakerEvent> events{
        {millis(0), slow, true, true},        // gate on: high to 27.46 ms, low to 54.93 ms, high again
        {millis(70), slow, true, false},      // data off: silent, the counter runs on
        {millis(75), slow, true, true},       // data on: the wave as it runs, high until 82.4 ms
        {millis(90), slow, false, true},      // gate off: output stays high
        {millis(120), slow, true, true},      // gate on again: a new half period, high until 147.5 ms
        {millis(130), slow, true, true},      // the same divisor reloaded: high until 157.5 ms
        {millis(150), 2711, false, false},
    };
    const auto out = renderAll(events, millis(170), false);
    const double full = kSpeakerSwingUnits;
    struct Probe {
        int64_t atMicros;
        double level;
    };
    const Probe probes[] = {{10'000, 1}, {26'500, 1}, {29'000, 0}, {54'000, 0}, {56'500, 1}, {72'000, 0},
                            {77'000, 1}, {81'500, 1}, {84'000, 0}, {110'000, 1}, {146'500, 1}, {149'000, 1},
                            {165'000, 0}};
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.atMicros);
        EXPECT_NEAR(out.at(sampleAt(micros(p.atMicros)) + 32), p.level * full, 0.01 * full);
    }
    // Between the data-on at 75 ms and the gate-off at 90 ms the wave fell at 82.4 ms.
    EXPECT_NEAR(out.at(sampleAt(micros(86'000)) + 32), 0.0, 0.01 * full);
}

TEST(SpeakerSynth, ChunkedRenderingGivesTheSameSamples) {
    std::vector<SpeakerEvent> events;
    addTone(events, millis(3) + 123'456, millis(100), 2711);
    addTone(events, millis(100), millis(160), 75);
    addTone(events, millis(161), millis(400) + 777, 36156);
    events.push_back({millis(410), 36156, false, true});
    events.push_back({millis(420), 36156, false, false});
    const Picos end = millis(500);
    const auto whole = renderAll(events, end);

    // Events handed over as a streaming host takes them from the machine.
    SpeakerSynth synth;
    std::vector<int16_t> pieces;
    size_t given = 0;
    Picos t = 0;
    for (int i = 0; t < end; ++i) {
        t = std::min(end, t + micros(1 + (i * 7919) % 9000));
        std::vector<SpeakerEvent> batch;
        while (given < events.size() && events[given].time <= t) batch.push_back(events[given++]);
        synth.addEvents(batch);
        synth.render(t, pieces);
        EXPECT_EQ(synth.samplesRendered(), int64_t(pieces.size()));
    }
    EXPECT_EQ(pieces, whole);
}

// ---- the tune on the machine, through the WAV file ------------------------------

struct TickContext {
    IntroImage* image;
    Machine* pc;
};
void tickHandler(void* context) {
    auto* c = static_cast<TickContext*>(context);
    musicTick(*c->image, *c->pc);
}

TEST(SpeakerWav, TuneOnTheTimerTickPlaysInTheFile) {
    auto image = std::make_unique<IntroImage>();
    setAsBuiltSettings(*image);
    // 03h A0h E0h 01h (A 440 for ten ticks), then a rest of ten ticks.
    const uint8_t notes[8] = {0x03, 0xA0, 0xE0, 0x01, 0x00, 0x00, 0xE0, 0x01};
    std::copy(std::begin(notes), std::end(notes), image->musicBlock.begin() + kMusicHeaderBytes);
    image->musicBlock[20] = 2;
    image->noteCount = 2;
    image->musicEnabled = 1;

    Machine pc;
    TickContext context{image.get(), &pc};
    pc.dosSetVector(0x1C, pc.nativeHandlerAddress(&tickHandler, &context));
    delayCentiseconds(pc, 250);  // 46 ticks
    speakerOff(pc);

    const auto path = std::filesystem::temp_directory_path() / "retrace_music_tune_test.wav";
    ASSERT_EQ(writeWav(path.string(), pc.speakerEvents(), pc.now()), std::nullopt);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, kRate);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<int16_t> samples(size_t(info.frames));
    EXPECT_EQ(sf_read_short(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    std::filesystem::remove(path);
    EXPECT_EQ(samples.size(), sampleAt(pc.now()) + 1);

    // Tick n falls at n * 65536 / 1193182 s: the tone from tick 1 to tick 11,
    // the rest to tick 21, the tone again to tick 31.
    const auto tick = [](int n) { return Picos(double(n) * 65536 / double(kPitHz) * 1e12); };
    const auto& changes = pc.speakerChanges();
    ASSERT_GE(changes.size(), 4u);
    EXPECT_NEAR(double(changes[0].time), double(tick(1)), 1e8);
    EXPECT_NEAR(double(changes[1].time), double(tick(11)), 1e8);
    EXPECT_NEAR(double(changes[2].time), double(tick(21)), 1e8);

    const size_t toneStart = sampleAt(tick(1)), toneEnd = sampleAt(tick(11));
    const double hz = measuredHertz(samples, toneStart + 2400, toneEnd);
    EXPECT_NEAR(hz, 440.0, 440.0 * 0.005);
    EXPECT_GT(peak(samples, toneStart, toneStart + 480), 2000);  // sounding within 10 ms
    EXPECT_GT(peak(samples, toneEnd - 480, toneEnd), 2000);
    // Silent through the rest once the speaker's own decay is over.
    EXPECT_EQ(peak(samples, sampleAt(tick(11) + millis(100)), sampleAt(tick(21))), 0);

    const auto m = spectrum(samples, toneStart, kFftSize);
    const double fundamental = maxIn(m, 430, 450);
    EXPECT_LT(10.0 * std::log10(energyIn(m, 20000, 24000) / (fundamental * fundamental)), -70.0);
}

TEST(SpeakerWav, UnwritablePathGivesAMessageNamingTheFile) {
    const auto message = writeWav("/nonexistent-dir/x.wav", {}, millis(10));
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("/nonexistent-dir/x.wav"), std::string::npos);
}

}  // namespace
}  // namespace retrace
