// SPDX-License-Identifier: MIT
// The command-line program, run as a real process against courses served on
// 127.0.0.1: exit statuses, texts on standard error, files made, the reading
// and progress lines on a terminal of a given width, stops by signal, closed
// standard streams and pipes, a full standard output, proxies, runs again
// that skip what is saved, tags read back by another reader, and its bash
// completion.

#include "child_process.h"
#include "course_fixture.h"
#include "half_hanging_course.h"
#include "id3_tags.h"
#include "loopback_proxy.h"
#include "loopback_server.h"
#include "refusing_port.h"
#include "test_mounts.h"
#include "tls_fixture.h"
#include "wait_for.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// The tests work from inside temporary directories and hand this path to child processes and
// shells, so it has to resolve from any working directory. A relative path would be looked up in
// the temporary one.
constexpr const char* k_program = VARNELTO_DL_PATH;

// The program started in the working directory, its standard input fed from
// `input`, its standard output and error caught.
child_process start_program(const std::vector<std::string>& arguments, const std::string& input = "")
{
    // The program's own path goes first because a process receives its name as argument zero. The
    // caller's arguments follow in the order given.
    std::vector<std::string> argv{k_program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return child_process(argv, {.input = input});
}

// The exit status, or -1 for a process that did not end by exiting.
int exit_status_of(std::optional<int> status)
{
    // A process killed by a signal gives -1 here, just like one that never ended. A status of 143
    // in the stop tests therefore means that the program caught SIGTERM and exited by itself with
    // 128 + 15.
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Failed tracks end in any order: each run of "<file> — <reason>" lines is
// sorted, so texts compare whole.
std::string with_failure_lines_sorted(const std::string& text)
{
    // Only neighbouring failure lines change places, so the position of the whole block among the
    // other lines is still checked. "c.mp3 — HTTP 404" followed by "b.mp3 — HTTP 404" comes back
    // as b, then c. Expected texts must list their failures in byte order.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    auto is_failure = [](const std::string& line) { return line.find(" — ") != std::string::npos; };
    // The search resumes at the end of the run just sorted, which is either a line that is no
    // failure or the end of the text, so the loop always moves forward. Two blocks of failures
    // from two courses are sorted separately and never mix.
    for (auto run = std::find_if(lines.begin(), lines.end(), is_failure); run != lines.end();
         run = std::find_if(run, lines.end(), is_failure)) {
        const auto run_end = std::find_if_not(run, lines.end(), is_failure);
        std::sort(run, run_end);
        run = run_end;
    }
    // A line end is written after every line, so a text that lacks its last one gains it. An empty
    // text has no lines and stays empty.
    std::string sorted;
    for (const std::string& line : lines)
        sorted += line + "\n";
    return sorted;
}

// Path below `root` -> bytes, for every file that holds something. Empty files
// are left out: whether a failed track leaves one is not the command's
// business.
std::map<std::string, std::string> files_with_content(const fs::path& root)
{
    // Keys are relative to `root`, with folders included, as in "第一课/甲.mp3". Comparing the whole
    // map thus finds missing files, unexpected ones and wrong bytes in one step.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file() && entry.file_size() > 0)
            files[fs::relative(entry.path(), root).string()] = read_file_bytes(entry.path());
    }
    return files;
}

// Repeats "name;" and cuts the result to exactly `size` bytes: body_of("a", 5) grows to "a;a;a;"
// and ends as "a;a;a". Different names give different bodies, so a track saved under another
// track's name shows up. The semicolon makes the loop end even for an empty name. The cut may
// split a multi-byte character, which does no harm as bodies are compared as bytes.
std::string body_of(const std::string& name, std::size_t size = 1000)
{
    std::string body;
    while (body.size() < size)
        body += name + ";";
    body.resize(size);
    return body;
}

// Replaces each "{name}" of `addresses` with its address.
std::string with_addresses(std::string text, const std::map<std::string, std::string>& addresses)
{
    // Keys carry their braces, so plain words in a text are left alone.
    for (const auto& [name, address] : addresses) {
        // Each search starts again from the beginning, which replaces repeated names too. It ends
        // only because no address contains the name it replaces; one that did would keep the loop
        // going for ever.
        for (std::size_t at; (at = text.find(name)) != std::string::npos;)
            text.replace(at, name.size(), address);
    }
    return text;
}

// Serves a course under `prefix` whose tracks are served at
// <prefix>/t/<i>.mp3; tracks without a body in `bodies` are missing (404).
// Returns the page's address.
std::string serve_course_with_bodies(loopback_server& server, const std::string& prefix, const std::string& title,
                                     const std::vector<std::string>& track_titles,
                                     const std::map<std::string, std::string>& bodies)
{
    std::vector<std::pair<std::string, std::string>> tracks;
    for (std::size_t i = 0; i < track_titles.size(); ++i) {
        // The list names each track with the ending .m4a while the server answers under .mp3, so a
        // download succeeds only if the program changes the ending. In the course "坏课", track b is
        // listed as /bad/t/1.m4a and nothing answers /bad/t/1.mp3, which gives its HTTP 404.
        const std::string path = prefix + "/t/" + std::to_string(i);
        tracks.emplace_back(track_titles[i], path + ".m4a");
        // Bodies are found by title, not by position, so two tracks with the same title would
        // share one body.
        if (auto body = bodies.find(track_titles[i]); body != bodies.end())
            server.answer(path + ".mp3", body->second, 200, "audio/mpeg");
    }
    return serve_course(server, title, tracks, prefix);
}

struct invocation_case {
    std::string name;
    std::vector<std::string> arguments;
    std::string input;
    int status;
    std::string err;
    std::map<std::string, std::string> files;
    std::string out_has = "";
    // The files of `files` that are there before the program starts; it makes the others.
    std::vector<std::string> there_before = {"list.txt"};
};

TEST(varnelto_dl, invocations_end_with_their_status_texts_and_files)
{
    loopback_server server;
    const std::string one_page =
        serve_course_with_bodies(server, "/one", "第一课", {"甲", "乙"}, {{"甲", body_of("甲")}, {"乙", body_of("乙")}});
    const auto with_user_information = [&one_page](const std::string& user_information) {
        return "http://" + user_information + "@" + one_page.substr(std::string("http://").size());
    };
    const std::map<std::string, std::string> addresses = {
        {"{one}", one_page},
        {"{one as user:secret}", with_user_information("user:secret")},
        {"{one as user}", with_user_information("user")},
        {"{two}", serve_course_with_bodies(server, "/two", "第二课", {"丙"}, {{"丙", body_of("丙")}})},
        {"{bad}", serve_course_with_bodies(server, "/bad", "坏课", {"a", "b", "c"}, {{"a", body_of("a")}})},
        {"{missing}", server.address("/missing")},
        {"{empty}", serve_course_with_bodies(server, "/empty", "空课", {}, {})},
    };
    const std::string k_hint = "（用法见 varnelto-dl --help）\n";
    const std::map<std::string, std::string> one = {{"第一课/甲.mp3", body_of("甲")}, {"第一课/乙.mp3", body_of("乙")}};
    const std::map<std::string, std::string> two = {{"第二课/丙.mp3", body_of("丙")}};

    const std::vector<invocation_case> cases = {
        {"one course", {"{one}"}, "", 0, "正在下载，共2个,请稍等\n下载完成\n", one},
        {"two courses from standard input",
         {"-i", "-"},
         "# weekly courses\n{one}\n\n  {two}  \n",
         0,
         "{one}\n正在下载，共2个,请稍等\n下载完成\n{two}\n正在下载，共1个,请稍等\n下载完成\n"
         "共2门课程：2门已全部保存，0门有曲目未保存，0门无法读取\n",
         {{"第一课/甲.mp3", body_of("甲")}, {"第一课/乙.mp3", body_of("乙")}, {"第二课/丙.mp3", body_of("丙")}}},
        {"a list file, into a new folder",
         {"-i", "list.txt", "-d", "new/folder"},
         "",
         0,
         "正在下载，共1个,请稍等\n下载完成\n",
         {{"list.txt", "{two}\n"}, {"new/folder/第二课/丙.mp3", body_of("丙")}}},
        {"two failing tracks",
         {"{bad}"},
         "",
         1,
         "正在下载，共3个,请稍等\n下载完成，2个失败\nb.mp3 — HTTP 404\nc.mp3 — HTTP 404\n",
         {{"坏课/a.mp3", body_of("a")}}},
        {"quiet: only the failures",
         {"-q", "{one}", "{bad}"},
         "",
         1,
         "{bad}\n下载完成，2个失败\nb.mp3 — HTTP 404\nc.mp3 — HTTP 404\n"
         "共2门课程：1门已全部保存，1门有曲目未保存，0门无法读取\n",
         {{"第一课/甲.mp3", body_of("甲")}, {"第一课/乙.mp3", body_of("乙")}, {"坏课/a.mp3", body_of("a")}}},
        {"quiet, everything saved: nothing, not even the sum",
         {"-q", "{one}", "{two}"},
         "",
         0,
         "",
         {{"第一课/甲.mp3", body_of("甲")}, {"第一课/乙.mp3", body_of("乙")}, {"第二课/丙.mp3", body_of("丙")}}},
        {"an unreadable course among good ones",
         {"{one}", "{missing}", "{two}"},
         "",
         2,
         "{one}\n正在下载，共2个,请稍等\n下载完成\n{missing}\n请检查链接是否正确\nHTTP 404\n"
         "{two}\n正在下载，共1个,请稍等\n下载完成\n"
         "共3门课程：2门已全部保存，0门有曲目未保存，1门无法读取\n",
         {{"第一课/甲.mp3", body_of("甲")}, {"第一课/乙.mp3", body_of("乙")}, {"第二课/丙.mp3", body_of("丙")}}},
        // Counted as the exit status counts it: with the courses that could not be read.
        {"a course whose folder's name is taken",
         {"{one}", "{two}"},
         "",
         2,
         "{one}\n正在下载，共2个,请稍等\n下载完成\n{two}\n正在下载，共1个,请稍等\n请检查链接是否正确\n"
         "无法创建文件夹：已有同名文件\n"
         "共2门课程：1门已全部保存，0门有曲目未保存，1门无法读取\n",
         {{"第一课/甲.mp3", body_of("甲")}, {"第一课/乙.mp3", body_of("乙")}, {"第二课", "a file"}},
         "",
         {"第二课"}},
        // Appending every track of it twice is never what a list that names a course again means.
        {"a course named twice on the command line", {"{two}", " {two}"}, "", 0, "正在下载，共1个,请稍等\n下载完成\n", two},
        {"numbered names and a playlist",
         {"--number", "--playlist", "{one}"},
         "",
         0,
         "正在下载，共2个,请稍等\n下载完成\n",
         {{"第一课/01 - 甲.mp3", body_of("甲")},
          {"第一课/02 - 乙.mp3", body_of("乙")},
          {"第一课/第一课.m3u8", "#EXTM3U\n#EXTINF:-1,甲\n01 - 甲.mp3\n#EXTINF:-1,乙\n02 - 乙.mp3\n"}}},
        {"courses named again in the list",
         {"{one}", "-i", "-"},
         "{two}\n{one}\n{two}\n",
         0,
         "{one}\n正在下载，共2个,请稍等\n下载完成\n{two}\n正在下载，共1个,请稍等\n下载完成\n"
         "共2门课程：2门已全部保存，0门有曲目未保存，0门无法读取\n",
         {{"第一课/甲.mp3", body_of("甲")}, {"第一课/乙.mp3", body_of("乙")}, {"第二课/丙.mp3", body_of("丙")}}},
        {"a course whose script lists no track", {"{empty}"}, "", 2, "请检查链接是否正确\n音频列表里没有曲目（可能需要登录：可用 --cookies 指定从浏览器导出的Cookie文件）\n", {}},
        {"an address with a password, shown without it",
         {"{one as user:secret}", "{two}"},
         "",
         0,
         "{one as user}\n正在下载，共2个,请稍等\n下载完成\n{two}\n正在下载，共1个,请稍等\n下载完成\n"
         "共2门课程：2门已全部保存，0门有曲目未保存，0门无法读取\n",
         {{"第一课/甲.mp3", body_of("甲")}, {"第一课/乙.mp3", body_of("乙")}, {"第二课/丙.mp3", body_of("丙")}}},
        {"unknown option",
         {"--bogus", "{one}"},
         "",
         64,
         "varnelto-dl: The following argument was not expected: --bogus" + k_hint,
         {}},
        {"no address", {}, "", 64, "varnelto-dl: 没有给出课程地址" + k_hint, {}},
        {"only comments in the list", {"-i", "-"}, "# nothing yet\n\n", 64, "varnelto-dl: 没有给出课程地址" + k_hint, {}},
        {"a list file that is not there", {"-i", "courses.txt"}, "", 64, "varnelto-dl: 找不到课程列表：courses.txt" + k_hint, {}},
        {"a folder as the list file", {"-i", "."}, "", 64, "varnelto-dl: 无法读取课程列表：." + k_hint, {}},
        // Said once, before any course is read, in the words of a folder that cannot be made.
        {"a -d folder whose name is taken by a file",
         {"-d", "list.txt", "{two}"},
         "",
         2,
         "list.txt — 无法创建文件夹：已有同名文件\n",
         {{"list.txt", "a file"}}},
        {"a -d folder below a file",
         {"-d", "list.txt/courses", "{two}"},
         "",
         2,
         "list.txt/courses — 无法创建文件夹：已有同名文件\n",
         {{"list.txt", "a file"}}},
        {"help", {"--help"}, "", 0, "", {}, "Usage: varnelto-dl [OPTIONS] [ADDRESS...]"},
        // As editors on Windows save lists, and as addresses get pasted.
        {"a list file that starts with a byte-order mark",
         {"-i", "list.txt"},
         "",
         0,
         "正在下载，共1个,请稍等\n下载完成\n",
         {{"list.txt", "\xEF\xBB\xBF{two}\r\n"}, {"第二课/丙.mp3", body_of("丙")}}},
        {"standard input with a byte-order mark and CR LF",
         {"-i", "-"},
         "\xEF\xBB\xBF{one}\r\n{two}\r\n",
         0,
         "{one}\n正在下载，共2个,请稍等\n下载完成\n{two}\n正在下载，共1个,请稍等\n下载完成\n"
         "共2门课程：2门已全部保存，0门有曲目未保存，0门无法读取\n",
         {{"第一课/甲.mp3", body_of("甲")}, {"第一课/乙.mp3", body_of("乙")}, {"第二课/丙.mp3", body_of("丙")}}},
        {"an address with blanks around it", {" \t{two} \n"}, "", 0, "正在下载，共1个,请稍等\n下载完成\n", two},
    };

    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        temporary_working_dir working_dir;
        std::map<std::string, std::string> want_files;
        for (const auto& [path, bytes] : row.files)
            want_files[path] = with_addresses(bytes, addresses);
        for (const std::string& path : row.there_before)
            if (want_files.contains(path))
                std::ofstream(path) << want_files[path];
        std::vector<std::string> arguments;
        for (const std::string& argument : row.arguments)
            arguments.push_back(with_addresses(argument, addresses));

        child_process program = start_program(arguments, with_addresses(row.input, addresses));
        const auto status = program.wait_for_end();
        const std::string err = program.err();
        EXPECT_EQ(exit_status_of(status), row.status);
        EXPECT_EQ(with_failure_lines_sorted(err), with_addresses(row.err, addresses));
        EXPECT_EQ(err.find('\r'), std::string::npos) << "standard error is no terminal: nothing is redrawn";
        if (row.out_has.empty())
            EXPECT_EQ(program.out(), "");
        else
            EXPECT_NE(program.out().find(row.out_has), std::string::npos) << program.out();
        EXPECT_EQ(files_with_content(working_dir.path()), want_files);
    }
}

