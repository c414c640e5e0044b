// SPDX-License-Identifier: MIT
#include "downloader_window.h"

#include "accessible_factory.h"
#include "accessible_widgets.h"
#include "desktop_notice.h"
#include "failure_details.h"
#include "job_delegate.h"
#include "job_list.h"
#include "job_list_accessible.h"
#include "job_store.h"
#include "settings_dialog.h"
#include "status_texts.h"
#include "visible_text.h"

#include "engine/failure_kind.h"
#include "engine/jobs/download_job.h"
#include "engine/status_texts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <thread>

namespace {

constexpr int k_window_width = 480;
constexpr int k_window_height = 420;
constexpr int k_side_margin = 6;
constexpr int k_entry_chars = 50;
constexpr int k_label_chars = 30;
constexpr int k_flash_steps = 6;
constexpr int k_flash_step_ms = 150;
// How often running rows read their jobs' progress: tracks failed and tracks
// waiting to be tried again change without a track ending.
constexpr int k_progress_poll_ms = 250;
// Counts of rows under way are kept this often (in progress polls), so a
// crash loses little; states and rows are kept at once.
constexpr int k_keep_progress_every = 20;
constexpr int k_keep_soon_ms = 200;
// Courses at once: few enough that a site does not see a flood of requests.
constexpr int k_default_courses_at_once = 3;
constexpr int k_most_courses_at_once = 10;
const QString k_skip_key = QStringLiteral("skip_existing");
const QString k_courses_at_once_key = QStringLiteral("courses_at_once");
const QString k_folder_key = QStringLiteral("save_folder");
const QString k_number_key = QStringLiteral("number_tracks");
const QString k_playlist_key = QStringLiteral("write_playlist");
const QString k_tags_key = QStringLiteral("tag_tracks");

// A check box that starts as it was left and is remembered whenever it changes.
void remember_box(QCheckBox& box, const QString& key)
{
    box.setChecked(QSettings().value(key, false).toBool());
    QObject::connect(&box, &QCheckBox::toggled, [key](bool checked) { QSettings().setValue(key, checked); });
}

int width_of_chars(const QWidget& widget, int chars)
{
    return QFontMetrics(widget.font()).horizontalAdvance(QLatin1Char('0')) * chars;
}

// The addresses a text holds, one a line: copies from a chat or a document
// bring blanks around an address and blank lines along. Blanks inside a line
// stay, so words pasted by mistake make one bad address, not one per word.
QStringList addresses_in(const QString& text)
{
    QStringList addresses;
    for (const QString& line : text.split(QRegularExpression(QStringLiteral("\\R")))) {
        if (const QString address = line.trimmed(); !address.isEmpty())
            addresses << address;
    }
    return addresses;
}

// The addresses a drop brings: links when it has any, else its text.
QStringList addresses_in(const QMimeData& dropped)
{
    if (!dropped.hasUrls())
        return addresses_in(dropped.text());
    QStringList addresses;
    for (const QUrl& link : dropped.urls())
        addresses << link.toString();
    return addresses;
}

// The folder a row's course is in, once it exists: the folder its run made,
// or, while it downloads, the one it is making; empty before.
QString folder_to_open(const job_row& row)
{
    if (!row.folder.isEmpty())
        return row.folder;
    return !row.course_folder.isEmpty() && QFileInfo::exists(row.course_folder) ? row.course_folder : QString();
}

// The window's top-level widget, after the accessible factory: a screen
// reader may ask about a widget as soon as it exists.
std::unique_ptr<QWidget> make_frame()
{
    install_accessible_factory();
    return std::make_unique<window_frame>();
}

// An action's tooltip, which is also its buttons' accessible description:
// what it does, which its name does not say, and its key.
void describe(QAction& action, const QString& what_it_does)
{
    action.setToolTip(QStringLiteral("%1（%2）").arg(what_it_does, action.shortcut().toString(QKeySequence::NativeText)));
}

} // namespace

