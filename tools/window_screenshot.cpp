// SPDX-License-Identifier: MIT
// Draws the downloader window into PNG files on whatever platform Qt is given
// (offscreen needs no display): idle; with four courses in its list, one
// ended with failed tracks, one stopped, one in the middle of its download
// (its speed shown) and one waiting its turn; and once they have ended, the
// failed course's tooltip shown; and the 设置… dialog with a cookies file chosen.
// The downloads are real, from a course served on 127.0.0.1 into a temporary
// folder.
// Usage: window_screenshot <output folder>

#include "course_fixture.h"
#include "loopback_server.h"
#include "wait_for.h"

#include "engine/jobs/init_engine.h"
#include "engine/net/http.h"
#include "window/downloader_window.h"
#include "window/job_list.h"
#include "window/qt_translation.h"
#include "window/settings_dialog.h"

#include <QApplication>
#include <QAction>
#include <QFile>
#include <QSpinBox>
#include <QColor>
#include <QPalette>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QLineEdit>
#include <QListView>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <thread>
#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int k_wait_ms = 20000;

bool save(const QPixmap& picture, const QString& path)
{
    if (picture.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

// The window with its tooltip drawn over it where the tooltip stands on the
// screen: each is a window of its own, and a grab shows only one.
QPixmap grab_with_tooltip(QWidget* root)
{
    QWidget* tip = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("QTipLabel") && widget->isVisible())
            tip = widget;
    const QPixmap window = root->grab();
    if (!tip)
        return window;
    const QRect window_rect(root->mapToGlobal(QPoint(0, 0)), window.size());
    const QRect tip_rect(tip->mapToGlobal(QPoint(0, 0)), tip->size());
    const QRect canvas_rect = window_rect.united(tip_rect);
    QPixmap canvas(canvas_rect.size());
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    painter.drawPixmap(window_rect.topLeft() - canvas_rect.topLeft(), window);
    painter.drawPixmap(tip_rect.topLeft() - canvas_rect.topLeft(), tip->grab());
    return canvas;
}

void press(downloader_window& window, const std::string& address)
{
    window.entry()->setText(QString::fromStdString(address));
    QTest::keyClick(window.entry(), Qt::Key_Return);
}

constexpr std::size_t k_body_size = 256 << 10;
constexpr std::size_t k_piece_size = 4 << 10;

// A course of `count` tracks named 第n课 under `prefix`; tracks whose number
// `fails` names are answered 404, the others arrive at once while `held`
// says no, and a piece every 50 ms while it says yes.
std::string serve_screenshot_course(loopback_server& server, const std::string& title, const std::string& prefix,
                                    int count, const std::function<bool(int)>& fails,
                                    const std::function<bool(int)>& held)
{
    std::vector<std::pair<std::string, std::string>> tracks;
    for (int i = 1; i <= count; ++i) {
        const std::string n = std::to_string(i);
        tracks.emplace_back("'第" + n + "课'", prefix + "/audio/t" + n + ".m4a");
        server.answer_with(prefix + "/audio/T" + n + ".mp3",
                           [&server, fails, held, i](const httplib::Request&, httplib::Response& response) {
                               response.status = fails(i) ? 404 : 200;
                               response.set_content_provider(
                                   k_body_size, "audio/mpeg",
                                   [&server, held, i](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                       if (server.stopping())
                                           return false;
                                       if (held(i))
                                           std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                       const std::size_t piece = held(i) ? k_piece_size : k_body_size - offset;
                                       const std::string bytes(std::min(piece, k_body_size - offset), 'a');
                                       return sink.write(bytes.data(), bytes.size());
                                   });
                           });
    }
    return serve_course(server, title, tracks, prefix);
}

// A dark palette like the dark themes' (Adwaita-Dark's colours).
QPalette dark_palette()
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x24, 0x24, 0x24));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x2a, 0x2a, 0x2a));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xe4));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::ToolTipText, QColor(0xee, 0xee, 0xee));
    return dark;
}

} // namespace

