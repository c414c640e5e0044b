// SPDX-License-Identifier: MIT
#include "engine/disk/body_spool.h"

#include "engine/disk/body_file_names.h"
#include "engine/disk/file_ops.h"
#include "engine/disk/track_placement.h"
#include "engine/errors.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// Bodies up to a buffer's size never touch a temporary file; past it, what
// was held goes to one and the buffer gathers the pieces that follow into
// writes of its size. libcurl hands a body over 16 KiB at a time whatever its
// receive buffer, and a write of each piece cost about 2.7 µs more than the
// copy that gathers it: on 20 bodies of 50 MiB over HTTP, gathering took the
// whole run's CPU from 0.91 to 0.54 s.
constexpr std::size_t k_buffer_bytes = body_buffer::k_capacity;

// Unwritten room is zeroed a block at a time: 4 KiB blocks on ext4, XFS and
// most others, and a multiple of any smaller block.
constexpr off_t k_page_bytes = 4096;

} // namespace

body_spool::body_spool(std::string folder, front_maker make_front)
    : folder_(std::move(folder)), make_front_(std::move(make_front))
{
}

body_spool::~body_spool()
{
    if (!named_path_.empty())
        ::unlink(named_path_.c_str());
    if (pending_.holds_memory())
        give_back_spare_buffer(std::move(pending_));
}

void body_spool::write(std::string_view piece)
{
    if (!make_front_ || front_) {
        write_held(piece);
        return;
    }
    // The first piece mostly tells on its own, and needs no copy then.
    if (head_.empty() && decide_front(piece, false))
        return;
    head_.append(piece);
    if (decide_front(head_, false))
        head_.clear();
}

bool body_spool::decide_front(std::string_view head, bool whole)
{
    std::optional<body_front> front = make_front_(head, whole);
    if (!front)
        return false;
    front_ = std::move(front);
    front_->replaced = std::min(front_->replaced, head.size());
    replaced_.assign(head.substr(0, front_->replaced));
    // A file made before the front was known holds nothing yet.
    if (fd_)
        held_ = front_->bytes;
    write_held(head.substr(front_->replaced));
    return true;
}

void body_spool::create_file()
{
    fd_ = create_scratch_file(folder_, make_body_file_name(), named_path_);
    // A body in a file starts with its front, as the file it becomes does.
    if (front_)
        held_ = front_->bytes;
}

void body_spool::write_held(std::string_view piece)
{
    if (pending_.size() + piece.size() > k_buffer_bytes) {
        if (!fd_)
            create_file();
        write_pending_to_file();
    }
    if (fd_ && piece.size() >= k_buffer_bytes) {
        write_to_file(piece);
        return;
    }
    take_buffer();
    pending_.append(piece);
}

void body_spool::restart()
{
    pending_.clear();
    held_.clear();
    if (fd_ && ::ftruncate(fd_.get(), 0) != 0)
        throw_disk_error(disk_action::write_file, "cannot empty a temporary file");
    size_ = 0;
    head_.clear();
    front_.reset();
    replaced_.clear();
}

void body_spool::reserve(std::uint64_t length)
{
    // Small bodies stay in memory until they are placed, in pages made
    // ready for the whole body at once.
    if (length <= k_buffer_bytes) {
        if (fd_)
            return;
        take_buffer();
        pending_.prepare(length);
        return;
    }
    if (!fd_)
        create_file();
    set_room_aside(fd_.get(), length);
}

void body_spool::place_into(std::string_view file_name, unique_fd track_fd)
{
    if (make_front_ && !front_ && decide_front(head_, true))
        head_.clear();
    if (fd_)
        write_rest_to_file();
    whole_body body{
        .memory = pending_, .file = fd_.get(), .file_size = size_, .file_path = named_path_, .fronts = fronts()};
    place_body(folder_, file_name, std::move(track_fd), body);
}

body_fronts body_spool::fronts() const
{
    if (!front_)
        return {};
    if (fd_)
        return {.first = {}, .appended = replaced_,
                .skipped_when_appended = static_cast<off_t>(front_->bytes.size())};
    return {.first = front_->bytes, .appended = replaced_, .skipped_when_appended = 0};
}

void body_spool::take_buffer()
{
    // Taken only once bytes come, so a body waiting for its answer holds none.
    if (!pending_.holds_memory())
        pending_ = take_spare_buffer();
}

// Room set aside for a body is unwritten space: a write that ends inside one
// of its pages has the kernel zero the rest of that page before the next
// write fills it, which on large bodies cost more than the rest of writing.
// So writes end on a page boundary, and what comes after it waits for the
// next piece.
void body_spool::write_to_file(std::string_view piece)
{
    const off_t end = size_ + static_cast<off_t>(held_.size() + piece.size());
    const off_t boundary = end / k_page_bytes * k_page_bytes;
    if (boundary <= size_) {
        held_.append(piece);
        return;
    }
    const std::size_t written_of_piece = static_cast<std::size_t>(boundary - size_) - held_.size();
    write_all(fd_.get(), held_, piece.substr(0, written_of_piece), size_);
    size_ = boundary;
    held_.assign(piece.substr(written_of_piece));
}

void body_spool::write_pending_to_file()
{
    write_to_file(pending_);
    pending_.clear();
}

void body_spool::write_rest_to_file()
{
    write_pending_to_file();
    write_all(fd_.get(), held_.data(), held_.size(), size_);
    size_ += static_cast<off_t>(held_.size());
    held_.clear();
}
