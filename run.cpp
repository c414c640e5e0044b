// SPDX-License-Identifier: MIT
#include "engine/jobs/init_engine.h"
#include "engine/jobs/stop_signals.h"
#include "window/downloader_window.h"
#include "window/qt_translation.h"
#include "window/single_instance.h"
#include "window/status_texts.h"

#include <QApplication>
#include <QIcon>
#include <QMetaObject>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// The desktop's name for the program: its menu entry, icon and metainfo are
// named so, and a Wayland compositor finds the window's icon through it.
constexpr char k_desktop_id[] = "com.quissom.VarneltoDownloader";

// --version is answered before Qt starts, so it needs no display. As GNU tools
// do, a version that could not be written out (a full disk) is a failure.
int print_version()
{
    if (std::fputs("varnelto-downloader " VARNELTO_VERSION "\n", stdout) >= 0 && std::fflush(stdout) == 0)
        return 0;
    std::fputs("varnelto-downloader: 无法写入标准输出\n", stderr);
    return 74;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return print_version();
    // Qt and the engine start threads of their own; none may receive a stop
    // signal, and one that comes before the event loop runs waits for it.
    block_stop_signals();
    init_engine();

    QApplication application(argc, argv);
    install_qt_translation(application);
    // Where the desktop keeps settings: ~/.config/Quissom/varnelto-downloader.conf.
    QApplication::setOrganizationName(QStringLiteral("Quissom"));
    QApplication::setApplicationName(QStringLiteral("varnelto-downloader"));
    QApplication::setApplicationVersion(QStringLiteral(VARNELTO_VERSION));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(k_desktop_id));
    QApplication::setWindowIcon(QIcon::fromTheme(QString::fromLatin1(k_desktop_id)));
    // A stop signal ends the event loop as closing the window does, so the
    // program ends the same way instead of dying where it stands.
    std::atomic<int> stop_signal{0};
    const stop_signals stop_watcher([&application, &stop_signal](int signal) {
        stop_signal = signal;
        QMetaObject::invokeMethod(&application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    // A second copy hands over to the first, which comes to the front.
    single_instance instance;
    if (instance.another_runs()) {
        // Started from a terminal, a user learns why no window appeared.
        std::fprintf(stderr, "%s\n", make_already_open_text(instance.handed_over()).toUtf8().constData());
        end_program(0);
    }
    downloader_window window;
    QObject::connect(&instance, &single_instance::activation_requested, &window, &downloader_window::bring_to_front);
    const int exit_code = window.run();
    // Download jobs may still be running: they are not waited for.
    const int signal = stop_signal;
    end_program(signal ? stopped_status(signal) : exit_code);
}
