// SPDX-License-Identifier: GPL-3.0-or-later
#include "authoring/tune.hpp"

#include <cctype>
#include <cmath>
#include <vector>

namespace retrace {

namespace {

// Turns tune text into the fixed-size music block and back. Both parsers walk their text with
// Cursor, which keeps the line and column for errors, and collect Note values beside a parallel
// list of places. They hand both lists to store, which alone writes the caller's block, so a
// failed parse leaves that block as it was. The way back, noteListFromBlock, writes a list and
// then runs parseNoteList on it to check that the same bytes come out.
struct Note {
    bool rest = false;
    int octave = 0;    // record octave 0..8
    int semitone = 0;  // 0..11
    int articulation = 0;
    int duration = 0;  // 1/48 tick
};

// Reads the text one byte at a time. At the end peek gives a zero byte, so a test for an expected
// character simply fails there and needs no bounds check of its own.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool atEnd() const { return pos_ >= text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[pos_]; }
    char next() {
        // There is no bounds check here: the caller must already know that a byte is left, from
        // atEnd or from a peek that matched something.
        const char c = text_[pos_++];
        if (c == '\n') {
            ++place_.line;
            place_.column = 1;
        } else if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) {
            // UTF-8 continuation bytes (80h to BFh) do not count, so columns are characters: a
            // two-byte C3 A9 moves the column once.
            ++place_.column;
        }
        return c;
    }
    void skipSpace() {
        while (!atEnd() && std::isspace(static_cast<unsigned char>(peek()))) next();
    }
    // Digits as a number (at most 9 of them); false when there are none.
    bool number(long& value) {
        if (!std::isdigit(static_cast<unsigned char>(peek()))) return false;
        value = 0;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(peek()))) {
            // Digits past the ninth are consumed but not added, which keeps the value within a
            // 32-bit long and leaves the cursor behind the whole number.
            if (digits++ < 9) value = value * 10 + (next() - '0');
            else next();
        }
        // A number with too many digits becomes a value that the callers' range checks refuse.
        if (digits > 9) value = 999999999;
        return true;
    }
    TextPlace place() const { return place_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    TextPlace place_;
};

// Semitones above C, in either case; b and h both mean B natural. -1 marks a character that is no
// note letter.
int letterSemitone(char c) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
        case 'c': return 0;
        case 'd': return 2;
        case 'e': return 4;
        case 'f': return 5;
        case 'g': return 7;
        case 'a': return 9;
        case 'b':
        case 'h': return 11;
        default: return -1;
    }
}

// Lays out the block: the name in bytes 0 to 19, padded with zeros, the note count in bytes 20 and
// 21, low byte first, then four bytes per note from kMusicHeaderBytes on. The two lists must be
// equally long, since places[kMaxNotes] names the first note too many.
std::optional<TuneError> store(const std::vector<Note>& notes, const std::vector<TextPlace>& places,
                               const std::string& name, MusicBlock& out) {
    if (notes.size() > static_cast<size_t>(kMaxNotes)) {
        return TuneError{places[kMaxNotes], "more than " + std::to_string(kMaxNotes) + " notes"};
    }
    // The zeros matter: a rest leaves its first two bytes untouched, and noteListFromBlock refuses
    // blocks with other bytes behind the name or the last note.
    out.fill(0);
    for (size_t i = 0; i < name.size() && i < 20; ++i) out[i] = static_cast<uint8_t>(name[i]);
    out[20] = static_cast<uint8_t>(notes.size() & 0xFF);
    out[21] = static_cast<uint8_t>(notes.size() >> 8);
    for (size_t i = 0; i < notes.size(); ++i) {
        const Note& n = notes[i];
        uint8_t* r = out.data() + kMusicHeaderBytes + 4 * i;
        if (!n.rest) {
            r[0] = static_cast<uint8_t>(n.octave);
            // The semitone is stored plus one, so a C does not look like a rest. F# (6) with
            // articulation 3 gives (7 << 4) | 3 = 73h. The articulation must fit the low four
            // bits.
            r[1] = static_cast<uint8_t>(((n.semitone + 1) << 4) | n.articulation);
        }
        // Low byte first: 255 ticks are 12240 units, 2FD0h, stored as D0h 2Fh.
        r[2] = static_cast<uint8_t>(n.duration & 0xFF);
        r[3] = static_cast<uint8_t>(n.duration >> 8);
    }
    return std::nullopt;
}

}  // namespace