int main(int argc, char** argv)
{
    init_engine();
    QApplication application(argc, argv);
    // Qt's own texts (a dialog's 确定) in Chinese, as the program has them.
    install_qt_translation(application);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2 && !(arguments.size() == 3 && arguments[2] == QStringLiteral("dark"))) {
        std::fprintf(stderr, "usage: window_screenshot <output folder> [dark]\n");
        return 2;
    }
    // To see the window as a dark desktop theme draws it.
    if (arguments.size() == 3)
        QApplication::setPalette(dark_palette());
    const QString folder = arguments[1];
    // The folder chosen below is remembered in settings of this program's own.
    QTemporaryDir settings_folder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings_folder.path());
    QApplication::setApplicationName(QStringLiteral("varnelto-downloader-screenshot"));

    // The kept job list too, in a folder of this program's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(settings_folder.path()));

    temporary_working_dir working_dir;
    loopback_server server;
    std::atomic<bool> released{false};
    // One course ends with failed tracks; one is stopped part-way; one
    // downloads, its later tracks slow until released; one waits its turn.
    const std::string with_failures = serve_screenshot_course(
        server, "口语课程", "/b", 8, [](int i) { return i % 4 == 0; }, [](int) { return false; });
    const std::string stopped = serve_screenshot_course(
        server, "阅读课程", "/c", 10, [](int) { return false; }, [&](int i) { return i > 3 && !released; });
    const std::string downloading = serve_screenshot_course(
        server, "听力课程", "/a", 12, [](int) { return false; }, [&](int i) { return i > 5 && !released; });
    const std::string waiting = serve_screenshot_course(
        server, "写作课程", "/d", 6, [](int) { return false; }, [](int) { return false; });

    downloader_window window;
    // A folder chosen in the chooser exists; the window never makes it.
    std::filesystem::create_directories(working_dir.path() / "课程");
    window.use_folder(QString::fromStdString((working_dir.path() / "课程").string()));
    window.show_window();
    if (!QTest::qWaitForWindowExposed(window.root()) || !save(window.root()->grab(), folder + "/idle.png"))
        return 1;

    const auto row_status = [&](int row) {
        return window.jobs()->index(row).data(job_list::status_role).toString();
    };
    const auto ended = [&](int row) { return window.jobs()->index(row).data(job_list::ended_role).toInt(); };
    // One course at a time, so the last one waits.
    window.courses_at_once_box()->setValue(1);
    press(window, with_failures);
    if (!QTest::qWaitFor([&] { return row_status(0).startsWith(QStringLiteral("下载完成")); }, k_wait_ms))
        return 1;
    press(window, stopped);
    if (!QTest::qWaitFor([&] { return ended(1) >= 3; }, k_wait_ms))
        return 1;
    window.stop_action()->trigger();
    if (!QTest::qWaitFor([&] { return row_status(1).startsWith(QStringLiteral("已停止")); }, k_wait_ms))
        return 1;
    press(window, downloading);
    press(window, waiting);
    if (!QTest::qWaitFor([&] {
            return ended(2) >= 5 && window.jobs()->index(2).data(job_list::time_left_role).isValid();
        }, k_wait_ms))
        return 1;
    // The stopped row selected, so 继续 is there to press.
    window.job_view()->setCurrentIndex(window.jobs()->index(1));
    QTest::qWait(1000);
    if (!save(window.root()->grab(), folder + "/downloading.png"))
        return 1;

    released = true;
    if (!QTest::qWaitFor([&] { return row_status(3).startsWith(QStringLiteral("下载完成")); }, k_wait_ms))
        return 1;
    QListView* view = window.job_view();
    const QModelIndex failed_row = window.jobs()->index(0);
    view->setCurrentIndex(failed_row);
    const QRect row_box = view->visualRect(failed_row);
    QToolTip::showText(view->viewport()->mapToGlobal(row_box.bottomLeft() + QPoint(40, 0)),
                       failed_row.data(Qt::ToolTipRole).toString(), view);
    QTest::qWait(300);
    if (!save(grab_with_tooltip(window.root()), folder + "/failures.png"))
        return 1;
    QToolTip::hideText();

    window.settings_button()->click();
    settings_dialog* settings = window.open_settings_dialog();
    if (!settings || !QTest::qWaitForWindowExposed(settings))
        return 1;
    settings->use_cookie_file(QString::fromStdString((working_dir.path() / "cookies.txt").string()));
    settings->rate_box()->setValue(500);
    settings->tracks_at_once_box()->setValue(4);
    QTest::qWait(300);
    if (!save(settings->grab(), folder + "/settings.png"))
        return 1;
    return 0;
}
