#include "downloader_window.h"

#include "failure_list.h"
#include "status_texts.h"

#include "engine/course_failure.h"
#include "engine/failure_kind.h"
#include "engine/course.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <thread>

namespace {

constexpr int k_window_width = 400;
constexpr int k_window_height = 100;
constexpr int k_entry_chars = 50;
constexpr int k_label_chars = 30;
constexpr int k_progress_height = 4;

int width_of_chars(const QWidget& widget, int chars)
{
    return QFontMetrics(widget.font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

} // namespace

downloader_window::downloader_window()
    : root_(std::make_unique<QWidget>()),
      entry_(new QLineEdit(root_.get())),
      button_(new QPushButton(QStringLiteral("开始下载"), root_.get())),
      label_(new QLabel(root_.get())),
      progress_(new QProgressBar(root_.get()))
{
    root_->setWindowTitle(QStringLiteral("Varnelto音频下载器 ——Quissom"));
    // Never wider than the window: with a large desktop font fifty characters
    // would otherwise push the window past its size.
    entry_->setFixedWidth(std::min(width_of_chars(*entry_, k_entry_chars), k_window_width));
    label_->setFixedWidth(width_of_chars(*label_, k_label_chars));
    label_->setAlignment(Qt::AlignCenter);
    progress_->setFixedSize(label_->width(), k_progress_height);
    progress_->setTextVisible(false);
    progress_->hide();
    connect(button_, &QPushButton::clicked, this, &downloader_window::start_job);
    connect(entry_, &QLineEdit::returnPressed, this, &downloader_window::start_job);
}

downloader_window::~downloader_window() = default;

void downloader_window::show_window()
{
    if (!root_->layout()) {
        auto* layout = new QVBoxLayout(root_.get());
        // Qt's default margins and spacing would need more than 100 pixels of
        // height. No side margins: with a common 9-point font the 50-character
        // entry alone is 400 pixels wide, and any margin would widen the window.
        layout->setContentsMargins(0, 4, 0, 2);
        layout->setSpacing(3);
        for (QWidget* widget : {static_cast<QWidget*>(entry_), static_cast<QWidget*>(button_),
                                static_cast<QWidget*>(label_), static_cast<QWidget*>(progress_)})
            layout->addWidget(widget, 0, Qt::AlignHCenter);
        layout->addStretch(1);
    }
    root_->resize(k_window_width, k_window_height);
    root_->show();
}

int downloader_window::run()
{
    show_window();
    return QApplication::exec();
}

void downloader_window::run_detached(std::function<void()> func)
{
    std::thread(std::move(func)).detach();
}

void downloader_window::start_job()
{
    run_detached([this, address = entry_->text()] { run_job(address); });
}

void downloader_window::run_job(const QString& address)
{
    const int job = next_job_++;
    try {
        // Addresses copied from a chat or a document often bring blanks and
        // line breaks along; none belongs to the address.
        auto the_course = std::make_shared<course>(address.trimmed().toStdString());
        the_course->on_track_ended = [this, job](std::size_t ended) {
            post([this, job, ended] { show_progress(job, ended); });
        };
        post([this, job, track_count = the_course->track_count] { show_count(job, track_count); });
        the_course->run();
        post([this, job, folder_line = QString::fromStdString(make_folder_line(the_course->folder)),
              failures = the_course->failures()] { show_done(job, folder_line, failures); });
    } catch (const std::exception& failure) {
        post([this, job, reason = QString::fromStdString(describe_course_failure(failure))] {
            show_failure(job, reason);
        });
    } catch (...) {
        post([this, job, reason = QString::fromStdString(describe_failure(failure_kind::download_failed))] {
            show_failure(job, reason);
        });
    }
}

void downloader_window::post(std::function<void()> change)
{
    QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
}

void downloader_window::show_count(int job, std::size_t track_count)
{
    set_status(job, make_count_text(track_count));
    label_->setToolTip(QString());
    // A course without tracks is complete at once; a range of 0..0 would make
    // the bar a busy indicator instead.
    progress_->setRange(0, track_count == 0 ? 1 : static_cast<int>(track_count));
    progress_->setValue(track_count == 0 ? 1 : 0);
    progress_->show();
}

void downloader_window::show_progress(int job, std::size_t ended)
{
    if (job == status_job_)
        progress_->setValue(static_cast<int>(ended));
}

void downloader_window::show_done(int job, const QString& folder_line, const std::vector<track_failure>& failures)
{
    set_status(job, make_done_text(failures.size()));
    // Where the files went, and which tracks are not among them.
    QString tooltip = folder_line;
    if (!failures.empty())
        tooltip += QLatin1Char('\n') + make_failure_list(failures);
    label_->setToolTip(tooltip);
    progress_->setValue(progress_->maximum());
    progress_->show();
    ask_for_attention();
}

void downloader_window::show_failure(int job, const QString& reason)
{
    set_status(job, make_failure_text());
    label_->setToolTip(reason);
    progress_->hide();
    ask_for_attention();
}

void downloader_window::ask_for_attention()
{
    // A user who went on with other work learns that the course is done.
    if (root_->isActiveWindow())
        return;
    QApplication::alert(root_.get());
    emit attention_requested();
}

void downloader_window::set_status(int job, const QString& text)
{
    status_job_ = job;
    status_text_ = text;
    label_->setText(status_text_);
    emit status_changed(status_text_);
}