downloader_window::downloader_window()
    : root_(make_frame()),
      folder_(QSettings().value(k_folder_key, QDir::currentPath()).toString()),
      entry_(new QLineEdit(root_.get())),
      button_(new QPushButton(QStringLiteral("开始下载"), root_.get())),
      label_(new QLabel(root_.get())),
      folder_label_(new QLabel(root_.get())),
      change_folder_button_(new QPushButton(QStringLiteral("更改…"), root_.get())),
      settings_button_(new QPushButton(QStringLiteral("设置…"), root_.get())),
      settings_(remembered_fetch_settings()),
      skip_box_(new QCheckBox(QStringLiteral("跳过已下载的曲目"), root_.get())),
      number_box_(new QCheckBox(QStringLiteral("文件名前加序号"), root_.get())),
      playlist_box_(new QCheckBox(QStringLiteral("生成播放列表"), root_.get())),
      tags_box_(new QCheckBox(QStringLiteral("写入ID3标签"), root_.get())),
      courses_at_once_box_(new QSpinBox(root_.get())),
      jobs_(new job_list(this)),
      job_view_(new job_list_view(root_.get())),
      open_folder_action_(new QAction(QStringLiteral("打开文件夹"), this)),
      stop_action_(new QAction(QStringLiteral("停止"), this)),
      retry_action_(new QAction(QStringLiteral("重试失败的曲目"), this)),
      go_on_action_(new QAction(QStringLiteral("继续"), this)),
      details_action_(new QAction(QStringLiteral("失败详情…"), this)),
      remove_action_(new QAction(QStringLiteral("移除"), this)),
      clear_action_(new QAction(QStringLiteral("清除已完成"), this)),
      notice_(new desktop_notice(this)),
      progress_timer_(new QTimer(this)),
      keep_timer_(new QTimer(this))
{
    root_->setWindowTitle(QStringLiteral("Varnelto音频下载器 ——Quissom"));
    // Never wider than the window: with a large desktop font fifty characters
    // would otherwise push the window past its size.
    entry_->setFixedWidth(std::min(width_of_chars(*entry_, k_entry_chars), k_window_width - 2 * k_side_margin));
    label_->setFixedWidth(width_of_chars(*label_, k_label_chars));
    label_->setAlignment(Qt::AlignCenter);
    // A long folder is cut off at the window's edge; its tooltip holds all of it.
    folder_label_->setMinimumWidth(1);
    folder_label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    show_folder();

    job_view_->setModel(jobs_);
    job_view_->setItemDelegate(new job_delegate(job_view_));
    job_view_->setSelectionMode(QAbstractItemView::SingleSelection);
    job_view_->setUniformItemSizes(true);
    job_view_->setContextMenuPolicy(Qt::CustomContextMenu);
    job_view_->setAccessibleName(QStringLiteral("下载列表"));

    connect(button_, &QPushButton::clicked, this, &downloader_window::start_entry_address);
    connect(entry_, &QLineEdit::returnPressed, this, &downloader_window::start_entry_address);
    connect(change_folder_button_, &QPushButton::clicked, this, &downloader_window::choose_folder);
    connect(settings_button_, &QPushButton::clicked, this, &downloader_window::open_settings);
    connect(open_folder_action_, &QAction::triggered, this,
            [this] { open_folder_of(jobs_->index_of(selected_job())); });
    connect(stop_action_, &QAction::triggered, this, &downloader_window::stop_selected);
    connect(retry_action_, &QAction::triggered, this, &downloader_window::retry_selected);
    connect(go_on_action_, &QAction::triggered, this, &downloader_window::go_on_selected);
    connect(details_action_, &QAction::triggered, this, &downloader_window::show_failure_details);
    connect(remove_action_, &QAction::triggered, this, &downloader_window::remove_selected);
    connect(clear_action_, &QAction::triggered, jobs_, &job_list::remove_ended);
    connect(job_view_, &QListView::doubleClicked, this, &downloader_window::open_folder_of);
    connect(job_view_, &QListView::customContextMenuRequested, this, [this](const QPoint& where) {
        if (!job_view_->indexAt(where).isValid())
            return;
        QMenu menu;
        menu.addActions({open_folder_action_, stop_action_, go_on_action_, retry_action_, details_action_});
        menu.addSeparator();
        menu.addActions({remove_action_, clear_action_});
        menu.exec(job_view_->viewport()->mapToGlobal(where));
    });
    connect(job_view_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &downloader_window::keep_current_selected);
    connect(job_view_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &downloader_window::update_actions);
    connect(jobs_, &job_list::dataChanged, this, &downloader_window::update_actions);
    connect(jobs_, &job_list::dataChanged, this, [this](const QModelIndex& first, const QModelIndex& last) {
        announce_row_changes(job_view_, first.row(), last.row());
    });
    connect(jobs_, &job_list::rowsInserted, this, &downloader_window::update_actions);
    connect(jobs_, &job_list::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { announce_row_changes(job_view_, first, last); });
    connect(jobs_, &job_list::rowsRemoved, this, &downloader_window::update_actions);
    progress_timer_->setInterval(k_progress_poll_ms);
    connect(progress_timer_, &QTimer::timeout, this, [this] {
        const bool running = jobs_->refresh_progress();
        if (running && ++ticks_since_kept_ >= k_keep_progress_every)
            keep_list_soon();
        if (!running)
            progress_timer_->stop();
    });
    courses_at_once_box_->setRange(1, k_most_courses_at_once);
    courses_at_once_box_->setValue(QSettings().value(k_courses_at_once_key, k_default_courses_at_once).toInt());
    connect(courses_at_once_box_, &QSpinBox::valueChanged, this, [this](int courses) {
        QSettings().setValue(k_courses_at_once_key, courses);
        start_waiting();
    });
    keep_timer_->setSingleShot(true);
    keep_timer_->setInterval(k_keep_soon_ms);
    connect(keep_timer_, &QTimer::timeout, this, &downloader_window::keep_list);
    restore_list();
    connect(jobs_, &job_list::kept_changed, this, &downloader_window::keep_list_soon);
    connect(notice_, &desktop_notice::folder_wanted, this,
            [](const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); });
    set_up_keys();
    describe_for_screen_readers();
    update_actions();

    // Links dropped anywhere on the window, and several lines pasted into the
    // entry, start their jobs at once.
    root_->setAcceptDrops(true);
    root_->installEventFilter(this);
    entry_->installEventFilter(this);
}