// Works through name, defaults and notes in that order and stops at the first error.
std::optional<TuneError> parseRtttl(std::string_view text, int articulation, MusicBlock& out,
                                    std::vector<TextPlace>* notePlaces) {
    Cursor c(text);
    // Name: everything up to the first colon.
    std::string name;
    while (!c.atEnd() && c.peek() != ':') {
        const char ch = c.next();
        // Bytes outside printable ASCII are dropped from the name, and store cuts what remains at
        // 20 bytes.
        if (ch >= 32 && ch < 127) name += ch;
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(name.begin());
    if (c.atEnd()) return TuneError{c.place(), "no \":\" after the tune's name (RTTTL is name:defaults:notes)"};
    c.next();
    long defDuration = 4, defOctave = 6, bpm = 63;
    c.skipSpace();
    while (!c.atEnd() && c.peek() != ':') {
        const TextPlace at = c.place();
        const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(c.next())));
        c.skipSpace();
        if (c.peek() != '=') return TuneError{at, "expected d=, o= or b= in the defaults"};
        c.next();
        c.skipSpace();
        long value = 0;
        const TextPlace valueAt = c.place();
        if (!c.number(value)) return TuneError{valueAt, "expected a number"};
        if (key == 'd') {
            if (value != 1 && value != 2 && value != 4 && value != 8 && value != 16 && value != 32 && value != 64) {
                return TuneError{valueAt, "duration " + std::to_string(value) + " is not 1, 2, 4, 8, 16, 32 or 64"};
            }
            defDuration = value;
        } else if (key == 'o') {
            if (value < 1 || value > 9) return TuneError{valueAt, "octave " + std::to_string(value) + " is outside 1..9"};
            defOctave = value;
        } else if (key == 'b') {
            if (value < 1 || value > 999) return TuneError{valueAt, "tempo " + std::to_string(value) + " is outside 1..999"};
            bpm = value;
        } else {
            return TuneError{at, std::string("unknown default \"") + key + "\" (d, o and b are known)"};
        }
        c.skipSpace();
        // The comma is optional: without one the loop goes on to the next key or the closing
        // colon.
        if (c.peek() == ',') {
            c.next();
            c.skipSpace();
        }
    }
    if (c.atEnd()) return TuneError{c.place(), "no \":\" before the notes"};
    c.next();

    std::vector<Note> notes;
    std::vector<TextPlace> places;
    double seconds = 0;
    long ticksSoFar = 0;
    for (;;) {
        c.skipSpace();
        // Ends the loop for an empty notes part and also after a trailing comma.
        if (c.atEnd()) break;
        const TextPlace at = c.place();
        long duration = defDuration;
        long value = 0;
        if (c.number(value)) {
            if (value != 1 && value != 2 && value != 4 && value != 8 && value != 16 && value != 32 && value != 64) {
                return TuneError{at, "duration " + std::to_string(value) + " is not 1, 2, 4, 8, 16, 32 or 64"};
            }
            duration = value;
        }
        const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(c.peek())));
        Note note;
        if (letter == 'p') {
            note.rest = true;
        } else if (letterSemitone(letter) >= 0) {
            note.semitone = letterSemitone(letter);
        } else {
            return TuneError{c.place(), c.atEnd() ? std::string("a note is missing its letter")
                                                  : std::string("\"") + c.peek() +
                                                        "\" is not a note (a to g, h or p for a pause)"};
        }
        c.next();
        // Kept apart from the note because a sharp can push it to 12, which is carried into the
        // next octave below.
        int semitone = note.semitone;
        if (c.peek() == '#') {
            c.next();
            ++semitone;
        }
        // The dot may stand before or after the octave, as in "4e.6" or "4e6."; giving it in both
        // places still counts once.
        bool dotted = false;
        if (c.peek() == '.') {
            c.next();
            dotted = true;
        }
        long octave = defOctave;
        const TextPlace octaveAt = c.place();
        if (c.number(value)) {
            if (value < 1 || value > 9) return TuneError{octaveAt, "octave " + std::to_string(value) + " is outside 1..9"};
            octave = value;
        }
        if (c.peek() == '.') {
            c.next();
            dotted = true;
        }
        long recordOctave = octave - 1;
        // B# is the C of the next octave: "b#5" starts as record octave 4 and becomes semitone 0
        // of record octave 5, the same as "c6".
        if (semitone == 12) {
            semitone = 0;
            ++recordOctave;
        }
        if (!note.rest && recordOctave > 8) {
            return TuneError{at, "the note lies above octave 9"};
        }
        note.semitone = semitone;
        note.octave = static_cast<int>(recordOctave);
        note.articulation = note.rest ? 0 : articulation;
        seconds += 60.0 / static_cast<double>(bpm) * 4.0 / static_cast<double>(duration) * (dotted ? 1.5 : 1.0);
        // The end of the note is rounded, not its length. Quarters at b=63 last 17.34 ticks, so
        // they end at 17, 35 and 52 and get 17, 18 and 17 ticks.
        const long endTicks = std::lround(seconds * kTicksPerSecond);
        long ticks = endTicks - ticksSoFar;
        // A very short note still gets one tick. The extra time goes into the running total, so
        // later notes make up for it where they are long enough.
        if (ticks < 1) ticks = 1;
        ticksSoFar += ticks;
        if (ticks > 255) {
            return TuneError{at, "the note lasts " + std::to_string(ticks) + " timer ticks; at most 255 fit a note"};
        }
        note.duration = static_cast<int>(ticks * 48);
        notes.push_back(note);
        places.push_back(at);
        c.skipSpace();
        if (c.atEnd()) break;
        if (c.peek() != ',') return TuneError{c.place(), std::string("expected \",\" between notes, found \"") + c.peek() + "\""};
        c.next();
    }
    // Filled before store checks the count, so the places are also there when that check fails.
    if (notePlaces != nullptr) *notePlaces = places;
    return store(notes, places, name, out);
}

