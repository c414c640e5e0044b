#pragma once

// Held while one body is being placed into its track file, so that the stop at
// the program's end can wait for it. Once the program has stopped placing
// bodies (see shutdown.h), entering waits until the process ends.
class placing_pass {
public:
    placing_pass();
    ~placing_pass();
    placing_pass(const placing_pass&) = delete;
    placing_pass& operator=(const placing_pass&) = delete;
};
