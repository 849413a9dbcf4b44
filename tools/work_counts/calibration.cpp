// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/work_counts/calibration.hpp"

#include "image/image_file.hpp"

namespace retrace {

// Builds the shows that the fit runs one after another, each from its own fresh builtInShow()
// image changed in place by a lambda. A field that a lambda leaves alone keeps the built-in show's
// value, so an entry is a set of differences and shifts whenever the built-in show does. The list
// owns the images, and the fit puts a show's name before its error message.
std::vector<CalibrationShow> calibrationShows() {
    std::vector<CalibrationShow> shows;
    // `change` runs before the image is moved into the list, and since every call gets a new
    // image, no variant inherits another's settings.
    auto add = [&](std::string name, auto change) {
        std::unique_ptr<IntroImage> image = builtInShow();
        change(*image);
        shows.push_back({std::move(name), std::move(image)});
    };
    add("as built", [](IntroImage&) {});
    add("narrow band, five mask colours, no cycling", [](IntroImage& i) {
        i.clipLeft = 37;
        i.clipRight = 250;
        // The eight entries hold five distinct values besides 277: 5 and 3 each come twice, so the
        // name counts distinct colours, not filled entries.
        i.maskColours = {1, 2, 3, 4, 5, 5, 277, 3};
        i.cycleMode.fill(2);
        i.bandMotion = 4;
    });
    add("long ranges both ways, 8x8 font doubled, step 2", [](IntroImage& i) {
        // The four cycle arrays are parallel, one index per slot: slot 1 here has mode 0, range 40
        // to 90 and speed 2.
        i.cycleMode = {1, 0, 1, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
        i.cycleFirst = {10, 40, 100, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        i.cycleLast = {30, 90, 101, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        i.cycleSpeed = {0, 2, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        i.fontNumber = 0;
        i.doubleHeight = 1;
        i.scrollStep = 2;
        i.clipLeft = 0;
        i.clipRight = 320;
        i.maskColours = {0, 208, 277, 277, 277, 277, 277, 277};
    });
    add("8x14 font, step 8, band from column 5, no start fade", [](IntroImage& i) {
        i.fontNumber = 1;
        i.scrollStep = 8;
        i.clipLeft = 5;
        i.clipRight = 320;
        i.startTransition = 0;
        i.maskColours = {7, 9, 11, 13, 15, 17, 19, 21};
    });
    add("wide steps, one mask colour, built-in font", [](IntroImage& i) {
        i.fontNumber = 3;
        i.scrollStep = 6;
        i.clipLeft = 100;
        i.clipRight = 180;
        i.maskColours = {40, 277, 277, 277, 277, 277, 277, 277};
        i.cycleMode = {0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0};
        // Assigned by index, so slot 0, whose mode is 0 as well, keeps the built-in show's range
        // and speed.
        i.cycleFirst[15] = 1;
        i.cycleLast[15] = 250;
        i.cycleSpeed[15] = 4;
    });
    add("whole groups, no mask colours, no cycling, step 8", [](IntroImage& i) {
        i.clipLeft = 16;
        i.clipRight = 304;
        i.cycleMode.fill(2);
        i.scrollStep = 8;
        i.fontNumber = 2;
        i.exitTransition = 2;
    });
    add("full width, no mask colours, one slot", [](IntroImage& i) {
        i.clipLeft = 0;
        i.clipRight = 320;
        i.cycleMode = {2, 0, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
        i.startTransition = 0;
        i.exitTransition = 7;
    });
    // The band's width and the cycling apart, so that the band's groups, words
    // and last pixels and the slots' own work are told from the frame's fixed part.
    add("half a band, one slot", [](IntroImage& i) {
        i.clipRight = 160;
        i.cycleMode[1] = 2;
    });
    add("band from column 3 to 318, no cycling, step 2", [](IntroImage& i) {
        i.clipLeft = 3;
        i.clipRight = 318;
        i.cycleMode.fill(2);
        i.scrollStep = 2;
    });
    add("band from column 50 to 291, three slots, step 8", [](IntroImage& i) {
        i.clipLeft = 50;
        i.clipRight = 291;
        i.scrollStep = 8;
        i.cycleMode[2] = 0;
        i.cycleFirst[2] = 100;
        i.cycleLast[2] = 103;
        i.cycleSpeed[2] = 0;
    });
    return shows;
}

}  // namespace retrace
