// SPDX-License-Identifier: MIT
#pragma once

#include "engine/failure_kind.h"

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

// A failure of the engine: `what` names the address or path for whoever
// debugs, `kind` is what the person using the program is told.
class engine_error : public std::runtime_error {
public:
    engine_error(failure_kind kind, const std::string& what, long http_status = 0, int attempts = 1)
        : std::runtime_error(what), kind_(kind), http_status_(http_status), attempts_(attempts) {}
    failure_kind kind() const noexcept { return kind_; }
    // The answer's status for failure_kind::http_status and proxy_refused, else 0.
    long http_status() const noexcept { return http_status_; }
    // How often the request was tried before it failed for good.
    int attempts() const noexcept { return attempts_; }
    std::string reason() const { return describe_failure(kind_, http_status_, attempts_); }

private:
    failure_kind kind_;
    long http_status_;
    int attempts_;
};

// A request that did not deliver a whole, successful body.
class fetch_error : public engine_error {
public:
    using engine_error::engine_error;
    fetch_error(failure_kind kind, const std::string& what, long http_status,
                std::optional<std::chrono::seconds> retry_after)
        : engine_error(kind, what, http_status), retry_after_(retry_after) {}

    // The wait the answer asked for before another try (Retry-After), when it
    // named one.
    const std::optional<std::chrono::seconds>& retry_after() const noexcept { return retry_after_; }

private:
    std::optional<std::chrono::seconds> retry_after_;
};

// The course folder or a track file could not be made or written.
class disk_error : public engine_error {
public:
    using engine_error::engine_error;
};

// A body that arrived but does not hold what the course reader looks for.
class read_error : public engine_error {
public:
    using engine_error::engine_error;
};

// A download job stopped while it waited for the network: nothing failed,
// and nothing of the request is kept.
class download_stopped : public std::exception {
public:
    const char* what() const noexcept override { return "stopped"; }
};
