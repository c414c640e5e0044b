#include "course_fixture.h"
#include "loopback_server.h"
#include "wait_for.h"

#include "engine/init_engine.h"
#include "engine/net/http.h"
#include "window/downloader_window.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Written with escapes so that the full-width comma (U+FF0C) and the ASCII
// comma cannot be confused.
QString count_text(int tracks)
{
    return QStringLiteral("正在下载\uFF0C共%1个,请稍等").arg(tracks);
}
const QString k_done_text = QStringLiteral("下载完成");
const QString k_failure_text = QStringLiteral("请检查链接是否正确");

// The tooltip's line naming the folder a course was saved in.
QString saved_to(const std::filesystem::path& folder)
{
    return QStringLiteral("已保存到：") + QString::fromStdString(folder.string());
}

constexpr int k_job_limit_ms = 20000;

// The window on the offscreen screen, with every status text it showed, in
// order. Leaving scope waits until each job that a press started has shown its
// last text, so no job outlives the test's server or working directory.
class shown_window {
public:
    shown_window()
    {
        QObject::connect(&window_, &downloader_window::status_changed, [this](const QString& text) {
            statuses_.append(text);
            all_on_gui_thread_ = all_on_gui_thread_ && QThread::currentThread() == qApp->thread();
        });
        window_.show_window();
    }

    ~shown_window()
    {
        if (!QTest::qWaitFor([this] { return ended_jobs() >= presses_; }, 2 * k_job_limit_ms))
            qFatal("a download job did not end");
    }

    shown_window(const shown_window&) = delete;
    shown_window& operator=(const shown_window&) = delete;

    void press(const QString& address)
    {
        window_.entry()->clear();
        QTest::keyClicks(window_.entry(), address);
        QTest::mouseClick(window_.button(), Qt::LeftButton);
        ++presses_;
    }

    // Starts a job the way a press does, with `address` as the entry's text.
    void start_job(const QString& address)
    {
        downloader_window::run_detached([this, address] { window_.run_job(address); });
        ++presses_;
    }

    void type_and_return(const QString& address)
    {
        window_.entry()->clear();
        QTest::keyClicks(window_.entry(), address);
        QTest::keyClick(window_.entry(), Qt::Key_Return);
        ++presses_;
    }

    // For a job started by a press made outside `press`.
    void count_press() { ++presses_; }

    // Processes events until `count` status texts have arrived.
    bool wait_for_statuses(qsizetype count)
    {
        return QTest::qWaitFor([&] { return statuses_.size() >= count; }, k_job_limit_ms);
    }

    int ended_jobs() const
    {
        int ended = 0;
        for (const QString& text : statuses_)
            ended += text.startsWith(k_done_text) || text == k_failure_text;
        return ended;
    }

    downloader_window& window() { return window_; }
    const QStringList& statuses() const { return statuses_; }
    // Whether every status change reached the window on the GUI thread.
    bool all_on_gui_thread() const { return all_on_gui_thread_; }

private:
    downloader_window window_;
    QStringList statuses_;
    int presses_ = 0;
    bool all_on_gui_thread_ = true;
};

bool is_empty_dir(const std::filesystem::path& path)
{
    return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator();
}

// A track answer that stays unanswered until `open` is set, the server stops,
// or a deadline passes.
loopback_server::handler gated_track(const loopback_server& server, const std::atomic<bool>& open,
                                     std::string body)
{
    return [&server, &open, body = std::move(body)](const httplib::Request&, httplib::Response& response) {
        wait_for([&] { return open.load() || server.stopping(); }, std::chrono::milliseconds(k_job_limit_ms));
        response.set_content(body, "audio/mpeg");
    };
}

// A course titled 听力课程 of `statuses.size()` tracks named 第n课; track n is
// answered with "body n" and its status. Returns the page's address.
QString serve_course_of_statuses(loopback_server& server, const std::vector<int>& statuses)
{
    std::vector<std::pair<std::string, std::string>> tracks;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        tracks.emplace_back("'第" + n + "课'", "/audio/t" + n + ".m4a");
        server.answer("/audio/T" + n + ".mp3", "body " + n, statuses[i]);
    }
    return QString::fromStdString(serve_course(server, "听力课程", tracks));
}

} // namespace

class window_test : public QObject {
    Q_OBJECT

private slots:
    void shows_title_caption_and_empty_fields()
    {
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
    }

