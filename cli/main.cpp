#include "course_run.h"
#include "options.h"
#include "standard_descriptors.h"
#include "stop_signals.h"

#include "engine/disk/shutdown.h"
#include "engine/init_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// Placements under way may finish, as when the window closes; the rest is
// abandoned.
constexpr std::chrono::milliseconds k_stop_grace{2000};

// Ends the process at once, where it stands: the downloads under way are
// abandoned, as when the window closes.
[[noreturn]] void end_now(int status)
{
    std::fflush(nullptr);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv)
{
    open_closed_standard_descriptors();
    auto parsed = parse_options(argc, argv);
    if (const int* status = std::get_if<int>(&parsed))
        return *status;
    const cli_options& options = std::get<cli_options>(parsed);

    http_settings settings;
    settings.extra_ca_file = options.ca_file;
    settings.proxy = options.proxy;
    settings.no_proxy = options.no_proxy;
    course_run run(settings, options.quiet, options.addresses.size() > 1, options.skip_existing);
    const stop_signals signals([&run](int signal) {
        stop_placing_bodies(k_stop_grace);
        run.report_stop();
        end_now(128 + signal);
    });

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
