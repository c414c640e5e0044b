#pragma once

#include <stdexcept>
#include <string>

// A failure that carries the short text a person sees for a failed track
// (HTTP 404, 连接超时, 磁盘已满, ...).
class track_error : public std::runtime_error {
public:
    track_error(const std::string& what, std::string reason)
        : std::runtime_error(what), reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// A request that did not deliver a whole, successful body.
class fetch_error : public track_error {
public:
    using track_error::track_error;
};

// The course folder or a track file could not be made or written.
class disk_error : public track_error {
public:
    using track_error::track_error;
};

// A body that arrived but does not hold what the course reader looks for.
class read_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