    void lays_out_entry_button_label_centred_at_400_by_100()
    {
        downloader_window window;
        window.show_window();
        QWidget* root = window.root();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        QCOMPARE(root->size(), QSize(400, 100));

        const std::vector<std::pair<const char*, QWidget*>> top_to_bottom = {
            {"entry", window.entry()}, {"button", window.button()}, {"label", window.label()}};
        int previous_bottom = -1;
        for (const auto& [name, widget] : top_to_bottom) {
            const QRect box = widget->geometry();
            QVERIFY2(widget->isVisible(), name);
            QVERIFY2(widget->parentWidget() == root, name);
            QVERIFY2(root->rect().contains(box), name);
            QVERIFY2(box.top() > previous_bottom, name);
            QVERIFY2(std::abs(box.center().x() - root->rect().center().x()) <= 1, name);
            QVERIFY2(box.height() >= widget->sizeHint().height(), name);
            previous_bottom = box.bottom();
        }
        QVERIFY(window.entry()->width() > window.label()->width());
        // At its natural size, not stretched across the window.
        QCOMPARE(window.button()->width(), window.button()->sizeHint().width());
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
        QVERIFY(shown.wait_for_statuses(2));
        QCOMPARE(shown.statuses(), QStringList({count_text(int(track_statuses.size())), final_text}));
        QCOMPARE(shown.window().label()->text(), final_text);
        QCOMPARE(shown.window().status_text(), final_text);
        QVERIFY(shown.all_on_gui_thread());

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
        QTest::newRow("empty entry") << QString();
        QTest::newRow("page not found") << QStringLiteral("/missing");
    }

    void unreadable_address_shows_failure_and_creates_nothing()
    {
        QFETCH(QString, path);

        temporary_working_dir working_dir;
        loopback_server server;
        shown_window shown;
        shown.press(path.isEmpty() ? QString() : QString::fromStdString(server.address(path.toStdString())));
        QVERIFY(shown.wait_for_statuses(1));
        QCOMPARE(shown.statuses(), QStringList{k_failure_text});
        QCOMPARE(shown.window().label()->text(), k_failure_text);
        QVERIFY(is_empty_dir(working_dir.path()));
    }

    void progress_bar_is_hidden_until_a_job_downloads()
    {
        downloader_window window;
        window.show_window();
        QVERIFY(QTest::qWaitForWindowExposed(window.root()));
        QVERIFY(!window.progress()->isVisible());
        QVERIFY(!window.progress()->isTextVisible());
    }

