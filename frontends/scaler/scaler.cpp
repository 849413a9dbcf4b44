// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/scaler/scaler.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace retrace {

namespace {

constexpr int kFull = 256;

// Taps for one axis of n source pixels onto m output pixels.
std::vector<Scaler::Tap> axisTaps(int n, int m, ScaleFilter filter) {
    std::vector<Scaler::Tap> taps(static_cast<size_t>(m));
    const int64_t N = n, M = m;
    for (int64_t i = 0; i < M; ++i) {
        Scaler::Tap t;
        if (filter == ScaleFilter::Nearest) {
            // Source pixel under the centre (i + 1/2) * n / m.
            t.first = static_cast<int>(((2 * i + 1) * N) / (2 * M));
        } else if (M >= N) {
            // Output pixel i covers [i*n, (i+1)*n) in units of 1/m source pixel.
            const int64_t a = i * N, b = a + N;
            const int64_t j = a / M, edge = (j + 1) * M;
            t.first = static_cast<int>(j);
            if (b > edge)
                t.weight = static_cast<int>(((edge - a) * kFull + N / 2) / N);
        } else {
            // Shrinking: mix the two source pixels either side of the centre by distance.
            // Centre in source pixels, less one half, in units of 1/(2m).
            const int64_t c = (2 * i + 1) * N - M;
            const int64_t j = c / (2 * M);
            const int64_t frac = c - j * 2 * M;  // 0 .. 2m-1
            t.first = static_cast<int>(j);
            t.weight = kFull - static_cast<int>((frac * kFull + M) / (2 * M));
        }
        if (t.weight <= 0) {
            t.first += 1;
            t.weight = kFull;
        }
        if (t.first >= n - 1) {
            t.first = n - 1;
            t.weight = kFull;
        }
        taps[static_cast<size_t>(i)] = t;
    }
    return taps;
}

// a * w + b * (256 - w) per channel, rounded; w in 0..256.
inline uint32_t blend(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t v = kFull - w;
    const uint32_t rb = ((a & 0xFF00FFu) * w + (b & 0xFF00FFu) * v + 0x800080u) >> 8;
    const uint32_t g = ((a & 0x00FF00u) * w + (b & 0x00FF00u) * v + 0x008000u) >> 8;
    return (rb & 0xFF00FFu) | (g & 0x00FF00u);
}

// out[x] = blend(a[x], b[x], w) for a row, four pixels a step where SSE2 is
// there: each channel widened to 16 bits, where a * w + b * (256 - w) + 128
// still fits, so the results are the same to the bit.
void blendRow(const uint32_t* a, const uint32_t* b, uint32_t* out, int count, uint32_t w) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i wa = _mm_set1_epi16(static_cast<short>(w));
    const __m128i wb = _mm_set1_epi16(static_cast<short>(kFull - w));
    const __m128i half = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    auto mix = [&](__m128i p, __m128i q) {
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(p, wa), _mm_mullo_epi16(q, wb)), half), 8);
    };
    for (; x + 4 <= count; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
        const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x));
        const __m128i low = mix(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(q, zero));
        const __m128i high = mix(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(q, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_and_si128(_mm_packus_epi16(low, high), colour));
    }
#endif
    for (; x < count; ++x) out[x] = blend(a[x], b[x], w);
}

