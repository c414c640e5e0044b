// SPDX-License-Identifier: MIT
// The window's 设置… dialog and what it sets: the cookies file a course behind
// a login needs, the rate limit and the tracks at once reach the jobs started
// after it, are remembered, go with a row to 继续 after a restart, and no
// cookie value shows anywhere; where a login may be missing, the reason says
// where to give the cookies.

#include "cookie_course.h"
#include "window_fixture.h"

#include "window/downloader_window.h"
#include "window/job_list.h"
#include "window/job_store.h"
#include "window/settings_dialog.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString k_window_login_hint = QStringLiteral("（可能需要登录：可在“设置…”里选择从浏览器导出的Cookie文件）");

QString full_path(const fs::path& file)
{
    return QString::fromStdString(fs::absolute(file).string());
}

// Opens 设置… from its button and gives `settings` through the dialog's
// fields, then accepts it (确定) or, with `accept` false, cancels it.
void set_in_dialog(shown_window& shown, const fetch_settings& settings, bool accept = true)
{
    QTest::mouseClick(shown.window().settings_button(), Qt::LeftButton);
    settings_dialog* dialog = shown.window().open_settings_dialog();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    if (settings.cookie_file.isEmpty())
        QTest::mouseClick(dialog->clear_cookie_file_button(), Qt::LeftButton);
    else
        dialog->use_cookie_file(settings.cookie_file);
    dialog->rate_box()->setValue(settings.kib_per_second);
    dialog->tracks_at_once_box()->setValue(settings.tracks_at_once);
    accept ? dialog->accept() : dialog->reject();
    QVERIFY(QTest::qWaitFor([&] { return shown.window().open_settings_dialog() == nullptr; }, k_job_limit_ms));
}

// The cookie course's track `n`, answered only with the session cookie as
// the course's own tracks are, once `open` is set (at once when it is null)
// and `pause` has passed, so that tracks that may overlap do.
void hold_cookie_track(loopback_server& server, int n, std::size_t body_size, const std::atomic<bool>* open,
                       std::chrono::milliseconds pause = 0ms)
{
    server.answer_with("/a/T" + std::to_string(n) + ".mp3",
                       [&server, n, body_size, open, pause](const httplib::Request& request,
                                                            httplib::Response& response) {
                           if (open)
                               wait_for([&] { return open->load() || server.stopping(); },
                                        std::chrono::milliseconds(k_job_limit_ms));
                           std::this_thread::sleep_for(pause);
                           if (!carries_session(request)) {
                               response.status = 403;
                               response.set_content("forbidden", "text/plain");
                               return;
                           }
                           response.set_content(track_body(static_cast<std::size_t>(n), body_size), "audio/mpeg");
                       });
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every text the window shows of its jobs: the status line and its tooltip
// as they stand, every status it said, each row's status and tooltip, and
// the failure details dialog of each row with failed tracks.
QString window_texts(shown_window& shown)
{
    QStringList texts = shown.statuses();
    texts << shown.window().label()->text() << shown.window().label()->toolTip();
    for (int i = 0; i < shown.jobs().rowCount(); ++i) {
        texts << shown.row_status(i) << shown.row(i).data(Qt::ToolTipRole).toString();
        if (shown.jobs().row_at(shown.row(i)).failures.empty())
            continue;
        shown.act_on_row(i, shown.window().details_action());
        for (QDialog* dialog : shown.window().root()->findChildren<QDialog*>()) {
            for (QLabel* line : dialog->findChildren<QLabel*>())
                texts << line->text();
            for (QPlainTextEdit* list : dialog->findChildren<QPlainTextEdit*>())
                texts << list->toPlainText();
            dialog->close();
        }
    }
    return texts.join(QLatin1Char('\n'));
}

} // namespace

class window_settings_test : public QObject {
    Q_OBJECT

private slots:
    // Without cookies the course ends with the login hint; once the dialog
    // names the cookies file, with two tracks at once and a rate limit, the
    // next job downloads it whole within both.
    void the_dialog_sets_what_the_next_job_fetches_with()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        constexpr int k_tracks = 4;
        constexpr std::size_t k_body_size = 128 * 1024;
        const QString page = QString::fromStdString(serve_cookie_course(server, "付费课程", k_tracks, k_body_size));
        for (int n = 1; n <= k_tracks; ++n)
            hold_cookie_track(server, n, k_body_size, nullptr, 100ms);
        write_cookie_file("cookies.txt", {{}});
        shown_window shown;
        QCOMPARE(shown.window().settings(), fetch_settings{});