    // Tracks are held until released one by one, so each step of the bar can
    // be watched: it counts ended tracks out of the course's tracks.
    void progress_bar_follows_tracks_ended()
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
        QProgressBar* bar = shown.window().progress();
        shown.press(QString::fromStdString(course_address));
        QVERIFY(shown.wait_for_statuses(1));
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->maximum(), k_tracks);
        QCOMPARE(bar->value(), 0);
        for (int i = 1; i <= k_tracks; ++i) {
            released = i;
            QTRY_COMPARE_WITH_TIMEOUT(bar->value(), i, k_job_limit_ms);
        }
        QVERIFY(shown.wait_for_statuses(2));
        QCOMPARE(shown.statuses().last(), k_done_text);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(bar->isVisible());
    }

    // A script that lists nothing (a login page in its place) is no course:
    // no count, no bar, no folder.
    void course_without_tracks_fails_and_shows_no_bar()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {});
        shown_window shown;
        shown.press(course_address);
        QVERIFY(shown.wait_for_statuses(1));
        QCOMPARE(shown.statuses(), QStringList({k_failure_text}));
        QVERIFY(!shown.window().progress()->isVisible());
        QVERIFY(std::filesystem::is_empty(working_dir.path()));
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

    void tooltip_lists_the_failed_tracks()
    {
        QFETCH(std::vector<int>, statuses);
        QFETCH(QString, tooltip);
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, statuses);
        shown_window shown;
        shown.press(course_address);
        QVERIFY(shown.wait_for_statuses(2));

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
        }
    }

    void return_in_the_entry_starts_a_job()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200});
        shown_window shown;
        shown.type_and_return(course_address);
        QVERIFY(shown.wait_for_statuses(2));
        QCOMPARE(shown.statuses(), QStringList({count_text(1), k_done_text}));
        QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第1课.mp3"), "body 1");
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
        QTest::newRow("script lists no track") << "/course" << good_page << QByteArray("<html>请登录</html>") << false
                                               << "音频列表里没有曲目";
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

    // The reason of a failed job stays until a later job shows its count.
    void later_job_count_clears_the_tooltip()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        server.answer("/course", make_course_page("听力课程", server.address("/list.js")));
        server.answer("/list.js", make_track_script({{"'第1课'", server.address("/audio/t1.m4a")}}));
        server.answer_with("/audio/T1.mp3", gated_track(server, open, "body 1"));
        shown_window shown;
        shown.press(QString::fromStdString(server.address("/missing")));
        QVERIFY(shown.wait_for_statuses(1));
        QCOMPARE(shown.window().label()->toolTip(), QStringLiteral("HTTP 404"));

        shown.press(QString::fromStdString(server.address("/course")));
        QVERIFY(shown.wait_for_statuses(2));
        QCOMPARE(shown.statuses().last(), count_text(1));
        QTRY_VERIFY_WITH_TIMEOUT(shown.window().label()->toolTip().isEmpty(), k_job_limit_ms);
        open = true;
        QVERIFY(shown.wait_for_statuses(3));
        QCOMPARE(shown.window().label()->toolTip(), saved_to(working_dir.path() / "听力课程"));
    }

    // Copying an address from a chat or a document brings blanks, tabs and
    // line breaks along: pasted into the entry, or handed to the job as the
    // entry's text, they are dropped and the course downloads.
    void address_with_blanks_around_it_downloads_the_course_data()
    {
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("pasted into the entry") << true << QStringLiteral(" \t\r\n ") << QStringLiteral("\t \r\n");
        QTest::newRow("entry text of the job") << false << QStringLiteral("\n  \t") << QStringLiteral("  \r\n\n");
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
        if (paste) {
            QApplication::clipboard()->setText(address);
            shown.window().entry()->clear();
            shown.window().entry()->paste();
            QTest::mouseClick(shown.window().button(), Qt::LeftButton);
            shown.count_press();
        } else {
            shown.start_job(address);
        }
        QVERIFY(shown.wait_for_statuses(2));
        QCOMPARE(shown.statuses(), QStringList({count_text(1), k_done_text}));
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
        QVERIFY(shown.wait_for_statuses(2));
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
    // user is looking at it.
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
        shown.start_job(QString::fromStdString(server.address(path.toStdString())));
        QVERIFY(QTest::qWaitFor([&] { return shown.ended_jobs() == 1; }, k_job_limit_ms));
        QCOMPARE(attention.count(), in_background ? 1 : 0);
    }

    // With the progress bar shown, all four widgets still fit the window.
    void four_widgets_fit_at_400_by_100()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200});
        shown_window shown;
        shown.press(course_address);
        QVERIFY(shown.wait_for_statuses(2));
        QWidget* root = shown.window().root();
        QCOMPARE(root->size(), QSize(400, 100));
        int previous_bottom = -1;
        for (QWidget* widget : std::vector<QWidget*>{shown.window().entry(), shown.window().button(),
                                                     shown.window().label(), shown.window().progress()}) {
            QVERIFY(widget->isVisible());
            QVERIFY(root->rect().contains(widget->geometry()));
            QVERIFY(widget->geometry().top() > previous_bottom);
            previous_bottom = widget->geometry().bottom();
        }
        QVERIFY(shown.window().progress()->height() <= 6);
    }

    // A press while a job is still downloading starts a second job, which
    // reads the entry afresh; both run side by side and both report.
    void second_press_while_a_job_runs_starts_another()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const std::string first = serve_course(server, "first", {{"'track'", "/first.m4a"}}, "/first");
        const std::string second = serve_course(server, "second", {{"'track'", "/second.m4a"}}, "/second");
        server.answer_with("/FIRST.mp3", gated_track(server, open, "one"));
        server.answer_with("/SECOND.mp3", gated_track(server, open, "two"));

        shown_window shown;
        shown.press(QString::fromStdString(first));
        QVERIFY(QTest::qWaitFor([&] { return server.was_requested("/FIRST.mp3"); }, k_job_limit_ms));
        shown.press(QString::fromStdString(second));
        QVERIFY(QTest::qWaitFor([&] { return server.was_requested("/SECOND.mp3"); }, k_job_limit_ms));
        // Both tracks are held open at once: the jobs run side by side.
        QVERIFY(QTest::qWaitFor([&] { return server.in_flight() == 2; }, k_job_limit_ms));
        QVERIFY(shown.wait_for_statuses(2));
        QCOMPARE(shown.statuses(), QStringList({count_text(1), count_text(1)}));

        open = true;
        QVERIFY(shown.wait_for_statuses(4));
        QCOMPARE(shown.statuses().mid(2), QStringList({k_done_text, k_done_text}));
        QCOMPARE(read_file_bytes(working_dir.path() / "first" / "track.mp3"), "one");
        QCOMPARE(read_file_bytes(working_dir.path() / "second" / "track.mp3"), "two");
    }
};

int main(int argc, char** argv)
{
    init_engine();
    // No display is needed; another platform can still be asked for to watch.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    window_test test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_test.moc"
