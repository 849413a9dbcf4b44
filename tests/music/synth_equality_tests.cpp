// SPDX-License-Identifier: GPL-3.0-or-later
// The speaker synthesis gives the same samples as the one-sample-at-a-time
// reference renderer, for the show's sound and for awkward event patterns,
// however the time is cut into render calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/speaker_synth.hpp"
#include "image/image_file.hpp"
#include "authoring/tune.hpp"
#include "machine/machine.hpp"
#include "music/reference_speaker_synth.hpp"
#include "show/driver.hpp"

namespace retrace {
namespace {

Picos micros(int64_t us) { return us * 1'000'000; }
Picos millis(int64_t ms) { return ms * 1'000'000'000; }
// Sample n of 48 kHz stands at n * 20833333 1/3 ps: every third one on a whole picosecond.
constexpr Picos kThreeSamples = 62'500'000;

// An event and when a streaming host hands it over (later than its time for a late event).
struct Handed {
    SpeakerEvent event;
    Picos givenAt;
};

std::vector<Handed> onTime(const std::vector<SpeakerEvent>& events) {
    std::vector<Handed> out;
    for (const SpeakerEvent& e : events) out.push_back({e, e.time});
    return out;
}

// Renders with the events handed over in order at their givenAt, the time cut at `cuts`,
// then up to `end`.
template <typename Synth>
std::vector<int16_t> renderCut(Synth& synth, const std::vector<Handed>& events, const std::vector<Picos>& cuts,
                               Picos end) {
    std::vector<int16_t> out;
    size_t given = 0;
    auto upTo = [&](Picos t) {
        std::vector<SpeakerEvent> batch;
        while (given < events.size() && events[given].givenAt <= t) batch.push_back(events[given++].event);
        synth.addEvents(batch);
        synth.render(t, out);
        EXPECT_EQ(synth.samplesRendered(), int64_t(out.size()));
    };
    for (Picos t : cuts) upTo(t);
    upTo(end);
    while (given < events.size()) upTo(events[given].givenAt);
    return out;
}

// Ways of cutting [0, end): one call; uneven pieces (with repeats, pieces inside one
// sample and calls for a time already rendered); pieces ending exactly on sample times
// and one picosecond either side; the window player's refreshes.
std::vector<std::pair<std::string, std::vector<Picos>>> cuttings(Picos end) {
    std::vector<std::pair<std::string, std::vector<Picos>>> ways;
    ways.push_back({"one call", {}});
    std::vector<Picos> uneven;
    uint32_t seed = 12345;
    for (Picos t = 0; t < end;) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t r = seed >> 8;
        t += r % 4 == 0 ? Picos(r % 30'000'000) : Picos(r % 3'000'000'000);
        if (r % 16 == 1) uneven.push_back(t - millis(2));
        uneven.push_back(std::min(t, end));
    }
    ways.push_back({"uneven pieces", uneven});
    std::vector<Picos> onSamples;
    for (Picos t = 0, i = 0; t < end; ++i) {
        t += kThreeSamples * (1 + i % 97) + (i % 3) - 1;
        onSamples.push_back(std::min(t, end));
    }
    ways.push_back({"on sample times", onSamples});
    std::vector<Picos> refreshes;
    for (Picos t = 0; t < end;) refreshes.push_back(t = std::min(end, t + kPicosPerSecond * 1000 / 70086));
    ways.push_back({"refreshes", refreshes});
    return ways;
}

struct Pattern {
    const char* name;
    std::vector<Handed> events;
    Picos end;
    int rate = kAudioSampleRate;
    bool response = true;
};

void expectSameAsReference(const Pattern& p) {
    for (const auto& [how, cuts] : cuttings(p.end)) {
        SCOPED_TRACE(how);
        test::ReferenceSpeakerSynth reference(p.rate, p.response);
        SpeakerSynth synth(p.rate, p.response);
        const auto expected = renderCut(reference, p.events, cuts, p.end);
        const auto got = renderCut(synth, p.events, cuts, p.end);
        ASSERT_EQ(got.size(), expected.size());
        const auto differ = std::mismatch(got.begin(), got.end(), expected.begin());
        EXPECT_TRUE(differ.first == got.end()) << "first difference at sample " << (differ.first - got.begin())
                                               << ": " << *differ.first << " instead of " << *differ.second;
    }
}

// A tone as the music player starts and stops it.
void tone(std::vector<SpeakerEvent>& events, Picos on, Picos off, uint32_t divisor) {
    events.push_back({on, divisor, false, false});
    events.push_back({on + micros(2), divisor, true, true});
    events.push_back({off, divisor, false, false});
}

std::vector<Pattern> patterns() {
    std::vector<Pattern> list;
    {
        std::vector<SpeakerEvent> e;
        for (int i = 0; i < 200; ++i) {
            const Picos t = kThreeSamples * (7 * i + 1) + (i % 3 == 0 ? 0 : i % 3 == 1 ? -1 : 1);
            e.push_back({t, uint32_t(300 + 37 * i), i % 4 != 3, i % 5 != 4});
        }
        list.push_back({"events on sample times and one picosecond off", onTime(e), millis(120)});
    }
    {
        std::vector<SpeakerEvent> e;
        for (int i = 0; i < 64; ++i) e.push_back({millis(10) + 300'000 * i, uint32_t(100 + i), i % 2 == 0, i % 3 != 0});
        e.push_back({millis(10) + micros(19), 2711, true, true});
        for (int i = 0; i < 40; ++i) e.push_back({millis(30) + 500'000 * i, 2711, true, i % 2 == 0});
        e.push_back({millis(30) + micros(20), 2711, true, true});
        list.push_back({"many events within one sample", onTime(e), millis(300)});
    }
    {
        std::vector<SpeakerEvent> e;
        tone(e, millis(5), millis(400), 1000);
        std::vector<Handed> h = onTime(e);
        // Handed over after the time they name has been rendered.
        h.insert(h.begin() + 2, {{millis(40), 3000, true, true}, millis(45)});
        h.insert(h.begin() + 3, {{millis(41), 3000, false, true}, millis(60)});
        h.insert(h.begin() + 4, {{millis(70), 500, true, true}, millis(70)});
        h.push_back({{millis(100), 0, true, true}, millis(500)});
        list.push_back({"events earlier than what is rendered", h, millis(700)});
    }
    {
        std::vector<SpeakerEvent> e;
        Picos t = millis(2);
        for (int i = 0; i < 300; ++i, t += micros(7 + (i * 13) % 90)) e.push_back({t, 2711, i % 2 == 0, true});
        for (int i = 0; i < 300; ++i, t += micros(3 + (i * 29) % 200)) e.push_back({t, 75, true, i % 2 == 0});
        for (int i = 0; i < 100; ++i, t += micros(40)) e.push_back({t, 36156, i % 2 == 0, i % 4 < 2});
        list.push_back({"gate and data bursts", onTime(e), t + millis(200)});
    }
    {
        std::vector<SpeakerEvent> e;
        Picos t = millis(1);
        for (uint32_t divisor : {0u, 65535u, 65534u, 40000u, 1u, 2u, 3u, 24u, 25u, 49u, 50u, 51u, 75u}) {
            tone(e, t, t + millis(90), divisor);
            t += millis(100);
        }
        e.push_back({t, 0, false, true});  // gate off, cone held out
        e.push_back({t + millis(600), 0, false, false});
        list.push_back({"very high and very low divisors, then a held cone", onTime(e), t + millis(1200)});
    }
    {
        std::vector<SpeakerEvent> e;
        tone(e, millis(1), millis(200), 2711);
        tone(e, millis(900), millis(1000), 298);  // after the speaker has settled to silence
        e.push_back({millis(2000), 1000, true, true});  // far past the end: still pending
        list.push_back({"silence between tones", onTime(e), millis(1500)});
    }
    {
        std::vector<SpeakerEvent> e;
        tone(e, millis(3) + 123'456, millis(100), 2711);
        tone(e, millis(100), millis(160), 75);
        e.push_back({millis(170), 36156, false, true});
        tone(e, millis(300), millis(400), 50);
        for (auto [rate, response] : {std::pair{44100, true}, {22050, true}, {8000, true}, {48000, false}, {11025, false}}) {
            list.push_back({"other rates and the bare cone", onTime(e), millis(500), rate, response});
        }
    }
    return list;
}

TEST(SpeakerSynthEquality, AwkwardEventPatternsGiveTheReferenceSamples) {
    for (const Pattern& p : patterns()) {
        SCOPED_TRACE(std::string(p.name) + " at " + std::to_string(p.rate) + (p.response ? "" : " bare"));
        expectSameAsReference(p);
    }
}

// The built-in show's speaker events from the DOS prompt on, as it is (its tune is empty)
// and with a tune of octaves 2 to 8 in its music block, played through once and into its
// second round.
TEST(SpeakerSynthEquality, TheShowsSoundGivesTheReferenceSamples) {
    constexpr char kTune[] =
        "t:d=8,o=5,b=160:c,e,g,c6,e6,g6,c7,e7,g7,c8,p,16c4,16d4,16e4,16f4,32g2,32a2,32b2,2c3,p,"
        "4a#5,4f#6,32c#8,32d#8,32f8,32g#8,16b6,16a6,2d5,p,4g4";
    for (bool withTune : {false, true}) {
        SCOPED_TRACE(withTune ? "with a tune" : "as built");
        auto image = builtInShow();
        if (withTune) {
            MusicBlock block{};
            ASSERT_EQ(parseRtttl(kTune, 2, block), std::nullopt);
            image->musicBlock = block;
            image->musicEnabled = 1;
        }
        Machine pc;
        pc.bootToDos("RETRACE");
        pc.haltAt(pc.now() + millis(9000));
        try {
            runIntro(*image, pc);
        } catch (const MachineHalted&) {
        }
        if (withTune) {
            EXPECT_GT(pc.speakerEvents().size(), 100u);
        }
        expectSameAsReference({"show", onTime(pc.speakerEvents()), pc.now()});
    }
}

}  // namespace
}  // namespace retrace
