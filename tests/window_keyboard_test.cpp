// SPDX-License-Identifier: MIT
#include "opened_links.h"
#include "window_fixture.h"

#include "window/downloader_window.h"
#include "window/job_list.h"

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleValueInterface>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QSpinBox>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The row the window draws as the one its actions act on: the selected one,
// which must also be the current one (where the arrow keys go from).
int drawn_row(downloader_window& window)
{
    const QModelIndexList selected = window.job_view()->selectionModel()->selectedRows();
    if (selected.size() != 1 || selected.front() != window.job_view()->currentIndex())
        return -1;
    return selected.front().row();
}

// The window active, as a user's window is, so that keys reach its widgets.
bool activate(downloader_window& window)
{
    window.root()->activateWindow();
    return QTest::qWaitForWindowActive(window.root());
}

// Every accessible event of a row (a list item) while it lives, with what
// it said then: the row's name for a name change, the value for a value change.
class row_announcements {
public:
    struct announcement {
        QAccessible::Event type;
        QString name;
        QVariant value;
    };

    row_announcements()
    {
        heard_ = {};
        previous_ = QAccessible::installUpdateHandler(&row_announcements::hear);
        if (platform_)
            platform_->setActive(true);
    }
    ~row_announcements()
    {
        QAccessible::installUpdateHandler(previous_);
        if (platform_)
            platform_->setActive(false);
    }
    row_announcements(const row_announcements&) = delete;
    row_announcements& operator=(const row_announcements&) = delete;

    const std::vector<announcement>& heard() const { return heard_; }

private:
    static void hear(QAccessibleEvent* event)
    {
        QAccessibleInterface* source = event->accessibleInterface();
        if (!source || source->role() != QAccessible::ListItem)
            return;
        if (event->type() == QAccessible::NameChanged)
            heard_.push_back({event->type(), source->text(QAccessible::Name), {}});
        else if (event->type() == QAccessible::ValueChanged)
            heard_.push_back({event->type(), {}, static_cast<QAccessibleValueChangeEvent*>(event)->value()});
    }

    static inline std::vector<announcement> heard_;
    QAccessible::UpdateHandler previous_ = nullptr;
    // What a screen reader switches on through AT-SPI, switched on here
    // directly, as Qt's own tests do.
    QPlatformAccessibility* platform_ = QGuiApplicationPrivate::platformIntegration()->accessibility();
};

// Set in the child process that window_opens_within_the_screen starts.
constexpr const char* k_screen_check_variable = "VARNELTO_SCREEN_CHECK";

} // namespace

class window_keyboard_test : public QObject {
    Q_OBJECT

private slots:
    // Tab into the list lands on a row drawn as current; Delete removes that
    // row, the next one becomes current, and a running row is never removed.
    void tab_into_the_list_then_delete_removes_the_current_ended_row()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString first = serve_course_of_statuses(server, {200}, "第一课程", "/a");
        const QString second = serve_course_of_statuses(server, {200}, "第二课程", "/b");
        const QString held = serve_course_of_statuses(server, {200}, "第三课程", "/c");
        server.answer_with("/c/audio/T1.mp3", gated_answer(server, open, "body 1"));
        shown_window shown;
        downloader_window& window = shown.window();
        QVERIFY(activate(window));
        shown.press(first);
        QVERIFY(shown.wait_for_row(0, k_done_text));
        shown.press(held);
        shown.press(second);
        QVERIFY(shown.wait_for_row(2, k_done_text));

