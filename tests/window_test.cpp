// SPDX-License-Identifier: MIT
#include "fake_notifications.h"
#include "opened_links.h"
#include "window_fixture.h"

#include "engine/net/http.h"
#include "window/downloader_window.h"
#include "window/job_list.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QDialog>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

class window_test : public QObject {
    Q_OBJECT

private slots:
    void shows_title_caption_and_empty_fields()
    {
        temporary_working_dir working_dir;
        forgotten_settings settings;
        downloader_window window;
        const QString dash(QChar(0x2014));
        QCOMPARE(window.root()->windowTitle(),
                 QStringLiteral("Varnelto") + QStringLiteral("音频下载器") + QLatin1Char(' ') + dash + dash
                     + QStringLiteral("Quissom"));
        QCOMPARE(window.button()->text(), QStringLiteral("开始下载"));
        QVERIFY(window.entry()->text().isEmpty());
        QVERIFY(window.label()->text().isEmpty());
        QVERIFY(window.status_text().isEmpty());
        QVERIFY(!window.root()->isVisible());
        // Courses go where the program was started, tracks there are fetched again.
        QCOMPARE(window.folder(), QString::fromStdString(working_dir.path().string()));
        QCOMPARE(window.folder_label()->text(), QStringLiteral("保存到：") + window.folder());
        QCOMPARE(window.change_folder_button()->text(), QStringLiteral("更改…"));
        QCOMPARE(window.skip_box()->text(), QStringLiteral("跳过已下载的曲目"));
        QVERIFY(!window.skip_box()->isChecked());
        QCOMPARE(window.jobs()->rowCount(), 0);
        for (QAction* action : {window.open_folder_action(), window.stop_action(), window.retry_action(),
                                window.clear_action()})
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
    }

    // The entry, the button and the status line stay at the top, centred, in
    // that order; the folder line, the check box and the list follow.
    void lays_out_the_window_top_to_bottom()
    {
        shown_window shown;
        downloader_window& window = shown.window();
        QWidget* root = window.root();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        QCOMPARE(root->size(), QSize(480, 420));

        const std::vector<std::pair<const char*, QWidget*>> top_to_bottom = {
            {"entry", window.entry()},       {"button", window.button()},     {"label", window.label()},
            {"folder", window.folder_label()}, {"skip", window.skip_box()}, {"list", window.job_view()}};
        int previous_bottom = -1;
        for (const auto& [name, widget] : top_to_bottom) {
            const QRect box = widget->geometry();
            QVERIFY2(widget->isVisible(), name);
            QVERIFY2(root->rect().contains(box), name);
            QVERIFY2(box.top() > previous_bottom, name);
            QVERIFY2(box.height() >= std::min(widget->sizeHint().height(), 60), name);
            previous_bottom = box.bottom();
        }
        for (QWidget* widget : {static_cast<QWidget*>(window.entry()), static_cast<QWidget*>(window.button()),
                                static_cast<QWidget*>(window.label())})
            QVERIFY(std::abs(widget->geometry().center().x() - root->rect().center().x()) <= 1);
        QVERIFY(window.entry()->width() > window.label()->width());
        // At its natural size, not stretched across the window.
        QCOMPARE(window.button()->width(), window.button()->sizeHint().width());
        // The list takes the room that is left: several rows fit.
        QVERIFY(window.job_view()->height() >= 3 * window.job_view()->sizeHintForRow(0));
    }

    void press_downloads_the_course_data()
    {
        QTest::addColumn<QList<int>>("track_statuses");
        QTest::addColumn<QString>("final_text");
        QTest::newRow("every track saved") << QList<int>{200, 200, 200} << k_done_text;
        QTest::newRow("one track missing") << QList<int>{200, 404, 200} << QStringLiteral("下载完成\uFF0C1个失败");
    }

    void press_downloads_the_course()
    {
        QFETCH(QList<int>, track_statuses);
        QFETCH(QString, final_text);

        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address =
            serve_course_of_statuses(server, {track_statuses.begin(), track_statuses.end()});

        shown_window shown;
        shown.press(course_address);
        QVERIFY(shown.wait_for_statuses(3));
        QCOMPARE(shown.statuses(), QStringList({k_reading_text, count_text(int(track_statuses.size())), final_text}));
        QCOMPARE(shown.window().label()->text(), final_text);
        QCOMPARE(shown.window().status_text(), final_text);
        QVERIFY(shown.all_on_gui_thread());

        // The row: the course's title, its final status and a full bar.
        QCOMPARE(shown.jobs().rowCount(), 1);
        QCOMPARE(shown.row(0).data().toString(), QStringLiteral("听力课程"));
        QCOMPARE(shown.row_status(0), final_text);
        QCOMPARE(shown.row(0).data(job_list::ended_role).toInt(), track_statuses.size());
        QCOMPARE(shown.row(0).data(job_list::track_count_role).toInt(), track_statuses.size());

        const auto course_dir = working_dir.path() / "听力课程";
        QVERIFY(std::filesystem::is_directory(course_dir));
        for (qsizetype i = 0; i < track_statuses.size(); ++i) {
            const std::string n = std::to_string(i + 1);
            const auto file = course_dir / ("第" + n + "课.mp3");
            // A track that failed leaves no empty file.
            QCOMPARE(std::filesystem::exists(file), track_statuses[i] == 200);
            if (track_statuses[i] == 200)
                QCOMPARE(read_file_bytes(file), "body " + n);
        }
    }