// The texts are the program's own, so they carry no mnemonics: every row
// action has a key instead, shown in its menu entry and its tooltip. The
// row's own keys (Delete, Return) act only while the list has the focus, so
// the entry keeps them for its text.
void downloader_window::set_up_keys()
{
    open_folder_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    stop_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+.")));
    retry_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    go_on_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
    details_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+I")));
    clear_action_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Del")));
    root_->addActions({open_folder_action_, stop_action_, go_on_action_, retry_action_, details_action_, clear_action_});
    remove_action_->setShortcut(QKeySequence::Delete);
    remove_action_->setShortcutContext(Qt::WidgetShortcut);
    job_view_->addAction(remove_action_);
    job_view_->installEventFilter(this);

    // As in a browser, Ctrl+L goes to the address, ready to be typed over.
    auto* to_entry = new QAction(this);
    to_entry->setShortcut(QKeySequence(QStringLiteral("Ctrl+L")));
    connect(to_entry, &QAction::triggered, this, [this] {
        entry_->setFocus(Qt::ShortcutFocusReason);
        entry_->selectAll();
    });
    root_->addAction(to_entry);
}

void downloader_window::describe_for_screen_readers()
{
    entry_->setAccessibleName(QStringLiteral("课程页面地址"));
    entry_->setPlaceholderText(QStringLiteral("粘贴课程页面地址"));
    entry_->setAccessibleDescription(QStringLiteral("回车开始下载；粘贴多行时每行一个地址，各开始一个下载（Ctrl+L）"));
    button_->setAccessibleDescription(QStringLiteral("下载地址栏中的课程"));
    change_folder_button_->setAccessibleDescription(QStringLiteral("选择课程保存到的文件夹"));
    settings_button_->setAccessibleDescription(QStringLiteral("Cookie文件（需要登录的课程）、下载限速和同时下载的曲目数"));
    // The number of courses at once goes with the skip box it stands beside.
    QWidget::setTabOrder(skip_box_, courses_at_once_box_);
    QWidget::setTabOrder(courses_at_once_box_, number_box_);
    // How a course is laid out on disk stays as the user set it last time.
    remember_box(*number_box_, k_number_key);
    remember_box(*playlist_box_, k_playlist_key);
    remember_box(*tags_box_, k_tags_key);
    remember_box(*skip_box_, k_skip_key);
    courses_at_once_box_->setAccessibleName(QStringLiteral("同时下载的课程数"));
    courses_at_once_box_->setAccessibleDescription(QStringLiteral("最多同时下载几门课程，其余的排队等候，按列表顺序开始"));
    tags_box_->setAccessibleDescription(QStringLiteral("选中时，新的曲目文件以ID3v2.3标签开头：标题、课程名和曲目序号，按标签排序的播放器顺序不乱"));
    number_box_->setAccessibleDescription(QStringLiteral("选中时，曲目文件名以它在课程中的序号开头，如“03 - 第3课.mp3”，播放器按文件名排序时顺序不乱"));
    playlist_box_->setAccessibleDescription(QStringLiteral("选中时，每次下载结束后在课程文件夹里写入按课程顺序排列的播放列表（.m3u8）"));
    skip_box_->setAccessibleDescription(QStringLiteral("选中时，已有内容的曲目文件保持不变，只下载其余的曲目"));
    job_view_->setAccessibleDescription(
        QStringLiteral("每行一个下载：课程、状态和已结束的曲目数；回车打开文件夹，Delete移除已结束的下载"));
    describe(*open_folder_action_, QStringLiteral("打开所选课程保存到的文件夹"));
    describe(*stop_action_, QStringLiteral("停止所选的下载，已保存的曲目保留"));
    describe(*retry_action_, QStringLiteral("重新下载所选课程中未能保存的曲目"));
    describe(*go_on_action_, QStringLiteral("接着下载所选的已停止的课程，只下载还没有保存的曲目"));
    describe(*details_action_, QStringLiteral("列出所选课程未能保存的曲目和原因"));
    describe(*remove_action_, QStringLiteral("从列表中移除所选的已结束的下载"));
    describe(*clear_action_, QStringLiteral("从列表中移除所有已结束的下载"));
}

