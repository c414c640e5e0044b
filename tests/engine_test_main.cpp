// SPDX-License-Identifier: MIT
#include "engine/jobs/init_engine.h"

#include <gtest/gtest.h>

// Sets up the engine once, before any test runs; exits nonzero on failure.
int main(int argc, char** argv)
{
    init_engine();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
