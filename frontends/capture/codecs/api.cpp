// SPDX-License-Identifier: GPL-3.0-or-later
#include "frontends/capture/codec_module.hpp"
#include "frontends/capture/codecs/gif_encoder.hpp"

namespace retrace::codecs {
// Hands the loading program one static table holding the API version and both encoder factories,
// so the single C symbol, exported by name, is all it has to look up.
VideoEncoder* createVideoEncoder(const VideoSettings& settings, std::string& error);
}  // namespace retrace::codecs

extern "C" __attribute__((visibility("default"))) const retrace::codecs::Api* retrace_codecs_api() {
    static const retrace::codecs::Api api{retrace::codecs::kApiVersion, &retrace::codecs::createVideoEncoder,
                                          &retrace::codecs::createGifEncoder};
    return &api;
}
