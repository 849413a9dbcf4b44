// SPDX-License-Identifier: GPL-3.0-or-later
// The tune player, one musicTick call standing for one timer tick.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"
#include "helpers/video_ops.hpp"
#include "music/player.hpp"
#include "scroller/script.hpp"

namespace retrace {
namespace {

// Drives the tune player tick by tick and compares the note index and the audible state after each
// tick with a hand-made sequence. Tunes are packed into the music block of an image, and musicTick
// plays them on a simulated machine whose speaker logs are then read back. Music is switched on
// either by setting musicEnabled or by running an M command through the script interpreter. Image
// and machine carry state from tick to tick, so a test that needs a fresh start in a loop calls
// SetUp again.
struct Note {
    uint8_t octave;
    uint8_t pitchNibble;  // semitone + 1; 0 and 13..15 are rests
    uint8_t articulation;
    // In 48ths of a tick, cut down to whole ticks with a minimum of one: 95 lasts one tick, 96
    // lasts two.
    uint16_t duration;
};

// Takes the semitone from 0 to 11 and the length in whole ticks. The product must fit 16 bits, so
// 1365 ticks is the longest note it can make.
Note tone(uint8_t octave, uint8_t semitone, uint16_t ticks, uint8_t articulation = 0) {
    return {octave, static_cast<uint8_t>(semitone + 1), articulation, static_cast<uint16_t>(ticks * 48)};
}

// What one tick left behind.
struct TickState {
    uint16_t noteIndex;
    bool sounding;
    friend bool operator==(const TickState&, const TickState&) = default;
};

// Gtest calls SetUp once per test; the loops below call it again for each case, which replaces
// both objects. References into the old image or machine are dead after that.
class Player : public ::testing::Test {
protected:
    void SetUp() override {
        image = std::make_unique<IntroImage>();
        setAsBuiltSettings(*image);
        machine = std::make_unique<Machine>();
    }
    Machine& pc() { return *machine; }
    const Machine& pc() const { return *machine; }

    // Packs a note into four bytes, the duration low byte first: octave 3, nibble 10, articulation
    // 0 and duration 480 (01E0h) become 03h A0h E0h 01h. The note count is left alone, so a caller
    // sets it separately.
    void writeRecord(size_t i, const Note& n) {
        uint8_t* r = &image->musicBlock[kMusicHeaderBytes + 4 * i];
        r[0] = n.octave;
        r[1] = static_cast<uint8_t>(n.pitchNibble << 4 | n.articulation);
        r[2] = static_cast<uint8_t>(n.duration & 0xFF);
        r[3] = static_cast<uint8_t>(n.duration >> 8);
    }

    // The tune in the block and its count in the header and in noteCount, as
    // the driver loads it before installing the handler.
    void loadTune(const std::vector<Note>& notes) {
        for (size_t i = 0; i < notes.size(); ++i) writeRecord(i, notes[i]);
        setCount(static_cast<uint16_t>(notes.size()));
    }
    // Changes the count without touching the records, which lets a test announce an empty tune or
    // more notes than the block holds.
    void setCount(uint16_t count) {
        image->musicBlock[20] = static_cast<uint8_t>(count & 0xFF);
        image->musicBlock[21] = static_cast<uint8_t>(count >> 8);
        image->noteCount = count;
    }

    // The M command as the scroll text writes it.
    void command(uint16_t m) {
        std::string text = "[M " + std::to_string(m) + "]X";
        std::memcpy(image->scrollText.data(), text.data(), text.size());
        // With this index the next character fetched is the bracket at the start of the buffer.
        // Getting X back shows that the whole command was consumed.
        image->textIndex = 0xFFFF;
        ASSERT_EQ(interpretCommands(*image, pc(), nextScriptChar(*image)), 'X');
    }

