// SPDX-License-Identifier: GPL-3.0-or-later
// The capture's own scaling of pictures: one scaler per size, shared by the
// pictures, the video frames and the GIF images.
#pragma once

#include <cstdint>
#include <memory>

#include "frontends/scaler/scaler.hpp"

namespace retrace {

// Scalers are kept per size: building the tables costs more than a small picture.
// Shared, so that a scaler in use outlives its place in the cache.
std::shared_ptr<const Scaler> scalerFor(int srcW, int srcH, int dstW, int dstH, ScaleFilter filter);

// The picture scaled to fill width x height at 4:3, bars of `bars` where the
// size is not exactly 4:3.
void scaleInto(const SourceImage& src, uint32_t* dst, int width, int height, ScaleFilter filter,
               uint32_t bars = 0);

}  // namespace retrace