// Certificates the command line does not trust are said to be so with the
// option that trusts them, for the page and for a track; a --ca-file that
// holds no PEM certificate (DER, a key, nothing) or cannot be read is a usage
// error, before anything is fetched.
TEST(varnelto_dl, trusts_the_certificate_authorities_of_ca_file)
{
    temporary_working_dir working_dir;
    const fs::path keys = working_dir.path() / "keys";
    fs::create_directory(keys);
    write_self_signed_certificate({}, keys / "cert.pem", keys / "key.pem");
    write_certificate_as_der(keys / "cert.pem", keys / "cert.der");
    std::ofstream(keys / "empty.pem").flush();
    loopback_server server(keys / "cert.pem", keys / "key.pem");
    const std::string page = serve_course_with_bodies(server, "", "安全课", {"甲"}, {{"甲", body_of("甲")}});
    // A page over plain HTTP whose track is on the HTTPS server.
    loopback_server plain_server;
    plain_server.answer("/course/1", make_course_page("混合课", plain_server.address("/js/list.js")));
    plain_server.answer("/js/list.js", make_track_script({{"甲", server.address("/t/0.m4a")}}));
    const std::string mixed_page = plain_server.address("/course/1");

    struct ca_case {
        std::string name;
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    const std::string untrusted = "证书不受信任（可用 --ca-file 指定信任的证书）";
    const std::vector<ca_case> cases = {
        {"trusted", {"--ca-file", "keys/cert.pem", "-d", "out", page}, 0, "正在下载，共1个,请稍等\n下载完成\n"},
        {"page not trusted", {"-d", "untrusted", page}, 2, "请检查链接是否正确\n" + untrusted + "\n"},
        {"track not trusted", {"-d", "mixed", mixed_page}, 1,
         "正在下载，共1个,请稍等\n下载完成，1个失败\n甲.mp3 — " + untrusted + "\n"},
        {"DER", {"--ca-file", "keys/cert.der", "-d", "der", page}, 64,
         "varnelto-dl: 证书文件里没有PEM格式的证书：keys/cert.der（用法见 varnelto-dl --help）\n"},
        {"a key", {"--ca-file", "keys/key.pem", "-d", "key", page}, 64,
         "varnelto-dl: 证书文件里没有PEM格式的证书：keys/key.pem（用法见 varnelto-dl --help）\n"},
        {"empty", {"--ca-file", "keys/empty.pem", "-d", "empty", page}, 64,
         "varnelto-dl: 证书文件里没有PEM格式的证书：keys/empty.pem（用法见 varnelto-dl --help）\n"},
        {"missing", {"--ca-file", "keys/missing.pem", "-d", "missing", page}, 64,
         "varnelto-dl: 无法读取证书文件：keys/missing.pem（用法见 varnelto-dl --help）\n"},
        {"a folder", {"--ca-file", "keys", "-d", "folder", page}, 64,
         "varnelto-dl: 无法读取证书文件：keys（用法见 varnelto-dl --help）\n"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        child_process program = start_program(row.arguments);
        EXPECT_EQ(exit_status_of(program.wait_for_end()), row.status);
        EXPECT_EQ(program.err(), row.err);
    }
    EXPECT_EQ(read_file_bytes("out/安全课/甲.mp3"), body_of("甲"));
    EXPECT_FALSE(fs::exists("untrusted/安全课"));
    for (const char* unused : {"der", "key", "empty", "missing", "folder"})
        EXPECT_FALSE(fs::exists(unused)) << unused;
    EXPECT_EQ(server.requested_paths(), (std::vector<std::string>{"/course/1", "/js/list.js", "/t/0.mp3"}));
}

// The end of a long output, enough to see what went wrong.
std::string last_part(const std::string& text)
{
    constexpr std::size_t k_shown = 600;
    // The cut counts bytes, so the shown part may begin inside a Chinese character. It only serves
    // failure messages.
    return text.size() <= k_shown ? text : "…" + text.substr(text.size() - k_shown);
}

// Whether a redraw of the progress line (from a return to the line's start
// with erasing to the next one) starts with `starts` and ends with `ends`.
bool has_redraw(const std::string& text, const std::string& starts, const std::string& ends)
{
    // The return goes back to the first column and the escape sequence erases from there to the
    // end of the line.
    constexpr std::string_view k_redraw = "\r\x1b[K";
    for (std::size_t at = text.find(k_redraw); at != std::string::npos;) {
        const std::size_t next = text.find(k_redraw, at + k_redraw.size());
        // What follows the last marker may have arrived only in part, so it is not judged until
        // another redraw closes it.
        if (next == std::string::npos)
            return false;
        const std::string_view drawn = std::string_view(text).substr(at + k_redraw.size(), next - at - k_redraw.size());
        if (drawn.starts_with(starts) && drawn.ends_with(ends))
            return true;
        // The marker that ended this redraw also begins the next one, so none is skipped.
        at = next;
    }
    return false;
}

TEST(varnelto_dl, redraws_a_progress_line_on_a_terminal)
{
    temporary_working_dir working_dir;
    loopback_server server;
    // Track i answers once more than i tracks are released.
    std::atomic<int> released{0};
    const auto give_up = steady::now() + 60s;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (int i = 0; i < 3; ++i) {
        const std::string path = "/t/" + std::to_string(i);
        tracks.emplace_back("t" + std::to_string(i), path + ".m4a");
        server.answer_with(path + ".mp3", [&, i](const httplib::Request&, httplib::Response& response) {
            while (released <= i && !server.stopping() && steady::now() < give_up)
                std::this_thread::sleep_for(5ms);
            response.set_content(body_of("t", 1000), "audio/mpeg");
        });
    }
    child_process program({k_program, serve_course(server, "课", tracks)},
                          {.environment_changes = {"TERM=xterm"}, .terminal = true});
    // Each stage is one redraw of the line: back to its start, erased, drawn
    // anew; the rate between received bytes and tracks in flight varies.
    struct stage {
        std::string starts, ends;
    };
    const std::vector<stage> stages = {
        {"已完成 0/3  已接收 0 B  ", "/s  正在下载3个"},
        {"已完成 1/3  已接收 1000 B  ", "/s  正在下载2个"},
        {"已完成 2/3  已接收 2.0 KiB  ", "/s  正在下载1个"},
    };
    for (const auto& [starts, ends] : stages) {
        SCOPED_TRACE(starts);
        ASSERT_TRUE(program.read_until([&](const std::string& text) { return has_redraw(text, starts, ends); }))
            << last_part(program.text());
        ++released;
    }
    EXPECT_TRUE(program.read_until([](const std::string& text) { return text.ends_with("下载完成\n"); }))
        << last_part(program.text());
    EXPECT_EQ(exit_status_of(program.wait_for_end(20s)), 0);

    const std::string& text = program.text();
    EXPECT_TRUE(text.starts_with("\r\x1b[K正在读取…\r\x1b[K正在下载，共3个,请稍等\n")) << last_part(text);
    EXPECT_TRUE(text.ends_with("\r\x1b[K下载完成\n")) << "the line is wiped before the last text";
}

// One signal sent to a run that is half done, with the streams closed beforehand. The expected
// status is 128 plus the signal's number: 130 for SIGINT (2), 143 for SIGTERM (15), 129 for SIGHUP
// (1).
struct stop_case {
    int signal;
    int status;
    // Standard streams the shell closes before it starts the program, as some
    // service managers and cron wrappers do: what the program writes to them
    // must not land in a track file, also not the stop line.
    std::string closing;
    // Empty where standard error is closed, since nothing can then be caught from it.
    std::string err;
};

// Half of the tracks are complete and the others hang in the middle of a body when the signal
// comes. The program must then end quickly, keep the complete files and leave no trace of the
// others.
TEST(varnelto_dl, a_stop_by_signal_ends_at_once_with_whole_files)
{
    const std::string stop_line = "正在下载，共20个,请稍等\n下载已停止，已保存10个，共20个\n";
    const std::vector<stop_case> cases = {
        {SIGINT, 130, "", stop_line},
        {SIGTERM, 143, "", stop_line},
        // The terminal it runs in was closed.
        {SIGHUP, 129, "", stop_line},
        {SIGTERM, 143, "2>&-", ""},
        {SIGTERM, 143, ">&- 2>&-", ""},
        {SIGTERM, 143, "<&- >&- 2>&-", ""},
    };
    for (const auto& [signal, want_status, closing, err] : cases) {
        SCOPED_TRACE(std::string(strsignal(signal)) + " " + closing);
        temporary_working_dir working_dir;
        // At the stop each of the ten transfers holds half a body.
        constexpr std::size_t k_body_size = 256 << 10;
        const half_hanging_course served("课", 20, 10, k_body_size);
        // Only the first ten tracks ever complete, so this is the expected content both before and
        // after the stop.
        std::map<std::string, std::string> whole;
        for (std::size_t i = 0; i < 10; ++i)
            whole["课/t" + std::to_string(i) + ".mp3"] = track_body(i, k_body_size);

        // The shell takes the program as $0 and the page as $@. With exec it is replaced by the
        // program and does not stay as its parent, so the signal reaches the program itself and
        // the status is the program's own. The redirections apply to that exec and are in force
        // from the program's first instruction.
        child_process program({"/bin/sh", "-c", "exec \"$0\" \"$@\" " + closing, k_program, served.page()},
                              {.input = ""});
        // Both conditions are needed: ten hanging transfers alone do not mean that the other ten
        // are saved, and ten saved files do not mean that the rest have begun. Equality also
        // requires that no half body is visible in a file yet.
        const bool reached =
            wait_for([&] { return served.hanging() == 10 && files_with_content(working_dir.path()) == whole; });
        // Sent even if the wanted state was not reached, and checked afterwards, so that a failing
        // run is ended too.
        program.signal(signal);
        const auto stopped = steady::now();
        const auto status = program.wait_for_end(10s);
        ASSERT_TRUE(reached) << "never got to ten whole tracks and ten half ones";
        // Shorter than the wait above, so a stop that takes too long is reported as such. The
        // hanging transfers would not finish by themselves in this time, so the program cannot
        // have waited for them.
        EXPECT_LT(steady::now() - stopped, 3s);
        EXPECT_EQ(exit_status_of(status), want_status);
        EXPECT_EQ(program.err(), err);
        EXPECT_EQ(files_with_content(working_dir.path()), whole) << "no part of a body nor a text in any file";
        // files_with_content leaves out empty files, so a count of all files is needed to notice
        // one made for an unfinished track.
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(working_dir.path() / "课"))
            files += entry.is_regular_file();
        EXPECT_EQ(files, whole.size()) << "no empty file for a track that was still in flight";
    }
}

// `varnelto-dl … 2>&1 | head -1`: once the reader is gone, texts are let go
// and the downloads go on.
TEST(varnelto_dl, a_reader_that_goes_away_ends_no_download)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string one =
        serve_course_with_bodies(server, "/one", "第一课", {"甲", "乙"}, {{"甲", body_of("甲")}, {"乙", body_of("乙")}});
    const std::string two = serve_course_with_bodies(server, "/two", "第二课", {"丙"}, {{"丙", body_of("丙")}});
    // The second course is read only once nothing reads the pipe any more.
    const fs::path reader_gone = working_dir.path() / "reader_gone";
    // Set up after the course itself, so that this answer takes the place of its page. Holding the
    // page back ensures that the texts about the second course are written to a pipe without a
    // reader; otherwise they could all be written before the reader leaves.
    server.answer_with("/two/course/1", [&](const httplib::Request&, httplib::Response& response) {
        wait_for([&] { return fs::exists(reader_gone) || server.stopping(); });
        response.set_content(make_course_page("第二课", server.address("/two/js/list.js")), "text/html; charset=utf-8");
    });

    // After head has ended, the braces' own shell still holds the pipe open, so it closes its
    // standard input before it makes the file. PIPESTATUS, which needs bash, passes on the
    // program's status in place of that of the last command in the pipeline. A program killed by
    // SIGPIPE would show up as 128 + 13 = 141.
    child_process program({"/bin/bash", "-c",
                           "\"$0\" \"$@\" 2>&1 | { head -1; exec 0<&-; touch reader_gone; }; exit ${PIPESTATUS[0]}",
                           k_program, one, two});
    EXPECT_EQ(exit_status_of(program.wait_for_end()), 0);
    // With two courses the first line is the heading of the first, which is all that head lets
    // through.
    EXPECT_EQ(program.out(), one + "\n");
    EXPECT_TRUE(fs::exists(reader_gone));
    EXPECT_EQ(files_with_content(working_dir.path() / "第一课"),
              (std::map<std::string, std::string>{{"甲.mp3", body_of("甲")}, {"乙.mp3", body_of("乙")}}));
    EXPECT_EQ(files_with_content(working_dir.path() / "第二课"),
              (std::map<std::string, std::string>{{"丙.mp3", body_of("丙")}}));
}