        shown.press(page);
        QVERIFY(shown.wait_for_row(0, k_failure_text));
        QCOMPARE(shown.jobs().row_at(shown.row(0)).reason, QStringLiteral("音频列表里没有曲目") + k_window_login_hint);
        QVERIFY(!fs::exists("付费课程"));

        const fetch_settings chosen{full_path("cookies.txt"), 64, 2};
        set_in_dialog(shown, chosen);
        QCOMPARE(shown.window().settings(), chosen);
        const auto started = std::chrono::steady_clock::now();
        shown.press(page);
        QVERIFY(shown.wait_for_row(1, k_done_text));
        const auto took = std::chrono::steady_clock::now() - started;
        QCOMPARE(shown.row_status(1), k_done_text);
        QCOMPARE(shown.jobs().row_at(shown.row(1)).options.fetching, chosen);
        for (int n = 1; n <= k_tracks; ++n)
            QCOMPARE(read_file_bytes(working_dir.path() / "付费课程" / ("第" + std::to_string(n) + "课.mp3")),
                     track_body(static_cast<std::size_t>(n), k_body_size));
        // 512 KiB at 64 KiB a second take about eight seconds however the
        // tracks share it; without the limit they take milliseconds.
        QVERIFY2(took >= 4s, qPrintable(QString::number(std::chrono::duration<double>(took).count())));
        QCOMPARE(server.peak_in_flight(), 2);
    }

    // What the dialog sets outlives the window; a cancelled dialog changes
    // nothing; a row stopped in one window goes on (继续) in the next with the
    // cookies file it started with, whatever the settings say by then.
    void settings_are_remembered_and_a_row_goes_on_with_its_own()
    {
        temporary_working_dir working_dir;
        // Outlives the server, whose held answer reads it.
        std::atomic<bool> open{false};
        loopback_server server;
        const QString page = QString::fromStdString(serve_cookie_course(server, "付费课程", 3));
        hold_cookie_track(server, 2, 1000, &open);
        write_cookie_file("cookies.txt", {{}});
        const fetch_settings chosen{full_path("cookies.txt"), 300, 3};
        {
            shown_window first;
            first.leave_settings();
            set_in_dialog(first, chosen);
            set_in_dialog(first, {full_path("other.txt"), 5, 1}, false);
            QCOMPARE(first.window().settings(), chosen);
            first.press(page);
            QVERIFY(QTest::qWaitFor([&] { return first.jobs().row_at(first.row(0)).ended == 2; }, k_job_limit_ms));
            first.act_on_row(0, first.window().stop_action());
            QVERIFY(first.wait_for_row(0, k_stopped_text));
        }
        shown_window next(list_start::as_left);
        QCOMPARE(next.window().settings(), chosen);
        QTest::mouseClick(next.window().settings_button(), Qt::LeftButton);
        settings_dialog* dialog = next.window().open_settings_dialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->cookie_file_field()->text(), chosen.cookie_file);
        QCOMPARE(dialog->rate_box()->value(), 300);
        QCOMPARE(dialog->tracks_at_once_box()->value(), 3);
        dialog->reject();
        QCOMPARE(next.jobs().row_at(next.row(0)).options.fetching, chosen);

        set_in_dialog(next, {});
        QCOMPARE(next.window().settings(), fetch_settings{});
        open = true;
        next.act_on_row(0, next.window().go_on_action());
        QVERIFY(next.wait_for_row(0, k_done_text));
        QCOMPARE(next.row_status(0), k_done_text);
        QCOMPARE(read_file_bytes(working_dir.path() / "付费课程" / "第2课.mp3"), track_body(2, 1000));
        // A job started now has none.
        next.press(page);
        QVERIFY(next.wait_for_row(1, k_failure_text));
    }

    // The session's value is in no text the window shows, nor in the
    // settings or the kept list, which hold the file's path.
    void no_cookie_value_leaves_the_cookies_file()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString page = QString::fromStdString(serve_cookie_course(server, "付费课程", 2));
        server.answer("/a/T1.mp3", track_body(1, 1000), 200, "audio/mpeg");
        write_cookie_file("cookies.txt", {{}});
        // Sent with the script alone: track 2 answers 403.
        write_cookie_file("script-only.txt", {{.path = "/js"}});
        shown_window shown;
        set_in_dialog(shown, {full_path("script-only.txt"), 0, 10});
        shown.press(page);
        QVERIFY(shown.wait_for_row(0, k_done_text));
        set_in_dialog(shown, {full_path("cookies.txt"), 0, 10});
        shown.press(page);
        QVERIFY(shown.wait_for_row(1, k_done_text));
        QCOMPARE(shown.jobs().row_at(shown.row(1)).failures.size(), 0u);
        QVERIFY(QTest::qWaitFor([] { return file_bytes(job_store_path()).contains("cookies.txt"); }, k_job_limit_ms));
        QSettings().sync();

        const QString texts = window_texts(shown);
        QVERIFY2(texts.contains(QStringLiteral("第2课.mp3 — HTTP 403") + k_window_login_hint), qPrintable(texts));
        const QByteArray settings_file = file_bytes(QSettings().fileName());
        QVERIFY2(settings_file.contains("cookies.txt"), settings_file.constData());
        for (const QByteArray& held : {texts.toUtf8(), settings_file, file_bytes(job_store_path())})
            QVERIFY2(!held.contains(k_session_value), held.constData());
    }

    // A course page, script or track that answers 401 or 403, or a script
    // that lists no track, says where the cookies go; other reasons stay as
    // they were, and a cookies file the job cannot use is named by its path.
    void reasons_say_where_a_login_may_be_missing()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString behind_login = QString::fromStdString(serve_cookie_course(server, "付费课程", 1));
        const auto page_answering = [&](int status) {
            const std::string prefix = "/status" + std::to_string(status);
            const QString page = QString::fromStdString(serve_course(server, "课程", {}, prefix));
            server.answer(prefix + "/course/1", "no", status);
            return page;
        };
        std::ofstream("comments.txt") << "# Netscape HTTP Cookie File\n";
        const QString track_forbidden = serve_course_of_statuses(server, {200, 403}, "听力课程", "/tracks");
        const struct {
            const char* name;
            QString page;
            QString cookie_file;
            QString reason;
        } cases[] = {
            {"a page answering 403", page_answering(403), {}, QStringLiteral("HTTP 403") + k_window_login_hint},
            {"a page answering 401", page_answering(401), {}, QStringLiteral("HTTP 401") + k_window_login_hint},
            {"a page answering 404", page_answering(404), {}, QStringLiteral("HTTP 404")},
            {"a script listing no track", behind_login, {}, QStringLiteral("音频列表里没有曲目") + k_window_login_hint},
            {"a missing cookies file", behind_login, full_path("missing.txt"),
             QStringLiteral("无法读取Cookie文件：") + full_path("missing.txt")},
            {"a cookies file of comments alone", behind_login, full_path("comments.txt"),
             QStringLiteral("Cookie文件里没有Cookie：") + full_path("comments.txt")},
        };
        shown_window shown;
        int row = 0;
        for (const auto& failing : cases) {
            const QByteArray name(failing.name);
            set_in_dialog(shown, {failing.cookie_file, 0, 10});
            shown.press(failing.page);
            QVERIFY2(shown.wait_for_row(row, k_failure_text), name.constData());
            QCOMPARE(shown.jobs().row_at(shown.row(row)).reason, failing.reason);
            QCOMPARE(shown.row_status(row), k_failure_text + QStringLiteral("：") + failing.reason);
            QCOMPARE(shown.row(row).data(Qt::ToolTipRole).toString(), failing.reason);
            QCOMPARE(shown.window().label()->toolTip(), failing.reason);
            ++row;
        }

        set_in_dialog(shown, {});
        shown.press(track_forbidden);
        QVERIFY(shown.wait_for_row(row, k_done_text));
        QCOMPARE(shown.row_status(row), QStringLiteral("下载完成\uFF0C1个失败"));
        const QString failure_line = QStringLiteral("第2课.mp3 — HTTP 403") + k_window_login_hint;
        QVERIFY2(shown.row(row).data(Qt::ToolTipRole).toString().endsWith(QLatin1Char('\n') + failure_line),
                 qPrintable(shown.row(row).data(Qt::ToolTipRole).toString()));
        QVERIFY(shown.window().label()->toolTip().endsWith(QLatin1Char('\n') + failure_line));
    }
};

int main(int argc, char** argv)
{
    return run_window_tests<window_settings_test>(argc, argv);
}

#include "window_settings_test.moc"
