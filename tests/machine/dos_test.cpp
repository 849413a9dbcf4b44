// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "machine/machine.hpp"

namespace retrace {
namespace {

// Checks that characters written through DOS reach both the captured standard output and the
// screen row below the prompt, and that the exit code is kept.
TEST(Dos, PutCharGoesToStandardOutputAndTheScreen) {
    Machine pc;
    pc.bootToDos("RETRACE");
    EXPECT_EQ(pc.textRows()[0].substr(0, 11), "C:\\>RETRACE");
    pc.dosPutChar('x');
    pc.dosPutChar(0x0D);
    EXPECT_EQ(pc.standardOutput(), "x\r");
    EXPECT_EQ(pc.textRows()[1][0], 'x');
    pc.dosExit(3);
    EXPECT_TRUE(pc.exited());
    EXPECT_EQ(pc.exitCode(), 3);
}

}  // namespace
}  // namespace retrace
