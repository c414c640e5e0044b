// SPDX-License-Identifier: MIT
#include "engine/run/transfer_failure.h"

#include "engine/errors.h"

// Rethrows the exception being handled to sort it by type; with none, the bare throw terminates
// the program.
transfer_failure current_failure()
{
    try {
        throw;
    } catch (const engine_error& error) {
        return {error.kind(), error.http_status(), error.attempts()};
    } catch (...) {
        return {};
    }
}
