// SPDX-License-Identifier: GPL-3.0-or-later
// The pause key's gate on a running machine: while paused the emulated
// clock stands still at a refresh; after the second press it runs on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "player/pacing.hpp"
#include "machine/machine.hpp"

namespace retrace {
namespace {

using namespace std::chrono_literals;

class GatedRefreshes final : public MachineObserver {
public:
    explicit GatedRefreshes(PauseGate& gate) : gate_(gate) {}
    void refreshFinished(const Frame& frame) override {
        number = frame.number;
        gate_.hold([] { std::this_thread::sleep_for(1ms); });  // the player looks at its window here
    }
    std::atomic<uint64_t> number{0};

private:
    PauseGate& gate_;
};

template <typename Condition>
bool eventually(Condition condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

TEST(Pause, StopsTheEmulatedClockUntilTheSecondPress) {
    Machine pc;
    PauseGate gate;
    GatedRefreshes refreshes(gate);
    pc.setObserver(&refreshes);
    std::thread show([&] {
        try {
            for (;;) pc.in(0x3DA);  // a program polling the retrace, as the show's loops do
        } catch (const MachineHalted&) {
        }
    });

    ASSERT_TRUE(eventually([&] { return refreshes.number > 3; }));
    gate.toggle();
    ASSERT_TRUE(gate.paused());
    ASSERT_TRUE(eventually([&] { return gate.parked(); })) << "the machine did not stop at a refresh";
    // Parked: the machine's thread stays inside the gate and touches nothing.
    const Picos stoppedAt = pc.now();
    const uint64_t stoppedRefresh = refreshes.number;
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(gate.parked());
    EXPECT_EQ(pc.now(), stoppedAt);
    EXPECT_EQ(refreshes.number, stoppedRefresh);

    gate.toggle();
    EXPECT_FALSE(gate.paused());
    EXPECT_TRUE(eventually([&] { return refreshes.number > stoppedRefresh + 3; })) << "the clock did not resume";

    // A quit releases the gate for good: a later press no longer pauses.
    gate.release();
    gate.toggle();
    EXPECT_FALSE(gate.paused());
    pc.requestHalt();
    show.join();
    pc.setObserver(nullptr);
}

}  // namespace
}  // namespace retrace
