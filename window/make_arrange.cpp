/*
 * Builds a small fixed-column window and runs each download on a thread of its own. A click takes
 * the address from the entry and starts begin_save on a detached thread; its status texts come
 * back through post_status, which queues set_status on the GUI thread. The layout is made when the
 * window is first shown.
 */
#include "make_arrange.h"

#include "status_texts.h"

#include "engine/get_url_js.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <thread>

namespace {

constexpr int k_window_width = 400;
constexpr int k_window_height = 100;
constexpr int k_entry_chars = 50;
constexpr int k_label_chars = 30;

int width_of_chars(const QWidget& widget, int chars)
{
    return QFontMetrics(widget.font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

} // namespace

// root_ has to be made first, as the other widgets take it as their parent, which also deletes
// them.
make_arrange::make_arrange()
    : root_(std::make_unique<QWidget>()),
      entry_(new QLineEdit(root_.get())),
      button_(new QPushButton(QStringLiteral("开始下载"), root_.get())),
      label_(new QLabel(root_.get()))
{
    root_->setWindowTitle(QStringLiteral("Varnelto音频下载器 ——Quissom"));
    entry_->setFixedWidth(width_of_chars(*entry_, k_entry_chars));
    label_->setFixedWidth(width_of_chars(*label_, k_label_chars));
    label_->setAlignment(Qt::AlignCenter);
    connect(button_, &QPushButton::clicked, this, &make_arrange::start_job);
}

make_arrange::~make_arrange() = default;

void make_arrange::show_window()
{
    // A later call finds the layout in place and just resets the size and shows the window.
    if (!root_->layout()) {
        auto* layout = new QVBoxLayout(root_.get());
        // Qt's default margins and spacing would need more than 100 pixels of
        // height. No side margins: with a common 9-point font the 50-character
        // entry alone is 400 pixels wide, and any margin would widen the window.
        layout->setContentsMargins(0, 4, 0, 2);
        layout->setSpacing(3);
        for (QWidget* widget : {static_cast<QWidget*>(entry_), static_cast<QWidget*>(button_),
                                static_cast<QWidget*>(label_)})
            layout->addWidget(widget, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }
    root_->resize(k_window_width, k_window_height);
    root_->show();
}

int make_arrange::run()
{
    show_window();
    return QApplication::exec();
}

void make_arrange::thread_it(std::function<void()> func)
{
    std::thread(std::move(func)).detach();
}

void make_arrange::start_job()
{
    // The text is copied here, on the GUI thread, so the worker never reads the widget.
    thread_it([this, address = entry_->text()] { begin_save(address); });
}

void make_arrange::begin_save(const QString& address)
{
    // An exception leaving a thread's function would end the program, so whatever is thrown, even
    // after the count was shown, becomes the failure text.
    try {
        auto course = std::make_shared<get_url_js>(address.toStdString());
        post_status(make_count_text(course->num_music));
        course->run();
        post_status(make_done_text(course->failures().size()));
    } catch (...) {
        post_status(make_failure_text());
    }
}

void make_arrange::post_status(const QString& text)
{
    // The lambda holds its own copy of the text, as begin_save may have moved on before the event
    // loop runs it.
    QMetaObject::invokeMethod(this, [this, text] { set_status(text); }, Qt::QueuedConnection);
}

void make_arrange::set_status(const QString& text)
{
    // Stored before the signal, so a receiver calling var_str() gets the new text.
    var_str_ = text;
    label_->setText(var_str_);
    emit status_changed(var_str_);
}
