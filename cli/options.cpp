#include "options.h"

#include "course_list.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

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
    "Texts go to standard error; while a course downloads and standard error is a terminal,\n"
    "one line shows its progress.\n"
    "\n"
    "Exit status:\n"
    "  0    every track of every course was saved\n"
    "  1    a course was read, but some of its tracks were not saved\n"
    "  2    a course could not be read, or its folder could not be made\n"
    "  64   usage error\n"
    "  130  stopped by SIGINT (143: SIGTERM); every file holds whole tracks only";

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
        ->option_text("FILE")
        ->check(CLI::ExistingFile);
    app.add_flag("-q,--quiet", options.quiet, "print only failures");

    try {
        app.parse(argc, argv);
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
    options.addresses.insert(options.addresses.end(), listed.begin(), listed.end());
    if (options.addresses.empty())
        return usage_error("no course address given");
    if (!options.ca_file.empty())
        options.ca_file = std::filesystem::absolute(options.ca_file).string();
    return options;
}