    // Judged by the last audible change, so a divisor loaded behind a closed gate does not count
    // as sound. An empty log means silence.
    bool sounding() const { return !pc().speakerChanges().empty() && pc().speakerChanges().back().hertz > 0; }
    uint32_t divisor() const { return pc().speakerEvents().empty() ? 0 : pc().speakerEvents().back().divisor; }
    size_t reloads() const {
        // Every reload of channel 2 is logged; gate changes are logged with the divisor unchanged.
        size_t n = 0;
        // The speaker starts with both bits off, so a divisor loaded before the first gate opening
        // is counted as a reload.
        bool gate = false, data = false;
        for (const SpeakerEvent& e : pc().speakerEvents()) {
            if (e.gate == gate && e.data == data) ++n;
            gate = e.gate;
            data = e.data;
        }
        return n;
    }

    // The state is taken after musicTick returns. A gate that closes and opens again within one
    // tick is therefore invisible here and has to be looked up in speakerEvents.
    std::vector<TickState> ticks(int n) {
        std::vector<TickState> out;
        for (int i = 0; i < n; ++i) {
            musicTick(*image, pc());
            out.push_back({image->noteIndex, sounding()});
        }
        return out;
    }
    // Ticks until noteIndex changes; gives how many ticks that took.
    int ticksUntilNextNote(int limit) {
        const uint16_t start = image->noteIndex;
        for (int i = 1; i <= limit; ++i) {
            musicTick(*image, pc());
            if (image->noteIndex != start) return i;
        }
        return -1;
    }

