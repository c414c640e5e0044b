#pragma once

#include <stdexcept>
#include <string>

// A request that did not deliver a whole, successful body. `reason` is the short
// text a person sees for a failed track (HTTP 404, 连接超时, ...).
class fetch_error : public std::runtime_error {
public:
    fetch_error(const std::string& what, std::string reason)
        : std::runtime_error(what), reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

// A body that arrived but does not hold what the course reader looks for.
class read_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The course folder or a track file could not be made or written.
class disk_error : public std::runtime_error {
public:
    disk_error(const std::string& what, std::string reason)
        : std::runtime_error(what), reason_(std::move(reason)) {}
    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};