// Each of count source pixels k times: a whole horizontal scale needs no taps.
// streaming: out is 16-byte aligned and read by somebody else (the display
// server), so the stores go around the cache.
void repeatLine(const uint32_t* __restrict src, uint32_t* __restrict out, int count, int k,
                [[maybe_unused]] bool streaming = false) {
    int x = 0;
#if defined(__SSE2__)
    if (k == 3) {
        // Four source pixels make twelve output pixels: three shuffles.
        auto store = [streaming](uint32_t* at, __m128i v) {
            if (streaming) _mm_stream_si128(reinterpret_cast<__m128i*>(at), v);
            else _mm_storeu_si128(reinterpret_cast<__m128i*>(at), v);
        };
        for (; x + 4 <= count; x += 4, out += 12) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
            store(out, _mm_shuffle_epi32(p, _MM_SHUFFLE(1, 0, 0, 0)));
            store(out + 4, _mm_shuffle_epi32(p, _MM_SHUFFLE(2, 2, 1, 1)));
            store(out + 8, _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 3, 3, 2)));
        }
    } else if (k == 2 || k == 4) {
        for (; x + 4 <= count; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x));
            const __m128i low = _mm_unpacklo_epi32(p, p);   // p0 p0 p1 p1
            const __m128i high = _mm_unpackhi_epi32(p, p);  // p2 p2 p3 p3
            if (k == 2) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), low);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), high);
                out += 8;
            } else {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(low, low));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4), _mm_unpackhi_epi64(low, low));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpacklo_epi64(high, high));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), _mm_unpackhi_epi64(high, high));
                out += 16;
            }
        }
    }
#endif
    for (; x < count; ++x)
        for (int j = 0; j < k; ++j)
            *out++ = src[x];
}

// Source rows scaled across, two held at a time: output rows walk down the
// source, so each row is scaled once; a new one replaces the older (smaller).
template <typename Pixel>
class RowsAcross {
public:
    RowsAcross(int width, std::function<void(int row, Pixel* out)> across)
        : lines_(2 * static_cast<size_t>(width)), width_(width), across_(std::move(across)) {}

    const Pixel* operator()(int row) {
        for (int k = 0; k < 2; ++k)
            if (held_[k] == row)
                return line(k);
        const int k = held_[0] < held_[1] ? 0 : 1;
        across_(row, line(k));
        held_[k] = row;
        return line(k);
    }

private:
    Pixel* line(int k) { return lines_.data() + static_cast<size_t>(k) * static_cast<size_t>(width_); }

    std::vector<Pixel> lines_;
    int width_;
    std::function<void(int, Pixel*)> across_;
    int held_[2] = {-1, -1};
};

}  // namespace

Rect fitAspect(int outW, int outH, int aspectW, int aspectH) {
    Rect r;
    if (outW <= 0 || outH <= 0 || aspectW <= 0 || aspectH <= 0)
        return r;
    const int64_t W = outW, H = outH, aw = aspectW, ah = aspectH;
    if (W * ah >= H * aw) {
        r.height = outH;
        r.width = static_cast<int>(std::min<int64_t>(W, (H * aw * 2 + ah) / (2 * ah)));
    } else {
        r.width = outW;
        r.height = static_cast<int>(std::min<int64_t>(H, (W * ah * 2 + aw) / (2 * aw)));
    }
    r.x = (outW - r.width) / 2;
    r.y = (outH - r.height) / 2;
    return r;
}

SourceImage frameSource(const Frame& frame) {
    SourceImage s;
    if (!frame.complete())
        return s;
    s.pixels = frame.row(0);
    s.width = frame.width;
    s.pitch = frame.width;
    s.height = frame.rows;
    s.rowTable = frame.rowTable();
    return s;
}

Scaler::Scaler(int srcW, int srcH, int dstW, int dstH, ScaleFilter filter)
    : srcW_(srcW), srcH_(srcH), dstW_(dstW), dstH_(dstH) {
    if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0)
        throw std::invalid_argument("scaler sizes must be positive");
    columns_ = axisTaps(srcW, dstW, filter);
    rows_ = axisTaps(srcH, dstH, filter);
    if (dstW % srcW == 0) {
        const int k = dstW / srcW;
        bool whole = true;
        for (int x = 0; x < dstW && whole; ++x)
            whole = columns_[static_cast<size_t>(x)].weight == kFull && columns_[static_cast<size_t>(x)].first == x / k;
        if (whole)
            repeat_ = k;
    }
}

