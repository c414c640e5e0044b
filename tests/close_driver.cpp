// SPDX-License-Identifier: MIT
// Loaded into the real program with LD_PRELOAD, so a test can use its window
// without a display and without any test hook in the program itself.
//
// Reads its orders from standard input: the first line is a course address,
// which it types into the window's entry before pressing the button, once the
// window is shown; any byte after that line, or the end of input, closes the
// window. Reports on standard error what it did.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

struct driver_state {
    std::string received;
    bool have_address = false;
    bool pressed = false;
    bool close_wanted = false;
};

QWidget* find_shown_window()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->findChild<QLineEdit*>() && widget->findChild<QPushButton*>())
            return widget;
    }
    return nullptr;
}

void read_orders(driver_state& state, QSocketNotifier& notifier)
{
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        notifier.setEnabled(false);
        state.close_wanted = true;
        return;
    }
    state.received.append(buffer, static_cast<std::size_t>(got));
    const auto line_end = state.received.find('\n');
    if (line_end != std::string::npos) {
        state.have_address = true;
        state.close_wanted = state.received.size() > line_end + 1;
    }
}

// Runs on every tick of the GUI thread's timer until the window is closed.
void drive(driver_state& state, QTimer& ticker)
{
    QWidget* window = find_shown_window();
    if (!window)
        return;
    if (state.have_address && !state.pressed) {
        const std::string address = state.received.substr(0, state.received.find('\n'));
        window->findChild<QLineEdit*>()->setText(QString::fromStdString(address));
        window->findChild<QPushButton*>()->click();
        state.pressed = true;
        std::fputs("driver: pressed\n", stderr);
    }
    if (state.close_wanted) {
        ticker.stop();
        std::fputs("driver: closing\n", stderr);
        window->close();
    }
}

// Runs while the application object is being built, before the program has
// made its window; everything it starts lives on the GUI thread.
void start_driver()
{
    static driver_state state_storage;
    driver_state* state = &state_storage;
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [state, notifier] { read_orders(*state, *notifier); });
    auto* ticker = new QTimer(qApp);
    QObject::connect(ticker, &QTimer::timeout, ticker, [state, ticker] { drive(*state, *ticker); });
    ticker->start(10);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driver)
