#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;
struct track_failure;

// The program's one window: an address entry, a start button, a status line
// and, once a job has started, a thin progress bar. Lives as long as the
// program; widgets are touched on the GUI thread only, and download jobs hand
// their changes over through queued calls. The status line's tooltip says
// why the last job failed, or where it saved the course and which tracks it
// could not save.
class downloader_window : public QObject {
    Q_OBJECT

public:
    downloader_window();
    ~downloader_window() override;

    // Lays the window out, shows it and runs the event loop until it closes.
    int run();

    // Lays the window out at its initial size and shows it.
    void show_window();

    // Starts `func` on a background thread that never keeps the program alive.
    static void run_detached(std::function<void()> func);

    // One download job for the address entered, without the blanks and line
    // breaks around it; runs on a background thread.
    void run_job(const QString& address);

    QWidget* root() const { return root_.get(); }
    QLineEdit* entry() const { return entry_; }
    QPushButton* button() const { return button_; }
    QLabel* label() const { return label_; }
    QProgressBar* progress() const { return progress_; }
    const QString& status_text() const { return status_text_; }

signals:
    // Emitted on the GUI thread after the status text has changed.
    void status_changed(const QString& text);
    // Emitted on the GUI thread when a job has ended while the window was not
    // the active one, after asking the desktop to draw the user's attention.
    void attention_requested();

private:
    void start_job();

    // These run on the GUI thread, handed over from a job by queued calls; the
    // job that set the status text last owns the progress bar and the tooltip.
    void show_count(int job, std::size_t track_count);
    void show_progress(int job, std::size_t ended);
    void show_done(int job, const QString& folder_line, const std::vector<track_failure>& failures);
    void show_failure(int job, const QString& reason);
    void set_status(int job, const QString& text);
    void ask_for_attention();

    // Safe to call from any thread.
    void post(std::function<void()> change);

    std::unique_ptr<QWidget> root_;
    QString status_text_;
    QLineEdit* entry_;
    QPushButton* button_;
    QLabel* label_;
    QProgressBar* progress_;
    std::atomic<int> next_job_{1};
    int status_job_ = 0;
};
