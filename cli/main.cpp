#include "course_run.h"
#include "options.h"
#include "standard_descriptors.h"

#include "engine/init_engine.h"
#include "engine/stop_signals.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

int main(int argc, char** argv)
{
    open_closed_standard_descriptors();
    // A reader that went away (`| head -1`) must not end the downloads: writes
    // to it fail with EPIPE instead, and texts that cannot be written are let go.
    ::signal(SIGPIPE, SIG_IGN);
    auto parsed = parse_options(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const cli_options& options = std::get<cli_options>(parsed);

    course_settings settings;
    settings.http.extra_ca_file = options.ca_file;
    settings.http.proxy = options.proxy;
    settings.http.no_proxy = options.no_proxy;
    course_run run(settings, options.quiet, options.addresses.size() > 1, options.skip_existing);
    // Made before any thread starts, so that the stop signals reach its thread
    // alone; until then (a course list read from a terminal) they end the
    // program where it stands. A terminal that closes (SIGHUP) stops it as
    // SIGTERM does.
    const stop_signals stop_watcher(
        [&run](int signal) { end_program(stopped_status(signal), [&run] { run.report_stop(); }); },
        {SIGINT, SIGTERM, SIGHUP});

    init_engine();

    if (!options.folder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.folder, error);
        if (!error)
            std::filesystem::current_path(options.folder, error);
        if (error) {
            std::fprintf(stderr, "varnelto-dl: cannot use folder %s: %s\n", options.folder.c_str(),
                         error.message().c_str());
            return k_course_failed;
        }
    }

    int status = k_all_saved;
    for (const std::string& address : options.addresses)
        status = std::max(status, run.download(address));
    return status;
}
