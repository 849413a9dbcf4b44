// SPDX-License-Identifier: GPL-3.0-or-later
// The window player's capture keys: F12 saves the picture as seen, F11 starts
// and stops an MP4 of what plays, sound included; both in the current folder.
#pragma once

#include <memory>
#include <vector>

#include "frontends/capture/capture.hpp"
#include "player/window_player.hpp"

namespace retrace {

class WindowCapture final : public PlayerCapture {
public:
    void screenshot(const Frame& frame) override;
    void toggleRecording(Picos now) override;
    void refresh(const Frame& frame, Picos now) override;
    void speaker(const std::vector<SpeakerEvent>& events) override;
    void finish(Picos now) override;
    void jumped(Picos now) override;

private:
    void stop(Picos now);

    std::unique_ptr<VideoRecorder> recorder_;
    std::vector<SpeakerEvent> events_;  // of this run, from power-on: a recording starts from them
    RefreshClock clock_;
};

}  // namespace retrace
