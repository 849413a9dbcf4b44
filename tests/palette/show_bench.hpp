// SPDX-License-Identifier: GPL-3.0-or-later
// A machine in the 256-colour mode with a DAC of distinct colours, and an
// image with the settings as built; shared by the palette and transition tests.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/intro_image.hpp"
#include "machine/machine.hpp"

namespace retrace::test {

// Colour i holds (i & 63, i >> 6, 21): its identity can be read back.
inline void loadIdentityDac(Machine& pc) {
    for (int i = 0; i < 256; ++i) {
        pc.setDacColour(static_cast<uint8_t>(i), static_cast<uint8_t>(i & 63), static_cast<uint8_t>(i >> 6), 21);
    }
}

inline std::array<int, 256> dacIdentities(const Machine& pc) {
    const auto dac = pc.dac();
    std::array<int, 256> ids{};
    for (int i = 0; i < 256; ++i) ids[i] = dac[3 * i] + 64 * dac[3 * i + 1];
    return ids;
}

inline std::array<int, 256> identityOrder() {
    std::array<int, 256> ids{};
    for (int i = 0; i < 256; ++i) ids[i] = i;
    return ids;
}

inline void allSlotsOff(IntroImage& image) { image.cycleMode.fill(2); }

inline void setSlot(IntroImage& image, int slot, uint8_t first, uint8_t last, int8_t speed, uint8_t mode) {
    image.cycleFirst[slot] = first;
    image.cycleLast[slot] = last;
    image.cycleSpeed[slot] = speed;
    image.cycleMode[slot] = mode;
    image.cycleCounter[slot] = 0;
}

// A picture with no pixel of colour 0, so what has been copied shows.
inline void fillTestPicture(IntroImage& image) {
    for (int i = 0; i < kPictureBytes; ++i) image.picturePixels[i] = static_cast<uint8_t>(1 + i % 251);
    for (int i = 0; i < kPaletteBytes; ++i) image.picturePalette[i] = static_cast<uint8_t>((i * 7 + 3) % 64);
}

struct ShowBench {
    std::unique_ptr<IntroImage> image = std::make_unique<IntroImage>();
    Machine pc;

    ShowBench() {
        setAsBuiltSettings(*image);
        pc.bootToDos("RETRACE");
        pc.biosSetMode(0x13);
        loadIdentityDac(pc);
    }
};

// Calls back after every finished refresh.
struct RefreshWatcher : MachineObserver {
    std::function<void(const Frame&)> onRefresh;
    explicit RefreshWatcher(std::function<void(const Frame&)> f) : onRefresh(std::move(f)) {}
    void refreshFinished(const Frame& frame) override { onRefresh(frame); }
};

inline int dacSum(const std::array<uint8_t, 768>& dac) {
    int sum = 0;
    for (uint8_t c : dac) sum += c;
    return sum;
}

}  // namespace retrace::test
