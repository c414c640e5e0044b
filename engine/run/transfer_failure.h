// SPDX-License-Identifier: MIT
#pragma once

#include "engine/failure_kind.h"

#include <string>

// Why a try, a placement or a whole track failed, read once from the
// exception that said so: what happens next is decided on a value.
struct transfer_failure {
    failure_kind kind = failure_kind::download_failed;
    // The answer's status for failure_kind::http_status and proxy_refused, else 0.
    long http_status = 0;
    // Tries made before it failed for good.
    int attempts = 1;

    // The process had no file descriptor left, which passes as others end.
    bool out_of_descriptors() const { return kind == failure_kind::too_many_open_files; }
    // What the person is told.
    std::string reason() const { return describe_failure(kind, http_status, attempts); }
};

// The failure the exception being handled says; anything but an engine
// failure reads as failure_kind::download_failed. Call only in a catch block.
transfer_failure current_failure();