// Each turn of the loop handles one line. A comment, name or note stops in front of its line
// break, which the next turn consumes as an empty line.
std::optional<TuneError> parseNoteList(std::string_view text, int articulation, MusicBlock& out,
                                       std::vector<TextPlace>* notePlaces) {
    std::vector<Note> notes;
    std::vector<TextPlace> places;
    std::string name;
    Cursor c(text);
    while (!c.atEnd()) {
        // One line.
        while (c.peek() == ' ' || c.peek() == '\t' || c.peek() == '\r') c.next();
        if (c.peek() == '\n') {
            c.next();
            continue;
        }
        if (c.atEnd()) break;
        if (c.peek() == ';') {
            while (!c.atEnd() && c.peek() != '\n') c.next();
            continue;
        }
        const TextPlace at = c.place();
        if (c.peek() == '@') {
            // "@name TEXT": the name in the music block's header.
            std::string line;
            while (!c.atEnd() && c.peek() != '\n') line += c.next();
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
            // The search is tied to position 0, so it tests for a prefix. The second condition
            // refuses "@names" but lets a bare "@name" through, which sets an empty name.
            if (line.rfind("@name", 0) != 0 || (line.size() > 5 && line[5] != ' ')) {
                return TuneError{at, "unknown line \"" + line + "\" (the only @ line is \"@name TEXT\")"};
            }
            // A later @name line replaces an earlier one, and a ";" here belongs to the name.
            name = line.size() > 6 ? line.substr(6) : std::string();
            if (name.size() > 20) return TuneError{at, "the name has more than 20 characters"};
            continue;
        }
        Note note;
        const char letter = c.next();
        if (letter == 'R' || letter == 'r') {
            note.rest = true;
        } else if (letterSemitone(letter) >= 0 && std::tolower(static_cast<unsigned char>(letter)) != 'h') {
            int semitone = letterSemitone(letter);
            if (c.peek() == '#') {
                c.next();
                ++semitone;
            } else if (c.peek() == 'b') {
                // Only a lower-case b after the letter is a flat: "Bb2" is semitone 11 - 1 = 10.
                c.next();
                --semitone;
            }
            long octave = 0;
            const TextPlace octaveAt = c.place();
            if (!c.number(octave)) return TuneError{octaveAt, "the pitch lacks its octave (as in C4)"};
            long recordOctave = octave - 1;
            // Accidentals may cross the octave: Cb4 becomes semitone 11 one octave down, which is
            // B3, and B#3 becomes C4.
            if (semitone < 0) {
                semitone = 11;
                --recordOctave;
            } else if (semitone > 11) {
                semitone = 0;
                ++recordOctave;
            }
            // Both the written and the resulting octave must be in range: Cb1 would give record
            // octave -1 and B#9 would give 9.
            if (octave < 1 || octave > 9 || recordOctave < 0 || recordOctave > 8) {
                return TuneError{at, "the pitch lies outside C1..B9"};
            }
            note.octave = static_cast<int>(recordOctave);
            note.semitone = semitone;
        } else {
            return TuneError{at, std::string("\"") + letter + "\" is not a pitch (C4, F#3, Bb2) or R for a rest"};
        }
        while (c.peek() == ' ' || c.peek() == '\t') c.next();
        const TextPlace durationAt = c.place();
        long duration = 0;
        if (!c.number(duration)) return TuneError{durationAt, "expected the note's duration"};
        if (c.peek() == 't') {
            c.next();
            if (duration > 255) return TuneError{durationAt, "duration " + std::to_string(duration) + " ticks is above 255"};
            // Both forms end up in 1/48 ticks: "2t" is 96. The plain form reaches 12287, which is
            // 255 ticks and 47/48.
            duration *= 48;
        } else if (duration > 12287) {
            return TuneError{durationAt, "duration " + std::to_string(duration) + " is above 12287 (1/48 tick units)"};
        }
        note.duration = static_cast<int>(duration);
        note.articulation = note.rest ? 0 : articulation;
        while (c.peek() == ' ' || c.peek() == '\t') c.next();
        const TextPlace artAt = c.place();
        long art = 0;
        if (c.number(art)) {
            if (art > 10) return TuneError{artAt, "articulation " + std::to_string(art) + " is above 10"};
            // An articulation after a rest is range-checked but not kept.
            if (!note.rest) note.articulation = static_cast<int>(art);
        }
        while (c.peek() == ' ' || c.peek() == '\t' || c.peek() == '\r') c.next();
        if (c.peek() == ';') {
            while (!c.atEnd() && c.peek() != '\n') c.next();
        }
        if (!c.atEnd() && c.peek() != '\n') {
            return TuneError{c.place(), std::string("unexpected \"") + c.peek() + "\" after the note"};
        }
        notes.push_back(note);
        places.push_back(at);
    }
    if (notePlaces != nullptr) *notePlaces = places;
    return store(notes, places, name, out);
}