// The list is written as it stands when the window goes, so a row still
// under way comes back stopped.
downloader_window::~downloader_window()
{
    keep_list();
}

void downloader_window::show_window()
{
    if (!root_->layout()) {
        auto* layout = new QVBoxLayout(root_.get());
        layout->setContentsMargins(k_side_margin, 4, k_side_margin, k_side_margin);
        layout->setSpacing(3);
        for (QWidget* widget : {static_cast<QWidget*>(entry_), static_cast<QWidget*>(button_),
                                static_cast<QWidget*>(label_)})
            layout->addWidget(widget, 0, Qt::AlignHCenter);

        auto* folder_row = new QHBoxLayout;
        folder_row->addWidget(folder_label_, 1);
        folder_row->addWidget(change_folder_button_);
        folder_row->addWidget(settings_button_);
        layout->addLayout(folder_row);
        auto* option_rows = new QGridLayout;
        option_rows->addWidget(skip_box_, 0, 0);
        auto* at_once = new QHBoxLayout;
        auto* at_once_label = new QLabel(QStringLiteral("同时下载的课程数"), root_.get());
        at_once_label->setBuddy(courses_at_once_box_);
        at_once->addWidget(at_once_label);
        at_once->addWidget(courses_at_once_box_);
        at_once->addStretch(1);
        option_rows->addLayout(at_once, 0, 1, 1, 2);
        option_rows->addWidget(number_box_, 1, 0);
        option_rows->addWidget(playlist_box_, 1, 1);
        option_rows->addWidget(tags_box_, 1, 2);
        layout->addLayout(option_rows);
        layout->addWidget(job_view_, 1);

        auto* action_row = new QHBoxLayout;
        for (QAction* action : {open_folder_action_, stop_action_, go_on_action_, retry_action_, clear_action_}) {
            auto* button = new QToolButton(root_.get());
            button->setDefaultAction(action);
            action_row->addWidget(button);
        }
        action_row->addStretch(1);
        layout->addLayout(action_row);
    }
    // Never past the room the screen it opens on has: a large scale factor
    // makes the screen small in the window's units, and the row actions must
    // stay in sight. The frame is known once the window is shown.
    const QRect room = root_->screen()->availableGeometry();
    root_->resize(QSize(k_window_width, k_window_height).boundedTo(room.size()));
    root_->show();
    const QSize frame = root_->frameGeometry().size() - root_->size();
    root_->resize(root_->size().boundedTo(room.size() - frame));
    if (!room.contains(root_->frameGeometry()))
        root_->move(room.topLeft());
}

