// SPDX-License-Identifier: MIT
#include "window_fixture.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A course of `count` tracks 第n课 whose answers wait for `open` from the
// `first_gated`th on; the earlier ones answer at once. Returns its page.
QString serve_gated_course(loopback_server& server, const std::atomic<bool>& open, int count, int first_gated,
                           const std::string& title = "听力课程")
{
    std::vector<std::pair<std::string, std::string>> tracks;
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        tracks.emplace_back("'第" + n + "课'", "/audio/t" + n + ".m4a");
        if (i < first_gated)
            server.answer("/audio/T" + n + ".mp3", "body " + n);
        else
            server.answer_with("/audio/T" + n + ".mp3", gated_answer(server, open, "body " + n));
    }
    return QString::fromStdString(serve_course(server, title, tracks));
}

} // namespace

class window_courses_test : public QObject {
    Q_OBJECT

private slots:
    // Other spellings of the address of a course under way start nothing:
    // its row is pointed out, and every file holds its body once.
    void other_spellings_of_a_running_course_start_nothing()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString page = serve_gated_course(server, open, 2, 1);
        shown_window shown;
        shown.press(page);
        QVERIFY(QTest::qWaitFor([&] { return server.in_flight() == 2; }, k_job_limit_ms));
        QString upper_scheme = page;
        upper_scheme.replace(0, 4, QStringLiteral("HTTP"));
        for (const QString& other : {page + QStringLiteral("#第2课"), page + QStringLiteral("?"), upper_scheme}) {
            // Pasted, as typing cannot enter Chinese.
            shown.window().entry()->setText(other);
            QTest::mouseClick(shown.window().button(), Qt::LeftButton);
            QCOMPARE(shown.jobs().rowCount(), 1);
            QCOMPARE(shown.window().status_text(), k_already_running_text);
        }
        open = true;
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第1课.mp3"), "body 1");
        QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第2课.mp3"), "body 2");
    }

    // Another page of the same title goes into the same course folder: while
    // the first job writes it, the second starts nothing once read, its row
    // goes and the first one's is pointed out.
    void a_second_page_into_a_folder_in_use_starts_nothing()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString page = serve_gated_course(server, open, 1, 1);
        server.answer("/mirror", make_course_page("听力课程", server.address("/js/list.js")), 200,
                      "text/html; charset=utf-8");
        shown_window shown;
        shown.press(page);
        QVERIFY(QTest::qWaitFor([&] { return server.in_flight() == 1; }, k_job_limit_ms));
        bool flashed = false;
        QObject::connect(&shown.jobs(), &job_list::dataChanged, [&] {
            flashed = flashed || shown.row(0).data(job_list::flash_role).toBool();
        });
        shown.press(QString::fromStdString(server.address("/mirror")));
        QVERIFY(QTest::qWaitFor([&] { return shown.window().status_text() == k_already_running_text; },
                                k_job_limit_ms));
        QCOMPARE(shown.jobs().rowCount(), 1);
        QVERIFY(flashed);
        QCOMPARE(shown.window().label()->toolTip(), page);
        open = true;
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第1课.mp3"), "body 1");
    }

    // A remembered save folder on a stick that is gone: the 保存到 line says
    // so, a job there fails at once naming it, and nothing is made in its
    // place.
    void a_missing_save_folder_is_shown_and_never_made()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{true};
        loopback_server server;
        const QString page = serve_gated_course(server, open, 1, 1);
        const QString gone = QString::fromStdString((working_dir.path() / "STICK" / "课程").string());
        shown_window shown;
        shown.window().use_folder(gone);
        QCOMPARE(shown.window().folder_label()->text(), QStringLiteral("保存到：") + gone + QStringLiteral("（保存位置不存在）"));
        shown.press(page);
        QVERIFY(shown.wait_for_row(0, k_failure_text));
        QCOMPARE(shown.row_status(0), k_failure_text + QStringLiteral("：保存位置不存在：") + gone);
        QVERIFY(!server.was_requested("/course/1"));
        QVERIFY(is_empty_dir(working_dir.path()));

        // The stick back: the line says nothing more once the window is looked at again.
        fs::create_directories(gone.toStdString());
        shown.press(page);
        QVERIFY(shown.wait_for_row(1, k_done_text));
        QCOMPARE(shown.window().folder_label()->text(), QStringLiteral("保存到：") + gone);
    }

    // The course folder removed while tracks are still to come: they fail
    // saying so, and the row claims no files in a folder that is gone.
    void a_course_folder_removed_during_a_run_fails_the_rest_saying_so()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString page = serve_gated_course(server, open, 3, 2);
        shown_window shown;
        shown.press(page);
        QVERIFY(QTest::qWaitFor([&] { return shown.row(0).data(job_list::ended_role).toInt() == 1; }, k_job_limit_ms));
        fs::remove_all(working_dir.path() / "听力课程");
        open = true;
        QVERIFY(shown.wait_for_row(0, k_done_text) || shown.wait_for_row(0, QStringLiteral("下载失败")));
        const job_row& row = shown.jobs().row_at(shown.row(0));
        QCOMPARE(row.failures.size(), std::size_t(2));
        for (const track_failure& failure : row.failures)
            QCOMPARE(QString::fromStdString(failure.reason), QStringLiteral("课程文件夹已不存在"));
        const QString tooltip = shown.row(0).data(Qt::ToolTipRole).toString();
        QVERIFY2(!tooltip.contains(QStringLiteral("已保存到")), qPrintable(tooltip));
        QVERIFY2(tooltip.startsWith(QStringLiteral("课程文件夹已不存在：")), qPrintable(tooltip));
        QVERIFY(!fs::exists(working_dir.path() / "听力课程"));
    }

    // 文件名前加序号, 生成播放列表 and 写入ID3标签 reach the job as the command
    // line's --number, --playlist and --tags do, and are remembered for the
    // next start.
    void numbered_names_and_playlist_boxes_lay_the_course_out_and_are_remembered()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{true};
        loopback_server server;
        const QString page = serve_gated_course(server, open, 2, 1);
        {
            shown_window shown;
            QVERIFY(!shown.window().number_box()->isChecked());
            QVERIFY(!shown.window().playlist_box()->isChecked());
            QVERIFY(!shown.window().tags_box()->isChecked());
            shown.window().number_box()->click();
            shown.window().playlist_box()->click();
            shown.window().tags_box()->click();
            shown.press(page);
            QVERIFY(shown.wait_for_row(0, k_done_text));
            downloader_window next;
            QVERIFY(next.number_box()->isChecked());
            QVERIFY(next.playlist_box()->isChecked());
            QVERIFY(next.tags_box()->isChecked());
        }
        const fs::path folder = working_dir.path() / "听力课程";
        // Each file its tag, then its body as served.
        for (int i = 1; i <= 2; ++i) {
            const std::string name = "0" + std::to_string(i) + " - 第" + std::to_string(i) + "课.mp3";
            const std::string content = read_file_bytes(folder / name);
            QVERIFY2(content.starts_with("ID3\x03"), name.c_str());
            QVERIFY(content.ends_with("body " + std::to_string(i)));
        }
        QCOMPARE(read_file_bytes(folder / "听力课程.m3u8"),
                 "#EXTM3U\n#EXTINF:-1,第1课\n01 - 第1课.mp3\n#EXTINF:-1,第2课\n02 - 第2课.mp3\n");
    }
};

int main(int argc, char** argv)
{
    return run_window_tests<window_courses_test>(argc, argv);
}

#include "window_courses_test.moc"
