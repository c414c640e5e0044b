// SPDX-License-Identifier: MIT
#include "child_process.h"
#include "window_fixture.h"

#include "window/downloader_window.h"
#include "window/job_list.h"
#include "window/job_store.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QSpinBox>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Track n of serve_held_course is answered at once while `held(n)` says no,
// and only once `open` is set otherwise.
QString serve_held_course(loopback_server& server, const std::atomic<bool>& open, int tracks,
                          const std::function<bool(int)>& held, const std::string& title = "听力课程")
{
    const QString page = serve_course_of_statuses(server, std::vector<int>(static_cast<std::size_t>(tracks), 200), title);
    for (int n = 1; n <= tracks; ++n)
        if (held(n))
            server.answer_with("/audio/T" + std::to_string(n) + ".mp3",
                               gated_answer(server, open, "body " + std::to_string(n)));
    return page;
}

// How often each path was asked for.
int times_requested(const loopback_server& server, const std::string& path)
{
    const std::vector<std::string> paths = server.requested_paths();
    return static_cast<int>(std::count(paths.begin(), paths.end(), path));
}

// Each of a course's files holds its one body, and the first `saved` tracks
// (those saved before a stop) were fetched once.
void expect_each_body_once(const loopback_server& server, const fs::path& folder, int tracks, int saved,
                           const std::function<std::string(int)>& file_name)
{
    for (int n = 1; n <= tracks; ++n) {
        const std::string name = file_name(n);
        QVERIFY2(fs::exists(folder / name), name.c_str());
        QCOMPARE(read_file_bytes(folder / name), "body " + std::to_string(n));
        if (n <= saved)
            QCOMPARE(times_requested(server, "/audio/T" + std::to_string(n) + ".mp3"), 1);
    }
}

