// SPDX-License-Identifier: MIT
#include "options.h"

#include "course_list.h"
#include "transfer_rate.h"

#include "engine/jobs/local_files.h"
#include "engine/net/certificate_file.h"
#include "engine/net/cookie_file.h"
#include "engine/visible_text.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Turns the command line, and the course list it may name, into a cli_options, or into the exit
// status to end with at once. CLI11 writes the parsed values straight into the fields; the code
// after the parse then merges the addresses and checks the certificate file, the rate and the
// cookies file, in that order. The first problem met goes through usage_error, whose status is
// returned to the caller, so nothing here ends the process itself. Help and version texts leave
// through print_and_end, which has a failure status of its own.
constexpr int k_usage_error = 64;
// sysexits' EX_IOERR: --help or --version could not be written out.
constexpr int k_output_error = 74;

// CLI11's own messages are English; the hint after them is in the program's words.
int usage_error(const std::string& message)
{
    // The message is an argument, not part of the format, so a percent sign in a file name or an
    // option is printed as it stands.
    std::fprintf(stderr, "varnelto-dl: %s（用法见 varnelto-dl --help）\n", message.c_str());
    return k_usage_error;
}

// --help and --version end the program once their text is out: as GNU tools
// do, one that could not be written (a full disk, a pipe nobody reads) ends
// it with a failure, said on standard error, rather than with success.
int print_and_end(const std::string& text)
{
    // Cleared first, so that a value left by some earlier call is not told below as the cause of
    // this failure.
    errno = 0;
    // fputs may only fill the buffer, so the flush is what meets a full disk, and some file
    // systems report a failed write only at the close. The first step that fails skips the later
    // ones, which could overwrite its errno.
    if (std::fputs(text.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout)
        && ::close(STDOUT_FILENO) == 0)
        return 0;
    std::string said = "varnelto-dl: 无法写入标准输出";
    if (const auto cause = write_failure_cause(errno))
        said += "：" + *cause;
    std::fprintf(stderr, "%s\n", said.c_str());
    return k_output_error;
}

// The course addresses of a list file, or why it cannot be read.
std::variant<std::vector<std::string>, std::string> read_list_file(const std::string& list_file)
{
    // Made before the file is opened, so that nothing runs between a failed open and the look at
    // errno.
    const std::string name = make_visible_text(list_file);
    std::ifstream in(list_file);
    if (!in)
        return (errno == ENOENT ? "找不到课程列表：" : "无法读取课程列表：") + name;
    // Read to its end before the stream is judged: what came before a read error is dropped, since
    // a list cut short would pass for a whole one.
    std::vector<std::string> listed = read_course_list(in);
    // A folder opens, and fails at the first read.
    if (in.bad())
        return "无法读取课程列表：" + name;
    return listed;
}

const char* const k_description =
    "Downloads the audio tracks of each course, ten at a time, into a folder named after the\n"
    "course's title, one after another in the order given.";

// The figures here are written out by hand: 64 and 74 repeat k_usage_error and k_output_error, so
// a change to either has to be made here too.
const char* const k_footer =
    "Texts go to standard error; while standard error is a terminal (TERM set and not dumb),\n"
    "one line shows that a course's page is being read, then how far its download has got.\n"
    "\n"
    "A course given more than once (on the command line or in the list) is downloaded once.\n"
    "After more than one course, one line sums up how many were saved whole, had\n"
    "tracks not saved, or could not be read (with -q only when one was not saved whole).\n"
    "\n"
    "Proxies are taken from http_proxy, https_proxy, ALL_PROXY and NO_PROXY unless\n"
    "--proxy or --noproxy say otherwise.\n"
    "\n"
    "A course behind a login: export the site's cookies from the browser you are\n"
    "logged in with (an extension such as \"Get cookies.txt LOCALLY\", or curl -c)\n"
    "into a file in the Netscape format and give it with --cookies. Its cookies go\n"
    "with the course site's requests whose path, secure flag and expiry match; the\n"
    "file is only read. A course page, script or track answered with 401 or 403, or\n"
    "a script that lists no track, says that a login may be needed.\n"
    "\n"
    "--limit-rate and --parallel-max are for a site that should not be hurried, or a\n"
    "shared line: the rate is the whole course's, shared among its tracks in flight.\n"
    "\n"
    "Exit status:\n"
    "  0    every track of every course was saved (or, with --skip-existing, already there)\n"
    "  1    a course was read, but some of its tracks were not saved\n"
    "  2    a course could not be read, or its folder could not be made\n"
    "  64   usage error\n"
    "  74   --help or --version could not be written to standard output\n"
    "  130  stopped by SIGINT (143: SIGTERM, 129: SIGHUP); every file holds whole tracks only";

