// SPDX-License-Identifier: MIT
#include "console.h"
#include "course_run.h"
#include "course_tally.h"
#include "options.h"
#include "standard_descriptors.h"

#include "engine/jobs/init_engine.h"
#include "engine/jobs/local_files.h"
#include "engine/jobs/stop_signals.h"
#include "engine/visible_text.h"

#include <signal.h>

#include <string>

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

    download_options settings;
    settings.fetching.http.extra_ca_file = options.ca_file;
    settings.fetching.http.proxy = options.proxy;
    settings.fetching.http.no_proxy = options.no_proxy;
    settings.fetching.cookie_file = options.cookie_file;
    settings.fetching.max_receive_bytes_per_second = options.max_receive_bytes_per_second;
    settings.fetching.tracks_at_once = options.tracks_at_once;
    settings.base_folder = options.folder;
    settings.skip_existing = options.skip_existing;
    settings.number_tracks = options.number_tracks;
    settings.write_playlist = options.write_playlist;
    settings.tag_tracks = options.tag_tracks;
    course_run run(settings, options.quiet, options.addresses.size() > 1);
    // Made before any thread starts, so that the stop signals reach its thread
    // alone; until then (a course list read from a terminal) they end the
    // program where it stands. A terminal that closes (SIGHUP) stops it as
    // SIGTERM does.
    const stop_signals stop_watcher(
        [&run](int signal) { end_program(stopped_status(signal), [&run] { run.report_stop(); }); },
        {SIGINT, SIGTERM, SIGHUP});

    init_engine();

    if (!options.folder.empty()) {
        // In the words of a course folder that cannot be made, never the system's.
        if (const auto reason = make_base_folder(options.folder)) {
            print_line(make_visible_text(options.folder) + " — " + *reason);
            return k_course_failed;
        }
    }

    course_tally tally;
    for (const std::string& address : options.addresses)
        tally.add(run.download(address));
    // With -q, a sum that has a failure to tell.
    if (tally.courses() > 1 && (!options.quiet || !tally.all_saved()))
        print_line(tally.summary());
    return tally.exit_status();
}
