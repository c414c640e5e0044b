#include "options.h"

#include "course_list.h"

#include "engine/net/certificate_file.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr int k_usage_error = 64;

int usage_error(const std::string& message)
{
    std::fprintf(stderr, "varnelto-dl: %s (see varnelto-dl --help)\n", message.c_str());
    return k_usage_error;
}

const char* const k_description =
    "Downloads the audio tracks of each course, ten at a time, into a folder named after the\n"
    "course's title, one after another in the order given.";

const char* const k_footer =
    "Texts go to standard error; while a course downloads and standard error is a terminal\n"
    "(TERM set and not dumb), one line shows its progress.\n"
    "\n"
    "Proxies are taken from http_proxy, https_proxy, ALL_PROXY and NO_PROXY unless\n"
    "--proxy or --noproxy say otherwise.\n"
    "\n"
    "Exit status:\n"
    "  0    every track of every course was saved (or, with --skip-existing, already there)\n"
    "  1    a course was read, but some of its tracks were not saved\n"
    "  2    a course could not be read, or its folder could not be made\n"
    "  64   usage error\n"
    "  130  stopped by SIGINT (143: SIGTERM, 129: SIGHUP); every file holds whole tracks only";

// wget's name for --skip-existing, which CLI11 would read as -n -c: given
// its long name before parsing, except as the value of an option.
std::vector<std::string> with_long_skip_option(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool takes_value = false;
    for (std::string& argument : arguments) {
        if (argument == "--")
            break;
        if (argument == "-nc" && !takes_value)
            argument = "--skip-existing";
        takes_value = argument == "-i" || argument == "--input-file" || argument == "-d"
                      || argument == "--directory" || argument == "--ca-file" || argument == "--proxy"
                      || argument == "--noproxy";
    }
    return arguments;
}

} // namespace

std::variant<cli_options, int> parse_options(int argc, char** argv)
{
    cli_options options;
    std::string list_file;

    CLI::App app(k_description, "varnelto-dl");
    app.footer(k_footer);
    app.set_version_flag("--version", std::string("varnelto-dl ") + VARNELTO_VERSION);
    app.add_option("ADDRESS", options.addresses, "course page addresses");
    app.add_option("-i,--input-file", list_file,
                   "read course addresses from FILE, one a line ('-' for standard input);\n"
                   "blank lines and lines starting with # are skipped")
        ->option_text("FILE");
    app.add_option("-d,--directory", options.folder,
                   "put the course folders into DIR (created if missing)\ninstead of the working directory")
        ->option_text("DIR");
    app.add_option("--ca-file", options.ca_file, "also trust the certificate authorities in FILE (PEM)")
        ->option_text("FILE");
    app.add_flag("--skip-existing", options.skip_existing,
                 "leave tracks whose files already hold data as they are (also -nc);\n"
                 "a run again after a stop or a failure fetches only what is missing");
    app.add_option("--proxy", options.proxy,
                   "use the proxy at ADDRESS ([scheme://]host[:port]; \"\" for none)\n"
                   "in place of the one the environment names")
        ->option_text("ADDRESS");
    app.add_option("--noproxy", options.no_proxy,
                   "reach the hosts in LIST (commas between, * for all) without a proxy,\n"
                   "in place of NO_PROXY")
        ->option_text("LIST");
    app.add_flag("-q,--quiet", options.quiet, "print only failures");

    try {
        std::vector<std::string> arguments = with_long_skip_option(argc, argv);
        // CLI11 takes them last first.
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help() << std::flush;
        return 0;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << std::endl;
        return 0;
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }

    std::vector<std::string> listed;
    if (list_file == "-") {
        listed = read_course_list(std::cin);
    } else if (!list_file.empty()) {
        std::ifstream in(list_file);
        if (!in)
            return usage_error("cannot read " + list_file + ": " + std::strerror(errno));
        listed = read_course_list(in);
    }
    // As a list line is read: an address pasted with a blank around it.
    for (std::string& address : options.addresses)
        address = trim_blanks(address);
    options.addresses.insert(options.addresses.end(), listed.begin(), listed.end());
    if (options.addresses.empty())
        return usage_error("no course address given");
    if (!options.ca_file.empty()) {
        // Told now, naming the file: libcurl would fail every secure course
        // with it, for a reason that names none.
        switch (read_certificate_file_state(options.ca_file)) {
        case certificate_file_state::holds_certificates:
            break;
        case certificate_file_state::unreadable:
            return usage_error("无法读取证书文件：" + options.ca_file);
        case certificate_file_state::no_certificate:
            return usage_error("证书文件里没有PEM格式的证书：" + options.ca_file);
        }
        options.ca_file = std::filesystem::absolute(options.ca_file).string();
    }
    return options;
}
