// SPDX-License-Identifier: MIT
#include "engine/jobs/init_engine.h"

#include "engine/net/http.h"

#include <libxml/parser.h>

#include <csignal>

void init_engine()
{
    // Under a limit on file sizes (ulimit -f), a write past it would kill the
    // process with every other track; ignored, the write fails with EFBIG and
    // fails its own track.
    std::signal(SIGXFSZ, SIG_IGN);
    init_http_globals();
    xmlInitParser();
}