std::string plain_name(int n)
{
    return "第" + std::to_string(n) + "课.mp3";
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    fs::create_directories(fs::path(path.toStdString()).parent_path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray read_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The real program on the offscreen platform, driven by the close driver
// (close_driver.cpp: the first line sent is typed and started), with its
// settings and its kept list under `home`.
std::unique_ptr<child_process> start_program(const fs::path& home)
{
    const std::vector<std::string> environment = {
        private_session(home),
        "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/varnelto-test-bus",
        "QT_QPA_PLATFORM=offscreen",
        "LD_PRELOAD=" CLOSE_DRIVER_PATH,
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
    };
    return std::make_unique<child_process>(
        std::vector<std::string>{COURSE_DOWNLOADER_PATH},
        child_options{.environment_changes = environment, .log_path = (home / "program.log").string()});
}

} // namespace

// The list as it goes on: a stopped course continued on its row, the list
// kept across a close, a crash and an unreadable store, the queue of
// courses beyond the setting, and how fast a row goes.
class window_list_test : public QObject {
    Q_OBJECT

private slots:
    // 继续 fetches only what the stopped run did not save, into the files its
    // own options name (numbered here, though the box is off by then), on
    // the same row, which ends as any run ends.
    void stopped_row_goes_on_with_the_tracks_not_saved()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString page = serve_held_course(server, open, 6, [](int n) { return n > 3; });
        shown_window shown;
        shown.window().number_box()->click();
        shown.press(page);
        QVERIFY(QTest::qWaitFor([&] { return shown.row(0).data(job_list::ended_role).toInt() == 3 && server.in_flight() == 3; },
                                k_job_limit_ms));
        QVERIFY(!shown.window().go_on_action()->isEnabled());
        shown.act_on_row(0, shown.window().stop_action());
        QVERIFY(shown.wait_for_row(0, k_stopped_text));
        QCOMPARE(shown.row_status(0), QStringLiteral("已停止\uFF0C已保存3个\uFF0C共6个"));

        shown.window().number_box()->click();
        open = true;
        shown.act_on_row(0, shown.window().go_on_action());
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(shown.jobs().rowCount(), 1);
        // The tracks the first run saved are this row's, not found there.
        QCOMPARE(shown.row_status(0), k_done_text);
        QCOMPARE(shown.row(0).data(job_list::saved_role).toInt(), 6);
        expect_each_body_once(server, working_dir.path() / "听力课程", 6, 3,
                              [](int n) { return "0" + std::to_string(n) + " - " + plain_name(n); });
        QVERIFY(!fs::exists(working_dir.path() / "听力课程" / plain_name(1)));
    }

    // Rows, their states and their failed tracks are there at the next start
    // as they were; 清除已完成 takes them out of the kept list too.
    void list_is_there_after_a_close_and_a_start()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString with_failure = serve_course_of_statuses(server, {200, 404, 200}, "有失败的课程", "/a");
        const QString stopped = serve_course_of_statuses(server, {200, 200}, "停下的课程", "/b");
        server.answer_with("/b/audio/T2.mp3", gated_answer(server, open, "body 2"));
        QStringList statuses;
        QStringList tooltips;
        {
            shown_window first;
            first.press(with_failure);
            QVERIFY(first.wait_for_row(0, QStringLiteral("下载完成\uFF0C1个失败")));
            first.press(stopped);
            QVERIFY(QTest::qWaitFor([&] { return first.row(1).data(job_list::ended_role).toInt() == 1; }, k_job_limit_ms));
            first.act_on_row(1, first.window().stop_action());
            QVERIFY(first.wait_for_row(1, k_stopped_text));
            for (int i = 0; i < 2; ++i) {
                statuses << first.row_status(i);
                tooltips << first.row(i).data(Qt::ToolTipRole).toString();
            }
        }
        open = true;
        // Addresses may hold passwords: the list is its owner's alone.
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                | QFileDevice::ReadOther | QFileDevice::WriteOther;
        QVERIFY(QFile::exists(job_store_path()));
        QCOMPARE(QFile::permissions(job_store_path()) & others, QFileDevice::Permissions());
        {
            shown_window next(list_start::as_left);
            QCOMPARE(next.jobs().rowCount(), 2);
            for (int i = 0; i < 2; ++i) {
                QCOMPARE(next.row_status(i), statuses[i]);
                QCOMPARE(next.row(i).data(Qt::ToolTipRole).toString(), tooltips[i]);
            }
            QVERIFY(tooltips[0].contains(QStringLiteral("第2课.mp3 — HTTP 404")));
            next.act_on_row(1, next.window().go_on_action());
            next.act_on_row(0, next.window().retry_action());
            QVERIFY(next.wait_for_row(1, k_done_text));
            QVERIFY(next.wait_for_row(0, k_done_text));
            QCOMPARE(next.row_status(0), statuses[0]);
            QCOMPARE(next.row_status(1), k_done_text);
            QCOMPARE(read_file_bytes(working_dir.path() / "停下的课程" / plain_name(2)), "body 2");
            for (const std::string path : {"/a/audio/T1.mp3", "/a/audio/T3.mp3", "/b/audio/T1.mp3"})
                QCOMPARE(times_requested(server, path), 1);
            QCOMPARE(times_requested(server, "/a/audio/T2.mp3"), 2);
            next.window().clear_action()->trigger();
            QCOMPARE(next.jobs().rowCount(), 0);
        }
        shown_window last(list_start::as_left);
        QCOMPARE(last.jobs().rowCount(), 0);
    }

    // A password pasted in an address stays in memory, so 继续 in the same
    // session still sends it, and never reaches the kept list: a row read
    // back from it shows, and goes on with, its address without it.
    void kept_list_holds_no_password()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString page = serve_course_of_statuses(server, {200, 200, 404});
        server.answer_with("/audio/T2.mp3", gated_answer(server, open, "body 2"));
        const QString failed_once = QStringLiteral("下载完成\uFF0C1个失败");
        const QString scheme = QStringLiteral("http://");
        const QString entered = scheme + QStringLiteral("user:secret@") + page.mid(scheme.size());
        const QString kept_address = scheme + QStringLiteral("user@") + page.mid(scheme.size());
        const std::string with_password = httplib::make_basic_authentication_header("user", "secret").second;
        const auto authorizations = [&server] {
            std::vector<std::string> sent;
            for (const auto& request : server.requests()) {
                const auto found = request.headers.find("Authorization");
                sent.push_back(found == request.headers.end() ? "" : found->second);
            }
            return sent;
        };
        {
            shown_window first;
            first.press(entered);
            QVERIFY(QTest::qWaitFor([&] { return first.row(0).data(job_list::ended_role).toInt() == 2 && server.in_flight() == 1; },
                                    k_job_limit_ms));
            first.act_on_row(0, first.window().stop_action());
            QVERIFY(first.wait_for_row(0, k_stopped_text));
            QVERIFY(QTest::qWaitFor([&] { return read_bytes(job_store_path()).contains("\"stopped\""); }, k_job_limit_ms));
            QVERIFY(!read_bytes(job_store_path()).contains("secret"));
            QCOMPARE(authorizations(), std::vector<std::string>(authorizations().size(), with_password));

            server.forget_requests();
            open = true;
            first.act_on_row(0, first.window().go_on_action());
            QVERIFY(first.wait_for_row(0, failed_once));
            QVERIFY(!authorizations().empty());
            QCOMPARE(authorizations(), std::vector<std::string>(authorizations().size(), with_password));
        }
        const QByteArray kept = read_bytes(job_store_path());
        QVERIFY(kept.contains("听力课程"));
        QVERIFY(!kept.contains("secret"));

        {
            shown_window next(list_start::as_left);
            QCOMPARE(next.jobs().rowCount(), 1);
            QCOMPARE(next.jobs().row_at(next.row(0)).address, kept_address);
            QCOMPARE(next.jobs().row_at(next.row(0)).shown_address, kept_address);
            server.forget_requests();
            next.act_on_row(0, next.window().retry_action());
            QVERIFY(QTest::qWaitFor([&] {
                return server.was_requested("/audio/T3.mp3") && !job_list::is_active(next.jobs().row_at(next.row(0)));
            }, k_job_limit_ms));
            QCOMPARE(next.row_status(0), failed_once);
            for (const std::string& sent : authorizations())
                QVERIFY2(sent != with_password, sent.c_str());
        }
        // A list an earlier version wrote with the password in it.
        QByteArray earlier = kept;
        earlier.replace("user@", "user:secret@");
        QVERIFY(earlier.contains("secret"));
        write_bytes(job_store_path(), earlier);
        shown_window last(list_start::as_left);
        QCOMPARE(last.jobs().rowCount(), 1);
        QCOMPARE(last.jobs().row_at(last.row(0)).address, kept_address);
    }

    void unreadable_list_is_set_aside_data()
    {
        QTest::addColumn<bool>("cut_short");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("cut short") << true << QByteArray();
        QTest::newRow("garbage") << false << QByteArray("\x89PNG\r\n\x1a\n\0\0garbage", 16);
        QTest::newRow("another shape") << false << QByteArray(R"({"format":1,"rows":[{"title":"no address"}]})");
    }

    // A kept list that cannot be read costs the list, never the start: the
    // window starts empty, says so, and the file is kept aside as it was.
    void unreadable_list_is_set_aside()
    {
        QFETCH(bool, cut_short);
        QFETCH(QByteArray, bytes);
        temporary_working_dir working_dir;
        loopback_server server;
        const QString page = serve_course_of_statuses(server, {200});
        if (cut_short) {
            shown_window first;
            first.press(page);
            QVERIFY(first.wait_for_row(0, k_done_text));
        }
        if (cut_short) {
            const QByteArray whole = read_bytes(job_store_path());
            QVERIFY(whole.contains("听力课程"));
            bytes = whole.left(whole.size() / 2);
        }
        write_bytes(job_store_path(), bytes);
        {
            shown_window next(list_start::as_left);
            QCOMPARE(next.jobs().rowCount(), 0);
            QCOMPARE(next.window().status_text(), QStringLiteral("上次的下载列表无法读取，已清空"));
            const QString aside = job_store_path() + QStringLiteral(".unreadable");
            QCOMPARE(next.window().label()->toolTip(), QStringLiteral("已移到：") + aside);
            QCOMPARE(read_bytes(aside), bytes);
            next.press(page);
            QVERIFY(next.wait_for_row(0, k_done_text));
        }
        shown_window last(list_start::as_left);
        QCOMPARE(last.jobs().rowCount(), 1);
        QCOMPARE(last.window().status_text(), QString());
    }

    // With two at once, five courses started together run two at a time in
    // the order of their rows; 停止 on a waiting one starts nothing for it.
    void courses_beyond_the_setting_wait_their_turn()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const std::vector<std::string> prefixes = {"/a", "/b", "/c", "/d", "/e"};
        std::vector<QString> pages;
        for (const std::string& prefix : prefixes) {
            pages.push_back(serve_course_of_statuses(server, {200}, "课程" + prefix.substr(1), prefix));
            server.answer_with(prefix + "/audio/T1.mp3", gated_answer(server, open, "body 1"));
        }
        shown_window shown;
        shown.window().courses_at_once_box()->setValue(2);
        int most_running = 0;
        std::vector<int> started;
        const auto count_running = [&] {
            most_running = std::max(most_running, shown.jobs().running_count());
            for (int i = 0; i < shown.jobs().rowCount(); ++i)
                if (shown.jobs().row_at(shown.row(i)).state == job_state::reading
                    && std::find(started.begin(), started.end(), i) == started.end())
                    started.push_back(i);
        };
        QObject::connect(&shown.jobs(), &job_list::dataChanged, count_running);
        QObject::connect(&shown.jobs(), &job_list::rowsInserted, count_running);
        for (const QString& page : pages)
            shown.press(page);
        QVERIFY(QTest::qWaitFor([&] { return server.in_flight() == 2; }, k_job_limit_ms));
        for (int i = 2; i < 5; ++i)
            QCOMPARE(shown.row_status(i), QStringLiteral("排队中"));
        shown.act_on_row(3, shown.window().stop_action());
        QCOMPARE(shown.row_status(3), k_stopped_text);
        open = true;
        for (const int i : {0, 1, 2, 4})
            QVERIFY(shown.wait_for_row(i, k_done_text));
        QCOMPARE(most_running, 2);
        QCOMPARE(shown.row_status(3), k_stopped_text);
        QCOMPARE(started, (std::vector<int>{0, 1, 2, 4}));
        QVERIFY(!server.was_requested("/d/course/1"));
        QVERIFY(server.was_requested("/e/course/1"));
    }

    // A row that downloads says how much has come, how fast, and, once a
    // track has ended, how long the rest will take; read as the delegate
    // reads it.
    void downloading_row_shows_its_speed_and_time_left()
    {
        constexpr std::size_t k_body = 64 << 10;
        temporary_working_dir working_dir;
        loopback_server server;
        const QString page = serve_course_of_statuses(server, {200, 200, 200});
        server.answer("/audio/T1.mp3", std::string(k_body, 'a'), 200, "audio/mpeg");
        for (const std::string track : {"/audio/T2.mp3", "/audio/T3.mp3"}) {
            // A slow track: 1 KiB every 20 ms.
            server.answer_with(track, [&server](const httplib::Request&, httplib::Response& response) {
                response.set_content_provider(k_body, "audio/mpeg",
                                              [&server](std::size_t, std::size_t, httplib::DataSink& sink) {
                                                  if (server.stopping())
                                                      return false;
                                                  std::this_thread::sleep_for(20ms);
                                                  return sink.write(std::string(1024, 'b').data(), 1024);
                                              });
            });
        }
        shown_window shown;
        shown.press(page);
        QVERIFY(QTest::qWaitFor([&] { return shown.row(0).data(job_list::time_left_role).isValid(); }, k_job_limit_ms));
        const QModelIndex row = shown.row(0);
        QVERIFY(row.data(job_list::bytes_role).toULongLong() >= k_body);
        QVERIFY(row.data(job_list::rate_role).toDouble() > 0);
        const double left = row.data(job_list::time_left_role).toDouble();
        QVERIFY2(left > 0 && left < 60, qPrintable(QString::number(left)));
        const QString text = row.data(job_list::speed_text_role).toString();
        QVERIFY2(text.contains(QStringLiteral("KiB/s")) && text.contains(QStringLiteral("剩余 0:")), qPrintable(text));
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QVERIFY(!shown.row(0).data(job_list::rate_role).isValid());
        QVERIFY(shown.row(0).data(job_list::speed_text_role).toString().isEmpty());
    }

    // 跳过已下载的曲目 (off at first) and 同时下载的课程数 (3 at first) are as
    // the user left them at the next start.
    void skip_box_and_courses_at_once_are_remembered()
    {
        shown_window shown;
        QVERIFY(!shown.window().skip_box()->isChecked());
        QCOMPARE(shown.window().courses_at_once_box()->value(), 3);
        QCOMPARE(shown.window().courses_at_once_box()->minimum(), 1);
        QCOMPARE(shown.window().courses_at_once_box()->maximum(), 10);
        shown.window().skip_box()->click();
        shown.window().courses_at_once_box()->setValue(7);
        downloader_window next;
        QVERIFY(next.skip_box()->isChecked());
        QCOMPARE(next.courses_at_once_box()->value(), 7);
    }

    void row_cut_short_comes_back_stopped_data()
    {
        QTest::addColumn<bool>("killed");
        QTest::newRow("window closed") << false;
        QTest::newRow("killed") << true;
    }

    // The program closed, or killed, in the middle of a download: at the next
    // start the row is there, stopped with the tracks saved by then, and 继续
    // completes it, each file holding its body once.
    void row_cut_short_comes_back_stopped()
    {
        QFETCH(bool, killed);
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString page = serve_held_course(server, open, 6, [](int n) { return n > 3; });
        // The third track comes after the list was first written with the
        // row, so only a later write can count it.
        std::atomic<bool> third{false};
        server.answer_with("/audio/T3.mp3", gated_answer(server, third, "body 3"));
        const fs::path home = working_dir.path() / "home";
        const QString kept = QString::fromStdString((home / "data" / "Quissom" / "varnelto-downloader" / "jobs.json").string());
        {
            auto program = start_program(home);
            QVERIFY(program->send(page.toStdString() + "\n"));
            const fs::path folder = working_dir.path() / "听力课程";
            QVERIFY2(wait_for([&] { return read_bytes(kept).contains("听力课程"); }, 30s),
                     read_file_bytes(home / "program.log").c_str());
            third = true;
            // A kill leaves the list as last written: rows under way are
            // written every few seconds; a close writes it as it stands.
            QVERIFY2(wait_for([&] {
                         return fs::exists(folder / plain_name(3)) && server.in_flight() == 3
                                && (!killed || read_bytes(kept).contains("\"saved\":3"));
                     }, 30s),
                     read_file_bytes(home / "program.log").c_str());
            if (killed)
                program->signal(SIGKILL);
            else
                QVERIFY(program->send("close\n"));
            const std::optional<int> status = program->wait_for_end(10s);
            QVERIFY(status && (killed ? WIFSIGNALED(*status) : WIFEXITED(*status)));
        }
        // The next start of the program reads the file the first one left.
        write_bytes(job_store_path(), read_bytes(kept));
        open = true;
        shown_window next(list_start::as_left);
        QCOMPARE(next.jobs().rowCount(), 1);
        QCOMPARE(next.row_status(0), QStringLiteral("已停止\uFF0C已保存3个\uFF0C共6个"));
        next.act_on_row(0, next.window().go_on_action());
        QVERIFY(next.wait_for_row(0, k_done_text));
        QCOMPARE(next.jobs().rowCount(), 1);
        // What the first run saved is the row's own, not found there.
        QCOMPARE(next.row_status(0), k_done_text);
        // The three held tracks were asked for by the first run too.
        expect_each_body_once(server, working_dir.path() / "听力课程", 6, 3, plain_name);
    }
};

int main(int argc, char** argv)
{
    return run_window_tests<window_list_test>(argc, argv);
}

#include "window_list_test.moc"