int downloader_window::run()
{
    show_window();
    const int exit_code = QApplication::exec();
    // The program ends without destroying the window: the list as it stands now.
    keep_list();
    return exit_code;
}

void downloader_window::bring_to_front()
{
    root_->showNormal();
    root_->raise();
    root_->activateWindow();
    QApplication::alert(root_.get());
}

void downloader_window::run_detached(std::function<void()> func)
{
    std::thread(std::move(func)).detach();
}

void downloader_window::start_entry_address()
{
    const QString address = entry_->text().trimmed();
    if (address.isEmpty()) {
        set_status(make_failure_text(), QString::fromStdString(describe_failure(failure_kind::bad_address)));
        return;
    }
    start_job(address);
}

void downloader_window::start_addresses(const QString& text)
{
    const QStringList addresses = addresses_in(text);
    if (addresses.isEmpty()) {
        set_status(make_failure_text(), QString::fromStdString(describe_failure(failure_kind::bad_address)));
        return;
    }
    for (const QString& address : addresses)
        start_job(address);
}

void downloader_window::start_job(const QString& address)
{
    if (const int running = jobs_->running_job_of(address)) {
        point_out(running);
        set_status(make_already_running_text(), jobs_->find(running)->shown_address);
        return;
    }
    // Queued behind the rows already waiting, or reading at once.
    const bool now = jobs_->first_waiting() == 0 && jobs_->running_count() < courses_at_once_box_->value();
    const int id = jobs_->add(address, nullptr, now ? job_state::reading : job_state::queued);
    jobs_->change(id, [&](job_row& row) {
        // The folder the user chose, as it is: one that is gone fails the job.
        row.options = {folder_, skip_box_->isChecked(), number_box_->isChecked(), playlist_box_->isChecked(),
                       tags_box_->isChecked(), settings_};
    });
    // Current at once, so 停止 acts on it without a click first.
    job_view_->setCurrentIndex(jobs_->index_of(id));
    show_folder();
    if (now)
        launch(id);
    else
        set_status(make_queued_text(), QString());
}

void downloader_window::start_waiting()
{
    while (jobs_->running_count() < courses_at_once_box_->value()) {
        const int id = jobs_->first_waiting();
        if (id == 0)
            return;
        launch(id);
    }
}

void downloader_window::launch(int id)
{
    const job_row* row = jobs_->find(id);
    const queued_work work = row->waiting_work;
    std::shared_ptr<download_job> job = row->job;
    if (work == queued_work::retry && job) {
        // The same job, which knows which tracks failed; the counts are the
        // whole course's again.
        jobs_->change(id, [](job_row& row) { row.goes_on = false; });
        show_count(id, row->title, row->track_count, row->track_count - row->failures.size());
        run_on_thread(id, [job] { return job->retry_failed(); });
        return;
    }
    // A fresh start, or the rest of a stopped run (or of a list kept from an
    // earlier run, whose jobs are gone): the tracks whose files hold data
    // are the ones saved.
    job = make_job(id, row->options, work != queued_work::start);
    jobs_->change(id, [](job_row& row) {
        row.goes_on = row.waiting_work != queued_work::start;
        row.there_before = row.goes_on ? row.skipped : 0;
        row.state = job_state::reading;
    });
    // Shown before the page answers, so a slow page is not taken for a press
    // that went unnoticed.
    set_status(make_reading_text(), QString());
    run_on_thread(id, [job] { return job->run(); });
}

std::shared_ptr<download_job> downloader_window::make_job(int id, const row_options& kept, bool only_missing)
{
    download_options options;
    options.base_folder = kept.base_folder.toStdString();
    options.make_base_folder = false;
    options.skip_existing = kept.skip_existing || only_missing;
    options.number_tracks = kept.number_tracks;
    options.write_playlist = kept.write_playlist;
    options.tag_tracks = kept.tag_tracks;
    apply_fetch_settings(kept.fetching, options.fetching);
    job_events events;
    events.on_read = [this, id](const std::string& title, std::size_t track_count, const std::string& folder) {
        post([this, id, title = QString::fromStdString(title), track_count, folder = QString::fromStdString(folder)] {
            jobs_->change(id, [&](job_row& row) { row.course_folder = folder; });
            show_count(id, title, track_count, 0);
        });
    };
    events.on_track_ended = [this](std::size_t) { post([this] { jobs_->refresh_progress(); }); };
    const QString address = jobs_->find(id)->address;
    auto job = std::make_shared<download_job>(address.toStdString(), std::move(options), std::move(events));
    jobs_->change(id, [&](job_row& row) { row.job = job; });
    return job;
}

