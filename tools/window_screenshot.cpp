// Draws the downloader window as it first appears into a PNG file, on
// whatever platform Qt is given (offscreen needs no display).
// Usage: window_screenshot <output.png> [status text]

#include "window/make_arrange.h"

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 2 || arguments.size() > 3) {
        std::fprintf(stderr, "usage: window_screenshot <output.png> [status text]\n");
        return 2;
    }
    make_arrange window;
    // A status text shows how the label fits; the program starts with none.
    if (arguments.size() == 3)
        window.label()->setText(arguments[2]);
    window.show_window();
    int exit_code = 1;
    // Grab once the event loop has laid out and polished the window.
    QTimer::singleShot(0, &window, [&] {
        if (window.root()->grab().save(arguments[1], "PNG"))
            exit_code = 0;
        else
            std::fprintf(stderr, "cannot write %s\n", qPrintable(arguments[1]));
        QApplication::quit();
    });
    QApplication::exec();
    return exit_code;
}