void Scaler::scaleLine(const uint32_t* src, uint32_t* out) const {
    if (repeat_ > 0) {
        repeatLine(src, out, srcW_, repeat_);
        return;
    }
    // Restricted pointers: the stores into the line cannot change the taps
    // or the source, so nothing is loaded twice.
    const Tap* __restrict t = columns_.data();
    const uint32_t* __restrict in = src;
    uint32_t* __restrict line = out;
    const int width = dstW_;
    // The source row is read in tap order, a few output pixels a source
    // pixel: ask for all its cache lines first rather than stall on each.
    for (int x = 0; x < srcW_; x += 16) __builtin_prefetch(in + x);
    for (int x = 0; x < width; ++x) {
        const Tap tap = t[x];
        const uint32_t a = in[tap.first];
        line[x] = tap.weight == kFull ? a : blend(a, in[tap.first + 1], static_cast<uint32_t>(tap.weight));
    }
}

void Scaler::scaleRange(const SourceImage& src, uint32_t* dst, ptrdiff_t dstPitch, int firstOut,
                        int lastOut) const {
    if (src.width != srcW_ || src.height != srcH_ || !src.valid())
        throw std::invalid_argument("scaler source has another size");
    // Each source row is scaled across once, into one of two line buffers;
    // output rows of one source row are copies, blended rows mix the two
    // (or, across a whole horizontal scale, mix the two source rows).
    std::vector<uint32_t> mixed(repeat_ > 0 ? static_cast<size_t>(srcW_) : 0);
#if defined(__SSE2__)
    // Each output row made from its source row where the stores can stream:
    // a copy would read back from the cache what the stores go around.
    const bool streaming = streaming_ && repeat_ == 3 && srcW_ % 4 == 0 &&
                           reinterpret_cast<uintptr_t>(dst) % 16 == 0 && (dstPitch * sizeof(uint32_t)) % 16 == 0;
    if (streaming) {
        // The window's pixels are another process's shared memory in small
        // pages, which the stores would meet one at a time: a prefetch a few
        // rows ahead finds each page (its translation and a line of it) while
        // the stores stream. About a tenth off the time of a whole picture.
        constexpr int kRowsAhead = 3;
        constexpr ptrdiff_t kPrefetchStep = 2048;  // twice a page at least
        const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(dstW_) * static_cast<ptrdiff_t>(sizeof(uint32_t));
        for (int y = firstOut; y < lastOut; ++y) {
            if (y + kRowsAhead < lastOut) {
                const char* ahead = reinterpret_cast<const char*>(dst + (y + kRowsAhead) * dstPitch);
                for (ptrdiff_t at = 0; at < rowBytes; at += kPrefetchStep) _mm_prefetch(ahead + at, _MM_HINT_NTA);
            }
            const Tap tap = rows_[static_cast<size_t>(y)];
            const uint32_t* rowA = src.row(tap.first);
            const uint32_t* line = rowA;
            if (tap.weight != kFull) {
                blendRow(rowA, src.row(tap.first + 1), mixed.data(), srcW_, static_cast<uint32_t>(tap.weight));
                line = mixed.data();
            }
            repeatLine(line, dst + y * dstPitch, srcW_, repeat_, true);
        }
        _mm_sfence();
        return;
    }
#endif
    RowsAcross<uint32_t> scaled(dstW_, [&](int row, uint32_t* out) { scaleLine(src.row(row), out); });
    const size_t bytes = static_cast<size_t>(dstW_) * sizeof(uint32_t);
    for (int y = firstOut; y < lastOut; ++y) {
        const Tap tap = rows_[static_cast<size_t>(y)];
        uint32_t* out = dst + y * dstPitch;
        if (tap.weight == kFull) {
            std::memcpy(out, scaled(tap.first), bytes);
            continue;
        }
        if (repeat_ > 0) {
            // Mixing then repeating is the same as repeating then mixing, on a
            // k-th of the pixels.
            blendRow(src.row(tap.first), src.row(tap.first + 1), mixed.data(), srcW_, static_cast<uint32_t>(tap.weight));
            repeatLine(mixed.data(), out, srcW_, repeat_);
            continue;
        }
        const uint32_t* a = scaled(tap.first);
        const uint32_t* b = scaled(tap.first + 1);
        blendRow(a, b, out, dstW_, static_cast<uint32_t>(tap.weight));
    }
}

