#include "engine/disk/shutdown.h"
#include "engine/init_engine.h"
#include "window/downloader_window.h"
#include "window/stop_signals.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    init_engine();

    QApplication application(argc, argv);
    // Where the desktop keeps settings: ~/.config/Quissom/varnelto-downloader.conf.
    QApplication::setOrganizationName(QStringLiteral("Quissom"));
    QApplication::setApplicationName(QStringLiteral("varnelto-downloader"));
    quit_on_stop_signals();
    downloader_window window;
    const int exit_code = window.run();
    // Download jobs may still be running: let bodies already being placed
    // into their files finish, briefly, then end at once, without waiting for
    // the jobs or destroying anything they still use.
    stop_placing_bodies(std::chrono::seconds(2));
    std::fflush(nullptr);
    const int signal_number = received_stop_signal();
    std::_Exit(signal_number ? 128 + signal_number : exit_code);
}