        // From the last of the check boxes above the list.
        window.tags_box()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window.tags_box(), Qt::Key_Tab);
        QVERIFY(window.job_view()->hasFocus());
        QCOMPARE(drawn_row(window), 2);
        QTest::keyClick(window.job_view(), Qt::Key_Delete);
        QCOMPARE(shown.jobs().rowCount(), 2);
        QCOMPARE(shown.jobs().row_at(shown.row(1)).address, held);
        // The row now current is the running one: Delete leaves it.
        QCOMPARE(drawn_row(window), 1);
        QVERIFY(!window.remove_action()->isEnabled());
        QTest::keyClick(window.job_view(), Qt::Key_Delete);
        QCOMPARE(shown.jobs().rowCount(), 2);

        QTest::keyClick(window.job_view(), Qt::Key_Up);
        QCOMPARE(drawn_row(window), 0);
        QVERIFY(window.remove_action()->isEnabled());
        window.remove_action()->trigger();
        QCOMPARE(shown.jobs().rowCount(), 1);
        QCOMPARE(shown.jobs().row_at(shown.row(0)).address, held);
        open = true;
        QVERIFY(shown.wait_for_row(0, k_done_text));
    }

    // Whatever makes a row current, it is drawn: the list given the focus
    // with no current row makes its first one current, and Return and the
    // row actions act on the row drawn.
    void row_actions_follow_the_row_drawn_current()
    {
        temporary_working_dir working_dir;
        loopback_server server;
        const QString first = serve_course_of_statuses(server, {200}, "第一课程", "/a");
        const QString second = serve_course_of_statuses(server, {200}, "第二课程", "/b");
        shown_window shown;
        downloader_window& window = shown.window();
        QVERIFY(activate(window));
        shown.press(first);
        shown.press(second);
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QVERIFY(shown.wait_for_row(1, k_done_text));
        opened_links opened;

        window.job_view()->setCurrentIndex({});
        QVERIFY(!window.open_folder_action()->isEnabled());
        // From the last of the check boxes above the list.
        window.tags_box()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(window.tags_box(), Qt::Key_Tab);
        QCOMPARE(drawn_row(window), 0);
        QTest::keyClick(window.job_view(), Qt::Key_Return);
        QTest::keyClick(window.job_view(), Qt::Key_Down);
        QCOMPARE(drawn_row(window), 1);
        window.open_folder_action()->trigger();
        QCOMPARE(opened.links,
                 QList<QUrl>({QUrl::fromLocalFile(QString::fromStdString((working_dir.path() / "第一课程").string())),
                              QUrl::fromLocalFile(QString::fromStdString((working_dir.path() / "第二课程").string()))}));

        // A row no longer selected (Ctrl+click) is no longer acted on.
        const QPoint middle = window.job_view()->visualRect(shown.row(1)).center();
        QTest::mouseClick(window.job_view()->viewport(), Qt::LeftButton, Qt::ControlModifier, middle);
        QCOMPARE(window.job_view()->selectionModel()->selectedRows().size(), 0);
        QVERIFY(!window.open_folder_action()->isEnabled());
        QVERIFY(!window.remove_action()->isEnabled());
    }

    // A new job's row is current at once: 停止 acts on it with no click, also
    // while an earlier job runs, which goes on.
    void new_job_is_current_and_stop_acts_on_it_at_once()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString first = serve_course_of_statuses(server, {200}, "第一课程", "/a");
        const QString second = serve_course_of_statuses(server, {200}, "第二课程", "/b");
        server.answer_with("/a/audio/T1.mp3", gated_answer(server, open, "body 1"));
        server.answer_with("/b/audio/T1.mp3", gated_answer(server, open, "body 1"));
        shown_window shown;
        downloader_window& window = shown.window();
        QVERIFY(activate(window));
        shown.press(first);
        QCOMPARE(drawn_row(window), 0);
        QVERIFY(window.stop_action()->isEnabled());
        shown.type_and_return(second);
        QCOMPARE(drawn_row(window), 1);
        QVERIFY(QTest::qWaitFor([&] { return server.in_flight() == 2; }, k_job_limit_ms));
        QVERIFY(window.stop_action()->isEnabled());
        QTest::keySequence(window.entry(), window.stop_action()->shortcut());

        QVERIFY(shown.wait_for_row(1, k_stopped_text));
        open = true;
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(read_file_bytes(working_dir.path() / "第一课程" / "第1课.mp3"), "body 1");
    }

    // Each row action has a key of its own that reaches it from anywhere in
    // the window; Ctrl+L puts the focus in the entry with its text selected.
    void every_row_action_has_a_key()
    {
        shown_window shown;
        downloader_window& window = shown.window();
        QVERIFY(activate(window));
        window.job_view()->setFocus();
        QList<QKeySequence> keys;
        for (QAction* action : {window.open_folder_action(), window.stop_action(), window.retry_action(),
                                window.details_action(), window.clear_action()}) {
            const QKeySequence key = action->shortcut();
            QVERIFY2(!key.isEmpty(), qPrintable(action->text()));
            QVERIFY2(!keys.contains(key), qPrintable(action->text()));
            keys << key;
            action->setEnabled(true);
            QSignalSpy triggered(action, &QAction::triggered);
            QTest::keySequence(window.job_view(), key);
            QVERIFY2(triggered.size() == 1, qPrintable(action->text()));
        }
        QCOMPARE(window.remove_action()->shortcut(), QKeySequence(QKeySequence::Delete));

        window.entry()->setText(QStringLiteral("https://example.com/course/1"));
        QTest::keyClick(window.job_view(), Qt::Key_L, Qt::ControlModifier);
        QVERIFY(window.entry()->hasFocus());
        QCOMPARE(window.entry()->selectedText(), window.entry()->text());
    }

    // Pasted or dropped text starts one job per line that holds more than
    // blanks, the blanks around it dropped; blanks inside never split it, and
    // the entry's own text is one address.
    void text_takes_one_address_per_line_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("between");
        QTest::newRow("pasted lines") << QStringLiteral("paste") << QStringLiteral("  not a link\t\r\n")
                                      << QStringLiteral("\n \t\n  ");
        QTest::newRow("dropped text") << QStringLiteral("drop") << QStringLiteral("not a link\n")
                                      << QStringLiteral("\r\n\u3000\r\n");
        QTest::newRow("typed into the entry") << QStringLiteral("type") << QStringLiteral(" not a link ")
                                              << QString();
    }

    void text_takes_one_address_per_line()
    {
        QFETCH(QString, how);
        QFETCH(QString, before);
        QFETCH(QString, between);
        temporary_working_dir working_dir;
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200});
        shown_window shown;
        downloader_window& window = shown.window();
        QStringList addresses{QStringLiteral("not a link")};
        if (how == QStringLiteral("type")) {
            window.entry()->setText(before);
            QTest::mouseClick(window.button(), Qt::LeftButton);
        } else if (how == QStringLiteral("paste")) {
            QApplication::clipboard()->setText(before + course_address + between);
            window.entry()->setFocus();
            QTest::keySequence(window.entry(), QKeySequence::Paste);
            addresses << course_address;
        } else {
            QMimeData dropped;
            dropped.setText(before + between + course_address);
            const QPoint where = window.job_view()->geometry().center();
            QDragEnterEvent enter(where, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window.root(), &enter);
            QDropEvent drop(where, Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(window.root(), &drop);
            QVERIFY(drop.isAccepted());
            addresses << course_address;
        }
        QCOMPARE(shown.jobs().rowCount(), addresses.size());
        for (int i = 0; i < addresses.size(); ++i)
            QCOMPARE(shown.jobs().row_at(shown.row(i)).address, addresses[i]);
        QVERIFY(QTest::qWaitFor([&] { return shown.running_jobs() == 0; }, k_job_limit_ms));
        const job_row& words = shown.jobs().row_at(shown.row(0));
        QCOMPARE(words.state, job_state::failed);
        QCOMPARE(words.reason, QStringLiteral("地址无效"));
        if (addresses.size() > 1)
            QCOMPARE(read_file_bytes(working_dir.path() / "听力课程" / "第1课.mp3"), "body 1");
    }

    // A screen reader hears the entry by name and the window as a frame, and
    // each control's description says what its name does not.
    void screen_readers_hear_names_roles_and_descriptions()
    {
        shown_window shown;
        downloader_window& window = shown.window();
        QCOMPARE(QAccessible::queryAccessibleInterface(window.root())->role(), QAccessible::Window);
        QAccessibleInterface* entry = QAccessible::queryAccessibleInterface(window.entry());
        QCOMPARE(entry->text(QAccessible::Name), QStringLiteral("课程页面地址"));
        QCOMPARE(window.entry()->placeholderText(), QStringLiteral("粘贴课程页面地址"));

        QList<QWidget*> controls{window.entry(), window.button(),
                                 window.change_folder_button(), window.settings_button(),
                                 window.skip_box(), window.courses_at_once_box(),
                                 window.job_view()};
        for (QToolButton* button : window.root()->findChildren<QToolButton*>())
            controls << button;
        QCOMPARE(controls.size(), 12);
        for (QWidget* control : controls) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            const QString name = accessible->text(QAccessible::Name);
            const QString description = accessible->text(QAccessible::Description);
            QVERIFY2(!name.isEmpty(), qPrintable(description));
            QVERIFY2(!description.isEmpty() && description != name, qPrintable(name));
        }
    }

    // A row's progress is its value, tracks ended of the tracks in all, and
    // each change of it and of its status is announced.
    void row_value_and_its_changes_reach_screen_readers()
    {
        temporary_working_dir working_dir;
        std::atomic<bool> open{false};
        loopback_server server;
        const QString course_address = serve_course_of_statuses(server, {200, 200, 404});
        server.answer_with("/audio/T2.mp3", gated_answer(server, open, "body 2"));
        row_announcements announcements;
        if (!QAccessible::isActive())
            QSKIP("this platform has no accessibility to switch on");
        shown_window shown;
        shown.press(course_address);
        QVERIFY(QTest::qWaitFor([&] { return shown.jobs().row_at(shown.row(0)).ended == 2; }, k_job_limit_ms));

        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(shown.window().job_view());
        QCOMPARE(list->childCount(), 1);
        QAccessibleInterface* row = list->child(0);
        QCOMPARE(row->role(), QAccessible::ListItem);
        QCOMPARE(list->indexOfChild(row), 0);
        QAccessibleValueInterface* value = row->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->currentValue().toInt(), 2);
        QCOMPARE(value->maximumValue().toInt(), 3);
        QCOMPARE(row->text(QAccessible::Value), QStringLiteral("2/3"));
        open = true;
        QVERIFY(shown.wait_for_row(0, k_done_text));
        QCOMPARE(value->currentValue().toInt(), 3);
        QCOMPARE(row->text(QAccessible::Name), QStringLiteral("听力课程\n下载完成\uFF0C1个失败"));

        QList<int> values;
        QStringList names;
        for (const auto& [type, name, announced] : announcements.heard()) {
            if (type == QAccessible::ValueChanged)
                values << announced.toInt();
            else
                names << name;
        }
        // Counts that change together are announced once, at their latest.
        QVERIFY2(!values.isEmpty() && values.back() == 3 && values.contains(2)
                     && std::is_sorted(values.begin(), values.end())
                     && std::adjacent_find(values.begin(), values.end()) == values.end(),
                 qPrintable(QString::number(values.size())));
        QVERIFY2(names.size() >= 2, qPrintable(names.join(QLatin1Char('|'))));
        QCOMPARE(names.front(), QStringLiteral("听力课程\n") + count_text(3) + QStringLiteral("  0/3"));
        QCOMPARE(names.back(), row->text(QAccessible::Name));
    }

    // The window opens within the screen's available room at any scale
    // factor, its row actions in sight: checked by a child process of this
    // program on an offscreen screen of the size and scale in the row.
    void window_opens_within_the_screen_data()
    {
        QTest::addColumn<QByteArray>("scale");
        QTest::addColumn<QSize>("screen");
        QTest::newRow("1366x768 at 1") << QByteArray("1") << QSize(1366, 768);
        QTest::newRow("1366x768 at 2") << QByteArray("2") << QSize(1366, 768);
        QTest::newRow("1024x600 at 1.5") << QByteArray("1.5") << QSize(1024, 600);
    }

    void window_opens_within_the_screen()
    {
        QFETCH(QByteArray, scale);
        QFETCH(QSize, screen);
        QTemporaryDir folder;
        QFile screens(folder.filePath(QStringLiteral("screens.json")));
        QVERIFY(screens.open(QIODevice::WriteOnly));
        screens.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2,
                                          "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})")
                          .arg(screen.width())
                          .arg(screen.height())
                          .toUtf8());
        screens.close();

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + screens.fileName());
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(scale));
        environment.insert(QString::fromLatin1(k_screen_check_variable), QStringLiteral("1"));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("window_fits_the_screen_it_is_on")});
        QVERIFY(child.waitForFinished(k_job_limit_ms));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, child.readAll().constData());
    }

    // Run alone, by window_opens_within_the_screen, in a child process.
    void window_fits_the_screen_it_is_on()
    {
        if (!qEnvironmentVariableIsSet(k_screen_check_variable))
            QSKIP("run by window_opens_within_the_screen in a process of its own");
        shown_window shown;
        QWidget* root = shown.window().root();
        QVERIFY(QTest::qWaitForWindowExposed(root));
        const QRect room = root->screen()->availableGeometry();
        QVERIFY2(room.contains(root->frameGeometry()),
                 qPrintable(QStringLiteral("window at %1,%2 %3x%4 in %5,%6 %7x%8")
                                .arg(root->frameGeometry().x()).arg(root->frameGeometry().y())
                                .arg(root->frameGeometry().width()).arg(root->frameGeometry().height())
                                .arg(room.x()).arg(room.y()).arg(room.width()).arg(room.height())));
        // As large as it is where there is room: 480x420, or the room's height.
        const QSize frame = root->frameGeometry().size() - root->size();
        QCOMPARE(root->size(), QSize(480, 420).boundedTo(room.size() - frame));
        QList<QAbstractButton*> buttons{shown.window().change_folder_button(), shown.window().settings_button()};
        for (QToolButton* button : root->findChildren<QToolButton*>())
            buttons << button;
        for (QAbstractButton* button : buttons)
            QVERIFY2(root->rect().contains(QRect(button->mapTo(root, QPoint(0, 0)), button->size())),
                     qPrintable(button->text()));
        QVERIFY(shown.window().job_view()->height() > 0);
    }
};

int main(int argc, char** argv)
{
    return run_window_tests<window_keyboard_test>(argc, argv);
}

#include "window_keyboard_test.moc"
