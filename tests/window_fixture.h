// SPDX-License-Identifier: MIT
#pragma once

// What the window tests share: the window on the offscreen screen with the
// status texts it showed, answers held back until a test lets them go, a
// course of given statuses, and the program's main for a test class.

#include "course_fixture.h"
#include "loopback_server.h"
#include "wait_for.h"

#include "engine/jobs/init_engine.h"
#include "window/downloader_window.h"
#include "window/job_list.h"
#include "window/job_store.h"
#include "window/qt_translation.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Written with escapes so that the full-width comma (U+FF0C) and the ASCII
// comma cannot be confused.
inline QString count_text(int tracks)
{
    return QStringLiteral("正在下载\uFF0C共%1个,请稍等").arg(tracks);
}
inline const QString k_reading_text = QStringLiteral("正在读取…");
inline const QString k_done_text = QStringLiteral("下载完成");
inline const QString k_failure_text = QStringLiteral("请检查链接是否正确");
inline const QString k_stopped_text = QStringLiteral("已停止");
inline const QString k_already_running_text = QStringLiteral("该课程正在下载");

// The tooltip's line naming the folder a course was saved in.
inline QString saved_to(const std::filesystem::path& folder)
{
    return QStringLiteral("已保存到：") + QString::fromStdString(folder.string());
}

inline constexpr int k_job_limit_ms = 20000;

// Settings and a kept list a test leaves behind would change the next
// test's window: each window under test starts from none and leaves no
// settings, unless told to leave them for the next window of its test. The
// list it leaves is there for a window that starts after it in the same test
// (list_start::as_left).
enum class list_start { empty, as_left };
struct forgotten_settings {
    explicit forgotten_settings(list_start start = list_start::empty)
    {
        if (start == list_start::as_left)
            return;
        QSettings().clear();
        QFile::remove(job_store_path());
    }
    ~forgotten_settings()
    {
        if (!left_)
            QSettings().clear();
    }
    // The settings stay for a window that starts after this one in the same
    // test; the next test starts from none all the same.
    void leave() { left_ = true; }

private:
    bool left_ = false;
};

// The window on the offscreen screen, with every status text it showed, in
// order. Leaving scope waits until no job of the list still reads or
// downloads, so no job outlives the test's server or working directory.
class shown_window {
public:
    explicit shown_window(list_start start = list_start::empty) : settings_(start)
    {
        QObject::connect(&window_, &downloader_window::status_changed, [this](const QString& text) {
            statuses_.append(text);
            all_on_gui_thread_ = all_on_gui_thread_ && QThread::currentThread() == qApp->thread();
        });
        window_.show_window();
    }

    ~shown_window()
    {
        if (!QTest::qWaitFor([this] { return running_jobs() == 0; }, 2 * k_job_limit_ms))
            qFatal("a download job did not end");
    }

    shown_window(const shown_window&) = delete;
    shown_window& operator=(const shown_window&) = delete;

    void press(const QString& address)
    {
        window_.entry()->clear();
        QTest::keyClicks(window_.entry(), address);
        QTest::mouseClick(window_.button(), Qt::LeftButton);
    }

    void type_and_return(const QString& address)
    {
        window_.entry()->clear();
        QTest::keyClicks(window_.entry(), address);
        QTest::keyClick(window_.entry(), Qt::Key_Return);
    }

    // Processes events until `count` status texts have arrived.
    bool wait_for_statuses(qsizetype count)
    {
        return QTest::qWaitFor([&] { return statuses_.size() >= count; }, k_job_limit_ms);
    }

    int ended_jobs() const
    {
        int ended = 0;
        for (const QString& text : statuses_)
            ended += text.startsWith(k_done_text) || text == k_failure_text || text.startsWith(k_stopped_text);
        return ended;
    }

    int running_jobs() const
    {
        int running = 0;
        for (int i = 0; i < jobs().rowCount(); ++i)
            running += job_list::is_active(jobs().row_at(jobs().index(i)));
        return running;
    }

