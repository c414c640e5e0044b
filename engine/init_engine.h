#pragma once

// Sets up libcurl's and libxml2's process-wide state. Call once at the start
// of every program, before any thread uses the engine.
void init_engine();
