// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

// Room for a body held in memory until it is placed. Touching a buffer's
// pages for the first time is most of what holding bodies in memory costs:
// on the virtual machines the program often runs on, a page fault costs about
// 10 µs, 2,500 of them a megabyte; asking the kernel for a body's pages in one
// call costs a third of that.
class body_buffer {
public:
    // A body larger than this goes to a file as it comes, gathered here into
    // writes of this size. Held whole up to 2 MiB, 200 bodies of 1 MiB over
    // HTTP cost 0.22 s of CPU, 0.18 s this way: each copy in and out of a
    // buffer that is written out at 256 KiB finds it still in the cache.
    static constexpr std::size_t k_capacity = std::size_t{256} << 10;

    // Holds no memory until asked to.
    body_buffer() = default;
    ~body_buffer();
    body_buffer(body_buffer&& other) noexcept;
    body_buffer& operator=(body_buffer&& other) noexcept;
    body_buffer(const body_buffer&) = delete;
    body_buffer& operator=(const body_buffer&) = delete;

    // Makes the pages for `bytes` of body (at most k_capacity) ready at once,
    // for a body whose length is known before it comes. Throws
    // std::bad_alloc when no memory can be had.
    void prepare(std::size_t bytes);
    // The piece must fit: size() + piece.size() <= k_capacity. Throws
    // std::bad_alloc when no memory can be had.
    void append(std::string_view piece);
    // Keeps the memory, for the next body.
    void clear() noexcept { size_ = 0; }

    const char* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    bool holds_memory() const noexcept { return data_ != nullptr; }
    operator std::string_view() const noexcept { return {data_, size_}; }

private:
    void map();

    char* data_ = nullptr;
    std::size_t size_ = 0;
    // How much of the memory has been touched: its pages are present.
    std::size_t touched_ = 0;
};

// Buffers of bodies that have been placed, kept for the next bodies: a fresh
// buffer costs each track an allocation and the page faults of its first
// touch. Safe from any thread; the pool outlives every body, so a body may
// still be dropped while the process ends.

// A kept buffer, or an empty one (holding no memory) when none is kept.
body_buffer take_spare_buffer();

// Keeps `buffer`, emptied, for a later body, unless enough are kept already: a
// course holds ten bodies being received and up to ten waiting to be written
// out.
void give_back_spare_buffer(body_buffer buffer);
