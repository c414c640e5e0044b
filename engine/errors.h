#pragma once

#include "failure_kind.h"

#include <stdexcept>
#include <string>

// A failure of the engine: `what` names the address or path for whoever
// debugs, `kind` is what the person using the program is told.
class engine_error : public std::runtime_error {
public:
    engine_error(failure_kind kind, const std::string& what, long http_status = 0)
        : std::runtime_error(what), kind_(kind), http_status_(http_status) {}
    failure_kind kind() const noexcept { return kind_; }
    // The answer's status for failure_kind::http_status, else 0.
    long http_status() const noexcept { return http_status_; }
    std::string reason() const { return describe_failure(kind_, http_status_); }

private:
    failure_kind kind_;
    long http_status_;
};

// A request that did not deliver a whole, successful body.
class fetch_error : public engine_error {
public:
    using engine_error::engine_error;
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
