// SPDX-License-Identifier: MIT
#include "engine/course_failure.h"

#include "engine/errors.h"

std::string describe_course_failure(const std::exception& failure)
{
    // The pointer form of the cast yields null for any other exception, where a reference would
    // throw.
    if (const auto* engine_failure = dynamic_cast<const engine_error*>(&failure))
        return engine_failure->reason();
    return describe_failure(failure_kind::download_failed);
}
