// SPDX-License-Identifier: GPL-3.0-or-later
#include "music/reference_speaker_synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <numbers>

#include "audio/speaker_synth.hpp"

namespace retrace::test {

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
constexpr int kRingSize = 128;  // a power of two of at least kStepTaps
static_assert(kRingSize >= kStepTaps && (kRingSize & (kRingSize - 1)) == 0);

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
    std::array<double, kPoints> residual{};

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
        for (int k = 0; k < kPoints; ++k) residual[k] = k >= last ? 0.0 : integral[k] / sum - 1.0;
    }

    // Adds delta * (step(j + frac) - 1) to out[j & mask] for j = 0 .. kStepTaps - 1, frac in [0, 1].
    void add(double delta, double frac, double* ring, int64_t first, int64_t mask) const {
        const double position = frac * kStepPhases;
        int i = static_cast<int>(position);
        if (i >= kStepPhases) i = kStepPhases - 1;
        const double w = position - i;
        const double* r = &residual[i];
        for (int j = 0; j < kStepTaps; ++j, r += kStepPhases)
            ring[(first + j) & mask] += delta * (r[0] + (r[1] - r[0]) * w);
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
        // Keep decaying states out of the denormal range.
        if (std::abs(z1) < 1e-30) z1 = 0.0;
        if (std::abs(z2) < 1e-30) z2 = 0.0;
        return y;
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

}  // namespace

struct ReferenceSpeakerSynth::State {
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
    std::array<double, kRingSize> ring{};  // step residuals of the coming samples
    int64_t next = 0;           // next sample to emit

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
        table.add(delta, frac, ring.data(), next, kRingSize - 1);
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

    double emit() {
        const size_t slot = next & (kRingSize - 1);
        double y = level + ring[slot];
        ring[slot] = 0.0;
        ++next;
        if (speakerResponse) y = lowPass.run(highPass.run(y));
        return y;
    }
};

ReferenceSpeakerSynth::ReferenceSpeakerSynth(int sampleRate, bool speakerResponse)
    : state_(std::make_unique<State>(sampleRate, speakerResponse)) {}

ReferenceSpeakerSynth::~ReferenceSpeakerSynth() = default;

void ReferenceSpeakerSynth::addEvents(const std::vector<SpeakerEvent>& events) {
    state_->pending.insert(state_->pending.end(), events.begin(), events.end());
}

void ReferenceSpeakerSynth::render(Picos until, std::vector<int16_t>& out) {
    State& s = *state_;
    const int64_t last = wholeSamplesAt(until, s.rate);
    while (s.next <= last) {
        const double n = double(s.next);
        // Every change at or before this sample's time goes in first, in time
        // order; an edge of the wave at the time of an event comes first.
        for (;;) {
            const double eventPos = s.pending.empty() ? kNever : samplePosition(s.pending.front().time, s.rate);
            if (s.following && s.nextEdgePos <= n && s.nextEdgePos <= eventPos) {
                s.applyEdge();
            } else if (eventPos <= n) {
                s.applyEvent(s.pending.front());
                s.pending.pop_front();
            } else {
                break;
            }
        }
        const double value = std::round(s.emit() * kSpeakerSwingUnits);
        out.push_back(static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0)));
    }
}

int64_t ReferenceSpeakerSynth::samplesRendered() const { return state_->next; }

}  // namespace retrace::test
