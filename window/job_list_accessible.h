// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessible>
#include <QAccessibleInterface>
#include <QAccessibleWidget>
#include <QModelIndex>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>

class QListView;
class job_list;

// A row of the job list as a screen reader sees it: a list item named by the
// course title and status, described by the row's tooltip, whose value is the
// tracks ended out of the tracks in all. Knows its row by the job's id, so it
// stays the same object while rows above it come and go. GUI thread only.
class job_row_accessible : public QAccessibleInterface, public QAccessibleValueInterface {
public:
    job_row_accessible(QListView* view, int id);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    // The name and description as the model's accessible roles give them; the
    // value as "ended/tracks" once the course has been read.
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // Tracks ended, out of 0 to the course's tracks; read only.
    QVariant currentValue() const override;
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override;
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

    // Tells screen readers what changed since the row was last announced (or
    // made): its status (NameChanged) and its tracks ended (ValueChanged).
    void announce_changes();

    // The row's place in the list, invalid once it has been removed.
    QModelIndex index() const;

private:
    QPointer<QListView> view_;
    int id_;
    QString announced_name_;
    QVariant announced_value_;
};

// The job list as a screen reader sees it: a list whose children are the
// rows (job_row_accessible), in place of the cells Qt's own list offers,
// which have no value. A row's interface lives until its row is removed.
class job_list_accessible : public QAccessibleWidget {
public:
    explicit job_list_accessible(QListView* view);
    ~job_list_accessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

    // The interface of job `id`'s row, made the first time it is asked for.
    job_row_accessible* row_of(int id) const;

private:
    QListView* view() const;
    const job_list* jobs() const;
    void forget_rows(int first, int last);

    // Job id -> its row's interface, owned by Qt's accessibility cache.
    mutable std::map<int, QAccessible::Id> rows_;
    // Context of the connections to the model, which end with this interface.
    std::unique_ptr<QObject> model_watch_;
};

// Tells screen readers of the changes to rows `first`..`last` of the job
// list `view`, and makes interfaces for rows new to it. Does nothing while no
// screen reader listens.
void announce_row_changes(QListView* view, int first, int last);