// Gives either a complete list or "", never a partial one. Flats come back as sharps, so Bb2 is
// written as A#2, which has the same record.
std::string noteListFromBlock(const MusicBlock& block) {
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    std::string out = "; pitch  duration (1/48 tick)  articulation\n";
    std::string name;
    for (int i = 0; i < 20; ++i) {
        const uint8_t b = block[i];
        if (b == 0) {
            // The name ends at its first zero byte. Anything behind it could not be written as a
            // name line, so the block is refused.
            for (int k = i; k < 20; ++k) {
                if (block[k] != 0) return {};
            }
            break;
        }
        if (b < 32 || b > 126) return {};
        name += static_cast<char>(b);
    }
    if (!name.empty()) {
        if (name.back() == ' ' || name.front() == ' ') return {};
        out += "@name " + name + "\n";
    }
    const int count = block[20] | (block[21] << 8);
    // Must come before the loop, which uses the count to index the records.
    if (count > kMaxNotes) return {};
    for (int i = 0; i < count; ++i) {
        const uint8_t* r = block.data() + kMusicHeaderBytes + 4 * i;
        const int duration = r[2] | (r[3] << 8);
        if (duration > 12287) return {};
        const int tone = r[1] >> 4, articulation = r[1] & 15;
        // Both bytes zero is how store leaves a rest. A zero tone with a nonzero octave falls
        // through to the check below and is refused.
        if (r[0] == 0 && r[1] == 0) {
            out += "R  " + std::to_string(duration) + "\n";
            continue;
        }
        if (tone < 1 || tone > 12 || r[0] > 8 || articulation > 10) return {};
        // Undoes the packing in store: the bytes 03h 73h 30h 00h become "F#4  48  3".
        out += std::string(kNames[tone - 1]) + std::to_string(r[0] + 1) + "  " + std::to_string(duration) + "  " +
               std::to_string(articulation) + "\n";
    }
    // Only what parses back to the same bytes is written as a list.
    MusicBlock again{};
    // The articulation passed here has no effect, because each tone line carries its own. The
    // comparison also catches nonzero bytes behind the last note, which parsing leaves as zeros.
    if (parseNoteList(out, 0, again) || again != block) return {};
    return out;
}

}  // namespace retrace
