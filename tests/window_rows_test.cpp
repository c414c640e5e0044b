// SPDX-License-Identifier: MIT
#include "fake_notifications.h"
#include "window_fixture.h"

#include "window/downloader_window.h"
#include "window/job_list.h"

#include <QAbstractButton>
#include <QAction>
#include <QDBusConnection>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTest>
#include <QTextEdit>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

const QString k_nothing_saved_line = QStringLiteral("未保存任何曲目");

QString nothing_saved_text(int tracks)
{
    return QStringLiteral("下载失败\uFF0C%1个曲目都未能保存").arg(tracks);
}

QString failed_line(int track, int status)
{
    return QStringLiteral("第%1课.mp3 — HTTP %2").arg(track).arg(status);
}

// Every text a person can read in `dialog` as it opens, without pressing
// anything: its visible labels and text boxes, one a line.
QStringList readable_lines(const QWidget& dialog)
{
    QStringList lines;
    for (const QWidget* widget : dialog.findChildren<QWidget*>()) {
        if (!widget->isVisible())
            continue;
        if (const auto* label = qobject_cast<const QLabel*>(widget))
            lines << label->text().split(QLatin1Char('\n'));
        else if (const auto* plain = qobject_cast<const QPlainTextEdit*>(widget))
            lines << plain->toPlainText().split(QLatin1Char('\n'));
        else if (const auto* rich = qobject_cast<const QTextEdit*>(widget))
            lines << rich->toPlainText().split(QLatin1Char('\n'));
    }
    return lines;
}

QStringList visible_button_texts(const QWidget& dialog)
{
    QStringList texts;
    for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>())
        if (button->isVisible())
            texts << button->text();
    return texts;
}

// A track answered with `status` once `open` is set.
loopback_server::handler failing_when_open(const loopback_server& server, const std::atomic<bool>& open, int status)
{
    return [&server, &open, status](const httplib::Request&, httplib::Response& response) {
        wait_for([&] { return open.load() || server.stopping(); }, std::chrono::milliseconds(k_job_limit_ms));
        response.status = status;
    };
}

} // namespace

// What a row says once its job has ended, and while it waits on a server:
// its status, its bar and its tooltip tell what is in the course folder.
class window_rows_test : public QObject {
    Q_OBJECT

private slots:
    void ended_row_says_what_was_saved_data()
    {
        QTest::addColumn<std::vector<int>>("statuses");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("saved");
        QTest::addColumn<bool>("nothing_saved");
        QTest::newRow("every track failed") << std::vector<int>{404, 404, 404} << nothing_saved_text(3) << 0 << true;
        QTest::newRow("one track failed") << std::vector<int>{200, 404, 200}
                                          << QStringLiteral("下载完成\uFF0C1个失败") << 2 << false;
    }

    // The row, the status line and the tooltips never claim a course saved
    // that is not: with every track failed the folder is empty, and the bar
    // shows none saved.
    void ended_row_says_what_was_saved()
    {
        QFETCH(std::vector<int>, statuses);
        QFETCH(QString, status);
        QFETCH(int, saved);
        QFETCH(bool, nothing_saved);
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, statuses);
        shown_window shown;
        shown.press(course_address);
        QVERIFY(shown.wait_for_statuses(3));
        QCOMPARE(shown.row_status(0), status);
        QCOMPARE(shown.window().status_text(), status);
        QCOMPARE(shown.window().label()->text(), status);

        const int tracks = static_cast<int>(statuses.size());
        QCOMPARE(shown.row(0).data(job_list::track_count_role).toInt(), tracks);
        QCOMPARE(shown.row(0).data(job_list::saved_role).toInt(), saved);
        QCOMPARE(shown.row(0).data(job_list::failed_role).toInt(), tracks - saved);

