// SPDX-License-Identifier: MIT
#pragma once

#include "fetch_settings.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QModelIndex;
class QPushButton;
class QSpinBox;
class QTimer;
class QWidget;
class desktop_notice;
class download_job;
class job_list;
class settings_dialog;
enum class job_state;
enum class queued_work;
struct row_options;
struct job_outcome;

// The program's one window: an address entry, a start button and a status
// line at the top; under them where courses go (保存到：) and whether tracks
// already there are skipped; then the list of download jobs, one row each,
// and the actions on the row selected. Lives as long as the program; widgets
// are touched on the GUI thread only, and download jobs hand their changes
// over through queued calls. The status line shows the last change of any
// job; its tooltip says why that job failed, or where it saved the course and
// which tracks it could not save.
class downloader_window : public QObject {
    Q_OBJECT

public:
    downloader_window();
    ~downloader_window() override;

    // Lays the window out, shows it and runs the event loop until it closes;
    // then writes the kept list as it stands, rows under way as stopped.
    int run();

    // Lays the window out at its initial size and shows it.
    void show_window();

    // Starts `func` on a background thread that never keeps the program alive.
    static void run_detached(std::function<void()> func);

    // Starts one job per line of `text` that holds more than blanks, its
    // blanks around it dropped, each unless a job for it is still reading or
    // downloading: that job's row is pointed out instead. The new job's row
    // becomes the current one.
    void start_addresses(const QString& text);

    // Shows the window over the others and gives it the focus, as far as the
    // desktop lets a program do that; else asks for the user's attention.
    void bring_to_front();

    // Where courses go from now on, remembered for the next start.
    void use_folder(const QString& folder);
    const QString& folder() const { return folder_; }

    QWidget* root() const { return root_.get(); }
    QLineEdit* entry() const { return entry_; }
    QPushButton* button() const { return button_; }
    QLabel* label() const { return label_; }
    QLabel* folder_label() const { return folder_label_; }
    QPushButton* change_folder_button() const { return change_folder_button_; }
    // Opens the 设置… dialog; what it sets goes to the jobs started after it is accepted.
    QPushButton* settings_button() const { return settings_button_; }
    // The 设置… dialog while it is open, else null.
    settings_dialog* open_settings_dialog() const;
    // What the next job is started with: the cookies file, the rate limit
    // and the tracks at once, as last accepted in the dialog.
    const fetch_settings& settings() const { return settings_; }
    QCheckBox* skip_box() const { return skip_box_; }
    QCheckBox* number_box() const { return number_box_; }
    QCheckBox* playlist_box() const { return playlist_box_; }
    QCheckBox* tags_box() const { return tags_box_; }
    // How many courses download at once (1-10); the others wait as 排队中.
    QSpinBox* courses_at_once_box() const { return courses_at_once_box_; }
    QListView* job_view() const { return job_view_; }
    job_list* jobs() const { return jobs_; }
    QAction* open_folder_action() const { return open_folder_action_; }
    QAction* stop_action() const { return stop_action_; }
    QAction* retry_action() const { return retry_action_; }
    QAction* go_on_action() const { return go_on_action_; }
    QAction* details_action() const { return details_action_; }
    QAction* remove_action() const { return remove_action_; }
    QAction* clear_action() const { return clear_action_; }
    const QString& status_text() const { return status_text_; }

signals:
    // Emitted on the GUI thread after the status text has changed.
    void status_changed(const QString& text);
    // Emitted on the GUI thread when a job has ended while the window was not
    // the active one, after asking the desktop to draw the user's attention.
    void attention_requested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The entry's text is one address, whatever blanks it holds inside.
    void start_entry_address();
    void start_job(const QString& address);
    void point_out(int id);

    // Starts queued rows, the top one first, while fewer courses than the
    // setting read or download.
    void start_waiting();
    // Starts what row `id` waits to do.
    void launch(int id);
    // A new job for row `id` with the row's own options (and skip_existing
    // when `only_missing`), set on the row; nothing runs yet.
    std::shared_ptr<download_job> make_job(int id, const row_options& kept, bool only_missing);
    // Puts row `id` in the queue to do `work`.
    void enqueue(int id, queued_work work);
    // The list as the last run left it, and written again as it changes.
    void restore_list();
    void keep_list_soon();
    void keep_list();

    // Runs `work` (the job's run or retry) on a thread of its own and shows
    // its outcome on the job's row.
    void run_on_thread(int id, std::function<job_outcome()> work);

    // These run on the GUI thread, handed over from a job by queued calls.
    void show_count(int id, const QString& title, std::size_t track_count, std::size_t ended);
    void show_outcome(int id, const job_outcome& outcome);
    void take_outcome(int id, job_state state, const job_outcome& outcome);
    void show_done(int id, const job_outcome& outcome);
    void show_stopped(int id, const job_outcome& outcome);
    void show_in_use(int id, const QString& folder);
    // `engine_reason` in the window's words (make_job_failure_reason).
    void show_failure(int id, const std::string& engine_reason);
    void set_status(const QString& text, const QString& tooltip);
    void job_ended(int id);

    // Row actions on the row selected, which is always the current row, so
    // they act on the row drawn as the one they act on.
    int selected_job() const;
    void keep_current_selected(const QModelIndex& current);
    void update_actions();
    void set_up_keys();
    void describe_for_screen_readers();
    void open_folder_of(const QModelIndex& index);
    void stop_selected();
    void remove_selected();
    void retry_selected();
    void go_on_selected();
    void show_failure_details();
    void choose_folder();
    void open_settings();
    void show_folder();

    // Safe to call from any thread.
    void post(std::function<void()> change);

    std::unique_ptr<QWidget> root_;
    QString status_text_;
    QString folder_;
    QLineEdit* entry_;
    QPushButton* button_;
    QLabel* label_;
    QLabel* folder_label_;
    QPushButton* change_folder_button_;
    QPushButton* settings_button_;
    fetch_settings settings_;
    QPointer<settings_dialog> settings_dialog_;
    QCheckBox* skip_box_;
    QCheckBox* number_box_;
    QCheckBox* playlist_box_;
    QCheckBox* tags_box_;
    QSpinBox* courses_at_once_box_;
    job_list* jobs_;
    QListView* job_view_;
    QAction* open_folder_action_;
    QAction* stop_action_;
    QAction* retry_action_;
    QAction* go_on_action_;
    QAction* details_action_;
    QAction* remove_action_;
    QAction* clear_action_;
    desktop_notice* notice_;
    // Runs while any row reads or downloads.
    QTimer* progress_timer_;
    // Writes the kept list shortly after a change, once for many changes.
    QTimer* keep_timer_;
    // Progress ticks since the kept list was last written while rows ran.
    int ticks_since_kept_ = 0;
};