// Columns a text takes on a terminal: the program writes ASCII and Chinese
// characters only, which take two.
std::size_t columns_of(std::string_view text)
{
    std::size_t columns = 0;
    // In UTF-8 a byte below 0x80 is a whole ASCII character, one from 0xC0 up begins a longer
    // character, and those between only continue it and add nothing. "已完成 0/3" takes 3 × 2 + 1 + 3
    // = 10 columns.
    for (const char c : text)
        columns += static_cast<unsigned char>(c) < 0x80 ? 1 : static_cast<unsigned char>(c) >= 0xC0 ? 2 : 0;
    return columns;
}

// What each redraw of the progress line drew, in order, from `from` on.
std::vector<std::string> redraws_in(const std::string& text, std::size_t from = 0)
{
    constexpr std::string_view k_redraw = "\r\x1b[K";
    std::vector<std::string> drawn;
    // With `from` inside a redraw, the list begins with the next complete one. A last redraw that
    // nothing follows yet is left out, as its text may still be arriving.
    for (std::size_t at = text.find(k_redraw, from); at != std::string::npos;) {
        const std::size_t next = text.find(k_redraw, at + k_redraw.size());
        if (next == std::string::npos)
            break;
        drawn.push_back(text.substr(at + k_redraw.size(), next - at - k_redraw.size()));
        at = next;
    }
    return drawn;
}