void downloader_window::enqueue(int id, queued_work work)
{
    jobs_->change(id, [work](job_row& row) {
        row.waiting_work = work;
        row.state_before_queue = row.state;
        row.state = job_state::queued;
    });
    start_waiting();
    if (const job_row* row = jobs_->find(id); row && row->state == job_state::queued)
        set_status(make_queued_text(), QString());
}

void downloader_window::restore_list()
{
    kept_rows kept = read_kept_rows(job_store_path());
    jobs_->restore(std::move(kept.rows));
    if (!kept.set_aside.isEmpty())
        set_status(make_list_unreadable_text(), make_moved_to_text(kept.set_aside));
}

void downloader_window::keep_list_soon()
{
    if (!keep_timer_->isActive())
        keep_timer_->start();
}

// A list that cannot be written (a full disk) stays as last written; the
// downloads go on.
void downloader_window::keep_list()
{
    keep_timer_->stop();
    ticks_since_kept_ = 0;
    write_kept_rows(job_store_path(), jobs_->rows());
}

void downloader_window::point_out(int id)
{
    const QModelIndex index = jobs_->index_of(id);
    job_view_->setCurrentIndex(index);
    job_view_->scrollTo(index);
    auto* timer = new QTimer(this);
    timer->setInterval(k_flash_step_ms);
    jobs_->change(id, [](job_row& row) { row.flashing = true; });
    // The mark is on from the start, off at step 1, on at 2, off at 3, on at 4, off at 5, and step
    // 6 clears it and ends the timer, after 6 * 150 = 900 ms. The row is found by its id at each
    // step, as the list may have changed in between.
    connect(timer, &QTimer::timeout, this, [this, timer, id, step = 1]() mutable {
        const bool last = step == k_flash_steps;
        jobs_->change(id, [&](job_row& row) { row.flashing = !last && step % 2 == 0; });
        ++step;
        if (last)
            timer->deleteLater();
    });
    timer->start();
}

void downloader_window::run_on_thread(int id, std::function<job_outcome()> work)
{
    progress_timer_->start();
    run_detached([this, id, work = std::move(work)] {
        post([this, id, outcome = work()] { show_outcome(id, outcome); });
    });
}

void downloader_window::post(std::function<void()> change)
{
    // A queued call runs later, in the event loop of the thread this object lives in. Calls posted
    // from one thread keep their order, so a job's count is shown before its result.
    QMetaObject::invokeMethod(this, std::move(change), Qt::QueuedConnection);
}

void downloader_window::show_count(int id, const QString& title, std::size_t track_count, std::size_t ended)
{
    jobs_->change(id, [&](job_row& row) {
        row.title = title;
        row.state = job_state::downloading;
        row.track_count = track_count;
        row.ended = ended;
        row.failed = 0;
        row.retrying = 0;
        row.failures.clear();
        row.nothing_saved = false;
        row.run_skipped = 0;
        row.speed = {};
    });
    set_status(make_count_text(track_count), QString());
}

void downloader_window::show_outcome(int id, const job_outcome& outcome)
{
    switch (outcome.ending) {
    case job_ending::done:
        show_done(id, outcome);
        break;
    case job_ending::stopped:
        show_stopped(id, outcome);
        break;
    case job_ending::failed:
        show_failure(id, outcome.reason);
        break;
    case job_ending::folder_in_use:
        show_in_use(id, QString::fromStdString(outcome.folder));
        break;
    }
    start_waiting();
}

// The same course under an address that looked like another page: the job
// that writes its folder is pointed out, as for the same address, and this
// one goes, having started nothing.
void downloader_window::show_in_use(int id, const QString& folder)
{
    const int running = jobs_->running_job_in(folder);
    // A row that had ended before stays as it was; a new one goes.
    const job_row* row = jobs_->find(id);
    if (row && row->waiting_work != queued_work::start)
        jobs_->change(id, [](job_row& row) { row.state = row.state_before_queue; });
    else
        jobs_->remove_unstarted(id);
    if (running) {
        point_out(running);
        set_status(make_already_running_text(), jobs_->find(running)->shown_address);
    } else {
        set_status(make_already_running_text(), QString());
    }
}