// wget's name for --skip-existing, which CLI11 would read as -n -c: given
// its long name before parsing, except as the value of an option (which
// options take one, `app` says).
std::vector<std::string> with_long_skip_option(const CLI::App& app, int argc, char** argv)
{
    // Flags have a type size of 0 in CLI11, so they claim nothing after them. An argument with its
    // value attached, as in --proxy=ADDRESS, matches no option name and claims nothing either.
    const auto takes_value = [&app](const std::string& argument) {
        const CLI::Option* option = argument.starts_with('-') ? app.get_option_no_throw(argument) : nullptr;
        return option && option->get_type_size() > 0;
    };
    std::vector<std::string> arguments(argv + 1, argv + argc);
    bool value_next = false;
    for (std::string& argument : arguments) {
        // After a bare "--" everything is positional, so a later -nc is left as written.
        if (argument == "--")
            break;
        if (argument == "-nc" && !value_next)
            argument = "--skip-existing";
        // A value is never itself asked whether it takes one. With -d -nc -nc, the first -nc is
        // the folder's name and stays, which clears the flag, and the second becomes
        // --skip-existing.
        value_next = !value_next && takes_value(argument);
    }
    return arguments;
}

} // namespace

std::variant<cli_options, int> parse_options(int argc, char** argv)
{
    // Both this and list_file are bound to the app by reference, so they have to live until the
    // parse is done. An option not given leaves the default of its field, such as 10 tracks at
    // once.
    cli_options options;
    std::string list_file;

    CLI::App app(k_description, "varnelto-dl");
    app.footer(k_footer);
    app.set_version_flag("--version", std::string("varnelto-dl ") + VARNELTO_VERSION);
    // Not marked as required, since the addresses may all come from the list file; whether there
    // are any is tested after the two are merged.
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
    app.add_flag("--number", options.number_tracks,
                 "name each track file with its place in the course first (\"03 - title.mp3\"),\n"
                 "so players that sort by name play the course in order");
    app.add_flag("--playlist", options.write_playlist,
                 "after each course, list its saved tracks in order in \"<course>.m3u8\"\n"
                 "in its folder");
    app.add_flag("--tags", options.tag_tracks,
                 "start each new track file with an ID3v2.3 tag: title, course,\n"
                 "track number n/N (a body appended to a file gets none)");
    // Bound to an optional, so that an option left out stays distinct from one given, and the
    // environment's proxy then applies.
    app.add_option("--proxy", options.proxy,
                   "use the proxy at ADDRESS ([scheme://]host[:port]; \"\" for none)\n"
                   "in place of the one the environment names")
        ->option_text("ADDRESS");
    app.add_option("--noproxy", options.no_proxy,
                   "reach the hosts in LIST (commas between, * for all) without a proxy,\n"
                   "in place of NO_PROXY")
        ->option_text("LIST");
    app.add_option("--cookies", options.cookie_file,
                   "send the cookies of FILE (Netscape format, as browsers' export\n"
                   "extensions and curl -c write it) with the course site's requests")
        ->option_text("FILE");
    // Kept as text through the parse, because read_transfer_rate knows the suffixes; a rate that
    // stays empty sets no limit.
    std::string rate;
    app.add_option("--limit-rate", rate,
                   "receive at most RATE bytes a second per course, all its tracks together\n"
                   "(suffixes K, M, G: 500K, 2M)")
        ->option_text("RATE");
    // The range is checked during the parse, so 0 or 11 ends as a usage error like any other CLI11
    // complaint.
    app.add_option("--parallel-max", options.tracks_at_once, "download at most N tracks at once (1 to 10, default 10)")
        ->option_text("N")
        ->check(CLI::Range(1, 10));
    app.add_flag("-q,--quiet", options.quiet, "print only failures");

    // CLI11 derives its help and version exceptions from ParseError, so their handlers come first;
    // behind the general one, --help would end with status 64.
    try {
        // Called only once every option is registered, since it asks the app which of them take a
        // value.
        std::vector<std::string> arguments = with_long_skip_option(app, argc, argv);
        // CLI11 takes them last first.
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
    } catch (const CLI::CallForHelp&) {
        return print_and_end(app.help());
    } catch (const CLI::CallForVersion& version) {
        return print_and_end(version.what() + std::string("\n"));
    } catch (const CLI::ParseError& error) {
        return usage_error(error.what());
    }

    std::vector<std::string> listed;
    // A dash stands for standard input, so a file of that name has to be given as ./- instead.
    if (list_file == "-") {
        listed = read_course_list(std::cin);
    } else if (!list_file.empty()) {
        // Of the two alternatives, the string is the reason for a failure and the vector is the
        // list.
        auto read = read_list_file(list_file);
        if (const std::string* failure = std::get_if<std::string>(&read))
            return usage_error(*failure);
        listed = std::move(std::get<std::vector<std::string>>(read));
    }
    // As a list line is read: an address pasted with a blank around it.
    for (std::string& address : options.addresses)
        address = trim_blanks(address);
    // Joined behind the command line's addresses and only then cleared of repeats: A B on the
    // command line and B C in the list give A B C. The trimming above comes first, so that a stray
    // blank does not make one address look like two.
    options.addresses.insert(options.addresses.end(), listed.begin(), listed.end());
    options.addresses = without_repeats(options.addresses);
    if (options.addresses.empty())
        return usage_error("没有给出课程地址");
    if (!options.ca_file.empty()) {
        // Told now, naming the file: libcurl would fail every secure course
        // with it, for a reason that names none.
        switch (read_certificate_file_state(options.ca_file)) {
        case certificate_file_state::holds_certificates:
            break;
        case certificate_file_state::unreadable:
            return usage_error("无法读取证书文件：" + make_visible_text(options.ca_file));
        case certificate_file_state::no_certificate:
            return usage_error("证书文件里没有PEM格式的证书：" + make_visible_text(options.ca_file));
        }
        // Made absolute only after the checks, so that the messages above name the file as it was
        // typed.
        options.ca_file = std::filesystem::absolute(options.ca_file).string();
    }
    if (!rate.empty()) {
        // 500K gives 512000. A plain 0 is accepted too and means no limit, as the field's default
        // does.
        const auto bytes = read_transfer_rate(rate);
        if (!bytes)
            return usage_error("--limit-rate: 无法识别的速率：" + make_visible_text(rate));
        options.max_receive_bytes_per_second = *bytes;
    }
    if (!options.cookie_file.empty()) {
        // Named, never shown: a cookies file is full of secrets.
        switch (read_cookie_file_state(options.cookie_file)) {
        case cookie_file_state::holds_cookies:
            break;
        case cookie_file_state::unreadable:
            return usage_error("无法读取Cookie文件：" + make_visible_text(options.cookie_file));
        case cookie_file_state::no_cookie:
            return usage_error("Cookie文件里没有Cookie：" + make_visible_text(options.cookie_file));
        }
        options.cookie_file = std::filesystem::absolute(options.cookie_file).string();
    }
    return options;
}