std::size_t widest(const std::vector<std::string>& drawn)
{
    // Gives 0 when nothing was drawn, which would pass every upper limit. Callers therefore wait
    // for redraws before they check the width.
    std::size_t columns = 0;
    for (const std::string& text : drawn)
        columns = std::max(columns, columns_of(text));
    return columns;
}

TEST(varnelto_dl, progress_line_never_wraps_and_follows_the_terminal_s_width)
{
    temporary_working_dir working_dir;
    loopback_server server;
    std::atomic<bool> released{false};
    std::vector<std::pair<std::string, std::string>> tracks;
    for (int i = 0; i < 3; ++i) {
        const std::string path = "/t/" + std::to_string(i);
        tracks.emplace_back("t" + std::to_string(i), path + ".m4a");
        server.answer_with(path + ".mp3", [&](const httplib::Request&, httplib::Response& response) {
            wait_for([&] { return released || server.stopping(); }, 60s);
            response.set_content(body_of("t", 1000), "audio/mpeg");
        });
    }
    child_process program({k_program, serve_course(server, "课", tracks)},
                          {.environment_changes = {"TERM=xterm"}, .terminal = true, .terminal_columns = 20});
    const auto redrawn = [&](std::size_t from, std::size_t count) {
        return [&, from, count](const std::string& text) { return redraws_in(text, from).size() >= count; };
    };
    // The reading line until the count line wipes it, then the progress line.
    const std::string count_line = "正在下载，共3个,请稍等\n";
    ASSERT_TRUE(program.read_until([&](const std::string& text) {
        const std::size_t counted = text.find(count_line);
        return counted != std::string::npos && redraws_in(text, counted).size() >= 3;
    })) << last_part(program.text());
    const std::size_t counted = program.text().find(count_line);
    EXPECT_EQ(program.text().substr(0, counted), "\r\x1b[K正在读取…\r\x1b[K") << last_part(program.text());
    EXPECT_LE(widest(redraws_in(program.text(), counted)), 20u) << last_part(program.text());
    EXPECT_TRUE(redraws_in(program.text(), counted).front().starts_with("已完成 0/3")) << last_part(program.text());

    // Made wider: every field fits again.
    program.resize_terminal(60);
    EXPECT_TRUE(program.read_until([](const std::string& text) {
        const auto drawn = redraws_in(text);
        return !drawn.empty() && drawn.back().ends_with("正在下载3个");
    })) << last_part(program.text());

    // Made narrower than the first field: it is cut.
    program.resize_terminal(8);
    const std::size_t narrowed = program.text().size();
    ASSERT_TRUE(program.read_until([&](const std::string& text) {
        const auto drawn = redraws_in(text, narrowed);
        return !drawn.empty() && columns_of(drawn.back()) <= 8;
    })) << last_part(program.text());
    const std::size_t fitted = program.text().size();
    ASSERT_TRUE(program.read_until(redrawn(fitted, 2))) << last_part(program.text());
    EXPECT_LE(widest(redraws_in(program.text(), fitted)), 8u) << last_part(program.text());

    released = true;
    EXPECT_TRUE(program.read_until([](const std::string& text) { return text.ends_with("下载完成\n"); }))
        << last_part(program.text());
    EXPECT_EQ(exit_status_of(program.wait_for_end(20s)), 0);
}