// What a job's row keeps of how it ended, whether it ran through or stopped.
void downloader_window::take_outcome(int id, job_state state, const job_outcome& outcome)
{
    jobs_->change(id, [&](job_row& row) {
        row.state = state;
        row.folder = QString::fromStdString(outcome.folder);
        row.failures = with_window_login_hints(outcome.failures);
        row.failed = outcome.failures.size();
        row.retrying = 0;
        job_list::count_saved(row, outcome.ended, outcome.failures.size(), outcome.skipped);
        row.nothing_saved = state == job_state::done && outcome.nothing_saved();
        row.ended = state == job_state::done ? row.track_count : outcome.ended;
    });
    if (const job_row* row = jobs_->find(id))
        set_status(job_list::status_text(*row), job_list::details(*row));
}

void downloader_window::show_done(int id, const job_outcome& outcome)
{
    take_outcome(id, job_state::done, outcome);
    job_ended(id);
}

void downloader_window::show_stopped(int id, const job_outcome& outcome)
{
    take_outcome(id, job_state::stopped, outcome);
}

void downloader_window::show_failure(int id, const std::string& engine_reason)
{
    const job_row* failed = jobs_->find(id);
    const QString reason = make_job_failure_reason(engine_reason, failed ? failed->options.fetching.cookie_file : QString());
    jobs_->change(id, [&](job_row& row) {
        row.state = job_state::failed;
        row.reason = reason;
    });
    set_status(make_failure_text(), reason);
    job_ended(id);
}

void downloader_window::job_ended(int id)
{
    // A user who went on with other work learns that the course is done.
    const job_row* row = jobs_->find(id);
    if (root_->isActiveWindow() || !row)
        return;
    QApplication::alert(root_.get());
    const QString summary = row->state == job_state::failed ? make_failure_text() : job_list::status_text(*row);
    // An empty folder is not worth opening.
    notice_->show(summary, make_visible_text(row->title.isEmpty() ? row->shown_address : row->title),
                  row->nothing_saved ? QString() : row->folder);
    emit attention_requested();
}

void downloader_window::set_status(const QString& text, const QString& tooltip)
{
    status_text_ = text;
    label_->setText(status_text_);
    label_->setToolTip(tooltip);
    emit status_changed(status_text_);
}

int downloader_window::selected_job() const
{
    const QModelIndexList selected = job_view_->selectionModel()->selectedRows();
    return selected.isEmpty() ? 0 : jobs_->row_at(selected.front()).id;
}

// Qt makes a row current without selecting it when the list first gets the
// focus and when the current row goes: a current row is selected here, so it
// is drawn, as in any list one Tabs into, and the row actions, Return and
// Delete act on the row the user sees.
void downloader_window::keep_current_selected(const QModelIndex& current)
{
    if (current.isValid() && !job_view_->selectionModel()->isSelected(current))
        job_view_->selectionModel()->select(current, QItemSelectionModel::ClearAndSelect);
}

void downloader_window::update_actions()
{
    const job_row* row = jobs_->find(selected_job());
    const bool running = row && job_list::is_active(*row);
    open_folder_action_->setEnabled(row && !folder_to_open(*row).isEmpty());
    stop_action_->setEnabled(running);
    go_on_action_->setEnabled(row && row->state == job_state::stopped);
    retry_action_->setEnabled(row && row->state == job_state::done && !row->failures.empty());
    details_action_->setEnabled(row && !running && !row->failures.empty());
    remove_action_->setEnabled(row && !running);
    clear_action_->setEnabled(jobs_->has_ended_rows());
}

