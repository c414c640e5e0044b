// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

// The gate every body passes while it is placed into its track file, shut for
// good when the program stops, so that the process ends between placements
// rather than in the middle of one.

// How long a stopping program waits for the bodies already being placed.
inline constexpr std::chrono::milliseconds k_placing_grace{2000};

// Held while one body is being placed into its track file, so that the stop at
// the program's end can wait for it. Once the program has stopped placing
// bodies, entering waits until the process ends.
class placing_pass {
public:
    placing_pass();
    ~placing_pass();
    placing_pass(const placing_pass&) = delete;
    placing_pass& operator=(const placing_pass&) = delete;
};

// For a process about to end: afterwards no body starts being placed into a
// track file (a thread that gets that far waits there until the process
// ends), and this returns once the placements already under way are done, or
// after k_placing_grace at most; then the empty track files this process made
// for bodies that will never come are removed. Safe from any thread; never
// undone.
void stop_placing_bodies();
