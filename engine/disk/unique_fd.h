// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>

// Sole owner of a file descriptor.
class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) noexcept : fd_(fd) {}
    unique_fd(unique_fd&& other) noexcept : fd_(other.release()) {}
    unique_fd& operator=(unique_fd&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~unique_fd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // The caller must now close the result; the destructor sees -1.
    int release() noexcept
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Must not be given the descriptor already held, which it would close and then keep.
    void reset(int fd = -1) noexcept
    {
        // With nothing held, no close() runs, so errno from a failed open() passed in survives for
        // open_track_file() to read.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};
