// SPDX-License-Identifier: GPL-3.0-or-later
// The shows the work model is fitted to and checked against: the show as
// built and variants that move each kind of work on its own (band width and
// mask colours, cycling ranges and speeds, fonts, scroll steps, the fades).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "image/intro_image.hpp"

namespace retrace {

struct CalibrationShow {
    std::string name;
    std::unique_ptr<IntroImage> image;
};

std::vector<CalibrationShow> calibrationShows();

}  // namespace retrace
