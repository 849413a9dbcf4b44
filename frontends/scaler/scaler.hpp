// SPDX-License-Identifier: GPL-3.0-or-later
// The one scaler for every picture a viewer sees: the window, screenshots,
// video and GIF frames. The picture fills a 4:3 area whatever its own
// resolution (320x200 and 720x400 are both shown 4:3 on a monitor).
//
// Sharp: per axis each output pixel takes the part of the source it covers
// (an area or box filter). Upscaled by m/n, every source row covers m/n output
// rows: floor(m/n) or one fewer whole rows and at most one blended row at each
// edge, so rows stay evenly thick and sharp. This is the same as scaling by the
// largest integer factor and box filtering the remaining fraction. Where an
// axis shrinks (720 text columns into 640), two neighbouring pixels are mixed
// by distance instead. Nearest: each output pixel is the source pixel under
// its centre.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "machine/machine.hpp"

namespace retrace {

enum class ScaleFilter { Sharp, Nearest };

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The largest aspectW:aspectH area centred in an outW x outH output.
Rect fitAspect(int outW, int outH, int aspectW = 4, int aspectH = 3);

// A picture in memory, 0x00RRGGBB: rows pitch pixels apart from `pixels`, or,
// where rowTable is set, each row where it says.
struct SourceImage {
    const uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    ptrdiff_t pitch = 0;
    const uint32_t* const* rowTable = nullptr;

    const uint32_t* row(int y) const { return rowTable ? rowTable[y] : pixels + y * pitch; }
    bool valid() const { return rowTable || pixels; }
};

// The picture a Frame shows: 320x200 in mode 13h, 720x400 in text mode.
// Points at the frame's rows; height 0 when it has none.
SourceImage frameSource(const Frame& frame);

// Scales src into dst (dstW x dstH pixels, dstPitch in pixels).
void scalePicture(const SourceImage& src, uint32_t* dst, int dstW, int dstH, ptrdiff_t dstPitch,
                  ScaleFilter filter);

// A prepared scaler for repeated use at one size: the per-axis tables are
// built once. Safe to use from several threads at once.
class Scaler {
public:
    Scaler(int srcW, int srcH, int dstW, int dstH, ScaleFilter filter);

    int sourceWidth() const { return srcW_; }
    int sourceHeight() const { return srcH_; }
    int width() const { return dstW_; }
    int height() const { return dstH_; }

    void scale(const SourceImage& src, uint32_t* dst, ptrdiff_t dstPitch) const;
    // Output rows [first, second) that source rows [firstSrcRow, lastSrcRow) reach.
    std::pair<int, int> outputRows(int firstSrcRow, int lastSrcRow) const;
    // Rewrites only the output rows that source rows [firstSrcRow, lastSrcRow) reach.
    void scaleRows(const SourceImage& src, uint32_t* dst, ptrdiff_t dstPitch, int firstSrcRow,
                   int lastSrcRow) const;

    // The same for one 8-bit channel (a Y, Cb or Cr plane); pitches in bytes.
    // Only the output rows that source rows [firstSrcRow, lastSrcRow) reach.
    void scalePlane(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst, ptrdiff_t dstPitch, int firstSrcRow = 0,
                    int lastSrcRow = 1 << 30) const;

    // One output pixel along an axis: first * weight + (first + 1) * (256 - weight),
    // in 256ths; weight 256 means the first source pixel alone.
    struct Tap {
        int first = 0;
        int weight = 256;
    };
    const std::vector<Tap>& columnTaps() const { return columns_; }

    // The output is read by another process (the window's pixels, which the
    // display server reads): stores may go around this process's cache. The
    // pixels are the same.
    void setStreamingStores(bool streaming) { streaming_ = streaming; }
    const std::vector<Tap>& rowTaps() const { return rows_; }

private:
    void scaleRange(const SourceImage& src, uint32_t* dst, ptrdiff_t dstPitch, int firstOut,
                    int lastOut) const;
    void scaleLine(const uint32_t* src, uint32_t* out) const;

    int srcW_, srcH_, dstW_, dstH_;
    std::vector<Tap> columns_, rows_;
    // k when every output column is source pixel x / k alone (a whole
    // horizontal scale, as 320 to 960), else 0.
    int repeat_ = 0;
    bool streaming_ = false;
};

}  // namespace retrace
