#pragma once

#include <chrono>

// For a process about to end: afterwards no body starts being placed into a
// track file (a worker that gets that far waits there until the process
// ends), and this returns once the placements already under way are done, or
// after `limit` at most; then the empty track files this process made for
// bodies that will never come are removed. Safe from any thread; never undone.
void stop_placing_bodies(std::chrono::milliseconds limit);