void downloader_window::open_folder_of(const QModelIndex& index)
{
    if (!index.isValid())
        return;
    if (const QString folder = folder_to_open(jobs_->row_at(index)); !folder.isEmpty())
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// A queued row leaves the queue, as it was before it joined it.
void downloader_window::stop_selected()
{
    const job_row* row = jobs_->find(selected_job());
    if (row && row->state == job_state::queued) {
        jobs_->change(row->id, [](job_row& row) { row.state = row.state_before_queue; });
        set_status(job_list::status_text(*row), job_list::details(*row));
    } else if (row && job_list::is_running(*row)) {
        row->job->stop();
    }
}

void downloader_window::remove_selected()
{
    jobs_->remove(selected_job());
}

void downloader_window::retry_selected()
{
    const job_row* row = jobs_->find(selected_job());
    if (row && row->state == job_state::done && !row->failures.empty())
        enqueue(row->id, queued_work::retry);
}

void downloader_window::go_on_selected()
{
    const job_row* row = jobs_->find(selected_job());
    if (row && row->state == job_state::stopped)
        enqueue(row->id, queued_work::go_on);
}

void downloader_window::show_failure_details()
{
    const job_row* row = jobs_->find(selected_job());
    if (!row || row->failures.empty())
        return;
    make_failure_details(*row, root_.get())->open();
}

void downloader_window::choose_folder()
{
    const QString chosen = QFileDialog::getExistingDirectory(root_.get(), QStringLiteral("选择保存位置"), folder_);
    // An empty result means the dialog was cancelled, and the folder stays as it is.
    if (!chosen.isEmpty())
        use_folder(chosen);
}

settings_dialog* downloader_window::open_settings_dialog() const
{
    // One closed is gone, though Qt deletes it only later.
    return settings_dialog_ && settings_dialog_->isVisible() ? settings_dialog_.data() : nullptr;
}

// Window-modal and not waited for: the window goes on drawing its rows. The
// settings change only once it is accepted, for the jobs started after.
void downloader_window::open_settings()
{
    if (settings_dialog* shown = open_settings_dialog()) {
        shown->raise();
        return;
    }
    settings_dialog_ = new settings_dialog(settings_, root_.get());
    settings_dialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(settings_dialog_, &QDialog::accepted, this, [this, dialog = settings_dialog_] {
        settings_ = dialog->chosen();
        remember_fetch_settings(settings_);
    });
    settings_dialog_->open();
}

void downloader_window::use_folder(const QString& folder)
{
    // Jobs already started keep the folder they were given. The new one holds for later jobs and,
    // through the settings, for later starts of the program.
    folder_ = folder;
    show_folder();
    QSettings().setValue(k_folder_key, folder);
}

// A folder on a stick or share that is gone is shown as missing, so the user
// knows before a job fails for it; looked at again whenever it may have
// changed: at each start and each time the window comes to the front.
void downloader_window::show_folder()
{
    QString text = QStringLiteral("保存到：") + make_visible_text(folder_);
    QString tooltip = make_visible_text(folder_);
    if (!QFileInfo::exists(folder_)) {
        text += QStringLiteral("（") + QString::fromStdString(describe_failure(failure_kind::save_folder_missing))
                + QStringLiteral("）");
        tooltip = QString::fromStdString(make_save_folder_missing_text(folder_.toStdString()));
    }
    folder_label_->setText(text);
    folder_label_->setToolTip(tooltip);
}

bool downloader_window::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (watched == root_.get())
            show_folder();
        return false;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (!drag->mimeData()->hasUrls() && !drag->mimeData()->hasText())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList addresses = addresses_in(*drop->mimeData());
        if (addresses.isEmpty())
            return false;
        drop->acceptProposedAction();
        if (addresses.size() == 1)
            entry_->setText(addresses.front());
        for (const QString& address : addresses)
            start_job(address);
        return true;
    }
    case QEvent::FocusIn:
        // A list Tabbed into lands on a row, as Qt does only the first time:
        // the arrow keys and the row actions then have one to start from.
        if (watched == job_view_ && !job_view_->currentIndex().isValid() && jobs_->rowCount() > 0
            && static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason)
            job_view_->setCurrentIndex(jobs_->index(0));
        return false;
    case QEvent::KeyPress: {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (watched == entry_ && key->matches(QKeySequence::Paste)) {
            const QString pasted = QApplication::clipboard()->text();
            if (addresses_in(pasted).size() < 2)
                return false;
            start_addresses(pasted);
            return true;
        }
        // Return on a row does what a double-click does.
        if (watched == job_view_ && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            open_folder_of(jobs_->index_of(selected_job()));
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}
