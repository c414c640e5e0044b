// SPDX-License-Identifier: MIT
#pragma once

// Sets up libcurl's and libxml2's process-wide state, and the signals the
// engine needs ignored. Call once at the start of every program, before any
// thread uses the engine.
void init_engine();
