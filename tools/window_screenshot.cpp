// Draws the downloader window into PNG files on whatever platform Qt is given
// (offscreen needs no display): idle, in the middle of a download with the
// progress bar moving, and after a download with failed tracks, tooltip shown.
// The downloads are real, from a course served on 127.0.0.1 into a temporary
// folder.
// Usage: window_screenshot <output folder>

#include "course_fixture.h"
#include "loopback_server.h"
#include "wait_for.h"

#include "engine/init_engine.h"
#include "engine/net/http.h"
#include "window/downloader_window.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <QWidget>

#include <atomic>
#include <cstdio>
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

} // namespace

int main(int argc, char** argv)
{
    init_engine();
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: window_screenshot <output folder>\n");
        return 2;
    }
    const QString folder = arguments[1];

    temporary_working_dir working_dir;
    loopback_server server;
    std::atomic<bool> released{false};
    constexpr int k_tracks = 12;
    std::vector<std::pair<std::string, std::string>> tracks;
    for (int i = 1; i <= k_tracks; ++i) {
        const std::string n = std::to_string(i);
        tracks.emplace_back("'第" + n + "课'", "/audio/t" + n + ".m4a");
        // Five tracks arrive at once, the rest wait: the bar stands part-way.
        server.answer_with("/audio/T" + n + ".mp3", [&, i](const httplib::Request&, httplib::Response& response) {
            if (i > 5)
                wait_for([&] { return released.load() || server.stopping(); }, std::chrono::milliseconds(k_wait_ms));
            response.status = (i % 4 == 0) ? 404 : 200;
            response.set_content("ID3", "audio/mpeg");
        });
    }
    const std::string course_address = serve_course(server, "听力课程", tracks);

    downloader_window window;
    window.show_window();
    if (!QTest::qWaitForWindowExposed(window.root()) || !save(window.root()->grab(), folder + "/idle.png"))
        return 1;

    press(window, course_address);
    if (!QTest::qWaitFor([&] { return window.progress()->isVisible() && window.progress()->value() >= 4; },
                         k_wait_ms)
        || !save(window.root()->grab(), folder + "/downloading.png"))
        return 1;

    released = true;
    if (!QTest::qWaitFor([&] { return window.status_text().startsWith(QStringLiteral("下载完成")); }, k_wait_ms))
        return 1;
    QLabel* label = window.label();
    QToolTip::showText(label->mapToGlobal(QPoint(label->width() / 2, label->height())), label->toolTip(), label);
    QTest::qWait(300);
    if (!save(grab_with_tooltip(window.root()), folder + "/failures.png"))
        return 1;
    return 0;
}