// A terminal that cannot move the cursor back gets plain lines only.
TEST(varnelto_dl, no_redraws_where_the_terminal_cannot_redraw)
{
    loopback_server server;
    const std::string page = serve_course_with_bodies(server, "", "课", {"甲", "乙"}, {{"甲", body_of("甲")}, {"乙", body_of("乙")}});
    for (const char* type : {"TERM=dumb", "TERM="}) {
        SCOPED_TRACE(type);
        // A new directory for each terminal type, so that both runs start with nothing saved.
        temporary_working_dir working_dir;
        child_process program({k_program, page}, {.environment_changes = {type}, .terminal = true});
        EXPECT_TRUE(program.read_until([](const std::string& text) { return text.ends_with("下载完成\n"); }))
            << last_part(program.text());
        EXPECT_EQ(exit_status_of(program.wait_for_end(20s)), 0);
        // The whole text is compared, so a single return or escape sequence would make it fail.
        EXPECT_EQ(program.text(), "正在下载，共2个,请稍等\n下载完成\n");
    }
}

// Reading a page can take minutes against a silent server: meanwhile a
// terminal shows 正在读取… under the course's address, and what comes next
// takes its place. Nothing of it with -q, nor where nothing is redrawn (the
// invocation table and no_redraws_where_the_terminal_cannot_redraw).
TEST(varnelto_dl, says_it_is_reading_while_the_page_is_read_on_a_terminal)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string one = serve_course_with_bodies(server, "/one", "第一课", {"甲"}, {{"甲", body_of("甲")}});
    const std::string two = serve_course_with_bodies(server, "/two", "第二课", {"丙"}, {{"丙", body_of("丙")}});
    const std::string missing = server.address("/missing");
    std::atomic<bool> released{false};
    server.answer_with("/one/course/1", [&](const httplib::Request&, httplib::Response& response) {
        wait_for([&] { return released || server.stopping(); }, 60s);
        response.set_content(make_course_page("第一课", server.address("/one/js/list.js")), "text/html; charset=utf-8");
    });
    const child_options on_terminal{.environment_changes = {"TERM=xterm"}, .terminal = true, .terminal_columns = 80};

    child_process program({k_program, one, missing, two}, on_terminal);
    const std::string reading_one = one + "\n\r\x1b[K正在读取…";
    EXPECT_TRUE(program.read_until([&](const std::string& text) { return text.find(reading_one) != std::string::npos; }))
        << last_part(program.text());
    EXPECT_TRUE(wait_for([&] { return server.requested_paths().size() == 1; }));
    EXPECT_EQ(program.text(), reading_one) << "shown while the page is still being read";
    released = true;
    EXPECT_TRUE(program.read_until([](const std::string& text) { return text.ends_with("无法读取\n"); }))
        << last_part(program.text());
    EXPECT_EQ(exit_status_of(program.wait_for_end(20s)), 2);
    const std::string& text = program.text();
    for (const std::string& wiped : {reading_one + "\r\x1b[K正在下载，共1个,请稍等\n",
                                     missing + "\n\r\x1b[K正在读取…\r\x1b[K请检查链接是否正确\nHTTP 404\n",
                                     two + "\n\r\x1b[K正在读取…\r\x1b[K正在下载，共1个,请稍等\n"}) {
        SCOPED_TRACE(wiped);
        EXPECT_NE(text.find(wiped), std::string::npos) << last_part(text);
    }

    child_process quiet({k_program, "-q", two}, on_terminal);
    EXPECT_EQ(exit_status_of(quiet.wait_for_end(20s)), 0);
    quiet.read_until([](const std::string&) { return false; }, 5s);
    EXPECT_EQ(quiet.text(), "");
}