void Scaler::scalePlane(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst, ptrdiff_t dstPitch, int firstSrcRow,
                        int lastSrcRow) const {
    // The picture's way, one byte a pixel: each source row scaled across once
    // into one of two line buffers, output rows copies or mixes of them.
    auto mix = [](uint8_t a, uint8_t b, uint32_t w) { return static_cast<uint8_t>((a * w + b * (kFull - w) + 128) >> 8); };
    const auto [firstOut, lastOut] = outputRows(firstSrcRow, lastSrcRow);
    RowsAcross<uint8_t> scaled(dstW_, [&](int row, uint8_t* out) {
        const uint8_t* in = src + row * srcPitch;
        for (int x = 0; x < dstW_; ++x) {
            const Tap tap = columns_[static_cast<size_t>(x)];
            out[x] = tap.weight == kFull ? in[tap.first]
                                         : mix(in[tap.first], in[tap.first + 1], static_cast<uint32_t>(tap.weight));
        }
    });
    for (int y = firstOut; y < lastOut; ++y) {
        const Tap tap = rows_[static_cast<size_t>(y)];
        uint8_t* out = dst + y * dstPitch;
        const uint8_t* a = scaled(tap.first);
        if (tap.weight == kFull) {
            std::memcpy(out, a, static_cast<size_t>(dstW_));
            continue;
        }
        const uint8_t* b = scaled(tap.first + 1);
        const auto w = static_cast<uint32_t>(tap.weight);
        for (int x = 0; x < dstW_; ++x) out[x] = mix(a[x], b[x], w);
    }
}

void Scaler::scale(const SourceImage& src, uint32_t* dst, ptrdiff_t dstPitch) const {
    scaleRange(src, dst, dstPitch, 0, dstH_);
}

std::pair<int, int> Scaler::outputRows(int firstSrcRow, int lastSrcRow) const {
    firstSrcRow = std::max(firstSrcRow, 0);
    lastSrcRow = std::min(lastSrcRow, srcH_);
    if (firstSrcRow >= lastSrcRow)
        return {0, 0};
    // Taps are in order: the first row reaching firstSrcRow, the last reaching lastSrcRow - 1.
    auto reaches = [](const Tap& t) { return t.weight == kFull ? t.first : t.first + 1; };
    auto begin = std::partition_point(rows_.begin(), rows_.end(),
                                      [&](const Tap& t) { return reaches(t) < firstSrcRow; });
    auto end = std::partition_point(begin, rows_.end(),
                                    [&](const Tap& t) { return t.first < lastSrcRow; });
    return {static_cast<int>(begin - rows_.begin()), static_cast<int>(end - rows_.begin())};
}

void Scaler::scaleRows(const SourceImage& src, uint32_t* dst, ptrdiff_t dstPitch, int firstSrcRow,
                       int lastSrcRow) const {
    const auto [first, last] = outputRows(firstSrcRow, lastSrcRow);
    if (first < last)
        scaleRange(src, dst, dstPitch, first, last);
}

void scalePicture(const SourceImage& src, uint32_t* dst, int dstW, int dstH, ptrdiff_t dstPitch,
                  ScaleFilter filter) {
    if (src.width <= 0 || src.height <= 0 || dstW <= 0 || dstH <= 0)
        return;
    Scaler(src.width, src.height, dstW, dstH, filter).scale(src, dst, dstPitch);
}

}  // namespace retrace
