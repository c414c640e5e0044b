#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The program's one window: an address entry, a start button and a status
// line. Lives as long as the program; widgets are touched on the GUI thread
// only, and download jobs hand their status texts over through queued calls.
class make_arrange : public QObject {
    Q_OBJECT

public:
    make_arrange();
    ~make_arrange() override;

    // Lays the window out, shows it and runs the event loop until it closes.
    int run();

    // Lays the window out at its initial size and shows it.
    void show_window();

    // Starts `func` on a background thread that never keeps the program alive.
    static void thread_it(std::function<void()> func);

    // One download job for the address entered; runs on a background thread.
    void begin_save(const QString& address);

    QWidget* root() const { return root_.get(); }
    QLineEdit* entry() const { return entry_; }
    QPushButton* button() const { return button_; }
    QLabel* label() const { return label_; }
    const QString& var_str() const { return var_str_; }

signals:
    // Emitted on the GUI thread after the status text has changed.
    void status_changed(const QString& text);

private:
    void start_job();
    // Safe to call from any thread; the last text handed over wins.
    void post_status(const QString& text);
    void set_status(const QString& text);

    std::unique_ptr<QWidget> root_;
    QString var_str_;
    QLineEdit* entry_;
    QPushButton* button_;
    QLabel* label_;
};
