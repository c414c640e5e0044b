// SPDX-License-Identifier: MIT
#pragma once

#include <memory>

// The sole owner of a C library's handle: `release` is the library's own
// function that frees it, so every handle type needs one line, not a deleter
// of its own.
template <auto release>
struct released_by {
    template <class handle>
    void operator()(handle* owned) const noexcept
    {
        release(owned);
    }
};

template <class handle, auto release>
using c_handle = std::unique_ptr<handle, released_by<release>>;