// As GNU tools do: --help or --version that could not be written is no success.
TEST(varnelto_dl, help_or_version_that_cannot_be_written_fails)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    for (const char* option : {"--help", "--version"}) {
        SCOPED_TRACE(option);
        child_process program({"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", k_program, option}, {.input = ""});
        EXPECT_EQ(exit_status_of(program.wait_for_end()), 74);
        EXPECT_EQ(program.err(), "varnelto-dl: 无法写入标准输出：磁盘已满\n");
    }
}

// The system's own words (English) never reach the person: a -d folder on a
// read-only file system is said in the program's words, once, before any
// course is read.
TEST(varnelto_dl, a_d_folder_on_a_read_only_file_system_is_said_in_the_program_s_words)
{
    if (!private_mounts::available())
        GTEST_SKIP() << "mounting is not permitted here";
    temporary_working_dir working_dir;
    fs::create_directory("disk");
    const read_only_view read_only(working_dir.path() / "disk");
    ASSERT_TRUE(read_only.mounted());
    loopback_server server;
    const std::string page = serve_course_with_bodies(server, "", "课", {"甲"}, {{"甲", body_of("甲")}});

    child_process program({k_program, "-d", "disk/courses", page}, {.input = ""});
    EXPECT_EQ(exit_status_of(program.wait_for_end()), 2);
    const std::string err = program.err();
    const std::string said = "disk/courses — 无法创建文件夹：";
    ASSERT_TRUE(err.starts_with(said) && err.ends_with("\n") && err.find('\n') == err.size() - 1) << err;
    const std::string reason = err.substr(said.size());
    EXPECT_TRUE(std::none_of(reason.begin(), reason.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        << reason;
    EXPECT_TRUE(server.requested_paths().empty());
}

TEST(varnelto_dl, proxies_of_the_options_and_the_environment)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string page = serve_course_with_bodies(server, "", "课", {"甲"}, {{"甲", body_of("甲")}});
    loopback_proxy forwarding;
    loopback_proxy asking(loopback_proxy::behaviour::ask_for_credentials);
    // Stands for a proxy that is down: a run that tried to use it would fail, so success shows
    // that it was passed by.
    const refusing_port down;
    // None of the caller's proxies: set empty, a variable names none.
    const std::vector<std::string> no_proxies = {"http_proxy=", "https_proxy=", "HTTPS_PROXY=", "all_proxy=",
                                                 "ALL_PROXY=", "no_proxy=", "NO_PROXY="};
    struct proxy_case {
        const char* name;
        std::vector<std::string> arguments;
        std::string http_proxy;
        int status;
        std::string err;
        // Whether the requests must have gone through `forwarding`. The proxy that asks for
        // credentials is a separate one and does not count here.
        bool through_forwarding;
    };
    const std::vector<proxy_case> cases = {
        {"--proxy", {"--proxy", forwarding.address()}, "", 0, "正在下载，共1个,请稍等\n下载完成\n", true},
        {"--proxy over http_proxy", {"--proxy", forwarding.address()}, down.address(), 0,
         "正在下载，共1个,请稍等\n下载完成\n", true},
        {"a proxy asking for credentials", {"--proxy", asking.address()}, "", 2,
         "请检查链接是否正确\n代理服务器拒绝：HTTP 407\n", false},
        {"--noproxy past a proxy that is down", {"--noproxy", "127.0.0.1"}, down.address(), 0,
         "正在下载，共1个,请稍等\n下载完成\n", false},
        {"--proxy \"\" past a proxy that is down", {"--proxy", ""}, down.address(), 0,
         "正在下载，共1个,请稍等\n下载完成\n", false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const proxy_case& row = cases[i];
        SCOPED_TRACE(row.name);
        // The proxy is shared by all rows and its list keeps growing, so each row looks at the
        // difference.
        const std::size_t forwarded_before = forwarding.requested_targets().size();
        std::vector<std::string> environment = no_proxies;
        // Added after the empty http_proxy of the common list, so that the row's value is the last
        // one set.
        environment.push_back("http_proxy=" + row.http_proxy);
        // Each row saves into its own folder, out0, out1 and so on, so no run meets files of an
        // earlier one.
        std::vector<std::string> argv{k_program, "-d", "out" + std::to_string(i)};
        argv.insert(argv.end(), row.arguments.begin(), row.arguments.end());
        argv.push_back(page);
        child_process program(argv, {.environment_changes = environment, .input = ""});
        EXPECT_EQ(exit_status_of(program.wait_for_end()), row.status);
        EXPECT_EQ(program.err(), row.err);
        // A course with one track takes three requests: its page, the script with the list, and
        // the track. All of them must use the proxy, or none.
        EXPECT_EQ(forwarding.requested_targets().size() - forwarded_before, row.through_forwarding ? 3u : 0u);
    }
    EXPECT_EQ(files_with_content(working_dir.path() / "out0"),
              (std::map<std::string, std::string>{{"课/甲.mp3", body_of("甲")}}));
}

// A course stopped halfway and run again with --skip-existing (or -nc)
// fetches only the tracks it is missing; once whole, none.
TEST(varnelto_dl, skip_existing_fetches_only_what_is_missing)
{
    temporary_working_dir working_dir;
    loopback_server server;
    constexpr std::size_t k_tracks = 20;
    // 65536 bytes, of which a hanging track sends 32768.
    constexpr std::size_t k_body_size = 64 << 10;
    // In the first run the second half of the tracks send half their body and hang.
    std::atomic<bool> hang{true};
    std::vector<std::pair<std::string, std::string>> tracks;
    std::map<std::string, std::string> whole;
    for (std::size_t i = 0; i < k_tracks; ++i) {
        tracks.emplace_back("t" + std::to_string(i), "/t/" + std::to_string(i) + ".m4a");
        whole["课/t" + std::to_string(i) + ".mp3"] = track_body(i, k_body_size);
        server.answer_with("/t/" + std::to_string(i) + ".mp3", [&, i](const httplib::Request&, httplib::Response& response) {
            // `hang` is read at each request, so the same handlers serve the stopped runs and,
            // once it is cleared, the complete ones.
            if (i < k_tracks / 2 || !hang) {
                response.set_content(track_body(i, k_body_size), "audio/mpeg");
                return;
            }
            // The full length is announced but only half is sent. Returning false then ends the
            // answer early, so the program can never take the half for a whole body.
            response.set_content_provider(k_body_size, "audio/mpeg", [&, i](std::size_t, std::size_t, httplib::DataSink& sink) {
                const std::string half = track_body(i, k_body_size).substr(0, k_body_size / 2);
                sink.write(half.data(), half.size());
                wait_for([&] { return !hang || server.stopping(); }, 60s);
                return false;
            });
        });
    }
    const std::string page = serve_course(server, "课", tracks);
    // Counts only the tracks: the page and its script are fetched on every run, even when all is
    // saved.
    const auto track_requests = [&] {
        std::size_t count = 0;
        for (const std::string& path : server.requested_paths())
            count += path.starts_with("/t/");
        return count;
    };
    // What both stopped runs must leave: the first ten tracks complete, and nothing of the other
    // ten.
    std::map<std::string, std::string> saved;
    for (std::size_t i = 0; i < k_tracks / 2; ++i)
        saved["课/t" + std::to_string(i) + ".mp3"] = track_body(i, k_body_size);
    // Stopped twice while the second half hang: the second time, with the
    // option, the stop line counts the tracks that were there.
    struct stopped_run {
        std::vector<std::string> options;
        std::size_t track_requests;
        const char* err;
    };
    for (const auto& [options, want_requests, err] :
         {stopped_run{{}, k_tracks, "正在下载，共20个,请稍等\n下载已停止，已保存10个，共20个\n"},
          stopped_run{{"--skip-existing"}, k_tracks / 2,
                      "正在下载，共20个,请稍等\n下载已停止，已保存0个，共20个，10个已存在\n"}}) {
        SCOPED_TRACE(options.empty() ? "first run" : options.front());
        // Starts the count anew, so that it covers this run alone.
        server.forget_requests();
        std::vector<std::string> arguments = options;
        arguments.push_back(page);
        child_process stopped = start_program(arguments);
        // In the second run the files match from the start, so only the count of requests shows
        // that the program has got to the missing tracks. Reaching exactly 10 there also shows
        // that it asked for none of the saved ones.
        const bool reached = wait_for(
            [&] { return track_requests() == want_requests && files_with_content(working_dir.path()) == saved; });
        // As in the stop test, the signal goes out before the assertion, so the program is ended
        // in either case.
        stopped.signal(SIGTERM);
        EXPECT_EQ(exit_status_of(stopped.wait_for_end(10s)), 143);
        ASSERT_TRUE(reached) << track_requests() << " track requests";
        EXPECT_EQ(stopped.err(), err);
    }
    // From now on each track is served whole.
    hang = false;

    struct rerun {
        const char* option;
        std::size_t track_requests;
        const char* err;
    };
    // The first of these runs fetches the 10 missing tracks, which makes all 20 present for the
    // second. That one must then request none.
    for (const auto& [option, want_requests, err] :
         {rerun{"--skip-existing", k_tracks / 2, "正在下载，共20个,请稍等\n下载完成，10个已存在\n"},
          rerun{"-nc", 0, "正在下载，共20个,请稍等\n下载完成，20个已存在\n"}}) {
        SCOPED_TRACE(option);
        server.forget_requests();
        child_process again = start_program({option, page});
        EXPECT_EQ(exit_status_of(again.wait_for_end()), 0);
        EXPECT_EQ(again.err(), err);
        EXPECT_EQ(track_requests(), want_requests);
        EXPECT_EQ(files_with_content(working_dir.path()), whole) << "every file holds one body";
    }
}

struct tagged_track {
    const char* title;
    // The file's name without ".mp3": what its tag's title is.
    const char* shown_title;
    std::size_t audio_bytes;
    // The size of the picture in the body's own tag; none without a tag.
    std::size_t own_picture_bytes;
};

TEST(varnelto_dl, tags_start_new_files_and_never_appended_bodies)
{
    // Small bodies are held in memory, large ones spooled to a file; a
    // site's own tag larger than the bytes first held in memory is waited for.
    const tagged_track tracks[] = {
        {"第1课", "第1课", 64 << 10, 0},
        {"It's 第2课", "Its 第2课", 3 << 20, 0},
        {"第3课 封面", "第3课 封面", 64 << 10, 20'000},
        {"第4课 大封面", "第4课 大封面", 1 << 20, 600'000},
    };
    temporary_working_dir working_dir;
    loopback_server server;
    std::vector<std::string> titles;
    std::map<std::string, std::string> bodies;
    for (std::size_t i = 0; i < std::size(tracks); ++i) {
        titles.push_back(tracks[i].title);
        std::string body = track_body(i, tracks[i].audio_bytes);
        if (tracks[i].own_picture_bytes > 0) {
            const std::string file = (working_dir.path() / "served.mp3").string();
            std::ofstream(file, std::ios::binary) << body;
            tag_with_mutagen(file, tracks[i].own_picture_bytes);
            body = read_file_bytes(file);
            fs::remove(file);
            ASSERT_GT(leading_id3_size(body), tracks[i].own_picture_bytes);
        }
        bodies[tracks[i].title] = body;
    }
    const std::string page = serve_course_with_bodies(server, "", "听力 课程", titles, bodies);

    child_process first = start_program({"--tags", page});
    ASSERT_EQ(exit_status_of(first.wait_for_end()), 0) << first.err();
    std::map<std::string, std::string> first_files;
    for (std::size_t i = 0; i < std::size(tracks); ++i) {
        const auto& track = tracks[i];
        SCOPED_TRACE(track.title);
        const fs::path file = working_dir.path() / "听力 课程" / (std::string(track.shown_title) + ".mp3");
        const std::string content = read_file_bytes(file);
        const std::string& served = bodies[track.title];
        const std::size_t tag_size = leading_id3_size(content);
        std::string want = "version=2.3\nsize=" + std::to_string(tag_size) + "\nTIT2=" + track.shown_title
                           + " encoding=1\nTALB=听力 课程 encoding=1\nTRCK=" + std::to_string(i + 1) + "/4 encoding=1\n";
        if (track.own_picture_bytes > 0)
            want += "TPE1=讲师 encoding=1\nAPIC=image/jpeg " + std::to_string(track.own_picture_bytes) + " bytes\n";
        EXPECT_EQ(read_tag_with_mutagen(file.string()), want);
        EXPECT_TRUE(std::string_view(content).substr(tag_size) == std::string_view(served).substr(leading_id3_size(served)))
            << "the audio after the tag is not the served body's";
        first_files[file.string()] = content;
    }

    child_process again = start_program({"--tags", page});
    ASSERT_EQ(exit_status_of(again.wait_for_end()), 0) << again.err();
    for (const auto& track : tracks) {
        SCOPED_TRACE(track.title);
        const fs::path file = working_dir.path() / "听力 课程" / (std::string(track.shown_title) + ".mp3");
        EXPECT_TRUE(read_file_bytes(file) == first_files[file.string()] + bodies[track.title])
            << "an appended body is not the served body as it came";
    }
}

// Numbered names, tags and a playlist together, as a listener would set them:
// the number is in the file's name only; the tag and the playlist name the
// track by its title.
TEST(varnelto_dl, numbered_tagged_course_with_its_playlist)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::map<std::string, std::string> bodies = {{"第1课", track_body(0, 4096)}, {"第2课", track_body(1, 4096)}};
    const std::string page = serve_course_with_bodies(server, "", "听力课程", {"第1课", "第2课"}, bodies);
    child_process run = start_program({"--number", "--tags", "--playlist", page});
    ASSERT_EQ(exit_status_of(run.wait_for_end()), 0) << run.err();
    const fs::path folder = working_dir.path() / "听力课程";
    for (int i = 1; i <= 2; ++i) {
        const std::string title = "第" + std::to_string(i) + "课";
        const fs::path file = folder / ("0" + std::to_string(i) + " - " + title + ".mp3");
        SCOPED_TRACE(file.string());
        const std::string content = read_file_bytes(file);
        const std::size_t tag_size = leading_id3_size(content);
        EXPECT_EQ(read_tag_with_mutagen(file.string()), "version=2.3\nsize=" + std::to_string(tag_size) + "\nTIT2=" + title
                                                            + " encoding=1\nTALB=听力课程 encoding=1\nTRCK="
                                                            + std::to_string(i) + "/2 encoding=1\n");
        EXPECT_TRUE(std::string_view(content).substr(tag_size) == bodies.at(title));
    }
    EXPECT_EQ(read_file_bytes(folder / "听力课程.m3u8"),
              "#EXTM3U\n#EXTINF:-1,第1课\n01 - 第1课.mp3\n#EXTINF:-1,第2课\n02 - 第2课.mp3\n");
}

// TagLib is loaded only by runs that write tags, from beside the program; a
// program installed without it still downloads, and says why it cannot tag.
TEST(varnelto_dl, tags_need_the_tag_writer_only_when_asked_for)
{
    temporary_working_dir working_dir;
    loopback_server server;
    const std::string page = serve_course_with_bodies(server, "", "听力课程", {"第1课"}, {{"第1课", body_of("第1课")}});
    fs::create_directory(working_dir.path() / "bin");
    const fs::path alone = working_dir.path() / "bin" / "varnelto-dl";
    fs::copy_file(k_program, alone);

    child_process tagged({alone.string(), "--tags", page});
    EXPECT_EQ(exit_status_of(tagged.wait_for_end()), 2);
    EXPECT_EQ(tagged.err(), "请检查链接是否正确\n缺少写入ID3标签的组件\n");
    EXPECT_FALSE(fs::exists(working_dir.path() / "听力课程"));

    child_process plain({alone.string(), page});
    ASSERT_EQ(exit_status_of(plain.wait_for_end()), 0) << plain.err();
    EXPECT_EQ(read_file_bytes(working_dir.path() / "听力课程" / "第1课.mp3"), body_of("第1课"));
}

TEST(varnelto_dl, bash_completes_options_files_and_folders)
{
    temporary_working_dir working_dir;
    // A folder and a file that both begin with "l" show which options offer any path and which
    // offer folders only.
    fs::create_directory("lists");
    std::ofstream("list.txt") << "";
    // Each case: the words typed so far, the last one being completed.
    struct completion_case {
        const char* words;
        const char* want;  // the completions, sorted, one a line
    };
    const std::vector<completion_case> cases = {
        {"varnelto-dl --sk", "--skip-existing\n"},
        {"varnelto-dl --pro", "--proxy\n"},
        {"varnelto-dl -i l", "list.txt\nlists\n"},
        {"varnelto-dl -d l", "lists\n"},
        {"varnelto-dl --directory l", "lists\n"},
    };
    for (const auto& [words, want] : cases) {
        SCOPED_TRACE(words);
        // Does what bash does on a press of Tab: fills COMP_WORDS, points COMP_CWORD at the last
        // word and calls the completion function. For "varnelto-dl -i l" there are three words, so
        // the index is 2. The words are pasted in unquoted for bash to split. Status 9 means that
        // the script did not load or registered nothing for the command.
        const std::string script = std::string("source \"$0\" && complete -p varnelto-dl >/dev/null || exit 9\n"
                                               "COMP_WORDS=(") + words + ")\nCOMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                   "_varnelto_dl\nprintf '%s\\n' \"${COMPREPLY[@]}\" | sort\n";
        child_process shell({"/bin/bash", "-c", script, VARNELTO_DL_COMPLETION_PATH}, {.input = ""});
        // This is the status of sort, the last command in the pipeline, so a completion function
        // that fails is noticed by the output and not here.
        EXPECT_EQ(exit_status_of(shell.wait_for_end()), 0) << shell.err();
        EXPECT_EQ(shell.out(), want);
    }
}

} // namespace