        const QString tooltip = shown.row(0).data(Qt::ToolTipRole).toString();
        QCOMPARE(shown.window().label()->toolTip(), tooltip);
        const QStringList lines = tooltip.split(QLatin1Char('\n'));
        QCOMPARE(lines.front(), nothing_saved ? k_nothing_saved_line : saved_to(working_dir.path() / "听力课程"));
        QCOMPARE(lines.size(), 1 + tracks - saved);
        QVERIFY(!nothing_saved || is_empty_dir(working_dir.path() / "听力课程"));
    }

    // With a notification service on the session bus (run under
    // dbus-run-session), the notification of a course that saved nothing
    // says so, and offers no empty folder to open.
    void notifies_that_nothing_was_saved()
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
        const QString course_address = serve_course_of_statuses(server, {404, 410});
        {
            shown_window shown;
            QWidget other;
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            shown.type_and_return(course_address);
            QVERIFY(QTest::qWaitFor([&] { return !service.shown.isEmpty(); }, k_job_limit_ms));
            QCOMPARE(service.shown.size(), 1);
            QCOMPARE(service.shown[0].summary, nothing_saved_text(2));
            QCOMPARE(service.shown[0].body, QStringLiteral("听力课程"));
            QVERIFY(!service.shown[0].actions.contains(QStringLiteral("打开文件夹")));
        }
        service_bus.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake_notifications"));
    }

    // Tracks that fail last to first are listed first to last, in the
    // tooltip and in 失败详情…: each answer waits until the row has counted
    // the track after it as ended.
    void failures_are_listed_in_course_order()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        constexpr int k_tracks = 3;
        const QString course_address = serve_course_of_statuses(server, {404, 404, 404});
        std::atomic<bool> open[k_tracks] = {false, false, true};
        for (int i = 0; i < k_tracks; ++i)
            server.answer_with("/audio/T" + std::to_string(i + 1) + ".mp3", failing_when_open(server, open[i], 404));
        shown_window shown;
        shown.press(course_address);
        for (int ended = 1; ended < k_tracks; ++ended) {
            QTRY_COMPARE_WITH_TIMEOUT(shown.row(0).data(job_list::ended_role).toInt(), ended, k_job_limit_ms);
            open[k_tracks - 1 - ended] = true;
        }
        QVERIFY(shown.wait_for_row(0, nothing_saved_text(k_tracks)));
        const QStringList course_order = {failed_line(1, 404), failed_line(2, 404), failed_line(3, 404)};
        QCOMPARE(shown.row(0).data(Qt::ToolTipRole).toString().split(QLatin1Char('\n')).mid(1), course_order);

        shown.act_on_row(0, shown.window().details_action());
        auto* details = shown.window().root()->findChild<QDialog*>();
        QVERIFY(details);
        const QStringList readable = readable_lines(*details);
        const qsizetype first = readable.indexOf(course_order.front());
        QVERIFY2(first >= 0, qPrintable(readable.join(QLatin1Char('\n'))));
        QCOMPARE(readable.mid(first, k_tracks), course_order);
        details->close();
    }

    // 失败详情… shows every failed track with its reason and the folder at
    // once, more than a tooltip holds, and Qt's own buttons speak Chinese as
    // the rest of the window does.
    void failure_details_show_every_track_at_once_in_chinese()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        std::vector<int> statuses(25, 404);
        statuses[0] = 200;
        const QString course_address = serve_course_of_statuses(server, statuses);
        shown_window shown;
        shown.press(course_address);
        QVERIFY(shown.wait_for_row(0, QStringLiteral("下载完成\uFF0C24个失败")));
        shown.act_on_row(0, shown.window().details_action());
        auto* details = shown.window().root()->findChild<QDialog*>();
        QVERIFY(details);
        QVERIFY(QTest::qWaitForWindowExposed(details));

        const QStringList readable = readable_lines(*details);
        QVERIFY(readable.contains(saved_to(working_dir.path() / "听力课程")));
        for (int track = 2; track <= 25; ++track)
            QVERIFY2(readable.contains(failed_line(track, 404)), qPrintable(failed_line(track, 404)));
        QCOMPARE(visible_button_texts(*details), QStringList{QStringLiteral("关闭")});
        details->close();
    }

    // A track the server asks to try again later keeps the counter still;
    // the row says meanwhile that a track is being tried again.
    void row_says_while_tracks_wait_to_be_tried_again()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200, 200});
        server.answer_with("/audio/T2.mp3", [](const httplib::Request&, httplib::Response& response) {
            response.status = 503;
            response.set_header("Retry-After", "50");
        });
        shown_window shown;
        shown.press(course_address);
        const QString retrying = count_text(2) + QStringLiteral("  1/2  正在重试1个");
        QTRY_COMPARE_WITH_TIMEOUT(shown.row_status(0), retrying, k_job_limit_ms);
        shown.act_on_row(0, shown.window().stop_action());
        QVERIFY(shown.wait_for_row(0, k_stopped_text));
        QVERIFY(!shown.row_status(0).contains(QStringLiteral("正在重试")));
    }
};

int main(int argc, char** argv)
{
    return run_window_tests<window_rows_test>(argc, argv);
}

#include "window_rows_test.moc"
