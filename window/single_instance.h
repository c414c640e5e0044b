// SPDX-License-Identifier: MIT
#pragma once

#include <QLockFile>
#include <QObject>

#include <memory>

// Keeps the program to one window a session: two windows on one course would
// write every body twice. The first copy takes the program's name on the
// session bus; a later one asks it to come to the front and ends. Where no
// session bus runs, a lock file in the user's runtime folder keeps a later
// copy out the same way, without the raising.
class single_instance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quissom.VarneltoDownloader")

public:
    // The program's name on the session bus.
    static constexpr const char* k_bus_name = "com.quissom.VarneltoDownloader";

    // Takes the program's place, or finds another copy in it (and has asked
    // it to come to the front). Make it once the QApplication exists.
    single_instance();
    ~single_instance() override;

    // Whether another copy holds the place: this one should end.
    bool another_runs() const { return another_runs_; }
    // Whether that copy answered the request to come to the front.
    bool handed_over() const { return handed_over_; }

signals:
    // Another copy asked this one to come to the front.
    void activation_requested();

public slots:
    // What a later copy calls over the bus.
    Q_SCRIPTABLE void Activate();

private:
    bool take_bus_name();
    bool take_lock_file();

    bool another_runs_ = false;
    bool handed_over_ = false;
    std::unique_ptr<QLockFile> lock_;
};