    std::unique_ptr<IntroImage> image;
    std::unique_ptr<Machine> machine;
};

TEST_F(Player, ExampleRecordIsA440ForTenTicks) {
    // 03h A0h E0h 01h: octave 3, semitone 9, articulation 0, duration 480.
    const uint8_t record[4] = {0x03, 0xA0, 0xE0, 0x01};
    // The bytes are written by hand here so that the record layout is checked independently of
    // writeRecord.
    std::memcpy(&image->musicBlock[kMusicHeaderBytes], record, 4);
    writeRecord(1, {3, 0, 0, 48});  // a one-tick rest after it
    setCount(2);
    image->musicEnabled = 1;

    musicTick(*image, pc());
    EXPECT_EQ(image->noteIndex, 0);
    EXPECT_EQ(image->noteOctave, 3);
    EXPECT_EQ(image->noteSemitone, 9);
    EXPECT_EQ(image->noteArticulation, 0);
    EXPECT_EQ(image->noteTicks, 10);
    EXPECT_EQ(divisor(), 2711u);
    EXPECT_TRUE(sounding());
    // The divisor is loaded before the gate opens.
    const auto& events = pc().speakerEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_FALSE(events[events.size() - 2].gate);
    EXPECT_EQ(events[events.size() - 2].divisor, 2711u);
    EXPECT_TRUE(events.back().gate && events.back().data);

    std::vector<TickState> expected;
    // Tick 1 has already been played, so this list covers ticks 2 to 12.
    for (int i = 2; i <= 10; ++i) expected.push_back({0, true});
    expected.push_back({1, false});  // tick 11: the rest
    expected.push_back({0, true});   // tick 12: the tune again
    EXPECT_EQ(ticks(11), expected);
}

TEST_F(Player, FrequenciesAtTheEndsOfTheTables) {
    struct Case {
        uint8_t octave, semitone;
        uint32_t divisor;
    };
    // The divisors fit whole hertz: 262 Hz gives 4554 and 523 Hz gives 2281. Doubling 262 to 524
    // would give 2277, so the octaves are not exact doublings.
    const Case cases[] = {{3, 9, 2711}, {0, 0, 36156}, {8, 11, 75}, {3, 0, 4554}, {4, 0, 2281}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "octave " << int(c.octave) << " semitone " << int(c.semitone));
        loadTune({tone(c.octave, c.semitone, 2)});
        // Makes the next tick start note 0 on the same machine. Without clearing the counters the
        // two-tick note of the previous case would still be running.
        image->noteIndex = 0xFFFF;
        image->noteTickCount = image->noteSoundTicks = image->noteEndTicks = 0;
        image->musicEnabled = 1;
        musicTick(*image, pc());
        EXPECT_EQ(divisor(), c.divisor);
        EXPECT_TRUE(sounding());
    }
}

TEST_F(Player, ArticulationShortensTheTone) {
    struct Case {
        uint16_t ticks;
        uint8_t articulation;
        int soundTicks;  // ticks with the tone on
    };
    // The tone lasts ticks * (10 - articulation) / 10, cut down, but at least one tick: 7 * 7 / 10
    // = 4, and 9 * 1 / 10 = 0 becomes 1.
    const Case cases[] = {{7, 3, 4}, {7, 0, 7}, {10, 5, 5}, {20, 10, 1}, {1, 10, 1}, {255, 10, 1}, {9, 9, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ticks << " ticks, articulation " << int(c.articulation));
        SetUp();
        loadTune({tone(4, 0, c.ticks, c.articulation), {0, 0, 0, 48}});
        image->musicEnabled = 1;
        std::vector<TickState> expected;
        for (int t = 0; t < c.ticks; ++t) expected.push_back({0, t < c.soundTicks});
        expected.push_back({1, false});
        EXPECT_EQ(ticks(c.ticks + 1), expected);
    }
}

TEST_F(Player, DurationsInFortyEighthsOfATick) {
    struct Case {
        uint16_t first, last;  // a range of durations
        int ticks;
    };
    // The ends of the ranges sit on the rounding steps: 95 / 48 and 0 / 48 both end up as one
    // tick, 143 / 48 is 2 and 12287 / 48 is 255.
    const Case cases[] = {{0, 95, 1}, {96, 143, 2}, {480, 480, 10}, {12240, 12287, 255}};
    for (const Case& c : cases) {
        for (uint32_t d = c.first; d <= c.last; ++d) {
            SCOPED_TRACE(testing::Message() << "duration " << d);
            SetUp();
            // The second note is there so that the end of the first shows as a change of index.
            loadTune({{4, 1, 0, static_cast<uint16_t>(d)}, {4, 1, 0, 480}});
            image->musicEnabled = 1;
            musicTick(*image, pc());
            ASSERT_EQ(image->noteIndex, 0);
            ASSERT_EQ(ticksUntilNextNote(300), c.ticks);
        }
    }
}

TEST_F(Player, RestNibblesKeepTheSpeakerOffAndTheTimerAsItWas) {
    for (int nibbleValue : {0, 13, 14, 15}) {
        for (int durationValue : {0, 47, 240}) {
            const auto nibble = static_cast<uint8_t>(nibbleValue);
            const auto duration = static_cast<uint16_t>(durationValue);
            SCOPED_TRACE(testing::Message() << "nibble " << int(nibble) << " duration " << duration);
            SetUp();
                loadTune({tone(4, 9, 2), {4, nibble, 0, duration}});
            image->musicEnabled = 1;
            // Plays note 0 to its last tick, so the rest begins with the next one.
            ticks(2);
            const size_t reloadsBefore = reloads();
            const uint32_t divisorBefore = divisor();
            // Durations 0 and 47 still take one tick; 240 takes five.
            const int restTicks = duration / 48 > 0 ? duration / 48 : 1;
            std::vector<TickState> expected(restTicks, TickState{1, false});
            expected.push_back({0, true});
            EXPECT_EQ(ticks(restTicks + 1), expected);
            EXPECT_EQ(image->noteSemitone, 9);  // back on note 0
            // Only the tone of note 0 reloaded the timer.
            EXPECT_EQ(reloads(), reloadsBefore + 1);
            EXPECT_EQ(divisorBefore, divisor());
        }
    }
}

TEST_F(Player, ThreeNotesLoopWithoutAGap) {
    loadTune({tone(4, 0, 1), tone(4, 4, 2), tone(4, 7, 3)});
    image->musicEnabled = 1;
    // Lengths 1, 2 and 3 make a loop of six ticks; 13 ticks go round twice and end on note 0
    // again.
    const std::vector<uint16_t> order = {0, 1, 1, 2, 2, 2, 0, 1, 1, 2, 2, 2, 0};
    std::vector<TickState> expected;
    for (uint16_t i : order) expected.push_back({i, true});
    EXPECT_EQ(ticks(static_cast<int>(order.size())), expected);

    // Where note 2 ends and note 0 begins, one tick switches the gate off and
    // on again with note 0's divisor.
    const size_t before = pc().speakerEvents().size();
    ticks(5);  // into the last tick of note 2
    ASSERT_EQ(image->noteIndex, 2);
    ticks(1);
    ASSERT_EQ(image->noteIndex, 0);
    std::vector<SpeakerEvent> tail(pc().speakerEvents().begin() + static_cast<long>(before), pc().speakerEvents().end());
    ASSERT_GE(tail.size(), 3u);
    const auto n = tail.size();
    EXPECT_FALSE(tail[n - 3].gate);
    EXPECT_EQ(tail[n - 2].divisor, 2281u);  // middle C of octave 4: 523 Hz
    EXPECT_TRUE(tail[n - 1].gate && tail[n - 1].data);
}

// The index stays at FFFFh even with music on, and the timer is not loaded once in 100 ticks.
TEST_F(Player, EmptyTuneStaysSilent) {
    setCount(0);
    command(1);
    for (const TickState& t : ticks(100)) EXPECT_EQ(t, (TickState{0xFFFF, false}));
    EXPECT_EQ(reloads(), 0u);
}

TEST_F(Player, FirstTickWithMusicOnStartsNoteZero) {
    loadTune({tone(3, 9, 4), tone(4, 0, 4)});
    EXPECT_EQ(ticks(3), std::vector<TickState>(3, TickState{0xFFFF, false}));  // off as built
    // 3 is neither off (0) nor restart (2), and it is stored as it is and plays like 1.
    command(3);
    EXPECT_EQ(image->musicEnabled, 3);
    EXPECT_EQ(ticks(1), (std::vector<TickState>{{0, true}}));
}

// ---- the M command and the tune ----------------------------------------------

class PlayerCommands : public Player, public ::testing::WithParamInterface<uint16_t> {
protected:
    void SetUp() override {
        Player::SetUp();
        loadTune({tone(3, 9, 6), tone(3, 0, 4), tone(3, 4, 4)});
    }
    void play(int n) {
        command(1);
        ticks(n);
    }
};

class PlayerOff : public PlayerCommands {};
TEST_P(PlayerOff, FreezesTheTuneAndSilencesAtTheNextTick) {
    play(2);  // note 0, one tick counted
    command(GetParam());
    EXPECT_EQ(image->musicEnabled, 0);
    EXPECT_TRUE(sounding());  // until the next tick
    EXPECT_EQ(ticks(5), std::vector<TickState>(5, TickState{0, false}));
    EXPECT_EQ(image->noteTickCount, 1);

    // On again: note 0 stays silent for its 5 remaining ticks, note 1 sounds.
    command(1);
    // The count goes on from 1: four ticks bring it to 5, and the fifth reaches the length of 6
    // and starts note 1.
    std::vector<TickState> expected(4, TickState{0, false});
    expected.push_back({1, true});
    EXPECT_EQ(ticks(5), expected);
    EXPECT_EQ(divisor(), 4554u);
}
// 256 is 100h, whose low byte is 0, and must act as off. In the same way 258 (102h) must act as 2
// further down.
INSTANTIATE_TEST_SUITE_P(ZeroAndItsAlias, PlayerOff, ::testing::Values(0, 256));

class PlayerRestart : public PlayerCommands {};
TEST_P(PlayerRestart, SilencesAtOnceAndStartsNoteZeroAfterTheInterruptedNote) {
    play(3);  // note 0, two ticks counted
    command(GetParam());
    EXPECT_FALSE(sounding());
    EXPECT_EQ(image->noteIndex, 0xFFFF);
    EXPECT_EQ(image->musicEnabled, 1);
    // The interrupted note still uses up its length: the count goes from 2 to 5 in three silent
    // ticks, and the fourth tick starts note 0.
    std::vector<TickState> expected(3, TickState{0xFFFF, false});
    expected.push_back({0, true});
    expected.push_back({0, true});
    EXPECT_EQ(ticks(5), expected);
    EXPECT_EQ(divisor(), 2711u);
    EXPECT_EQ(image->noteTickCount, 1);
}

// Restart also turns the music back on. Note 1 was frozen at one of its four ticks, so two silent
// ticks pass before note 0 starts on the third.
TEST_P(PlayerRestart, AfterOffLetsTheFrozenNoteRunOutInSilence) {
    play(8);  // note 1 (from tick 7), one tick counted
    command(0);
    ticks(4);
    command(GetParam());
    std::vector<TickState> expected(2, TickState{0xFFFF, false});
    expected.push_back({0, true});
    EXPECT_EQ(ticks(3), expected);
    EXPECT_EQ(divisor(), 2711u);
}
INSTANTIATE_TEST_SUITE_P(TwoAndItsAlias, PlayerRestart, ::testing::Values(2, 258));

TEST_F(PlayerCommands, OnWhilePlayingChangesNothing) {
    play(0);
    const auto reference = ticks(20);
    // Starts the second run from the same state as the first, tune included, so the two sequences
    // can be compared directly.
    SetUp();
    play(0);
    auto withCommands = ticks(5);
    command(1);
    auto rest = ticks(15);
    withCommands.insert(withCommands.end(), rest.begin(), rest.end());
    EXPECT_EQ(withCommands, reference);
}

// ---- records outside the limits --------------------------------------------

TEST_F(Player, CountAboveWhatTheBlockHoldsPlaysEveryRecordAndWraps) {
    for (uint16_t count : {uint16_t{2492}, uint16_t{3000}, uint16_t{0xFFFF}}) {
        SCOPED_TRACE(count);
        SetUp();
        // One-tick notes make the tick number follow the note number, so kMaxNotes ticks end on
        // the last record and one more wraps to 0.
        for (size_t i = 0; i < kMaxNotes; ++i) writeRecord(i, {4, 1, 0, 48});
        setCount(count);
        image->musicEnabled = 1;
        ticks(kMaxNotes);
        EXPECT_EQ(image->noteIndex, kMaxNotes - 1);
        ticks(1);
        EXPECT_EQ(image->noteIndex, 0);
    }
}

TEST_F(Player, OctaveAboveEightIsARest) {
    for (int octaveValue : {9, 10, 200, 255}) {
        const auto octave = static_cast<uint8_t>(octaveValue);
        SCOPED_TRACE(int(octave));
        SetUp();
        // Nibble 10 would be a valid pitch, so the octave alone makes this a rest. It keeps its
        // three ticks, and the single reload belongs to the second note.
        loadTune({{octave, 10, 0, 3 * 48}, tone(4, 0, 1)});
        image->musicEnabled = 1;
        const std::vector<TickState> expected{{0, false}, {0, false}, {0, false}, {1, true}};
        EXPECT_EQ(ticks(4), expected);
        EXPECT_EQ(reloads(), 1u);
    }
}

// 15 is the largest value the low nibble can hold. These values act like 10: one tick of tone,
// then silence for the remaining four ticks of the note.
TEST_F(Player, ArticulationAboveTenSoundsOneTick) {
    for (uint8_t articulation = 11; articulation <= 15; ++articulation) {
        SCOPED_TRACE(int(articulation));
        SetUp();
        loadTune({tone(4, 0, 5, articulation), tone(4, 4, 1)});
        image->musicEnabled = 1;
        const std::vector<TickState> expected{{0, true}, {0, false}, {0, false}, {0, false}, {0, false}, {1, true}};
        EXPECT_EQ(ticks(6), expected);
    }
}

TEST_F(Player, DurationsFrom12288KeepTheWholeQuotient) {
    // 12288 / 48 = 256 is the first length that no longer fits a byte, and 65535 / 48 = 1365 is
    // the longest a record can hold.
    for (auto [duration, length] : {std::pair{12288, 256}, std::pair{20000, 416}, std::pair{65535, 1365}}) {
        SCOPED_TRACE(duration);
        SetUp();
        loadTune({{4, 1, 0, static_cast<uint16_t>(duration)}, tone(4, 4, 1)});
        image->musicEnabled = 1;
        musicTick(*image, pc());
        EXPECT_EQ(image->noteTicks, length);
        EXPECT_EQ(ticksUntilNextNote(2000), length);
    }
}

}  // namespace
}  // namespace retrace