    const job_list& jobs() const { return *window_.jobs(); }
    QModelIndex row(int i) const { return jobs().index(i); }
    QString row_status(int i) const { return row(i).data(job_list::status_role).toString(); }
    // Waits until row `i` shows a status that starts with `text`.
    bool wait_for_row(int i, const QString& text)
    {
        return QTest::qWaitFor([&] { return jobs().rowCount() > i && row_status(i).startsWith(text); },
                               k_job_limit_ms);
    }
    // Selects row `i` and takes `action` on it, as a user does from the
    // buttons under the list or the row's menu.
    void act_on_row(int i, QAction* action)
    {
        window_.job_view()->setCurrentIndex(row(i));
        QVERIFY(action->isEnabled());
        action->trigger();
    }

    downloader_window& window() { return window_; }
    // What the window remembered is there for the next window of the test.
    void leave_settings() { settings_.leave(); }
    const QStringList& statuses() const { return statuses_; }
    // Whether every status change reached the window on the GUI thread.
    bool all_on_gui_thread() const { return all_on_gui_thread_; }

private:
    forgotten_settings settings_;
    downloader_window window_;
    QStringList statuses_;
    bool all_on_gui_thread_ = true;
};

inline bool is_empty_dir(const std::filesystem::path& path)
{
    return std::filesystem::directory_iterator(path) == std::filesystem::directory_iterator();
}

// An answer that stays unanswered until `open` is set, the server stops, or a
// deadline passes.
inline loopback_server::handler gated_answer(const loopback_server& server, const std::atomic<bool>& open,
                                      std::string body, std::string content_type = "audio/mpeg")
{
    return [&server, &open, body = std::move(body),
            content_type = std::move(content_type)](const httplib::Request&, httplib::Response& response) {
        wait_for([&] { return open.load() || server.stopping(); }, std::chrono::milliseconds(k_job_limit_ms));
        response.set_content(body, content_type);
    };
}

// A course titled `title` of `statuses.size()` tracks named 第n课; track n is
// answered with "body n" and its status. Returns the page's address.
inline QString serve_course_of_statuses(loopback_server& server, const std::vector<int>& statuses,
                                 const std::string& title = "听力课程", const std::string& prefix = "")
{
    std::vector<std::pair<std::string, std::string>> tracks;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        tracks.emplace_back("'第" + n + "课'", prefix + "/audio/t" + n + ".m4a");
        server.answer(prefix + "/audio/T" + n + ".mp3", "body " + n, statuses[i]);
    }
    return QString::fromStdString(serve_course(server, title, tracks, prefix));
}


// serve_course_of_statuses's one-track course whose page stays unanswered
// until `open` is set; returns the page's address.
inline QString serve_course_with_held_page(loopback_server& server, const std::atomic<bool>& open)
{
    const QString course_address = serve_course_of_statuses(server, {200});
    server.answer_with("/course/1", gated_answer(server, open, make_course_page("听力课程", server.address("/js/list.js")),
                                                 "text/html; charset=utf-8"));
    return course_address;
}

// The main of a window test program: the engine set up, the offscreen
// platform unless another is asked for, Qt's texts in Chinese as the program
// has them, and settings in a folder of the test's own, never the user's.
template <class test_class>
int run_window_tests(int argc, char** argv)
{
    init_engine();
    // No display is needed; another platform can still be asked for to watch.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // The tests see Qt's own texts as users do.
    install_qt_translation(application);
    QTemporaryDir settings_folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_folder.path());
    // The kept job list too (AppDataLocation, under XDG_DATA_HOME).
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings_folder.path()));
    QApplication::setOrganizationName(QStringLiteral("Quissom"));
    QApplication::setApplicationName(QStringLiteral("varnelto-downloader-test"));
    test_class test;
    return QTest::qExec(&test, argc, argv);
}
