// SPDX-License-Identifier: MIT
#include "engine/disk/body_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#ifndef MADV_POPULATE_WRITE
// For C library headers that lack the name; a kernel that does not know the value refuses the
// call, and prepare() ignores the result.
#define MADV_POPULATE_WRITE 23
#endif

namespace {

constexpr std::size_t k_spare_buffers_kept = 24;

struct spare_buffers {
    std::mutex mutex;
    std::vector<body_buffer> buffers; // guarded by mutex
};

spare_buffers& spares()
{
    // Never destroyed: bodies may still be dropped while the process ends.
    static auto* buffers = new spare_buffers;
    return *buffers;
}

} // namespace

body_buffer::~body_buffer()
{
    if (data_)
        ::munmap(data_, k_capacity);
}

// The source is left with a null pointer, so its destructor unmaps nothing.
body_buffer::body_buffer(body_buffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      touched_(std::exchange(other.touched_, 0))
{
}

body_buffer& body_buffer::operator=(body_buffer&& other) noexcept
{
    // Without this check a move onto itself would unmap the memory it is meant to keep.
    if (this != &other) {
        if (data_)
            ::munmap(data_, k_capacity);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        touched_ = std::exchange(other.touched_, 0);
    }
    return *this;
}

void body_buffer::map()
{
    // Straight from the kernel, page-aligned, so what is made ready is
    // exactly the body's pages.
    void* mapped = ::mmap(nullptr, k_capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<char*>(mapped);
    touched_ = 0;
}

void body_buffer::prepare(std::size_t bytes)
{
    if (!data_)
        map();
    bytes = std::min(bytes, k_capacity);
    // A reused buffer often has these pages already, and then no call is made.
    if (bytes <= touched_)
        return;
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // madvise() needs a page-aligned start, so the range is widened to whole pages. With 4096-byte
    // pages, 5000 bytes touched and 10000 wanted, it runs from 4096 to 12288.
    const std::size_t from = touched_ / page * page;
    const std::size_t to = std::min((bytes + page - 1) / page * page, k_capacity);
    // A kernel without the call (before Linux 5.14) leaves the pages to be
    // touched one by one, as without it.
    ::madvise(data_ + from, to - from, MADV_POPULATE_WRITE);
    touched_ = to;
}

void body_buffer::append(std::string_view piece)
{
    if (!data_)
        map();
    std::memcpy(data_ + size_, piece.data(), piece.size());
    size_ += piece.size();
    // The mark never drops here: clear() resets size_ alone, and the pages of a longer earlier
    // body stay present.
    touched_ = std::max(touched_, size_);
}

body_buffer take_spare_buffer()
{
    auto& pool = spares();
    std::lock_guard lock(pool.mutex);
    if (pool.buffers.empty())
        return {};
    // The move leaves the pool's entry without memory, so pop_back() unmaps nothing.
    body_buffer buffer = std::move(pool.buffers.back());
    pool.buffers.pop_back();
    return buffer;
}

void give_back_spare_buffer(body_buffer buffer)
{
    buffer.clear();
    auto& pool = spares();
    std::lock_guard lock(pool.mutex);
    // A buffer past the limit is unmapped when the parameter is destroyed, after the lock is
    // released.
    if (pool.buffers.size() < k_spare_buffers_kept)
        pool.buffers.push_back(std::move(buffer));
}
