// SPDX-License-Identifier: GPL-3.0-or-later
#include "audio/speaker_synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <numbers>

namespace retrace {

namespace {

// ---- the band-limited step ------------------------------------------------------

// 64 taps at the output rate; 128 table points per sample, linearly
// interpolated. Kaiser beta 9: sidelobes near -90 dB, transition about
// 0.09 of the rate wide, so at 48 kHz the pass band reaches about 17.5 kHz and
// the stop band starts below 22 kHz.
constexpr int kStepTaps = 64;
constexpr int kStepPhases = 128;
constexpr double kStepCutoff = 0.40625;  // of the output rate: 19.5 kHz at 48 kHz
constexpr double kKaiserBeta = 9.0;
constexpr int kIntegrationSubsteps = 8;
// The coming samples' step residuals lie side by side in a buffer of this
// many samples plus kStepTaps, moved to its front when the next sample reaches
// its end, so that every step adds its taps to one run of memory.
constexpr int kAheadSpan = 1024;

double besselI0(double x) {
    // Power series; converges fast for the arguments used here (below 10).
    double sum = 1.0;
    double term = 1.0;
    const double quarter = x * x / 4.0;
    for (int k = 1; k < 60; ++k) {
        term *= quarter / (double(k) * double(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

// The windowed-sinc impulse at x samples from the start of the step (0..taps).
double stepImpulse(double x) {
    const double centred = x - kStepTaps / 2.0;
    const double u = 2.0 * kStepCutoff * centred;
    const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
    const double r = 2.0 * x / kStepTaps - 1.0;
    const double window = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(kKaiserBeta);
    return 2.0 * kStepCutoff * sinc * window;
}

// residual[k] = step(k / kStepPhases) - 1 for k = 0 .. kStepTaps * kStepPhases + kStepPhases,
// the step rising from 0 at x = 0 to exactly 1 at x = kStepTaps.
struct StepTable {
    static constexpr int kPoints = kStepTaps * kStepPhases + kStepPhases + 1;
    // By phase i = 0 .. kStepPhases, the taps side by side: at[i][j] = residual[i + j * kStepPhases],
    // rise[i][j] = at[i + 1][j] - at[i][j].
    std::array<std::array<double, kStepTaps>, kStepPhases + 1> at{};
    std::array<std::array<double, kStepTaps>, kStepPhases> rise{};

    StepTable() {
        const int last = kStepTaps * kStepPhases;
        std::array<double, kPoints> integral{};
        const double dx = 1.0 / (kStepPhases * kIntegrationSubsteps);
        double sum = 0.0;
        double previous = stepImpulse(0.0);
        for (int k = 1; k <= last; ++k) {
            for (int s = 1; s <= kIntegrationSubsteps; ++s) {
                const double value = stepImpulse(double((k - 1) * kIntegrationSubsteps + s) * dx);
                sum += (previous + value) * dx / 2.0;  // trapezoid
                previous = value;
            }
            integral[k] = sum;
        }
        std::array<double, kPoints> residual{};
        for (int k = 0; k < kPoints; ++k) residual[k] = k >= last ? 0.0 : integral[k] / sum - 1.0;
        for (int i = 0; i <= kStepPhases; ++i)
            for (int j = 0; j < kStepTaps; ++j) at[i][j] = residual[i + j * kStepPhases];
        for (int i = 0; i < kStepPhases; ++i)
            for (int j = 0; j < kStepTaps; ++j) rise[i][j] = at[i + 1][j] - at[i][j];
    }

    // Adds delta * (step(j + frac) - 1) to out[j] for j = 0 .. kStepTaps - 1, frac in [0, 1].
    void add(double delta, double frac, double* __restrict out) const {
        const double position = frac * kStepPhases;
        int i = static_cast<int>(position);
        if (i >= kStepPhases) i = kStepPhases - 1;
        const double w = position - i;
        const double* __restrict r = at[i].data();
        const double* __restrict d = rise[i].data();
        for (int j = 0; j < kStepTaps; ++j) out[j] += delta * (r[j] + d[j] * w);
    }
};

const StepTable& stepTable() {
    static const StepTable table;
    return table;
}

// ---- the speaker's response ---------------------------------------------------

// Butterworth biquad (Q = 1/sqrt 2) by the bilinear transform, transposed direct form II.
struct Biquad {
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;

    static Biquad make(bool highPass, double hertz, int sampleRate) {
        const double w0 = 2.0 * std::numbers::pi * hertz / sampleRate;
        const double alpha = std::sin(w0) / (2.0 * std::numbers::sqrt2 / 2.0);
        const double c = std::cos(w0);
        const double a0 = 1.0 + alpha;
        Biquad f;
        if (highPass) {
            f.b0 = (1.0 + c) / 2.0 / a0;
            f.b1 = -(1.0 + c) / a0;
        } else {
            f.b0 = (1.0 - c) / 2.0 / a0;
            f.b1 = (1.0 - c) / a0;
        }
        f.b2 = f.b0;
        f.a1 = -2.0 * c / a0;
        f.a2 = (1.0 - alpha) / a0;
        return f;
    }

    double run(double x) {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        // Keep decaying states out of the denormal range. A branch, not a
        // mask: the test then stays out of the chain from one sample to the next.
        if (tiny(z1)) [[unlikely]] z1 = 0.0;
        if (tiny(z2)) [[unlikely]] z2 = 0.0;
        return y;
    }

    // |v| < 1e-30, on the bits: without the sign, a double's bits order as its magnitude.
    static bool tiny(double v) {
        constexpr uint64_t kMagnitude = 0x7FFF'FFFF'FFFF'FFFF;
        constexpr uint64_t kLimit = 0x39B4'484B'FEEB'C2A0;  // the bits of 1e-30
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);  // the web build's library has no std::bit_cast
        return (bits & kMagnitude) < kLimit;
    }
};

// ---- time ---------------------------------------------------------------------

// picoseconds * rate / 1e12 without overflowing 64 bits.
int64_t wholeSamplesAt(Picos t, int rate) {
    if (t < 0) return -1;
    return (t / kPicosPerSecond) * rate + (t % kPicosPerSecond) * rate / kPicosPerSecond;
}

double samplePosition(Picos t, int rate) {
    return double(t / kPicosPerSecond) * rate + double(t % kPicosPerSecond) * rate / double(kPicosPerSecond);
}

// Whole timer counts in `span` picoseconds.
int64_t countsIn(Picos span) {
    if (span <= 0) return 0;
    return (span / kPicosPerSecond) * kPitHz + (span % kPicosPerSecond) * kPitHz / kPicosPerSecond;
}

constexpr double kNever = std::numeric_limits<double>::infinity();

// The first sample n with p <= n: the sample before which a change at sample
// position p goes in.
int64_t firstSampleFrom(double p) {
    if (!(p < 0x1p62)) return std::numeric_limits<int64_t>::max();
    const auto whole = static_cast<int64_t>(p);  // toward zero: ceil(p) below 0, floor(p) above
    return whole + (static_cast<double>(whole) < p);
}

// round(v) clamped to 16 bits, halves away from zero, without the library's
// round: v - trunc(v) is exact.
int16_t toSample(double v) {
    if (!(v < 32767.0)) return 32767;
    if (v <= -32768.0) return -32768;
    const auto whole = static_cast<int64_t>(v);
    const double part = v - static_cast<double>(whole);
    return static_cast<int16_t>(whole + (part >= 0.5) - (part <= -0.5));
}

}  // namespace

struct SpeakerSynth::State {
    int rate;
    bool speakerResponse;
    const StepTable& table = stepTable();
    Biquad highPass;
    Biquad lowPass;

    std::deque<SpeakerEvent> pending;

    // What drives the speaker now.
    uint32_t divisor = 65536;
    bool gate = false;
    bool data = false;
    Picos waveStart = 0;        // the last reload or gate-on
    double waveStartPos = 0.0;  // the same in samples

    // The square wave's next edge while the cone follows it.
    bool following = false;
    int64_t nextEdge = 0;       // edge e: even = fall, odd = rise
    double nextEdgePos = kNever;

    double level = 0.0;         // cone level without band limiting, 0..1
    int64_t next = 0;           // next sample to emit
    // ahead[n - aheadBase]: the step residuals of sample n, for n from next to
    // next + kStepTaps - 1; next - aheadBase < kAheadSpan before a step is added.
    std::array<double, kAheadSpan + kStepTaps> ahead{};
    int64_t aheadBase = 0;
    int64_t aheadDirtyUntil = 0; // from this sample on `ahead` holds only zeros

    // The filters' state repeats itself exactly under the steady level: every
    // sample until the next level change is this one.
    bool settled = false;
    int16_t settledSample = 0;

    // A low-pass corner at or past half the rate would not be a low-pass.
    State(int sampleRate, bool response)
        : rate(sampleRate > 0 ? sampleRate : kAudioSampleRate),
          speakerResponse(response),
          highPass(Biquad::make(true, kSpeakerHighPassHz, rate)),
          lowPass(Biquad::make(false, std::min(kSpeakerLowPassHz, 0.45 * rate), rate)) {}

    uint32_t period() const { return divisor; }  // 1..65536
    uint32_t highCounts() const { return (period() + 1) / 2; }

    int64_t edgeCount(int64_t e) const {
        const int64_t n = period();
        return e % 2 == 0 ? (e / 2) * n + highCounts() : ((e + 1) / 2) * n;
    }
    double edgePosition(int64_t e) const {
        return waveStartPos + double(edgeCount(e)) * rate / double(kPitHz);
    }

    // A fundamental above half the output rate is past the step's stop band:
    // only its mean level is heard.
    bool ultrasonic() const { return 2 * kPitHz > int64_t{period()} * rate; }

    // A level change at sample position p, applied before sample `next` is emitted.
    void step(double p, double newLevel) {
        const double delta = newLevel - level;
        level = newLevel;
        if (delta == 0.0) return;
        const double frac = std::clamp(double(next) - p, 0.0, 1.0);
        if (next - aheadBase >= kAheadSpan) rebase();
        table.add(delta, frac, &ahead[static_cast<size_t>(next - aheadBase)]);
        aheadDirtyUntil = next + kStepTaps;
        settled = false;
    }

    // Moves the residuals still to come to the front of `ahead`, the rest zeros.
    void rebase() {
        const int64_t from = next - aheadBase;
        const int64_t live = aheadDirtyUntil - next;  // at most kStepTaps
        if (from > 0 && live > 0) {
            double* const a = ahead.data();
            std::copy(a + from, a + from + live, a);
            std::fill(a + live, a + from + live, 0.0);
        }
        aheadBase = next;
    }

    void applyEdge() {
        step(nextEdgePos, nextEdge % 2 == 0 ? 0.0 : 1.0);
        ++nextEdge;
        nextEdgePos = edgePosition(nextEdge);
    }

    void applyEvent(const SpeakerEvent& event) {
        const uint32_t newDivisor = event.divisor == 0 ? 65536u : event.divisor;
        // Port 61h is logged only when its bits change, so an event that changes
        // nothing is a reload of the same value: the wave restarts too.
        const bool reload = newDivisor != divisor || (event.gate == gate && event.data == data);
        const bool restart = reload || (event.gate && !gate);
        divisor = newDivisor;
        gate = event.gate;
        data = event.data;
        const double p = samplePosition(event.time, rate);
        if (restart) {
            waveStart = event.time;
            waveStartPos = p;
        }
        following = false;
        nextEdgePos = kNever;
        double newLevel = 0.0;
        if (!data) {
            newLevel = 0.0;
        } else if (!gate) {
            newLevel = 1.0;  // counter stopped, output high
        } else if (ultrasonic()) {
            newLevel = double(highCounts()) / period();
        } else {
            const int64_t counts = countsIn(event.time - waveStart);
            const int64_t n = period();
            const int64_t q = counts / n;
            const bool high = counts % n < highCounts();
            newLevel = high ? 1.0 : 0.0;
            following = true;
            nextEdge = high ? 2 * q : 2 * q + 1;
            nextEdgePos = edgePosition(nextEdge);
        }
        step(p, newLevel);
    }

    // Every change at or before sample `next` goes in, in time order; an edge
    // of the wave at the time of an event comes first. Gives the first sample
    // after `next` before which something changes next.
    int64_t applyChanges() {
        const double n = double(next);
        double eventPos = pending.empty() ? kNever : samplePosition(pending.front().time, rate);
        for (;;) {
            if (following && nextEdgePos <= n && nextEdgePos <= eventPos) {
                applyEdge();
            } else if (eventPos <= n) {
                applyEvent(pending.front());
                pending.pop_front();
                eventPos = pending.empty() ? kNever : samplePosition(pending.front().time, rate);
            } else {
                break;
            }
        }
        return firstSampleFrom(following ? std::min(nextEdgePos, eventPos) : eventPos);
    }

    // Samples up to (not including) `stop`, with no level change among them,
    // into out[0 ..], which holds zeros.
    int16_t* emitUpTo(int64_t stop, int16_t* out) {
        while (next < stop) {
            if (settled) {
                // render() hands over the samples as zeros: silence is already there.
                if (settledSample != 0) std::fill_n(out, stop - next, settledSample);
                out += stop - next;
                next = stop;
            } else if (next < aheadDirtyUntil) {
                if (next - aheadBase >= kAheadSpan) rebase();
                const int64_t end = std::min(stop, aheadDirtyUntil);
                out = speakerResponse ? emitStepping<true>(end, out) : emitStepping<false>(end, out);
            } else {
                out = emitSteady(stop, out);
            }
        }
        return out;
    }

    // The level plus the step residuals for each sample. The filters work on
    // copies so that the stores into `ahead` do not make them go through memory.
    template <bool kResponse>
    int16_t* emitStepping(int64_t end, int16_t* out) {
        Biquad hp = highPass;
        Biquad lp = lowPass;
        double* r = &ahead[static_cast<size_t>(next - aheadBase)];
        for (; next < end; ++next, ++r) {
            double y = level + *r;
            *r = 0.0;
            if constexpr (kResponse) y = lp.run(hp.run(y));
            *out++ = toSample(y * kSpeakerSwingUnits);
        }
        highPass = hp;
        lowPass = lp;
        return out;
    }

    // `ahead` is all zeros: the input is the level itself (level + 0.0). Once
    // a sample leaves the filters' state as it found it, every later sample
    // under this level is the same.
    int16_t* emitSteady(int64_t stop, int16_t* out) {
        if (!speakerResponse) {
            settled = true;
            settledSample = toSample(level * kSpeakerSwingUnits);
            return out;
        }
        Biquad hp = highPass;
        Biquad lp = lowPass;
        const double x = level;
        while (next < stop) {
            const double h1 = hp.z1, h2 = hp.z2, l1 = lp.z1, l2 = lp.z2;
            const int16_t sample = toSample(lp.run(hp.run(x)) * kSpeakerSwingUnits);
            *out++ = sample;
            ++next;
            if (hp.z1 == h1 && hp.z2 == h2 && lp.z1 == l1 && lp.z2 == l2) {
                settled = true;
                settledSample = sample;
                break;
            }
        }
        highPass = hp;
        lowPass = lp;
        return out;
    }
};

SpeakerSynth::SpeakerSynth(int sampleRate, bool speakerResponse)
    : state_(new State(sampleRate, speakerResponse)) {}

SpeakerSynth::~SpeakerSynth() { delete state_; }

void SpeakerSynth::addEvents(const std::vector<SpeakerEvent>& events) {
    state_->pending.insert(state_->pending.end(), events.begin(), events.end());
}

void SpeakerSynth::render(Picos until, std::vector<int16_t>& out) {
    State& s = *state_;
    const int64_t last = wholeSamplesAt(until, s.rate);
    if (s.next > last) return;
    const size_t first = out.size();
    out.resize(first + static_cast<size_t>(last + 1 - s.next));
    int16_t* o = out.data() + first;
    while (s.next <= last) o = s.emitUpTo(std::min(last + 1, s.applyChanges()), o);
}

int64_t SpeakerSynth::samplesRendered() const { return state_->next; }

}  // namespace retrace