    void unreadable_address_shows_failure_and_creates_nothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<int>("rows");
        // Nothing to read: no job starts.
        QTest::newRow("empty entry") << QString() << QStringList{k_failure_text} << 0;
        QTest::newRow("page not found") << QStringLiteral("/missing") << QStringList{k_reading_text, k_failure_text}
                                        << 1;
    }

    void unreadable_address_shows_failure_and_creates_nothing()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, statuses);
        QFETCH(int, rows);

        temporary_working_dir working_dir;
        loopback_server server;
        shown_window shown;
        shown.press(path.isEmpty() ? QString() : QString::fromStdString(server.address(path.toStdString())));
        QVERIFY(shown.wait_for_statuses(statuses.size()));
        QCOMPARE(shown.statuses(), statuses);
        QCOMPARE(shown.window().label()->text(), k_failure_text);
        QCOMPARE(shown.jobs().rowCount(), rows);
        if (rows == 1)
            QCOMPARE(shown.row_status(0), k_failure_text + QStringLiteral("：HTTP 404"));
        QVERIFY(is_empty_dir(working_dir.path()));
    }

    // A press shows 正在读取… on its row and in the status line at once,
    // while the page has not answered yet.
    void press_shows_reading_before_the_page_answers()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString course_address = serve_course_with_held_page(server, open);
        shown_window shown;
        shown.press(course_address);
        QCOMPARE(shown.window().status_text(), k_reading_text);
        QCOMPARE(shown.jobs().rowCount(), 1);
        QCOMPARE(shown.row_status(0), k_reading_text);
        // The address stands for the course until its title is known.
        QCOMPARE(shown.row(0).data().toString(), course_address);
        QVERIFY(QTest::qWaitFor([&] { return server.in_flight() == 1; }, k_job_limit_ms));
        QCOMPARE(shown.row_status(0), k_reading_text);

        open = true;
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(shown.row(0).data().toString(), QStringLiteral("听力课程"));
    }

    // An address entered with a password stands for its course without it,
    // in the row and its tooltip; the course is read with it all the same.
    void address_with_a_password_is_shown_without_it()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString course_address = serve_course_with_held_page(server, open);
        shown_window shown;
        shown.press(QString(course_address).replace(QStringLiteral("http://"), QStringLiteral("http://user:secret@")));
        const QString shown_address = QString(course_address).replace(QStringLiteral("http://"), QStringLiteral("http://user@"));
        QCOMPARE(shown.row(0).data().toString(), shown_address);
        QCOMPARE(shown.row(0).data(Qt::ToolTipRole).toString(), shown_address);
        open = true;
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(shown.row(0).data().toString(), QStringLiteral("听力课程"));
    }

    // Tracks are held until released one by one, so each step of the row's
    // bar can be watched: it counts ended tracks out of the course's tracks.
    void row_progress_follows_tracks_ended()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        constexpr int k_tracks = 4;
        std::atomic<int> released{0};
        std::vector<std::pair<std::string, std::string>> tracks;
        for (int i = 1; i <= k_tracks; ++i) {
            const std::string n = std::to_string(i);
            tracks.emplace_back("'第" + n + "课'", "/audio/t" + n + ".m4a");
            server.answer_with("/audio/T" + n + ".mp3", [&server, &released, i](const httplib::Request&,
                                                                                  httplib::Response& response) {
                wait_for([&] { return released >= i || server.stopping(); },
                         std::chrono::milliseconds(k_job_limit_ms));
                response.set_content("body", "audio/mpeg");
            });
        }
        const std::string course_address = serve_course(server, "听力课程", tracks);

        shown_window shown;
        shown.press(QString::fromStdString(course_address));
        QVERIFY(shown.wait_for_row(0, count_text(k_tracks)));
        QCOMPARE(shown.row(0).data(job_list::track_count_role).toInt(), k_tracks);
        QCOMPARE(shown.row(0).data(job_list::ended_role).toInt(), 0);
        for (int i = 1; i <= k_tracks; ++i) {
            released = i;
            QTRY_COMPARE_WITH_TIMEOUT(shown.row(0).data(job_list::ended_role).toInt(), i, k_job_limit_ms);
            if (i < k_tracks)
                QCOMPARE(shown.row_status(0), count_text(k_tracks) + QStringLiteral("  %1/%2").arg(i).arg(k_tracks));
        }
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(shown.statuses().last(), k_done_text);
    }

    void tooltip_lists_the_failed_tracks_data()
    {
        QTest::addColumn<std::vector<int>>("statuses");
        QTest::addColumn<QString>("tooltip");
        QTest::newRow("none failed") << std::vector<int>{200, 200} << QString();
        // Answers that are never tried again, so each track fails at once.
        QTest::newRow("two failed") << std::vector<int>{404, 200, 410}
                                    << QStringLiteral("第1课.mp3 — HTTP 404\n第3课.mp3 — HTTP 410");
        std::vector<int> many(25, 404);
        many[3] = 200;
        QStringList first_twenty;
        for (int i = 1; first_twenty.size() < 20; ++i)
            if (i != 4)
                first_twenty << QStringLiteral("第%1课.mp3 — HTTP 404").arg(i);
        QTest::newRow("more than twenty") << many << first_twenty.join(QLatin1Char('\n')) + QStringLiteral("\n…");
    }

    // The status line's tooltip and the row's say the same: the folder, then
    // the failed tracks.
    void tooltip_lists_the_failed_tracks()
    {
        QFETCH(std::vector<int>, statuses);
        QFETCH(QString, tooltip);
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, statuses);
        shown_window shown;
        shown.press(course_address);
        QVERIFY(shown.wait_for_statuses(3));
        QCOMPARE(shown.row(0).data(Qt::ToolTipRole).toString(), shown.window().label()->toolTip());

        // The folder the files went to comes first; tracks end in any order,
        // and the list holds each failed track once.
        QStringList shown_lines = shown.window().label()->toolTip().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QVERIFY(!shown_lines.isEmpty());
        QCOMPARE(shown_lines.takeFirst(), saved_to(working_dir.path() / "听力课程"));
        QStringList wanted_lines = tooltip.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (statuses.size() <= 20) {
            shown_lines.sort();
            wanted_lines.sort();
            QCOMPARE(shown_lines, wanted_lines);
        } else {
            QCOMPARE(shown_lines.size(), 21);
            QCOMPARE(shown_lines.last(), QStringLiteral("…"));
            shown_lines.removeLast();
            QCOMPARE(shown_lines.removeDuplicates(), 0);
            for (const QString& line : shown_lines)
                QVERIFY2(line.endsWith(QStringLiteral(".mp3 — HTTP 404")) && line != QStringLiteral("第4课.mp3 — HTTP 404"),
                         qPrintable(line));
            // The whole list is one action away.
            shown.act_on_row(0, shown.window().details_action());
            auto* details = shown.window().root()->findChild<QDialog*>();
            QVERIFY(details);
            auto* list = details->findChild<QPlainTextEdit*>();
            QVERIFY(list);
            QCOMPARE(list->toPlainText().split(QLatin1Char('\n')).size(), 24);
            details->close();
        }
    }

    void return_in_the_entry_starts_a_job()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200});
        shown_window shown;
        shown.type_and_return(course_address);
        QVERIFY(shown.wait_for_statuses(3));
        QCOMPARE(shown.statuses(), QStringList({k_reading_text, count_text(1), k_done_text}));
        QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第1课.mp3"), "body 1");
    }

    // Return twice and a click while the page is slow start one job: its row
    // is pointed out, the status line says why nothing started, and every
    // file holds its body once.
    void same_course_twice_starts_one_job()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200, 200});
        server.answer_with("/course/1", gated_answer(server, open, make_course_page("听力课程", server.address("/js/list.js")),
                                                     "text/html; charset=utf-8"));
        shown_window shown;
        shown.type_and_return(course_address);
        QTest::keyClick(shown.window().entry(), Qt::Key_Return);
        QCOMPARE(shown.window().status_text(), k_already_running_text);
        // Blanks around it make no other course.
        shown.window().entry()->setText(QStringLiteral("  ") + course_address + QStringLiteral("\n"));
        QTest::mouseClick(shown.window().button(), Qt::LeftButton);
        QCOMPARE(shown.jobs().rowCount(), 1);
        QCOMPARE(shown.window().job_view()->currentIndex(), shown.row(0));
        QVERIFY(shown.row(0).data(job_list::flash_role).toBool());
        QCOMPARE(shown.window().status_text(), k_already_running_text);
        QCOMPARE(shown.statuses(), QStringList({k_reading_text, k_already_running_text, k_already_running_text}));
        // The flashing ends by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!shown.row(0).data(job_list::flash_role).toBool(), k_job_limit_ms);

        open = true;
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(shown.row_status(0), k_done_text);
        QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第1课.mp3"), "body 1");
        QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第2课.mp3"), "body 2");

        // Once it has ended, the course may be started again: it appends.
        shown.type_and_return(course_address);
        QCOMPARE(shown.jobs().rowCount(), 2);
        QVERIFY(shown.wait_for_row(1, k_done_text));
        QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第1课.mp3"), "body 1body 1");
    }

    // Two courses at once, the first ending first: each row keeps its own
    // status and bar, the status line shows the last change, and the second
    // course completes whole.
    void two_courses_at_once_each_row_its_own()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString first = serve_course_of_statuses(server, {200, 404}, "第一课程", "/a");
        const std::string second = serve_course(server, "第二课程", {{"'一'", "/b/1.m4a"}, {"'二'", "/b/2.m4a"}, {"'三'", "/b/3.m4a"}}, "/b");
        for (const char* name : {"/b/1.mp3", "/b/2.mp3", "/b/3.mp3"})
            server.answer_with(name, gated_answer(server, open, name));

        shown_window shown;
        shown.press(QString::fromStdString(second));
        QVERIFY(shown.wait_for_row(0, count_text(3)));
        shown.press(first);
        QVERIFY(shown.wait_for_row(1, QStringLiteral("下载完成\uFF0C1个失败")));
        QCOMPARE(shown.window().status_text(), QStringLiteral("下载完成\uFF0C1个失败"));
        QCOMPARE(shown.row_status(0), count_text(3) + QStringLiteral("  0/3"));
        QCOMPARE(shown.row(1).data(job_list::ended_role).toInt(), 2);
        QCOMPARE(shown.row(0).data().toString(), QStringLiteral("第二课程"));
        QCOMPARE(shown.row(1).data().toString(), QStringLiteral("第一课程"));

        // Clearing the ended rows leaves the one still downloading.
        shown.window().clear_action()->trigger();
        QCOMPARE(shown.jobs().rowCount(), 1);
        QCOMPARE(shown.row(0).data().toString(), QStringLiteral("第二课程"));

        open = true;
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(shown.row_status(0), k_done_text);
        QCOMPARE(shown.window().status_text(), k_done_text);
        QCOMPARE(read_file_bytes(working_dir.path() / "第二课程" / "一.mp3"), "/b/1.mp3");
        QCOMPARE(read_file_bytes(working_dir.path() / "第二课程" / "二.mp3"), "/b/2.mp3");
        QCOMPARE(read_file_bytes(working_dir.path() / "第二课程" / "三.mp3"), "/b/3.mp3");
    }

    // 停止 on a row: no further track of it starts, tracks still being
    // received are dropped, the files hold whole bodies, and the other job
    // goes on to the end.
    void stop_ends_one_job_and_not_the_other()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        constexpr int k_tracks = 15;
        std::vector<std::pair<std::string, std::string>> tracks;
        for (int i = 1; i <= k_tracks; ++i) {
            const std::string n = std::to_string(i);
            tracks.emplace_back("'第" + n + "课'", "/a/t" + n + ".m4a");
            if (i <= 3)
                server.answer("/a/T" + n + ".mp3", "body " + n);
            else
                server.answer_with("/a/T" + n + ".mp3", gated_answer(server, open, "body " + n));
        }
        const std::string stopped = serve_course(server, "停止的课程", tracks, "/a");
        const std::string other = serve_course(server, "另一课程", {{"'一'", "/b/1.m4a"}}, "/b");
        server.answer_with("/b/1.mp3", gated_answer(server, open, "one"));

        shown_window shown;
        shown.press(QString::fromStdString(stopped));
        shown.press(QString::fromStdString(other));
        // Three saved, ten of the first course and one of the other under way.
        QVERIFY(QTest::qWaitFor([&] {
            return shown.row(0).data(job_list::ended_role).toInt() == 3 && server.in_flight() == 11;
        }, k_job_limit_ms));
        // Its folder is there while it downloads.
        QVERIFY(shown.window().open_folder_action()->isEnabled());
        shown.act_on_row(0, shown.window().stop_action());
        open = true;

        QVERIFY(shown.wait_for_row(0, k_stopped_text));
        QCOMPARE(shown.row_status(0), QStringLiteral("已停止\uFF0C已保存3个\uFF0C共15个"));
        QVERIFY(shown.wait_for_row(1, k_done_text));
        QCOMPARE(read_file_bytes(working_dir.path() / "另一课程" / "一.mp3"), "one");
        for (int i = 1; i <= k_tracks; ++i) {
            const std::string n = std::to_string(i);
            const auto file = working_dir.path() / "停止的课程" / ("第" + n + "课.mp3");
            const std::string held = std::filesystem::exists(file) ? read_file_bytes(file) : std::string();
            QCOMPARE(held, i <= 3 ? "body " + n : std::string());
        }
        QVERIFY(!server.was_requested("/a/T14.mp3"));
        QVERIFY(!server.was_requested("/a/T15.mp3"));
    }

    // 停止 on a row still reading its page ends the job at once, not when the
    // page answers: the row says 已停止 with nothing saved, and no folder is made.
    void stop_while_reading_ends_the_job_at_once()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString course_address = serve_course_with_held_page(server, open);
        shown_window shown;
        shown.press(course_address);
        QVERIFY(QTest::qWaitFor([&] { return server.in_flight() == 1; }, k_job_limit_ms));
        shown.act_on_row(0, shown.window().stop_action());

        // The page stays unanswered throughout: the row must not wait for it.
        QVERIFY(QTest::qWaitFor([&] { return shown.row_status(0) == k_stopped_text; }, 3000));
        QCOMPARE(server.in_flight(), 1);
        QVERIFY(!shown.window().stop_action()->isEnabled());
        QVERIFY(!shown.window().open_folder_action()->isEnabled());
        QVERIFY(is_empty_dir(working_dir.path()));
        open = true;
    }

    // 重试失败的曲目 fetches the failed tracks alone into their files; 打开文件夹
    // and a double-click then open the course folder.
    void retry_fetches_the_failed_tracks_once()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200, 404, 200, 410});
        opened_links opened;
        shown_window shown;
        shown.press(course_address);
        QVERIFY(shown.wait_for_row(0, QStringLiteral("下载完成\uFF0C2个失败")));
        QVERIFY(!shown.window().stop_action()->isEnabled());

        server.answer("/audio/T2.mp3", "body 2");
        server.answer("/audio/T4.mp3", "body 4");
        server.forget_requests();
        shown.act_on_row(0, shown.window().retry_action());
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(shown.row_status(0), k_done_text);
        QCOMPARE(shown.row(0).data(job_list::ended_role).toInt(), 4);
        QVERIFY(!shown.window().retry_action()->isEnabled());
        auto requested = server.requested_paths();
        std::sort(requested.begin(), requested.end());
        QCOMPARE(requested, (std::vector<std::string>{"/audio/T2.mp3", "/audio/T4.mp3"}));
        const auto course_dir = working_dir.path() / "听力课程";
        for (int i = 1; i <= 4; ++i)
            QCOMPARE(read_file_bytes(course_dir / ("第" + std::to_string(i) + "课.mp3")), "body " + std::to_string(i));

        const QUrl folder_link = QUrl::fromLocalFile(QString::fromStdString(course_dir.string()));
        shown.act_on_row(0, shown.window().open_folder_action());
        QCOMPARE(opened.links, QList<QUrl>{folder_link});
        QListView* view = shown.window().job_view();
        const QPoint middle = view->visualRect(shown.row(0)).center();
        // A double-click comes after the press of its first click.
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, middle);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, middle);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, middle);
        QCOMPARE(opened.links, QList<QUrl>({folder_link, folder_link}));
    }

    // A folder chosen is where courses go, also after the program starts
    // again; the chooser's result (a folder that exists) goes through the
    // same call as here.
    void chosen_folder_is_used_and_remembered()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200});
        std::filesystem::create_directory(working_dir.path() / "我的课程");
        const QString chosen = QString::fromStdString((working_dir.path() / "我的课程").string());
        {
            shown_window first;
            first.window().use_folder(chosen);
            QCOMPARE(first.window().folder_label()->text(), QStringLiteral("保存到：") + chosen);
            // Remembered beyond this window: the next one starts with it.
            downloader_window second;
            QCOMPARE(second.folder(), chosen);
            QCOMPARE(second.folder_label()->text(), QStringLiteral("保存到：") + chosen);
            second.show_window();
            second.entry()->setText(course_address);
            QSignalSpy statuses(&second, &downloader_window::status_changed);
            QTest::keyClick(second.entry(), Qt::Key_Return);
            QVERIFY(QTest::qWaitFor([&] { return second.status_text() == k_done_text; }, k_job_limit_ms));
        }
        QCOMPARE(read_file_bytes(working_dir.path() / "我的课程" / "听力课程" / "第1课.mp3"), "body 1");
    }

    // A folder that cannot be used says why on the row.
    void unusable_folder_says_why_on_the_row()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200});
        std::ofstream(working_dir.path() / "a file") << "x";
        shown_window shown;
        shown.window().use_folder(QString::fromStdString((working_dir.path() / "a file").string()));
        shown.press(course_address);
        QVERIFY(shown.wait_for_row(0, k_failure_text));
        QVERIFY2(shown.row_status(0).startsWith(k_failure_text + QStringLiteral("：无法创建文件夹")),
                 qPrintable(shown.row_status(0)));
        QCOMPARE(shown.row(0).data(Qt::ToolTipRole).toString(), shown.window().label()->toolTip());
    }

    // With 跳过已下载的曲目 on, a second download of a course fetches no track
    // and says how many were there.
    void skip_box_leaves_saved_tracks_alone()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200, 200, 404});
        shown_window shown;
        shown.press(course_address);
        QVERIFY(shown.wait_for_row(0, QStringLiteral("下载完成\uFF0C1个失败")));

        server.forget_requests();
        shown.window().skip_box()->setChecked(true);
        shown.press(course_address);
        QVERIFY(shown.wait_for_row(1, k_done_text));
        QCOMPARE(shown.row_status(1), QStringLiteral("下载完成\uFF0C1个失败\uFF0C2个已存在"));
        QCOMPARE(server.requested_paths(), (std::vector<std::string>{"/course/1", "/js/list.js", "/audio/T3.mp3"}));
        QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第1课.mp3"), "body 1");
    }

    // A link dropped on the window fills the entry and starts; several lines
    // pasted into the entry start one job each.
    void dropped_and_pasted_links_start_jobs()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString first = serve_course_of_statuses(server, {200}, "第一课程", "/a");
        const QString second = serve_course_of_statuses(server, {200}, "第二课程", "/b");
        const QString third = serve_course_of_statuses(server, {200}, "第三课程", "/c");
        shown_window shown;
        QWidget* root = shown.window().root();

        QMimeData dropped;
        dropped.setUrls({QUrl(first)});
        const QPoint where = shown.window().job_view()->geometry().center();
        QDragEnterEvent enter(where, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(root, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(where, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(root, &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(shown.window().entry()->text(), first);
        QCOMPARE(shown.jobs().rowCount(), 1);

        QApplication::clipboard()->setText(second + QStringLiteral("\r\n\n  ") + third + QStringLiteral("\n"));
        shown.window().entry()->setFocus();
        QTest::keySequence(shown.window().entry(), QKeySequence::Paste);
        QCOMPARE(shown.jobs().rowCount(), 3);
        for (int i = 0; i < 3; ++i)
            QVERIFY(shown.wait_for_row(i, k_done_text));
        QCOMPARE(read_file_bytes(working_dir.path() / "第一课程" / "第1课.mp3"), "body 1");
        QCOMPARE(read_file_bytes(working_dir.path() / "第二课程" / "第1课.mp3"), "body 1");
        QCOMPARE(read_file_bytes(working_dir.path() / "第三课程" / "第1课.mp3"), "body 1");
    }

    // A screen reader reads each row as its title and its status.
    void row_reads_as_title_and_status()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200, 404});
        shown_window shown;
        shown.press(course_address);
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(shown.window().job_view());
        QVERIFY(list);
        QCOMPARE(list->childCount(), 1);
        QAccessibleInterface* row = list->child(0);
        QVERIFY(row);
        QCOMPARE(row->text(QAccessible::Name), QStringLiteral("听力课程\n下载完成\uFF0C1个失败"));
        QCOMPARE(row->text(QAccessible::Description),
                 saved_to(working_dir.path() / "听力课程") + QStringLiteral("\n第2课.mp3 — HTTP 404"));
    }

    // A course that fails says why in the status line's tooltip, in one line;
    // the status text stays what it always was.
    void failed_course_tooltip_says_why_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("page");
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<bool>("file_in_the_way");
        QTest::addColumn<QString>("reason");
        const QByteArray good_page = QByteArray::fromStdString(make_course_page("听力课程", "/list.js"));
        const QByteArray good_script = QByteArray::fromStdString(make_track_script({{"'第1课'", "/audio/t1.m4a"}}));
        QTest::newRow("page not found") << "/missing" << good_page << good_script << false << "HTTP 404";
        QTest::newRow("no track list") << "/course" << QByteArray("<title>听力课程</title><p>nothing</p>")
                                       << good_script << false << "页面里找不到音频列表";
        QTest::newRow("page not UTF-8") << "/course" << QByteArray("<title>\xd6\xd0\xce\xc4</title>") << good_script
                                        << false << "页面不是UTF-8编码";
        QTest::newRow("track list unreadable")
            << "/course" << good_page << QByteArray("title : \xd6\xd0,") << false << "音频列表无法识别";
        QTest::newRow("folder name taken")
            << "/course" << good_page << good_script << true << "无法创建文件夹：已有同名文件";
        QTest::newRow("empty entry") << "" << good_page << good_script << false << "地址无效";
        // A login page in the script's place: the reason says where the cookies go.
        QTest::newRow("script lists no track")
            << "/course" << good_page << QByteArray("<html>请登录</html>") << false
            << "音频列表里没有曲目（可能需要登录：可在“设置…”里选择从浏览器导出的Cookie文件）";
    }

    void failed_course_tooltip_says_why()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, page);
        QFETCH(QByteArray, script);
        QFETCH(bool, file_in_the_way);
        QFETCH(QString, reason);
        temporary_working_dir working_dir;
        loopback_server server;
        server.answer("/course", page.toStdString());
        server.answer("/list.js", script.toStdString());
        if (file_in_the_way)
            std::ofstream(working_dir.path() / "听力课程") << "a file";

        shown_window shown;
        shown.press(path.isEmpty() ? QString() : QString::fromStdString(server.address(path.toStdString())));
        QVERIFY(QTest::qWaitFor([&] { return shown.ended_jobs() == 1; }, k_job_limit_ms));
        QCOMPARE(shown.statuses().last(), k_failure_text);
        QCOMPARE(shown.window().label()->toolTip(), reason);
    }

    // The reason of a failed job stays until a later job starts.
    void later_job_clears_the_tooltip()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        server.answer("/course", make_course_page("听力课程", server.address("/list.js")));
        server.answer("/list.js", make_track_script({{"'第1课'", server.address("/audio/t1.m4a")}}));
        server.answer_with("/audio/T1.mp3", gated_answer(server, open, "body 1"));
        shown_window shown;
        shown.press(QString::fromStdString(server.address("/missing")));
        QVERIFY(shown.wait_for_statuses(2));
        QCOMPARE(shown.window().label()->toolTip(), QStringLiteral("HTTP 404"));

        shown.press(QString::fromStdString(server.address("/course")));
        QVERIFY(shown.wait_for_statuses(4));
        QCOMPARE(shown.statuses().last(), count_text(1));
        QVERIFY(shown.window().label()->toolTip().isEmpty());
        open = true;
        QVERIFY(shown.wait_for_statuses(5));
        QCOMPARE(shown.window().label()->toolTip(), saved_to(working_dir.path() / "听力课程"));
    }

    // Copying an address from a chat or a document brings blanks, tabs and
    // line breaks along: pasted into the entry, or set as its text, they are
    // dropped and the course downloads.
    void address_with_blanks_around_it_downloads_the_course_data()
    {
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("pasted into the entry") << true << QStringLiteral(" \t\r\n ") << QStringLiteral("\t \r\n");
        QTest::newRow("entry text") << false << QStringLiteral("\n  \t") << QStringLiteral("  \r\n\n");
    }

    void address_with_blanks_around_it_downloads_the_course()
    {
        QFETCH(bool, paste);
        QFETCH(QString, before);
        QFETCH(QString, after);
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200});
        shown_window shown;
        const QString address = before + course_address + after;
        shown.window().entry()->clear();
        if (paste) {
            QApplication::clipboard()->setText(address);
            shown.window().entry()->paste();
        } else {
            shown.window().entry()->setText(address);
        }
        QTest::mouseClick(shown.window().button(), Qt::LeftButton);
        QVERIFY(shown.wait_for_statuses(3));
        QCOMPARE(shown.statuses(), QStringList({k_reading_text, count_text(1), k_done_text}));
        QCOMPARE(shown.jobs().rowCount(), 1);
        QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第1课.mp3"), "body 1");
        QCOMPARE(server.requested_paths().front(), std::string("/course/1"));
    }

    // A title holding a NUL or another control character is shown with an
    // escape in its place, so the list reads whole, also to a screen reader
    // through the label's accessible description.
    void failure_list_shows_control_characters_visibly()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const std::vector<std::pair<std::string, std::string>> tracks = {
            {std::string("坏\0名", 7), server.address("/audio/a.m4a")},
            // A vertical tab is no blank a browser collapses: it stays in the name.
            {"回\v车", server.address("/audio/b.m4a")},
            {"转\x1b义", server.address("/audio/c.m4a")},
            {"好", server.address("/audio/d.m4a")},
        };
        server.answer("/audio/A.mp3", "a");
        server.answer("/audio/B.mp3", "b", 404);
        server.answer("/audio/C.mp3", "c", 404);
        server.answer("/audio/D.mp3", "d");
        server.answer("/course", make_course_page("听力课程", server.address("/list.js")));
        server.answer("/list.js", make_track_script(tracks));

        shown_window shown;
        shown.press(QString::fromStdString(server.address("/course")));
        QVERIFY(shown.wait_for_statuses(3));
        QStringList lines = shown.window().label()->toolTip().split(QLatin1Char('\n'));
        QCOMPARE(lines.takeFirst(), saved_to(working_dir.path() / "听力课程"));
        lines.sort();
        QStringList wanted = {QStringLiteral("坏\\0名.mp3 — 无法创建文件"), QStringLiteral("回\\x0b车.mp3 — HTTP 404"),
                              QStringLiteral("转\\x1b义.mp3 — HTTP 404")};
        wanted.sort();
        QCOMPARE(lines, wanted);

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(shown.window().label());
        QVERIFY(accessible);
        QCOMPARE(accessible->text(QAccessible::Description), shown.window().label()->toolTip());
    }

    // When a job ends, either way, and the window is not the active one, the
    // desktop is asked to draw the user's attention to it; never while the
    // user is looking at it. Without a notification service nothing fails.
    void job_end_asks_for_attention_when_in_the_background_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("in_background");
        QTest::newRow("downloaded, in the background") << QStringLiteral("/course/1") << true;
        QTest::newRow("failed, in the background") << QStringLiteral("/missing") << true;
        QTest::newRow("downloaded, active") << QStringLiteral("/course/1") << false;
        QTest::newRow("failed, active") << QStringLiteral("/missing") << false;
    }

    void job_end_asks_for_attention_when_in_the_background()
    {
        QFETCH(QString, path);
        QFETCH(bool, in_background);
        temporary_working_dir working_dir;
        loopback_server server;
        serve_course_of_statuses(server, {200});
        shown_window shown;
        QWidget other;
        QWidget* active = shown.window().root();
        if (in_background) {
            other.show();
            active = &other;
        }
        active->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(active));
        QSignalSpy attention(&shown.window(), &downloader_window::attention_requested);
        shown.type_and_return(QString::fromStdString(server.address(path.toStdString())));
        QVERIFY(QTest::qWaitFor([&] { return shown.ended_jobs() == 1; }, k_job_limit_ms));
        QCOMPARE(attention.count(), in_background ? 1 : 0);
    }

    // With a notification service on the session bus (the test runs under
    // dbus-run-session), a job that ends in the background shows a
    // notification, and its 打开文件夹 action opens the course folder.
    void notifies_the_desktop_when_a_job_ends_in_the_background()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus; run under dbus-run-session");
        QDBusConnection service_bus =
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake_notifications"));
        fake_notifications service(service_bus);
        QVERIFY(service_bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        if (!service_bus.registerService(QStringLiteral("org.freedesktop.Notifications")))
            QSKIP("another notification service runs on this session bus");

        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200, 404});
        opened_links opened;
        {
            shown_window shown;
            QWidget other;
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            shown.type_and_return(course_address);
            QVERIFY(QTest::qWaitFor([&] { return !service.shown.isEmpty(); }, k_job_limit_ms));
            QCOMPARE(service.shown.size(), 1);
            QCOMPARE(service.shown[0].summary, QStringLiteral("下载完成\uFF0C1个失败"));
            QCOMPARE(service.shown[0].body, QStringLiteral("听力课程"));
            QVERIFY(service.shown[0].actions.contains(QStringLiteral("打开文件夹")));

            emit service.ActionInvoked(1, service.shown[0].actions.front());
            QVERIFY(QTest::qWaitFor([&] { return !opened.links.isEmpty(); }, k_job_limit_ms));
            QCOMPARE(opened.links.front(),
                     QUrl::fromLocalFile(QString::fromStdString((working_dir.path() / "听力课程").string())));
        }
        service_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake_notifications"));
    }

    // A press while a job is still downloading starts a second job for
    // another course, which reads the entry afresh; both run side by side.
    void second_press_while_a_job_runs_starts_another()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const std::string first = serve_course(server, "first", {{"'track'", "/first.m4a"}}, "/first");
        const std::string second = serve_course(server, "second", {{"'track'", "/second.m4a"}}, "/second");
        server.answer_with("/FIRST.mp3", gated_answer(server, open, "one"));
        server.answer_with("/SECOND.mp3", gated_answer(server, open, "two"));

        shown_window shown;
        shown.press(QString::fromStdString(first));
        QVERIFY(QTest::qWaitFor([&] { return server.was_requested("/FIRST.mp3"); }, k_job_limit_ms));
        // The count reaches the window by a queued call, which may still wait
        // when the track's request is seen.
        QVERIFY(shown.wait_for_statuses(2));
        shown.press(QString::fromStdString(second));
        QVERIFY(QTest::qWaitFor([&] { return server.was_requested("/SECOND.mp3"); }, k_job_limit_ms));
        // Both tracks are held open at once: the jobs run side by side.
        QVERIFY(QTest::qWaitFor([&] { return server.in_flight() == 2; }, k_job_limit_ms));
        QVERIFY(shown.wait_for_statuses(4));
        QCOMPARE(shown.statuses(), QStringList({k_reading_text, count_text(1), k_reading_text, count_text(1)}));

        open = true;
        QVERIFY(shown.wait_for_statuses(6));
        QCOMPARE(shown.statuses().mid(4), QStringList({k_done_text, k_done_text}));
        QCOMPARE(read_file_bytes(working_dir.path() / "first" / "track.mp3"), "one");
        QCOMPARE(read_file_bytes(working_dir.path() / "second" / "track.mp3"), "two");
    }
};

int main(int argc, char** argv)
{
    return run_window_tests<window_test>(argc, argv);
}

#include "window_test.moc"
