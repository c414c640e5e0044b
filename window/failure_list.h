// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <vector>

struct track_failure;

// The tooltip text for a job's failed tracks: "<file> — <reason>", one a line,
// at most 20 lines, then "…" when there were more. Control characters in a
// file name are shown as escapes.
QString make_failure_list(const std::vector<track_failure>& failures);
